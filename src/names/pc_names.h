// The PC names given to the members of a diskette or fileset.
#pragma once

#include <unordered_set>
#include <string>
#include <vector>

#include "tar/tar.h"

namespace marlock {

// The PC file name (at most 12 characters) for an analyser file name.
void map_to_pc_name(const char* zol_name, char* pc_name);

// PC names already given to files of one directory, held in upper case: the
// PC compares file names without regard to case.
using pc_name_set = std::unordered_set<std::string>;

// Makes pc_name (a result of map_to_pc_name, buffer of at least 13 bytes)
// differ from every name in taken, then adds it to taken. A name already
// taken keeps its extension and gets the marker "@1", "@2", ... at the end of
// its base, the base cut so that it stays within 8 characters; '@' is a
// valid PC and diskette name character. An empty name is left as it is.
void make_distinct_pc_name(char* pc_name, pc_name_set& taken);

// The names this system gives its own files beside the members it puts on
// the PC (RESERVED_PC_NAMES). A member under one of them would destroy that
// file or be destroyed by it (a member written over the map file, a text
// member converted into its own temporary copy).
pc_name_set reserved_pc_names();
// True when leaf is one of those names exactly as written.
bool is_reserved_pc_name(const char* leaf);

// The PC name of every entry of table, in table order, all distinct and
// none of the reserved names (empty for an entry without a name). READ of
// all files and the map file both use it, so two members never share one
// PC file and none takes the place of a file of the system's own.
std::vector<std::string> table_pc_names(const dir_table& table);

}  // namespace marlock
