/*
 * Runs a single command without the menu. run_command finds the word in COMMANDS, parses the
 * arguments against that row's option bits, answers --help and checks the operand count;
 * run_parsed then sets up the home, console, diskette, engine and context and calls the row's
 * function. Usage errors therefore end the run before a home is made or a medium is chosen.
 * Results go to standard output, while prompts and messages go to standard error. During the
 * command, ctx.command points to a command_face, which supplies messages and further volumes.
 */
#include "cli/cli.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/recovery.h"
#include "filetypes/filetypes.h"
#include "frontend/dialogue.h"
#include "operations/op_common.h"
#include "platform/drives.h"
#include "platform/media_diskette.h"
#include "platform/report.h"
#include "tar/tar.h"

namespace marlock {

namespace {

// These values reach the shell as the exit status, and show_help prints their meanings as text, so
// the two have to change together.
constexpr int DONE = 0;
constexpr int FAILED = 1;
constexpr int USAGE = 2;
// Negative, so it cannot be confused with a real limit; 0 is one, and means that no operand is
// allowed.
constexpr int ANY = -1;
// How long a command waits for a medium that another run has locked.
constexpr int LOCK_WAIT_SECONDS = 10;
// The drive an image given with -f is put in.
constexpr int IMAGE_DRIVE = 0;

constexpr const char* MEDIUM_HELP =
    "  -d LETTER  the diskette in drive LETTER, mapped as for the dialogue (default A)\n"
    "  -f PATH    the diskette image file or block device PATH\n";
constexpr const char* COMMON_HELP =
    "  -H DIR     the home directory (holds ftinit and drives)\n"
    "  --help     this text\n";

// A row steers the parser, the help text and the set-up in run_parsed alike. The usage string is
// shown by --help and after usage errors, and is written by hand, so it must be kept in step with
// the option bits and operand limits.
struct command_spec {
  const char* word;
  // The OPT_ bits the parser accepts for this command; any other option is reported as unknown.
  // OPT_MEDIUM also makes run_parsed choose a drive and show_help print the -d and -f lines.
  unsigned options;
  int min_operands;
  int max_operands;  // ANY for no limit
  bool needs_types;  // loads the file-type table
  int (*run)(Context&, const command_line&);
  const char* usage;
  const char* help;  // what it does and its own options
};

// A row here is all that makes a word a command. pack and unpack have no option bits, so besides
// their two operands they take just -H and --help.
const command_spec COMMANDS[] = {
    {"list", OPT_MEDIUM | OPT_JSON, 0, 0, false, list_command, "list [-d LETTER | -f PATH] [--json]",
     "Lists the diskette's members by file type: type, name, size in bytes and date (GMT).\n"
     "  --json     one JSON object per member: name, type, size, mtime (UTC);\n"
     "             volume and volumes for a piece of a multi-volume file\n"},
    {"read", OPT_MEDIUM | OPT_VOLUMES | OPT_ALL | OPT_LF | OPT_DIR, 0, ANY, true, read_command,
     "read MEMBER... | --all [-C DIR] [--lf] [-d LETTER | -f PATH...]",
     "Copies members to PC files, as READ does. A MEMBER is named as stored (TYPE/NAME,\n"
     "or NAME without a type) or by its NAME alone when only one member has it.\n"
     "  --all      every member, named as READ of all files names them\n"
     "  -C DIR     puts the files in DIR instead of the current directory\n"
     "  --lf       keeps the analyser's LF line ends in text (default CR LF)\n"
     "  -f PATH    once per volume, in order, for a file over several diskettes\n"},
    {"write", OPT_MEDIUM | OPT_VOLUMES | OPT_NAME | OPT_TYPE, 1, 1, true, write_command,
     "write PCFILE --type TYPE [--name NAME] [-d LETTER | -f PATH...]",
     "Copies a PC file to the diskette, as WRITE does.\n"
     "  --type TYPE  the file type by its name (see `marlock types`; case, blanks and\n"
     "               underscores alike), or NONE for a file without a type\n"
     "  --name NAME  the diskette file name (default: the PC file's own name)\n"
     "  -f PATH      once per volume, in order, for a file over several diskettes\n"},
    {"delete", OPT_MEDIUM, 1, ANY, false, delete_command, "delete MEMBER... [-d LETTER | -f PATH]",
     "Deletes members from the diskette in place, as DELETE does.\n"},
    {"init", OPT_MEDIUM | OPT_YES, 0, 0, false, init_command, "init --yes [-d LETTER | -f PATH]",
     "Writes an empty archive on the diskette, erasing everything on it, as INIT does.\n"
     "  --yes      needed: says that the diskette may be erased\n"},
    {"format", OPT_MEDIUM | OPT_YES, 0, 0, false, format_command, "format --yes [-d LETTER | -f PATH]",
     "Formats the diskette and writes an empty archive on it, as FORMAT does.\n"
     "  --yes      needed: says that the diskette may be erased\n"},
    {"pack", 0, 2, 2, true, pack_command, "pack DIR FILESET",
     "Packs the PC directory DIR (with its mapfile) into the fileset FILESET, as PACK does;\n"
     "a member whose file type the file-type table does not know is named on standard error.\n"},
    {"unpack", 0, 2, 2, false, unpack_command, "unpack FILESET DIR",
     "Unpacks the fileset FILESET into the PC directory DIR with a mapfile, as UNPACK does.\n"},
    {"types", OPT_JSON, 0, 0, true, types_command, "types [--json]",
     "Lists the file-type table: name, text or binary, and the prefix of its members.\n"
     "  --json     one JSON object per type: name, format, prefix, fileset\n"},
};

// The match is exact and in lower case: "LIST" is not found, and marlock_main then treats it as an
// argument of the dialogue.
const command_spec* find_command(const char* word) {
  for (const command_spec& c : COMMANDS) {
    if (std::strcmp(c.word, word) == 0) return &c;
  }
  return nullptr;
}

void show_help(const command_spec& c) {
  std::printf("Usage: marlock %s\n\n%s\n", c.usage, c.help);
  if ((c.options & OPT_MEDIUM) != 0) std::printf("%s", MEDIUM_HELP);
  std::printf("%s", COMMON_HELP);
  std::printf("\nExit status: 0 done, 1 the job failed, 2 a usage error.\n");
}

bool operand_count_ok(const command_spec& c, const command_line& line) {
  int n = static_cast<int>(line.operands.size());
  // With limits 2 and 2, pack refuses one or three operands. With 0 and ANY, read passes even with
  // none, so this test does not tie operands to --all.
  if (n >= c.min_operands && (c.max_operands == ANY || n <= c.max_operands)) return true;
  say_error("usage: marlock %s", c.usage);
  return false;
}

// Where the operations see a one-shot command: messages go to standard
// error, and the diskette of each further volume is the next -f image, or
// asked for on a terminal.
class command_face : public CommandFace {
 public:
  explicit command_face(const command_line& line) : images_(line.images) {}

