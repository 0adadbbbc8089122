// The fileset map file.
#pragma once

#include <cstddef>
#include <string>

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
// The entry a line of a map file gives (dir is the PC directory): false for
// a line that gives none (a comment, an empty line, one that begins with a
// blank). A PC path that would not fit is left empty, so that it names no
// file at all rather than a shortened name that may be another member's file.
bool map_entry_from_line(const char* line, const char* dir, map_entry& entry);

// The entries of an open map file, read whole at once: its lines as the
// stream gives them to a line read of at most 127 characters (a longer line
// comes in pieces), the stream's text rules applied.
class map_reader {
 public:
  explicit map_reader(DosFile& stream);
  // False when the stream could not be read to its end; errno_of_read()
  // then tells why.
  bool read_whole() const { return read_whole_; }
  int errno_of_read() const { return errno_of_read_; }
  // The next entry: true, or false at the end.
  bool next(const char* dir, map_entry& entry);
  // The lines it holds: about as many as its entries.
  std::size_t lines() const;

 private:
  std::string text_;
  std::size_t at_ = 0;
  bool read_whole_ = true;
  int errno_of_read_ = 0;
};

}  // namespace marlock
