#include "operations/dir_format.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frontend/dialogue.h"
#include "frontend/report.h"
#include "frontend/screen.h"
#include "operations/op_common.h"
#include "operations/operations.h"
#include "platform/dos_files.h"
#include "platform/dos_stream.h"
#include "platform/process.h"
#include "platform/report.h"
#include "platform/standin.h"
#include "tar/tar.h"

namespace marlock {

namespace {

constexpr int LISTING_PIECE = 80;  // characters of a listing line read at a time, line end included

// Whether the exchange file may be deleted: no note says that it stands in
// for a fileset, and it holds what DIR or FORMAT put there (the
// interpreter's listing, the answers: text without NUL bytes), never a
// fileset's archive. A link goes without what it leads to, and a directory
// cannot be deleted as a file anyway.
bool holds_only_an_exchange() {
  std::vector<std::string> note;
  if (read_standin_note(".", note)) return false;
  DosStat st;
  if (dos_is_link(TEMP_FILE_NAME) || !dos_stat(TEMP_FILE_NAME, st) || st.kind != DosStat::REGULAR) return true;
  auto file = DosFile::open(TEMP_FILE_NAME, "rb");
  if (!file) return false;
  for (int c = file->getc(); c != EOF; c = file->getc()) {
    if (c == 0) return false;
  }
  return !file->error();
}

// at_cursor: the line's indent is already shown.
void report_held_exchange(Context& ctx, bool at_cursor = false) {
  char text[160];
  std::snprintf(text, sizeof text, "%s holds data that are not an exchange of DIR or FORMAT; it is left as it is",
                TEMP_FILE_NAME);
  if (at_cursor) report_step_end(ctx, "%s", text);
  else report_line(ctx, "%s", text);
}

// Deletes the exchange file when it is one; false (and a line that says so)
// when the name holds something else, which stays as it is.
bool remove_exchange(Context& ctx, bool at_cursor = false) {
  if (!holds_only_an_exchange()) {
    report_held_exchange(ctx, at_cursor);
    return false;
  }
  dos_remove(TEMP_FILE_NAME);
  return true;
}

bool same_prefix_nocase(const char* line, const char* word, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (line[i] == '\0') return false;
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(word[i])))
      return false;
  }
  return true;
}

// Starts the interpreter with the run-command switch and the command words,
// and waits for it. The program's home goes along so that the interpreter
// maps drive letters as the program does.
int run_interpreter(Context& ctx, const std::vector<std::string>& words, int* error) {
  std::string comspec;
  char run_switch[3] = {find_comspec(comspec), 'C', '\0'};
  std::vector<std::string> args = {comspec, run_switch};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<std::string> env = {std::string("MARLOCK_HOME=") + ctx.settings.home_dir};
  ctx.con.flush();
  // The interpreter may work on the diskette (FORMAT) or the files: nothing
  // of this program's stays open or locked meanwhile.
  ctx.engine.tar_release();
  return dos_spawn(comspec.c_str(), args, env, error);
}

// The interpreter did not start: the text for its error number.
void report_spawn_failure(Context& ctx, int error) {
  char text[80];
  spawn_error_text(text, sizeof text, error);
  if (dialogue_face(ctx)) ctx.con.printf("\n");
  report_line(ctx, "%s", text);
  std::string comspec;
  find_comspec(comspec);
  note_cause("%s: %s", comspec.c_str(), text);
  report_failure(ctx);
}

void show_dir_listing(Context& ctx, dir_listing_t& table) {
  sort_dir_listing(table);
  int n = 0;
  while (n < DIR_SLOTS && table[n][0] != '\0') ++n;
  for (int p = 0; p < n; ++p) {
    if (p % DIR_COLUMNS == 0 && p != 0) ctx.con.printf("\n     ");
    int k = column_major_index(n, p);
    if (k == DIR_MORE_INDEX) ctx.con.printf("More .......");
    else ctx.con.printf("%s", table[k]);
  }
  if (n > 0) ctx.con.printf("\n");
}

