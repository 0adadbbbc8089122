// Whole runs of the built program in batch mode: start-up, switches, the
// init-file errors, the menu loop and its end, compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/batch_home.h"
#include "support/screens.h"
#include "support/testsupport.h"

namespace marlock {
namespace {

using namespace marlock::test;

// Holds a comment line and an empty line among the types, so a start with this home also needs the
// loader to pass over both.
const std::string THREE_TYPES =
    "# ZOL 3300 file types\n"
    "LOGIC_DATA REGULAR BINARY IMPORT EXPORT UPDATE NOEVENT\n"
    "\n"
    "CONFIG REGULAR ASCII NOIMPORT NOEXPORT NOUPDATE NOEVENT\n"
    "SETUP FILESET ASCII IMPORT EXPORT NOUPDATE NOEVENT\n";

// A home with a loadable ftinit by default. Its run takes the switches first and the input second,
// the reverse of BatchHome.
class Home : public BatchHome {
 public:
  explicit Home(const std::string& ftinit = THREE_TYPES) : BatchHome(ftinit, 0) {}
  RunResult run(std::vector<std::string> args, const std::string& input) const {
    // The class name is needed here: this run hides the inherited one, and an unqualified call
    // would look only at the two parameters above.
    return BatchHome::run(input, std::move(args));
  }
};

// A batch log from the title to the first menu prompt, with -D.
const std::string START = SEPARATOR + TITLE + SEPARATOR + MENU;
// The end of the input at the menu prompt counts as quit, so runs given no menu answers still
// finish in order with status 0.
const std::string QUIT_AT_END = END_OF_FILE + SEPARATOR;

TEST(StartUp, BatchWithDriveGivenGoesStraightToTheMenu) {
  Home home;
  RunResult r = home.run({"-B", "-Da"}, "");
  EXPECT_EQ(r.out, START + QUIT_AT_END);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(StartUp, EchoAndQuitByFirstLetters) {
  Home home;
  // The menu never gets the comment line, so "e" is its first answer. The message then shows
  // twice, once as the echoed answer and once as the output of ECHO.
  RunResult r = home.run({"-B", "-Da"}, "# a comment line: skipped, not echoed\ne\nhello, analyser\nq\n");
  EXPECT_EQ(r.out, START + "e\n" + SEPARATOR + HEADER +
                       "\n     Operation: ECHO a message to standard output\n\n"
                       "     Message: hello, analyser\nhello, analyser\n\n     " +
                       SEPARATOR + MENU + "q\n" + SEPARATOR);
  EXPECT_EQ(r.status, 0);
}

TEST(StartUp, DrivePromptWithoutDriveSwitch) {
  // A bare -D counts as no switch and the prompt still comes, whereas -D1 counts as given: it
  // brings the message but no second chance to answer. An answer is echoed only if a line was
  // read, which is why the end of input differs from the empty answer by one line end.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::string before_menu;  // between the title and the menu's screen start
  } cases[] = {
      {"letter answer", {"-B"}, "b\n", DRIVE_PROMPT + "b\n"},
      {"empty answer", {"-B"}, "\n", DRIVE_PROMPT + "\n" + UNKNOWN_DRIVE},
      {"end of input at the drive prompt", {"-B"}, "", DRIVE_PROMPT + UNKNOWN_DRIVE},
      {"-D alone leaves the prompt", {"-B", "-D"}, "c\n", DRIVE_PROMPT + "c\n"},
      {"-Dz takes Z without a prompt", {"-B", "-Dz"}, "", ""},
      {"-D1 is no letter: message, no prompt", {"-B", "-D1"}, "", UNKNOWN_DRIVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Home home;
    RunResult r = home.run(c.args, c.input);
    EXPECT_EQ(r.out, SEPARATOR + TITLE + c.before_menu + SEPARATOR + MENU + QUIT_AT_END);
    // A drive that is not known does not stop the start, so these runs end with 0 as well.
    EXPECT_EQ(r.status, 0);
  }
}

TEST(StartUp, OutsideBatchModeNothingIsEchoedOrSeparated) {
  Home home;
  // The key prompt after the unknown drive takes one byte ("k") of the input.
  RunResult r = home.run({}, "1\nkq\n");
  // Neither answer shows in the log. MENU comes last because "q" was read as a choice; had the key
  // prompt left the "k", the menu would have got "kq" and shown the invalid-choice screen.
  EXPECT_EQ(r.out, TITLE + DRIVE_PROMPT + UNKNOWN_DRIVE + KEY_PROMPT + MENU);
  EXPECT_EQ(r.status, 0);
}

TEST(StartUp, EndOfInputWithoutBatchMode) {
  Home home;
  RunResult r = home.run({"-Da"}, "");
  // The end-of-file text appears without batch mode too, but no separator follows it.
  EXPECT_EQ(r.out, TITLE + MENU + END_OF_FILE);
  EXPECT_EQ(r.status, 0);
}

TEST(StartUp, LogThatCannotBeWrittenIsAFailure) {
  // Writes to /dev/full fail for lack of space, and ">&-" starts the program with no standard
  // output at all. The null device accepts everything, so redirection alone must not change the
  // status.
  const struct {
    const char* what;
    const char* redirection;  // of standard output
    int status;
  } cases[] = {
      {"full device", "> /dev/full", 2},
      {"closed standard output", ">&-", 2},
      {"null device", "> /dev/null", 0},
  };
  Home home;
  // These answers complete without a failure, so a status of 2 below can come only from the
  // output.
  write_file(home.dir / "answers", "e\nhello\nq\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The paths are quoted for the shell, but the redirection is appended bare so that the shell
    // carries it out.
    std::string command = "LC_ALL=C '" + marlock_exe() + "' -B -Da '" + home.home_switch() + "' < '" +
                          (home.dir / "answers") + "' " + c.redirection;
    EXPECT_EQ(run_shell(command), c.status);
  }
}

TEST(Switches, InvalidSwitchEndsTheRunAtOnce) {
  // Switches are read from left to right and the first bad one ends the run: with "x" before "-q",
  // only "x" is named. Just one character is reported, so "-xyz" gives "x". After other switches
  // "-?" is an invalid switch and brings no help text.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-x"}, "Invalid switch: \"x\"\n"},
      {{"/Q"}, "Invalid switch: \"Q\"\n"},
      {{"-xyz"}, "Invalid switch: \"x\"\n"},
      {{"-"}, "Invalid switch: \"\"\n"},
      {{"/"}, "Invalid switch: \"\"\n"},
      {{"x"}, "Invalid switch character: \"x\"\nUse \"-\" or \"/\"\n"},
      {{"batch"}, "Invalid switch character: \"b\"\nUse \"-\" or \"/\"\n"},
      {{""}, "Invalid switch character: \"\"\nUse \"-\" or \"/\"\n"},
      {{"-x", "-B"}, "Invalid switch: \"x\"\n"},
      {{"-B", "-Da", "x", "-q"}, "Invalid switch character: \"x\"\nUse \"-\" or \"/\"\n"},
      {{"-Cred", "-x"}, "Invalid switch: \"x\"\n"},
      {{"-B", "-Hsomewhere", "-?"}, "Invalid switch: \"?\"\n"},
  };
  for (const auto& c : cases) {
    std::string joined;
    // The brackets keep an empty argument visible in the trace, as "[]".
    for (const std::string& a : c.args) joined += "[" + a + "] ";
    SCOPED_TRACE(joined);
    RunOptions opts;
    // Answers are waiting, yet the expected output holds no title, prompt or menu, even where -B
    // came first.
    opts.input = "a\nq\n";
    RunResult r = run_marlock(c.args, opts);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 2);
  }
}

TEST(Switches, BatchSwitchSpellings) {
  // Either switch character and either case will do, and what follows the letter B is ignored.
  for (const char* s : {"-B", "-b", "/b", "/B", "-Bxyz"}) {
    SCOPED_TRACE(s);
    Home home;
    EXPECT_EQ(home.run({s, "-Da"}, "").out, START + QUIT_AT_END);
  }
}

TEST(Switches, HomeDirectoryNamesTheInitFile) {
  TempDir cwd;
  const std::string long_home(120, 'h');
  // Backslashes become slashes, and a home longer than 99 characters is cut: 120 are given, 99
  // appear. The paths are relative, so they are looked up in the fresh, empty working folder and
  // cannot exist.
  const struct {
    std::string arg;
    std::string path;
  } cases[] = {
      {"-Hc:\\tools\\zol", "c:/tools/zol/ftinit"},
      {"/hc:\\tools\\zol", "c:/tools/zol/ftinit"},
      {"-H" + long_home, std::string(99, 'h') + "/ftinit"},
      {"-Hfirst", "first/ftinit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    RunOptions opts;
    opts.cwd = cwd.path();
    // The later -H replaces the earlier one. No drive is given either, but the log shows no drive
    // prompt, because the init file is read before that question.
    RunResult r = run_marlock({"-B", "-Hignored", c.arg}, opts);
    EXPECT_EQ(r.out, SEPARATOR + TITLE + "          Marlock init file access error - " + c.path +
                         ".\n          Consult Marlock installation documentation.\n\n");
    EXPECT_EQ(r.status, 2);
  }
}

TEST(Switches, HomeSwitchWithoutValueKeepsTheDefault) {
  // With an ftinit at the default place the program would start, and there would be no error to
  // compare.
  if (file_exists("/marlock/ftinit")) GTEST_SKIP() << "a home is installed at /marlock";
  RunResult r = run_marlock({"-B", "-H"});
  EXPECT_EQ(r.out, SEPARATOR + TITLE +
                       "          Marlock init file access error - /marlock/ftinit.\n"
                       "          Consult Marlock installation documentation.\n\n");
  EXPECT_EQ(r.status, 2);
}

TEST(InitFile, ErrorsEndTheRunUnderTheTitle) {
  std::string forty;
  // Each line has seven fields, unlike the six-field case, so it is not the field count that
  // differs here. The file-type list test loads 33 types; 40 are refused.
  for (int i = 1; i <= 40; ++i) forty += "T" + std::to_string(i) + " REGULAR ASCII A B C D\n";
  const struct {
    const char* what;
    std::string ftinit;  // empty: no ftinit at all
    const char* kind;
  } cases[] = {
      {"missing", "", "access"},
      {"six fields", "A REGULAR ASCII IMPORT EXPORT UPDATE\n", "format"},
      {"forty types", forty, "format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    // The missing case leaves the folder empty, which gives an access error; a file that is there
    // but does not fit gives a format error.
    if (!c.ftinit.empty()) write_file(home / "ftinit", c.ftinit);
    RunOptions opts;
    opts.input = "a\nq\n";
    RunResult r = run_marlock({"-B", "-H" + home.path()}, opts);
    EXPECT_EQ(r.out, SEPARATOR + TITLE + "          Marlock init file " + c.kind + " error - " + home.path() +
                         "/ftinit.\n          Consult Marlock installation documentation.\n\n");
    EXPECT_EQ(r.status, 2);
  }
}

TEST(InitFile, UnreadableFileIsAnAccessError) {
  TempDir home;
  // A folder in the place of the file exists under the right name but cannot be read as text. This
  // works for root too, whom file permissions would not stop.
  ASSERT_EQ(::mkdir((home / "ftinit").c_str(), 0755), 0);
  RunResult r = run_marlock({"-B", "-Da", "-H" + home.path()});
  EXPECT_EQ(r.out, SEPARATOR + TITLE + "          Marlock init file access error - " + home.path() +
                       "/ftinit.\n          Consult Marlock installation documentation.\n\n");
  EXPECT_EQ(r.status, 2);
}

TEST(InitFile, TheRepositoryHomeLoads) {
  RunOptions opts;
  // The ftinit in the source tree has to pass the same loader; an entry it refuses would put the
  // init-file error where the menu is expected.
  RunResult r = run_marlock({"-B", "-Da", "-H" + source_home()}, opts);
  EXPECT_EQ(r.out, START + QUIT_AT_END);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace marlock
