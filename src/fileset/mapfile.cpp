// The map file of an unpacked fileset.
#include "fileset/mapfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "names/pc_names.h"
#include "platform/dos_files.h"
#include "platform/dos_stream.h"
#include "platform/file_names.h"

namespace marlock {

namespace {

constexpr std::size_t MAP_WORD_MAX = 14;
constexpr std::size_t MAP_LINE_WIDTH = 46;
constexpr std::size_t MAP_PC_COLUMN = 17;
constexpr std::size_t MAP_PREFIX_COLUMN = 32;

void put_word(char* line, std::size_t column, const char* word, std::size_t width) {
  std::size_t n = std::strlen(word);
  if (n > width) n = width;
  std::memcpy(line + column, word, n);
}

void write_map_header(DosFile& map) {
  map.printf("#\n");
  map.printf("# %s - %s\n", "MARLOCK", "ORMSBY ZOL 3300 DISKETTE ACCESS UTILITY");
  map.printf("# %s\n", "Version 1.1");
  map.printf("# Fileset Map File\n");
  map.printf("#\n");
  map.printf("# ZOL-Name       PC-Name        Prefix\n");
  map.printf("#---------------------------------------------\n");
}

void write_map_line(DosFile& map, const dir_entry& entry, const std::string& pc_name) {
  char line[MAP_LINE_WIDTH + 1];
  std::memset(line, ' ', MAP_LINE_WIDTH);
  put_word(line, 0, entry.name, MAP_WORD_MAX);
  put_word(line, MAP_PC_COLUMN, pc_name.c_str(), MAP_PREFIX_COLUMN - MAP_PC_COLUMN - 1);
  put_word(line, MAP_PREFIX_COLUMN, entry.type[0] ? entry.type : "NONE", MAP_WORD_MAX);
  std::size_t end = MAP_LINE_WIDTH;
  while (end > 0 && line[end - 1] == ' ') --end;
  line[end] = '\n';
  map.write(line, end + 1);
}

bool is_skipped_map_line(const char* line) {
  return line[0] == '#' || line[0] == '\n' || line[0] == '\t' || line[0] == ' ';
}

// A word of a map line, in place.
struct map_word {
  const char* at;
  std::size_t length;
};

// What ends a word: a blank, or the line's end.
struct word_end_table {
  bool at[256] = {};
  constexpr word_end_table() {
    for (int c = 0; c < 256; ++c) at[c] = c == '\0' || dos_isspace(static_cast<unsigned char>(c));
  }
};
constexpr word_end_table WORD_ENDS;

// The next word, as "%44s" takes it: blanks skipped, then at most 44
// characters up to the next blank (the rest of a longer word is the next
// word), of which the first MAP_WORD_MAX count. Empty at the line's end.
map_word next_map_word(const char*& p) {
  constexpr std::size_t SCANNED_MAX = 44;
  while (dos_isspace(static_cast<unsigned char>(*p))) ++p;
  const char* start = p;
  while (static_cast<std::size_t>(p - start) < SCANNED_MAX && !WORD_ENDS.at[static_cast<unsigned char>(*p)]) ++p;
  return {start, std::min(static_cast<std::size_t>(p - start), MAP_WORD_MAX)};
}

char* put_map_word(char* out, map_word w) {
  std::memcpy(out, w.at, w.length);
  return out + w.length;
}

}  // namespace

int write_mapfile(const char* dir, const dir_table& table) {
  char path[256];
  int length = std::snprintf(path, sizeof path, "%s/%s", dir, MAPFILE_NAME);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return 0;
  auto map = DosFile::open(path, "wt");
  if (!map) return 0;
  write_map_header(*map);
  std::vector<std::string> pc_names = table_pc_names(table);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].name[0] == '\0') continue;
    write_map_line(*map, table[i], pc_names[i]);
  }
  bool written = !map->error();
  if (map->close() != 0) written = false;
  // A map that names only some of the members must not be taken for the
  // whole fileset later.
  if (!written) dos_remove(path);
  return written ? 1 : 0;
}

map_reader::map_reader(DosFile& stream) {
  char block[65536];
  for (std::size_t n; (n = stream.read(block, sizeof block)) > 0;) text_.append(block, n);
  if (stream.error()) {
    errno_of_read_ = errno;
    read_whole_ = false;
  }
}

bool map_reader::next(const char* dir, map_entry& entry) {
  // The characters a line read into a buffer of this many takes: up to and
  // with the line end, at most one less than the buffer.
  constexpr std::size_t LINE_BUFFER = 128;
  char line[LINE_BUFFER];
  while (at_ < text_.size()) {
    std::size_t n = std::min(text_.size() - at_, LINE_BUFFER - 1);
    if (const void* end = std::memchr(text_.data() + at_, '\n', n))
      n = static_cast<std::size_t>(static_cast<const char*>(end) - (text_.data() + at_)) + 1;
    std::memcpy(line, text_.data() + at_, n);
    line[n] = '\0';
    at_ += n;
    if (map_entry_from_line(line, dir, entry)) return true;
  }
  return false;
}

std::size_t map_reader::lines() const {
  std::size_t n = 0;
  const char* p = text_.data();
  const char* end = p + text_.size();
  while (p < end) {
    const void* line_end = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    p = line_end != nullptr ? static_cast<const char*>(line_end) + 1 : end;
    ++n;
  }
  return n;
}

bool map_entry_from_line(const char* line, const char* dir, map_entry& entry) {
  if (is_skipped_map_line(line)) return false;
  const char* p = line;
  map_word zol = next_map_word(p);
  map_word pc = next_map_word(p);
  map_word prefix = next_map_word(p);
  static_assert(2 * MAP_WORD_MAX + 2 <= sizeof entry.member_name, "prefix/name always fits");
  char* name = entry.member_name;
  if (prefix.length > 0 && !(prefix.length == 4 && std::memcmp(prefix.at, "NONE", 4) == 0)) {
    name = put_map_word(name, prefix);
    *name++ = '/';
  }
  *put_map_word(name, zol) = '\0';
  std::size_t dir_length = std::strlen(dir);
  if (dir_length + 1 + pc.length >= sizeof entry.pc_path) {
    entry.pc_path[0] = '\0';
    return true;
  }
  std::memcpy(entry.pc_path, dir, dir_length);
  entry.pc_path[dir_length] = '/';
  *put_map_word(entry.pc_path + dir_length + 1, pc) = '\0';
  return true;
}

}  // namespace marlock
