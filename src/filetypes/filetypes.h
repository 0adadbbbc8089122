// Loading, listing and finding file types; ADD and REMOVE.
#pragma once

#include "frontend/context.h"

namespace marlock {

// ftinit, ftinit.tmp and ftinit.bak in home_dir.
void compose_ftinit_paths(Settings& settings);
// 0, -1 format error, -2 access error.
int load_file_types(Context& ctx);
// Prints the numbered list and rebuilds ft_display.
void choose_file_type(Context& ctx);
// Index in ft_table of the first entry matching name (blank matches '_'), or -1.
int find_file_type(const Context& ctx, const char* name);

void add_operation(Context& ctx);
void remove_operation(Context& ctx);
bool type_name_exists(const Context& ctx, const char* name);
bool append_type_line(Context& ctx, const char* name, int text);
bool remove_type_line(Context& ctx, const char* name);

}  // namespace marlock
