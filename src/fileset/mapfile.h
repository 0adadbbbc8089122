// The fileset map file and the mapping of analyser names to PC names.
#pragma once

#include <cstddef>
#include <set>
#include <string>

#include "tar/tar.h"

namespace marlock {

class DosFile;

// The PC file name (at most 12 characters) for an analyser file name.
void map_to_pc_name(const char* zol_name, char* pc_name);

// Writes dir/mapfile from table: 1, or 0 when it cannot be created.
int write_mapfile(const char* dir, const dir_table& table);

struct map_entry {
  char member_name[100] = {};
  char pc_path[100] = {};
};
// Next entry of an open map file: true, or false at its end.
bool read_map_entry(DosFile& map_stream, const char* dir, map_entry& entry);

}  // namespace marlock
