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

// The next word of at most 44 characters, as "%44s" takes it: blanks
// skipped, then up to the next blank. Empty at the end of the line.
void next_map_word(const char*& p, char* word) {
  p += std::strspn(p, DOS_BLANKS);
  std::size_t n = std::min<std::size_t>(std::strcspn(p, DOS_BLANKS), 44);
  std::memcpy(word, p, n);
  word[n] = '\0';
  p += n;
}

// "first/second" (second null: first alone), cut to fit size bytes as
// snprintf cuts it; the length it needed.
std::size_t join_path(char* out, std::size_t size, const char* first, const char* second) {
  std::size_t a = std::strlen(first);
  std::size_t b = second != nullptr ? std::strlen(second) : 0;
  std::size_t need = second != nullptr ? a + 1 + b : a;
  char* end = out;
  auto put = [&](const char* text, std::size_t n) {
    std::size_t room = static_cast<std::size_t>(out + size - 1 - end);
    if (n > room) n = room;
    std::memcpy(end, text, n);
    end += n;
  };
  put(first, a);
  if (second != nullptr) {
    put("/", 1);
    put(second, b);
  }
  *end = '\0';
  return need;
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
  std::size_t ends = static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n'));
  return ends + (!text_.empty() && text_.back() != '\n' ? 1 : 0);
}

bool map_entry_from_line(const char* line, const char* dir, map_entry& entry) {
  if (is_skipped_map_line(line)) return false;
  char zol[45] = {}, pc[45] = {}, prefix[45] = {};
  const char* p = line;
  next_map_word(p, zol);
  next_map_word(p, pc);
  next_map_word(p, prefix);
  zol[MAP_WORD_MAX] = pc[MAP_WORD_MAX] = prefix[MAP_WORD_MAX] = '\0';
  if (prefix[0] != '\0' && std::strcmp(prefix, "NONE") != 0) join_path(entry.member_name, sizeof entry.member_name, prefix, zol);
  else join_path(entry.member_name, sizeof entry.member_name, zol, nullptr);
  if (join_path(entry.pc_path, sizeof entry.pc_path, dir, pc) >= sizeof entry.pc_path) entry.pc_path[0] = '\0';
  return true;
}

}  // namespace marlock
