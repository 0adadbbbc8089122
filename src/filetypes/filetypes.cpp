// The ZOL 3300 file-type table: loaded from ftinit, listed in numbered
// columns from which the user picks a type, and searched by name.
#include "filetypes/filetypes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dos_stream.h"
#include "platform/file_names.h"
#include "platform/report.h"

namespace marlock {

namespace {

constexpr int LINE_SIZE = 128;     // room for 127 characters of a line
constexpr int FIELD_COUNT = 7;
constexpr int FIELD_SIZE = 16;     // a field holds at most 15 characters
constexpr int NAME_HELD = 14;
constexpr int LIST_LINES = 8;
constexpr int LIST_LINE_LENGTH = 79;
constexpr int LIST_LEFT = 7;       // first screen column of the list
constexpr int LIST_WIDTH = 73;     // columns shared by the list's columns

bool is_field_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Splits the first seven white-space separated words of line; a word longer
// than 15 characters keeps its first 15. False when there are fewer than seven.
bool split_fields(const char* line, char (*fields)[FIELD_SIZE]) {
  const char* p = line;
  for (int f = 0; f < FIELD_COUNT; ++f) {
    while (is_field_space(*p)) ++p;
    if (*p == '\0') return false;
    int n = 0;
    for (; *p != '\0' && !is_field_space(*p); ++p) {
      if (n < FIELD_SIZE - 1) fields[f][n++] = *p;
    }
    fields[f][n] = '\0';
  }
  return true;
}

uint8_t flag_if(const char* field, const char* keyword, uint8_t flag) {
  return std::strcmp(field, keyword) == 0 ? flag : 0;
}

void fill_entry(ft_entry& e, char (*fields)[FIELD_SIZE]) {
  std::size_t n = std::strlen(fields[0]);
  if (n > static_cast<std::size_t>(NAME_HELD)) n = NAME_HELD;
  std::memset(e.name, 0, sizeof e.name);
  std::memcpy(e.name, fields[0], n);
  e.kind_flags = static_cast<uint8_t>(flag_if(fields[1], "FILESET", FT_FILESET) | flag_if(fields[2], "BINARY", FT_BINARY));
  e.transfer_flags = static_cast<uint8_t>(flag_if(fields[3], "IMPORT", FT_IMPORT) | flag_if(fields[4], "EXPORT", FT_EXPORT) |
                                          flag_if(fields[5], "UPDATE", FT_UPDATE));
  e.use_count = 0;
}

// One line of ftinit into the table. False on a format error.
bool take_type_line(Context& ctx, const char* line, int& count) {
  if (line[0] == '#' || line[0] == '\n') return true;
  if (count >= FT_MAX) return false;
  char fields[FIELD_COUNT][FIELD_SIZE];
  if (!split_fields(line, fields)) return false;
  fill_entry(ctx.ft_table.entries[count], fields);
  ++count;
  return true;
}

// One line, at most 127 characters of it; ends_line tells whether its line
// feed was read. The buffer is cleared first and searched whole, so a NUL byte
// inside the line cannot hide its line feed (the next line would be dropped).
bool read_ftinit_line(DosFile& in, char (&line)[LINE_SIZE], bool& ends_line) {
  std::memset(line, 0, sizeof line);
  if (in.gets(line, sizeof line) == nullptr) return false;
  ends_line = std::memchr(line, '\n', sizeof line) != nullptr;
  return true;
}

// The part of an over-long line that did not fit is not a line of its own.
void skip_rest_of_line(DosFile& in) {
  for (int c = in.getc(); c != EOF && c != '\n'; c = in.getc()) {
  }
}

void sort_display(ft_display_t& display) {
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (int i = 0; i < FT_MAX && display[i + 1][0] != '\0'; ++i) {
      if (std::strcmp(display[i], display[i + 1]) > 0) {
        char held[sizeof display[i]];
        std::memcpy(held, display[i], sizeof held);
        std::memcpy(display[i], display[i + 1], sizeof held);
        std::memcpy(display[i + 1], held, sizeof held);
        swapped = true;
      }
    }
  }
}

void build_display(Context& ctx) {
  std::memset(ctx.ft_display, 0, sizeof ctx.ft_display);
  for (int i = 0; i < ctx.ft_table.count; ++i) {
    const char* name = ctx.ft_table.entries[i].name;
    for (int k = 0; name[k] != '\0' && k < NAME_HELD; ++k) ctx.ft_display[i][k] = name[k] == '_' ? ' ' : name[k];
  }
  sort_display(ctx.ft_display);
}

// The line buffers have slack beyond the 79 printed characters, so an item of
// the last column may run past the end; what lies beyond is dropped.
using ListLine = char[LIST_LINE_LENGTH + 24];

void place_item(ListLine& line, int start, int number, const char* name) {
  line[start - 1] = ' ';
  std::snprintf(line + start, sizeof line - static_cast<std::size_t>(start), "%2d) %s", number, name);
}

void finish_line(ListLine& line) {
  for (int i = 0; i < LIST_LINE_LENGTH; ++i) {
    if (line[i] == '\0' || i < LIST_LEFT) line[i] = ' ';
  }
  line[LIST_LINE_LENGTH] = '\0';
}

}  // namespace