  void message(const char* text) override { say_error("%s", text); }

  // Returns true when the operation may try the drive again with the wanted volume, and false,
  // after a message, when it has to stop.
  bool next_volume(Context& ctx, int volume) override {
    // The next volume is another medium: the one kept open is let go.
    ctx.engine.tar_release();
    // A second request in a row for the same volume means that the medium just supplied did not
    // serve. Mapping the same image again could repeat without end, so the image branch below
    // gives up instead.
    bool asked_again = volume == last_volume_;
    last_volume_ = volume;
    // Volume numbers start at 1 and the list at 0: with three images, volume 2 maps images_[1],
    // and volume 4 is refused. A single -f does not come in here and goes on to the question.
    if (images_.size() > 1) {
      if (!asked_again && volume <= static_cast<int>(images_.size())) {
        return map_drive(IMAGE_DRIVE, images_[static_cast<std::size_t>(volume - 1)].c_str());
      }
      say_error("volume %d is needed: give one -f per volume, in order", volume);
      return false;
    }
    // Without a terminal nobody can change the diskette, and the answer would be read from
    // whatever a script feeds to standard input.
    if (!ctx.con.in_is_terminal()) {
      say_error("volume %d is needed: give one -f per volume, in order (no terminal to ask for it)", volume);
      return false;
    }
    ctx.con.printf("Insert volume %d in drive %s\a   Continue? (y/n) ", volume, ctx.settings.disk_drive);
    if (ask_yes_no(ctx)) return true;
    say_error("stopped before volume %d", volume);
    return false;
  }

