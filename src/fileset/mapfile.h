// The fileset map file.
#pragma once

#include <cstddef>

#include "tar/tar.h"

namespace marlock {

class DosFile;

// Writes dir/mapfile from table: 1, or 0 when it cannot be created or its
// lines could not all be written (a full disk shows when the file closes).
int write_mapfile(const char* dir, const dir_table& table);

struct map_entry {
  char member_name[100] = {};
  // Room for a directory name of 99 characters, '/' and a PC name word of 14.
  char pc_path[128] = {};
};
// Next entry of an open map file: true, or false at its end. A PC path that
// would not fit is left empty, so that it names no file at all rather than
// a shortened name that may be another member's file.
bool read_map_entry(DosFile& map_stream, const char* dir, map_entry& entry);

}  // namespace marlock