void compose_ftinit_paths(Settings& s) {
  std::snprintf(s.ftinit_path, sizeof s.ftinit_path, "%s/%s", s.home_dir, FTINIT_NAME);
  std::snprintf(s.ftinit_tmp_path, sizeof s.ftinit_tmp_path, "%s/%s", s.home_dir, FTINIT_TMP_NAME);
  std::snprintf(s.ftinit_bak_path, sizeof s.ftinit_bak_path, "%s/%s", s.home_dir, FTINIT_BAK_NAME);
}

int load_file_types(Context& ctx) {
  auto in = DosFile::open(ctx.settings.ftinit_path, "r");
  if (!in) {
    note_file_cause(ctx.settings.ftinit_path, errno);
    return -2;
  }
  int count = 0;
  char line[LINE_SIZE];
  bool ends_line = false;
  while (read_ftinit_line(*in, line, ends_line)) {
    if (!take_type_line(ctx, line, count)) return -1;
    if (!ends_line) skip_rest_of_line(*in);
  }
  if (in->error()) return -2;
  ctx.ft_table.count = static_cast<uint8_t>(count);
  return 0;
}

void choose_file_type(Context& ctx) {
  build_display(ctx);
  int count = ctx.ft_table.count;
  if (count == 0) return;
  int columns = count / LIST_LINES + (count % LIST_LINES != 0 ? 1 : 0);
  if (columns < 2) columns = 2;
  int rows = count / columns;
  int longer = count % columns;  // these first columns hold one item more
  int width = LIST_WIDTH / columns;
  ListLine lines[LIST_LINES];
  std::memset(lines, ' ', sizeof lines);
  int item = 0;
  for (int col = 0; col < columns; ++col) {
    int in_column = rows + (col < longer ? 1 : 0);
    for (int row = 0; row < in_column && item < count; ++row, ++item) {
      place_item(lines[row], LIST_LEFT + col * width, item + 1, ctx.ft_display[item]);
    }
  }
  int printed = rows + (longer != 0 ? 1 : 0);
  for (int row = 0; row < printed && row < LIST_LINES; ++row) {
    finish_line(lines[row]);
    ctx.con.printf("%s\n", lines[row]);
  }
}

int find_file_type(const Context& ctx, const char* name) {
  std::size_t len = std::strlen(name);
  for (int i = 0; i < ctx.ft_table.count; ++i) {
    const char* stored = ctx.ft_table.entries[i].name;
    if (std::strlen(stored) != len) continue;
    std::size_t k = 0;
    while (k < len && (stored[k] == name[k] || (stored[k] == '_' && name[k] == ' '))) ++k;
    if (k == len) return i;
  }
  return -1;
}

}  // namespace marlock
