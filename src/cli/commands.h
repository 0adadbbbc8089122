// The commands themselves; each returns the exit status: 0 done, 1 failed, 2 a usage error.
#pragma once

#include "cli/command_line.h"
#include "frontend/context.h"

namespace marlock {

int list_command(Context& ctx, const command_line& line);
int read_command(Context& ctx, const command_line& line);
int write_command(Context& ctx, const command_line& line);
int delete_command(Context& ctx, const command_line& line);
int init_command(Context& ctx, const command_line& line);
int format_command(Context& ctx, const command_line& line);
int pack_command(Context& ctx, const command_line& line);
int unpack_command(Context& ctx, const command_line& line);
int types_command(Context& ctx, const command_line& line);

// The index in ft_table of the type a --type value names: its name as the
// table stores or shows it, in any case, blanks and underscores alike; -1
// for NONE (no type), -2 when no type has that name.
int type_by_name(const Context& ctx, const char* name);
// The known type names, as the list shows them, comma-separated.
std::string known_type_names(const Context& ctx);

}  // namespace marlock
