// The program's run: defaults, switches, start-up screens, the file-type
// table, the drive, and the menu loop until QUIT or the end of input.
#include "app/app.h"

#include <cstdio>
#include <cstring>

#include "fileset/fileset.h"
#include "filetypes/filetypes.h"
#include "frontend/dialogue.h"
#include "frontend/drive.h"
#include "frontend/screen.h"
#include "operations/operations.h"
#include "platform/file_names.h"
#include "platform/media_diskette.h"
#include "tar/tar.h"

namespace marlock {

namespace {

constexpr int EXIT_FAILED = 2;
constexpr int QUIT_NUMBER = 13;

struct Operation {
  int number;
  const char* name;
  void (*run)(Context&);
};

constexpr Operation OPERATIONS[] = {
    {1, "LIST", list_operation},       {2, "WRITE", write_operation},     {3, "READ", read_operation},
    {4, "DELETE", delete_operation},   {5, "INIT", init_operation},       {6, "DIR", dir_operation},
    {7, "FORMAT", format_operation},   {8, "CHANGE", change_operation},   {9, "PACK", pack_operation},
    {10, "UNPACK", unpack_operation},  {11, "ADD", add_operation},        {12, "REMOVE", remove_operation},
    {13, "QUIT", quit_operation},      {14, "CREDITS", credits_operation}, {15, "ECHO", echo_operation},
};

constexpr bool numbered_in_order() {
  for (std::size_t i = 0; i < sizeof OPERATIONS / sizeof OPERATIONS[0]; ++i) {
    if (OPERATIONS[i].number != static_cast<int>(i) + 1) return false;
  }
  return true;
}
static_assert(numbered_in_order(), "an operation's number is its place in the table");

// Copies at most max characters of from into to (which holds max + 1).
void copy_setting(char* to, const char* from, std::size_t max) {
  std::size_t n = std::strlen(from);
  if (n > max) n = max;
  std::memcpy(to, from, n);
  to[n] = '\0';
}

void set_defaults(Settings& s) {
  s = Settings{};
  copy_setting(s.home_dir, MARLOCK_DEFAULT_HOME, sizeof s.home_dir - 1);
  copy_setting(s.colour_name, "default", sizeof s.colour_name - 1);
}

// One switch; false (with its message printed) when it is not valid.
bool take_switch(char* arg, Settings& s, Console& con) {
  if (arg[0] != '-' && arg[0] != '/') {
    con.printf("Invalid switch character: \"%.1s\"\n", arg);
    con.printf("Use \"-\" or \"/\"\n");
    return false;
  }
  char* value = arg[1] != '\0' ? arg + 2 : arg + 1;
  switch (arg[1]) {
    case 'B': case 'b': s.batch_mode = 1; return true;
    case 'C': case 'c':
      if (*value != '\0') copy_setting(s.colour_name, value, sizeof s.colour_name - 1);
      return true;
    case 'D': case 'd':
      if (*value != '\0') s.disk_drive[0] = *value, s.disk_drive[1] = '\0';
      return true;
    case 'H': case 'h':
      for (char* p = value; *p != '\0'; ++p) if (*p == '\\') *p = '/';
      if (*value != '\0') copy_setting(s.home_dir, value, sizeof s.home_dir - 1);
      return true;
    default:
      con.printf("Invalid switch: \"%.1s\"\n", arg + 1);
      return false;
  }
}

// False after the init-file message pair.
bool load_table_at_start(Context& ctx) {
  int result = load_file_types(ctx);
  if (result == 0) return true;
  const char* what = result == -2 ? "access" : "format";
  ctx.con.printf("          %s init file %s error - %s.\n", "Marlock", what, ctx.settings.ftinit_path);
  ctx.con.printf("          Consult %s installation documentation.\n\n", "Marlock");
  return false;
}

void run_menu_loop(Context& ctx) {
  for (;;) {
    int choice = choose_operation(ctx);
    if (choice < 1 || choice > static_cast<int>(sizeof OPERATIONS / sizeof OPERATIONS[0])) {
      invalid_operation(ctx);
      continue;
    }
    OPERATIONS[choice - 1].run(ctx);
    if (choice == QUIT_NUMBER) return;
  }
}

}  // namespace

bool parse_switches(int argc, char** argv, Settings& settings, Console& con) {
  for (int i = 1; i < argc; ++i) {
    if (!take_switch(argv[i], settings, con)) return false;
  }
  return true;
}

void compose_ftinit_paths(Settings& s) {
  std::snprintf(s.ftinit_path, sizeof s.ftinit_path, "%s/%s", s.home_dir, FTINIT_NAME);
  std::snprintf(s.ftinit_tmp_path, sizeof s.ftinit_tmp_path, "%s/%s", s.home_dir, FTINIT_TMP_NAME);
  std::snprintf(s.ftinit_bak_path, sizeof s.ftinit_bak_path, "%s/%s", s.home_dir, FTINIT_BAK_NAME);
}

int run_session(Context& ctx) {
  compose_ftinit_paths(ctx.settings);
  set_screen_colours(ctx);
  show_title(ctx);
  int status = EXIT_FAILED;
  if (load_table_at_start(ctx)) {
    choose_drive(ctx);
    run_menu_loop(ctx);
    status = 0;
  }
  restore_screen_colours(ctx);
  ctx.con.flush();
  // A log that could not be written is no success, however the run ended.
  return ctx.con.output_failed() ? EXIT_FAILED : status;
}

void quit_operation(Context& ctx) { new_screen(ctx); }

void invalid_operation(Context& ctx) {
  show_op_header(ctx);
  ctx.con.printf("\n\n\n\n\n          Invalid Operation Number\n");
  ctx.con.printf("\n          ");
  press_any_key(ctx);
}

int marlock_main(int argc, char** argv) {
  Console con(stdin, stdout);
  Settings settings;
  set_defaults(settings);
  bool switches_valid = parse_switches(argc, argv, settings, con);
  MediaDiskette disk(settings.home_dir);
  TarEngine engine(disk);
  Context ctx(con, engine);
  ctx.settings = settings;
  if (!switches_valid) {
    // Nothing was set up, but a -C given before the bad switch is undone all the same.
    restore_screen_colours(ctx);
    return EXIT_FAILED;
  }
  // The engine calls that no wait for the user separates (a WRITE's room
  // test and its append, the members of one READ, PACK or UNPACK) go on with
  // the archive the last one opened; the dialogue lets it go before a wait.
  engine.tar_keep_open(true);
  int status = run_session(ctx);
  engine.tar_release();
  return status;
}

}  // namespace marlock
