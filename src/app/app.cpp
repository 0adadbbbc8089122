// The program's run: defaults, switches, start-up screens, the file-type
// table, the drive, and the menu loop until QUIT or the end of input.
#include "app/app.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/home.h"
#include "cli/cli.h"
#include "cli/recovery.h"
#include "fileset/fileset.h"
#include "filetypes/filetypes.h"
#include "frontend/dialogue.h"
#include "frontend/drive.h"
#include "frontend/report.h"
#include "frontend/screen.h"
#include "operations/op_common.h"
#include "operations/operations.h"
#include "platform/dos_files.h"
#include "platform/file_names.h"
#include "platform/media_diskette.h"
#include "platform/report.h"
#include "tar/tar.h"

namespace marlock {

namespace {

constexpr int EXIT_FAILED = 2;
constexpr int EXIT_OPERATION_FAILED = 1;  // batch mode: an operation of the run failed

// The menu: the text it shows, the words an answer may begin and what each
// choice runs. CREDITS and ECHO are not shown.
constexpr menu_item MENU[] = {
    {1, "LIST", "ZOL 3300 Diskette contents", list_operation, false},
    {2, "WRITE", "file to ZOL 3300 Diskette", write_operation, false},
    {3, "READ", "file from ZOL 3300 Diskette", read_operation, false},
    {4, "DELETE", "file from ZOL 3300 Diskette", delete_operation, false},
    {5, "INIT", "formatted ZOL 3300 Diskette", init_operation, false},
    {6, "DIR", "PC directory contents", dir_operation, false},
    {7, "FORMAT", "and Init ZOL 3300 Diskette", format_operation, false},
    {8, "CHANGE", "drive for ZOL 3300 Diskette", change_operation, false},
    {9, "PACK", "PC directory into PC Fileset", pack_operation, false},
    {10, "UNPACK", "PC Fileset into PC directory", unpack_operation, false},
    {11, "ADD", "support for new File Type", add_operation, false},
    {12, "REMOVE", "support for existing File Type", remove_operation, false},
    {13, "QUIT", "", quit_operation, true},
    {14, "CREDITS", nullptr, credits_operation, false},
    {15, "ECHO", nullptr, echo_operation, false},
};

constexpr bool numbered_in_order() {
  for (std::size_t i = 0; i < sizeof MENU / sizeof MENU[0]; ++i) {
    if (MENU[i].number != static_cast<int>(i) + 1) return false;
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

// The home an -H value names; backslashes are taken as slashes, and a
// leading "~/" is the user's home directory.
void take_home(Settings& s, const char* value) {
  std::string home = value;
  for (char& c : home) if (c == '\\') c = '/';
  home = expand_tilde(home);
  if (!home.empty()) copy_setting(s.home_dir, home.c_str(), sizeof s.home_dir - 1);
}

constexpr const char* USAGE =
    "Usage: marlock [-B] [-C<colours>] [-D<drive>] [-H<home>]\n"
    "       marlock COMMAND ...   (marlock COMMAND --help for each command)\n"
    "       marlock --help | -? | /?   this text\n"
    "       marlock --version\n"
    "\n"
    "Moves files between this PC and ZOL 3300 diskettes (disk images or floppy\n"
    "drives) through a menu; switches begin with - or /, the letter in either case.\n"
    "\n"
    "  -B           batch mode: answers from standard input, the log on standard output\n"
    "  -C<colours>  screen colours: blue gray red yellow cyan magenta brown green,\n"
    "               or one or two of k b g c r m y w (upper case bright) for text\n"
    "               and background\n"
    "  -D<drive>    the drive letter of the diskette (asked for when not given)\n"
    "  -H<home>     the home directory with ftinit and drives (also -H <home>)\n"
    "\n"
    "Environment:\n"
    "  MARLOCK_HOME       the home when -H is not given\n"
    "  MARLOCK_DRIVE_<X>  the image file or device of drive X, e.g. MARLOCK_DRIVE_A\n"
    "  XDG_CONFIG_HOME    an installed program's own home is $XDG_CONFIG_HOME/marlock\n"
    "                     (~/.config/marlock), made from the installed one on first use\n"
    "\n"
    "Files: <home>/ftinit (file types), <home>/drives (drive letters), mapfile in a\n"
    "fileset's directory.\n"
    "\n"
    "Exit status: 0 all went well; 1 in batch mode when an operation failed;\n"
    "2 a start-up error (switch, home or ftinit) or a log that could not be written.\n";

// --help, -?, /? and --version: true when arg is one of them (its text printed).
bool took_information_switch(const char* arg) {
  if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-?") == 0 || std::strcmp(arg, "/?") == 0) {
    std::fputs(USAGE, stdout);
    return true;
  }
  if (std::strcmp(arg, "--version") == 0) {
    std::printf("marlock %s\n", MARLOCK_VERSION);
    return true;
  }
  return false;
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
      take_home(s, value);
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
  if (!report_cause()) say_error("%s: not a valid file-type table", ctx.settings.ftinit_path);
  return false;
}

void run_menu_loop(Context& ctx) {
  for (;;) {
    const menu_item* choice = choose_operation(ctx, main_menu());
    if (choice == nullptr) {
      invalid_operation(ctx);
      continue;
    }
    choice->run(ctx);
    if (choice->quits) return;
  }
}

}  // namespace

const menu_table& main_menu() {
  static constexpr menu_table table = {MENU, sizeof MENU / sizeof MENU[0]};
  return table;
}

bool parse_switches(int argc, char** argv, Settings& settings, Console& con) {
  for (int i = 1; i < argc; ++i) {
    // "-H DIR": the next argument is the home, as a shell's "~" gives it.
    bool bare_home = (argv[i][0] == '-' || argv[i][0] == '/') && (argv[i][1] == 'H' || argv[i][1] == 'h') &&
                     argv[i][2] == '\0';
    if (bare_home && i + 1 < argc) {
      take_home(settings, argv[++i]);
      continue;
    }
    if (!take_switch(argv[i], settings, con)) return false;
  }
  return true;
}

int run_session(Context& ctx) {
  compose_ftinit_paths(ctx.settings);
  set_screen_colours(ctx);
  show_title(ctx);
  if (ctx.settings.batch_mode == 0) {
    ctx.con.warn_if_small();
    ctx.con.set_line_editing(true);
  }
  recover_interrupted_changes(ctx);
  int status = EXIT_FAILED;
  if (load_table_at_start(ctx)) {
    choose_drive(ctx);
    run_menu_loop(ctx);
    status = ctx.failed && ctx.settings.batch_mode != 0 ? EXIT_OPERATION_FAILED : 0;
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
  if (argc == 2 && took_information_switch(argv[1])) return std::fflush(stdout) == 0 ? 0 : EXIT_FAILED;
  Settings settings;
  set_defaults(settings);
  std::string seed_from;
  copy_setting(settings.home_dir, default_home(seed_from).c_str(), sizeof settings.home_dir - 1);
  std::string user_home = settings.home_dir;
  // A command word first: one job, without the dialogue.
  if (argc > 1 && is_command_word(argv[1])) {
    return run_command(argc, argv, settings, {take_home, [&] { seed_user_home(user_home, seed_from); }});
  }
  Console con(stdin, stdout);
  bool switches_valid = parse_switches(argc, argv, settings, con);
  // The per-user home of an installed program is made on first use.
  if (switches_valid && user_home == settings.home_dir) seed_user_home(user_home, seed_from);
  MediaDiskette disk(settings.home_dir);
  disk.on_journal_finding([&con](const char* line) { con.printf("     %s\n", line); });
  TarEngine engine(disk);
  Context ctx(con, engine);
  ctx.settings = settings;
  let_archive_go_before_waits(ctx);
  if (!switches_valid) {
    // Nothing was set up, but a -C given before the bad switch is undone all the same.
    restore_screen_colours(ctx);
    return EXIT_FAILED;
  }
  // The engine calls that no wait for the user separates (a WRITE's room
  // test and its append, the members of one READ, PACK or UNPACK) go on with
  // the archive the last one opened; it is let go before a wait.
  engine.tar_keep_open(true);
  engine.tar_process_fixed(true);
  int status = run_session(ctx);
  engine.tar_release();
  return status;
}

}  // namespace marlock
