// Loading, listing and finding file types; ADD and REMOVE.
#pragma once

#include <string>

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

// Writes bytes into ftinit.tmp, on stable storage: true, or false (no copy
// is left then).
bool write_ftinit_copy(const Settings& s, const std::string& bytes);
// Keeps ftinit as ftinit.bak (a second name, or a copy) and renames
// ftinit.tmp over ftinit in one step: false, with ftinit as it was, when a
// step fails.
bool put_ftinit_copy_in_place(const Settings& s);
// Puts ftinit back from a complete ftinit.bak (one that ends with a line
// end) when ftinit is missing or cut short of it; returns why it did, or
// null when nothing was done.
const char* recover_ftinit(const Settings& s);

}  // namespace marlock