// Runs "dir NAME > marlock.#!%" and shows what came back.
void list_directory(Context& ctx, const char* name) {
  // The listing starts at the cursor, after the line's indent.
  if (!remove_exchange(ctx, true)) {
    ctx.con.printf("     Operation aborted\n");
    report_failure(ctx);
    return;
  }
  int error = 0;
  int result = run_interpreter(ctx, {"dir", name, ">", TEMP_FILE_NAME}, &error);
  if (result == -1) {
    report_spawn_failure(ctx, error);
    return;
  }
  if (result != 0) {
    ctx.con.printf("\n     Error occurred while getting directory\n");
    report_failure(ctx);
    return;
  }
  dir_listing_t table;
  if (!read_dir_listing(table)) {
    ctx.con.printf("     Cannot open temporary file\n");
    ctx.con.printf("     Operation aborted\n");
    report_failure(ctx);
    return;
  }
  show_dir_listing(ctx, table);
}

// 0 when formatting succeeded; the failure has been reported otherwise.
int run_format_command(Context& ctx) {
  char drive_arg[3] = {ctx.settings.disk_drive[0], ':', '\0'};
  report_step(ctx, "Formatting diskette");
  int error = 0;
  int result = run_interpreter(ctx, {"format", drive_arg, "<", TEMP_FILE_NAME, ">", "NUL"}, &error);
  if (dialogue_face(ctx)) ctx.con.printf("Formatting complete\n");
  if (result == -1) {
    report_spawn_failure(ctx, error);
  } else if (result != 0) {
    if (dialogue_face(ctx)) ctx.con.printf("\n");
    report_line(ctx, "Error occurred while formatting the diskette");
    report_failure(ctx);
  }
  remove_exchange(ctx);
  return result;
}

}  // namespace

char find_comspec(std::string& path) {
  const char* comspec = dos_getenv("COMSPEC");
  if (comspec != nullptr && *comspec != '\0') {
    path = comspec;
  } else {
    std::string dir = dos_program_dir();
    path = dir.empty() ? "marlock-cmd" : dir + "/marlock-cmd";
  }
  return path.find('/') != std::string::npos ? '-' : '/';
}

void spawn_error_text(char* buffer, std::size_t size, int error) {
  switch (error) {
    case 2: std::snprintf(buffer, size, "File or path name not found"); break;
    case 7: std::snprintf(buffer, size, "Environment or argument list too big"); break;
    case 8: std::snprintf(buffer, size, "File is not executable"); break;
    case 12: std::snprintf(buffer, size, "Not enough memory available"); break;
    case 22: std::snprintf(buffer, size, "Invalid modeflag in spawnlp() call"); break;
    default: std::snprintf(buffer, size, "Error %d", error); break;
  }
}

int read_dir_listing(dir_listing_t& table) {
  for (auto& slot : table) slot[0] = '\0';
  auto file = DosFile::open(TEMP_FILE_NAME, "rt");
  if (!file) return 0;
  char piece[LISTING_PIECE + 1];
  int stored = 0;
  while (stored < DIR_SLOTS && file->gets(piece, sizeof piece) != nullptr) {
    char c = piece[0];
    if (c == ' ' || c == '\n' || c == '.' || c == '\t') continue;
    if (parse_dir_line(table[stored], piece)) ++stored;
  }
  file->close();
  return 1;
}

int parse_dir_line(char* slot, const char* line) {
  if (same_prefix_nocase(line, "MARLOCK  #!%", 12)) return 0;
  if (same_prefix_nocase(line, "File not found", DIR_NAME_WIDTH)) {
    std::memcpy(slot, "File not found", DIR_NAME_WIDTH + 1);
    return 1;
  }
  char second[LISTING_PIECE + 1] = {}, third[LISTING_PIECE + 1] = {};
  std::sscanf(line, "%*s %80s %80s", second, third);
  bool directory = std::strcmp(second, "<DIR>") == 0 || std::strcmp(third, "<DIR>") == 0;
  int len = 0;
  bool blank_seen = false;
  for (int i = 0; i < 12 && line[i] != '\0' && line[i] != '\n'; ++i) {
    if (line[i] != ' ') slot[len++] = line[i];
    else if (!blank_seen) slot[len++] = '.';
    blank_seen = blank_seen || line[i] == ' ';
  }
  if (len > 0 && slot[len - 1] == '.') --len;
  if (directory) slot[len++] = '/';
  while (len < DIR_NAME_WIDTH) slot[len++] = ' ';
  slot[DIR_NAME_WIDTH] = '\0';
  return 1;
}

