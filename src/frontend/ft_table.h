// The ZOL 3300 file-type table loaded from ftinit: the context holds it,
// the file-type operations (src/filetypes) load and change it.
#pragma once

#include <cstdint>

namespace marlock {

constexpr int FT_MAX = 39;

enum : uint8_t { FT_FILESET = 1, FT_BINARY = 2 };                       // kind_flags
enum : uint8_t { FT_IMPORT = 1, FT_EXPORT = 2, FT_UPDATE = 4 };         // transfer_flags

struct ft_entry {
  char name[15] = {};       // as stored in ftinit (underscores, not blanks)
  uint8_t kind_flags = 0;
  uint8_t transfer_flags = 0;
  int32_t use_count = 0;
};

struct ft_table_t {
  uint8_t count = 0;
  ft_entry entries[FT_MAX];
};

// Display names in sorted order; list number n is slot n - 1.
using ft_display_t = char[FT_MAX + 1][15];

}  // namespace marlock