 private:
  std::vector<std::string> images_;
  int last_volume_ = 0;
};

// The drive the command works on: the -f image's or the -d letter's.
void choose_medium(const command_line& line, Settings& s) {
  // With neither -f nor -d the drive stays 0, which is A. The number and the letter in the
  // settings are both derived from this one value, so they agree.
  int drive = IMAGE_DRIVE;
  if (!line.images.empty()) map_drive(IMAGE_DRIVE, line.images[0].c_str());
  else if (!line.drive.empty()) drive = (line.drive[0] | 0x20) - 'a';
  // The parser has already made sure that -d is a single ASCII letter. Setting bit 0x20 folds
  // capitals to small letters, so "B" and "b" both give 1 here and "B" below.
  s.disk_drive_number = static_cast<int16_t>(drive);
  s.disk_drive[0] = static_cast<char>('A' + drive);
  s.disk_drive[1] = '\0';
}

// settings is taken by value, so the home, drive and batch mode set here stay within this run.
int run_parsed(const command_spec& c, const command_line& line, Settings settings, const home_rules& home) {
  // The home is settled before compose_ftinit_paths is called and before MediaDiskette receives
  // home_dir. The default home is readied only when no -H is given, so naming another home leaves
  // the default one untouched. ready_default may be empty, hence the test.
  if (!line.home.empty()) home.take(settings, line.home.c_str());
  else if (home.ready_default) home.ready_default();
  compose_ftinit_paths(settings);
  settings.batch_mode = 1;
  if ((c.options & OPT_MEDIUM) != 0) choose_medium(line, settings);
  // Prompts and anything else meant for the user's eyes go to standard
  // error: standard output carries only the command's result.
  Console con(stdin, stderr);
  MediaDiskette disk(settings.home_dir);
  disk.wait_for_lock(LOCK_WAIT_SECONDS,
                     [](const std::string& path) { say_error("%s is in use by another run; waiting", path.c_str()); });
  disk.on_journal_finding([](const char* line) { say_error("%s", line); });
  TarEngine engine(disk);
  Context ctx(con, engine);
  ctx.settings = settings;
  command_face face(line);
  ctx.command = &face;
  // Recovery comes before the file-type table is loaded and before the command touches the medium,
  // the same order as in run_session.
  recover_interrupted_changes(ctx);
  // This return comes before tar_keep_open, so there is no kept archive to let go.
  if (c.needs_types && load_file_types(ctx) != 0) {
    say_error("cannot load the file-type table %s", ctx.settings.ftinit_path);
    report_cause();
    return FAILED;
  }
  // A question on the terminal is a wait for the user: nothing stays locked.
  let_archive_go_before_waits(ctx);
  // The calls of one command go on with the medium the first one locked.
  engine.tar_keep_open(true);
  engine.tar_process_fixed(true);
  int status = c.run(ctx, line);
  // Released right after the command, whether it succeeded or not, so the medium is not held while
  // the results are flushed and causes reported.
  engine.tar_release();
  // The system's reason for the failure, which the operations' messages
  // leave to the face to tell.
  if (status == FAILED) report_cause();
  // The flush brings out errors still hidden in the buffer, such as a full disk, and ferror
  // catches earlier ones. Either turns a finished job into a failure, since a script would
  // otherwise take a cut-off result as complete.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    say_error("standard output could not be written");
    return FAILED;
  }
  return status;
}

}  // namespace

bool is_command_word(const char* word) { return find_command(word) != nullptr; }

// argv[1] must exist; marlock_main calls this only after is_command_word has accepted it.
int run_command(int argc, char** argv, const Settings& settings, const home_rules& home) {
  const command_spec* c = find_command(argv[1]);
  if (c == nullptr) return USAGE;
  command_line line;
  if (!parse_command_line(argc, argv, c->options, line)) {
    say_error("usage: marlock %s (see marlock %s --help)", c->usage, c->word);
    return USAGE;
  }
  // Help is answered before the operands are counted, so "marlock pack --help" works without its
  // two operands.
  if (line.help) {
    show_help(*c);
    return DONE;
  }
  if (!operand_count_ok(*c, line)) return USAGE;
  return run_parsed(*c, line, settings, home);
}

}  // namespace marlock