int write_format_answers() {
  if (!holds_only_an_exchange()) return 0;
  dos_remove(TEMP_FILE_NAME);
  auto file = DosFile::create_new(TEMP_FILE_NAME, "wt");
  if (!file) return 0;
  bool ok = file->puts("\nn\n") == 0;
  if (file->close() != 0 || !ok) {
    dos_remove(TEMP_FILE_NAME);
    return 0;
  }
  return 1;
}

int column_major_index(int n, int p) {
  int q = n / DIR_COLUMNS, r = n % DIR_COLUMNS;
  int row = p / DIR_COLUMNS, c = p % DIR_COLUMNS;
  return row + q * c + (c <= r ? c : r);
}

void sort_dir_listing(dir_listing_t& table) {
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (int k = 0; k < DIR_SLOTS - 1 && table[k + 1][0] != '\0'; ++k) {
      if (std::strcmp(table[k], table[k + 1]) > 0) {
        char held[DIR_NAME_WIDTH + 1];
        std::memcpy(held, table[k], sizeof held);
        std::memcpy(table[k], table[k + 1], sizeof held);
        std::memcpy(table[k + 1], held, sizeof held);
        swapped = true;
      }
    }
  }
}

void dir_operation(Context& ctx) {
  show_op_header(ctx);
  ctx.con.printf("\n     Operation: DIR the contents of a PC directory\n\n");
  ctx.con.printf("     PC Directory Name: ");
  char name[100];
  read_path_line(ctx, name, sizeof name);
  if (std::strpbrk(name, "<>|") != nullptr) {
    ctx.con.printf("     A directory name may not hold '<', '>' or '|'\n");
    report_failure(ctx);
  } else {
    // A current directory too long for the answer buffer is still listed, by its relative name.
    if (name[0] == '\0' && !dos_getcwd(name, sizeof name)) std::strcpy(name, ".");
    ctx.con.printf("     Directory of %s\n", name);
    ctx.con.printf("\n     ");
    // The exchange file is shared with PACK and UNPACK of filesets here,
    // which hold the directory while they use it.
    DosDirLock lock;
    lock.lock(".", true);
    list_directory(ctx, name);
    if (dos_exists(TEMP_FILE_NAME) && holds_only_an_exchange()) dos_remove(TEMP_FILE_NAME);
  }
  end_operation(ctx);
}

void format_operation(Context& ctx) {
  show_op_header(ctx);
  ctx.con.printf("\n     Operation: FORMAT and Init the ZOL 3300 Diskette in drive %s\n\n", ctx.settings.disk_drive);
  ctx.con.printf("     This will erase everything on the diskette.   Continue? (y/n) ");
  if (!ask_yes_no(ctx)) {
    ctx.con.printf("     Operation aborted\n");
  } else {
    format_diskette(ctx);
  }
  end_operation(ctx);
}

bool format_diskette(Context& ctx) {
  // The answers go to the interpreter through the exchange file, which the
  // directory's PACK and UNPACK share: the directory is held meanwhile.
  DosDirLock lock;
  lock.lock(".", true);
  if (!write_format_answers()) {
    if (!holds_only_an_exchange()) report_held_exchange(ctx);
    report_line(ctx, "Cannot create temporary file");
    report_line(ctx, "Operation aborted");
    report_failure(ctx);
    return false;
  }
  return run_format_command(ctx) == 0 && initialize_diskette(ctx);
}

}  // namespace marlock
