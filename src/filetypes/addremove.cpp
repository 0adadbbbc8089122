// ADD and REMOVE: change the set of ZOL 3300 file types by rewriting ftinit,
// then load the table again so that the change takes effect at once.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filetypes/filetypes.h"
#include "frontend/dialogue.h"
#include "frontend/screen.h"
#include "platform/change_guard.h"
#include "platform/dos_files.h"
#include "platform/dos_stream.h"
#include "platform/report.h"

namespace marlock {

namespace {

constexpr std::size_t NAME_ANSWER_SIZE = 100;  // the new type name as typed
constexpr std::size_t NUMBER_ANSWER_SIZE = 3;  // the type number to remove
constexpr std::size_t STORED_NAME_MAX = 14;
constexpr std::size_t PIECE_SIZE = 100;        // REMOVE reads lines in pieces of 99

// The table's form of a typed name: its first 14 characters, blanks as "_".
void store_type_name(const char* typed, char* stored) {
  std::size_t n = 0;
  for (; n < STORED_NAME_MAX && typed[n] != '\0'; ++n) stored[n] = typed[n] == ' ' ? '_' : typed[n];
  stored[n] = '\0';
}

// Why a stored name cannot go into ftinit, or null when it can. A leading
// "#" would make the line a comment, and a tab or other control character
// would split the name into further fields, so the type read back would not
// be the one the user asked for.
const char* unstorable_name_reason(const char* stored) {
  if (stored[0] == '#') return "     A File Type Name may not begin with \"#\"\n";
  for (const char* p = stored; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) return "     A File Type Name may not hold tabs or control characters\n";
  }
  return nullptr;
}

// Steps 2 to 4 of ADD: the name, its format and the confirmation. False when
// the user gave no name or did not confirm.
bool ask_new_type(Context& ctx, char* typed, int& text) {
  ctx.con.printf("     New File Type Name: ");
  read_line(ctx, typed, NAME_ANSWER_SIZE);
  if (typed[0] == '\0') return false;
  ctx.con.printf("     Are files of this type Ascii files? (y/n) ");
  text = ask_yes_no(ctx);
  if (text) ctx.con.printf("     Add support for new Ascii File Type \"%s\"? (y/n) ", typed);
  else ctx.con.printf("     Add support for new Binary File Type \"%s\"? (y/n) ", typed);
  return ask_yes_no(ctx) == 1;
}

// Steps 5 and 6 of ADD: the table must have room and the stored form of the
// typed name must be new and storable. Prints the reason when it is not.
bool accept_new_type(Context& ctx, const char* typed, char* stored) {
  if (ctx.ft_table.count >= FT_MAX) {
    ctx.con.printf("     The maximum number of File Types already exist.\n");
    report_failure(ctx);
    return false;
  }
  store_type_name(typed, stored);
  if (const char* reason = unstorable_name_reason(stored)) {
    ctx.con.printf("%s", reason);
    report_failure(ctx);
    return false;
  }
  if (type_name_exists(ctx, stored)) {
    ctx.con.printf("     New File Type Name already exists\n");
    report_failure(ctx);
    return false;
  }
  return true;
}

// A change of ftinit failed: its path is the cause when nothing more is known.
void report_ftinit_failure(Context& ctx) {
  if (noted_cause()[0] == '\0') note_cause("%s: could not be changed", ctx.settings.ftinit_path);
  report_failure(ctx);
}

// Step 8 of ADD and step 6 of REMOVE: the table as the rewritten file has it.
bool reload_file_types(Context& ctx) {
  if (load_file_types(ctx) == 0) return true;
  ctx.con.printf("     Error in File Type Table\n");
  report_failure(ctx);
  return false;
}

// One piece of a line: up to size - 1 characters, ending early after a line
// feed. Returns its length (0 at the end of the data); NUL bytes are kept.
std::size_t read_piece(DosFile& in, char* piece, std::size_t size) {
  std::size_t n = 0;
  while (n < size - 1) {
    int c = in.getc();
    if (c == EOF) break;
    piece[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  piece[n] = '\0';
  return n;
}

// A line that begins a type whose stored name is `name`.
bool is_line_of_type(const char* piece, const char* name) {
  if (piece[0] == '#' || piece[0] == '\n') return false;
  char word[PIECE_SIZE];
  return std::sscanf(piece, "%99s", word) == 1 && std::strcmp(word, name) == 0;
}

void skip_rest_of_line(DosFile& in) {
  for (int c = in.getc(); c != EOF && c != '\n'; c = in.getc()) {
  }
}

// Copies ftinit up to the first line of the type, which is left out whole.
// Only pieces that begin a line are examined: the tail of a long line is not
// a line of its own. False when a write fails.
bool copy_without_type_line(DosFile& in, DosFile& out, const char* name, bool& found) {
  char piece[PIECE_SIZE];
  bool at_line_start = true;
  found = false;
  for (std::size_t n; (n = read_piece(in, piece, sizeof piece)) > 0;) {
    bool ends_line = piece[n - 1] == '\n';
    if (at_line_start && is_line_of_type(piece, name)) {
      found = true;
      if (!ends_line) skip_rest_of_line(in);
      return true;
    }
    if (out.write(piece, n) != n) return false;
    at_line_start = ends_line;
  }
  return true;
}

// Everything behind the removed line, further lines of the same name included.
bool copy_rest(DosFile& in, DosFile& out) {
  for (int c = in.getc(); c != EOF; c = in.getc()) {
    if (out.putc(c) == EOF) return false;
  }
  return true;
}

// Writes ftinit without the type's line into ftinit.tmp. True only when the
// line was found and the whole copy is on disk.
bool write_copy_without(const Settings& s, const char* name) {
  auto in = DosFile::open(s.ftinit_path, "r");
  if (!in) return false;
  // A copy left behind by an interrupted run is ours to replace.
  dos_remove(s.ftinit_tmp_path);
  auto out = DosFile::create_new(s.ftinit_tmp_path, "w");
  if (!out) return false;
  out->set_buffer(10240);
  bool found = false;
  bool copied = copy_without_type_line(*in, *out, name, found) && copy_rest(*in, *out);
  bool read_ok = !in->error();
  in->close();
  bool written = out->sync() && out->close() == 0;
  return found && copied && read_ok && written;
}

// How ftinit ends, as far as a line appended to it is concerned.
enum class FileEnd { CLEAN, INSIDE_LINE, AFTER_CTRL_Z };

// A file whose last line has no line feed would have the appended line join
// it and be read back as its further words (or as part of a comment); and
// reading stops at a ^Z, so a line behind one is never read at all. Either
// way ADD would report a type that the table never gets.
FileEnd file_end(const char* path) {
  auto f = DosFile::open(path, "rb");
  DosStat st;
  // Missing, or no file of lines (a device reads without end): nothing to join.
  if (!f || !f->stat(st) || st.kind != DosStat::REGULAR) return FileEnd::CLEAN;
  int last = '\n';
  for (int c = f->getc(); c != EOF; c = f->getc()) {
    if (c == 0x1A) return FileEnd::AFTER_CTRL_Z;
    last = c;
  }
  return last == '\n' ? FileEnd::CLEAN : FileEnd::INSIDE_LINE;
}

}  // namespace

bool type_name_exists(const Context& ctx, const char* name) {
  for (int i = 0; i < ctx.ft_table.count; ++i) {
    if (std::strcmp(ctx.ft_table.entries[i].name, name) == 0) return true;
  }
  return false;
}

bool append_type_line(Context& ctx, const char* name, int text) {
  char line[160];
  FileEnd end = file_end(ctx.settings.ftinit_path);
  if (end == FileEnd::AFTER_CTRL_Z) return false;
  const char* line_end = end == FileEnd::INSIDE_LINE ? "\n" : "";
  int n = std::snprintf(line, sizeof line, "%s%s %s %s %s %s %s %s\n", line_end, name, "REGULAR",
                        text == 1 ? "ASCII" : "BINARY", "NOIMPORT", "NOEXPORT", "NOUPDATE", "NOEVENT");
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof line) return false;
  // The copy holds the old file and the line in its PC text form, as a
  // text-mode append would have written it; ftinit itself is not touched
  // until the copy is complete.
  DosDirLock home;
  home.lock(ctx.settings.home_dir, true);
  ChangeGuard hold(ChangeGuard::FINISH);
  std::string bytes;
  if (!dos_read_whole(ctx.settings.ftinit_path, bytes)) return false;
  for (int i = 0; i < n; ++i) {
    if (line[i] == '\n') bytes += '\r';
    bytes += line[i];
  }
  if (write_ftinit_copy(ctx.settings, bytes) && put_ftinit_copy_in_place(ctx.settings)) return true;
  dos_remove(ctx.settings.ftinit_tmp_path);
  return false;
}

bool remove_type_line(Context& ctx, const char* name) {
  const Settings& s = ctx.settings;
  // Runs that change ftinit take turns; an end of the program waits for the
  // change.
  DosDirLock home;
  home.lock(s.home_dir, true);
  ChangeGuard hold(ChangeGuard::FINISH);
  if (write_copy_without(s, name) && put_ftinit_copy_in_place(s)) return true;
  // The copy is of no use once the old file stays; never leave it behind.
  DosStat st;
  if (dos_stat(s.ftinit_tmp_path, st) && st.kind == DosStat::REGULAR) dos_remove(s.ftinit_tmp_path);
  return false;
}

void add_operation(Context& ctx) {
  show_op_header(ctx);
  ctx.con.printf("\n     Operation: ADD support for a new ZOL 3300 File Type\n\n");
  char typed[NAME_ANSWER_SIZE];
  char stored[STORED_NAME_MAX + 1];
  int text = 0;
  if (!ask_new_type(ctx, typed, text)) {
    ctx.con.printf("     Operation aborted\n");
  } else if (!accept_new_type(ctx, typed, stored)) {
    ctx.con.printf("     Operation aborted\n");
  } else {
    ctx.con.printf("     Adding new File Type ... ");
    if (!append_type_line(ctx, stored, text)) {
      ctx.con.printf("Operation failed - file access error\n");
      report_ftinit_failure(ctx);
    } else {
      ctx.con.printf("Operation complete\n");
      if (reload_file_types(ctx)) {
        ctx.con.printf("\n");
        ctx.con.printf("     Updated File Types:\n");
        choose_file_type(ctx);
      }
    }
  }
  ctx.con.printf("\n     ");
  press_any_key(ctx);
}

void remove_operation(Context& ctx) {
  show_op_header(ctx);
  ctx.con.printf("\n     Operation: REMOVE support for an existing ZOL 3300 File Type\n\n");
  ctx.con.printf("     File Types:\n");
  choose_file_type(ctx);
  ctx.con.printf("\n");
  ctx.con.printf("     ZOL 3300 File Type Number To Remove: ");
  char answer[NUMBER_ANSWER_SIZE];
  read_line(ctx, answer, sizeof answer);
  long number = std::strtol(answer, nullptr, 10);
  if (number < 1 || number > ctx.ft_table.count) {
    ctx.con.printf("     Invalid File Type Number \"%s\"\n", answer);
    report_failure(ctx);
  } else {
    const char* shown = ctx.ft_display[number - 1];
    ctx.con.printf("     Remove support for existing File Type \"%s\"? (y/n) ", shown);
    if (ask_yes_no(ctx) != 1) {
      ctx.con.printf("     Operation aborted\n");
    } else {
      int index = find_file_type(ctx, shown);
      ctx.con.printf("     Removing File Type ... ");
      if (index >= 0 && remove_type_line(ctx, ctx.ft_table.entries[index].name)) {
        ctx.con.printf("Operation complete\n");
        reload_file_types(ctx);
      } else {
        ctx.con.printf("Operation failed\n");
        report_ftinit_failure(ctx);
      }
    }
  }
  ctx.con.printf("\n     ");
  press_any_key(ctx);
}

}  // namespace marlock
