// The menu loop of the built program: which operation an answer reaches,
// the invalid-choice screen, and the operations CHANGE, ECHO and CREDITS,
// compared byte for byte in batch logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/batch_home.h"
#include "support/screens.h"
#include "support/testsupport.h"

namespace marlock {
namespace {

using namespace marlock::test;

// One valid type is enough for the program to start; without a loadable ftinit the run would end
// before the menu.
const std::string FTINIT = "CONFIG REGULAR ASCII NOIMPORT NOEXPORT NOUPDATE NOEVENT\n";
// The whole log up to the first menu prompt, provided the drive switch names a letter. Any extra
// prompt or message before the menu breaks the comparison.
const std::string START = SEPARATOR + TITLE + SEPARATOR + MENU;

// Makes a new home for each call, so a drive change or another effect of one run cannot reach the
// next. The default -Da settles the drive, which leaves the first input line for the menu.
RunResult run_batch(const std::string& input, const std::string& drive = "-Da") {
  return BatchHome(FTINIT, 0).run(input, {"-B", drive});
}

// The log of one operation: what follows the echoed menu answer up to the
// next menu screen (or the end of the log).
std::string first_operation(const std::string& log, const std::string& answer) {
  const std::string start = START + answer + "\n";
  // The answer must be echoed exactly as typed, trailing blanks included, as for "3   ". The text
  // returned otherwise matches none of the expected screens, so the failure shows up in the
  // caller's comparison.
  if (log.compare(0, start.size(), start) != 0) return "<menu answer not found>";
  std::string rest = log.substr(start.size());
  // SEPARATOR alone also opens the operation's own screen, so only the pair SEPARATOR and MENU
  // marks the end of the operation.
  std::size_t next = rest.find(SEPARATOR + MENU);
  return next == std::string::npos ? rest : rest.substr(0, next);
}

// Ends in ten blanks without a line end; the SEPARATOR of the next menu screen follows directly in
// the log.
const std::string INVALID = SEPARATOR + HEADER + "\n\n\n\n\n          Invalid Operation Number\n\n          ";

TEST(Menu, AnswersReachTheirOperation) {
  // Where a short answer fits several names, the lower number wins: "re" is READ (3) before REMOVE
  // (12), "d" is DELETE (4) before DIR (6), and "rem" leaves only REMOVE. A leading blank makes
  // even a valid number invalid.
  const struct {
    const char* answer;
    std::string begins;  // how the operation's screen begins
    // Batch exit status: 1 when the operation fails, as one that needs
    // further answers or the diskette (the home's drive A names none) does
    // at the end of the input; an invalid choice is no failed operation.
    int status = 0;
  } cases[] = {
      {"1", SEPARATOR + HEADER + "\n     Operation: LIST the contents of the ZOL 3300 Diskette in drive A\n", 1},
      {"w", SEPARATOR + HEADER + "\n     Operation: WRITE a PC file to the ZOL 3300 Diskette in drive A\n", 1},
      {"3   ", SEPARATOR + HEADER + "\n     Operation: READ a file from the ZOL 3300 Diskette in drive A\n", 1},
      {"re", SEPARATOR + HEADER + "\n     Operation: READ a file from the ZOL 3300 Diskette in drive A\n", 1},
      {"d", SEPARATOR + HEADER + "\n     Operation: DELETE a file from the ZOL 3300 Diskette in drive A\n", 1},
      {"init", SEPARATOR + HEADER + "\n     Operation: INIT the formatted ZOL 3300 Diskette in drive A\n"},
      {"di", SEPARATOR + HEADER + "\n     Operation: DIR the contents of a PC directory\n"},
      {"Fo", SEPARATOR + HEADER + "\n     Operation: FORMAT and Init the ZOL 3300 Diskette in drive A\n"},
      {"8", SEPARATOR + HEADER + "\n     Operation: CHANGE the PC drive for the ZOL 3300 Diskette\n"},
      {"pack", SEPARATOR + HEADER + "\n     Operation: PACK a PC directory into a PC Fileset\n"},
      {"10", SEPARATOR + HEADER + "\n     Operation: UNPACK a PC Fileset into a PC directory\n"},
      {"ADD", SEPARATOR + HEADER + "\n     Operation: ADD support for a new ZOL 3300 File Type\n"},
      {"rem", SEPARATOR + HEADER + "\n     Operation: REMOVE support for an existing ZOL 3300 File Type\n", 1},
      {"cr", SEPARATOR + HEADER + "\n\n\n\n     MARLOCK was brought to you by:\n"},
      {"15", SEPARATOR + HEADER + "\n     Operation: ECHO a message to standard output\n"},
      {" 3", INVALID},
      {"lists", INVALID},
      {"0", INVALID},
      {"16", INVALID},
      {"", INVALID},
      {"   ", INVALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("answer \"") + c.answer + "\"");
    // The answer is the only input, so an operation that asks for more meets the end of the input,
    // and so does the next menu.
    RunResult r = run_batch(std::string(c.answer) + "\n");
    std::string op = first_operation(r.out, c.answer);
    // Only the opening is compared, since the rest differs with each operation. A log shorter than
    // the expected text is simply taken whole and then fails the comparison.
    EXPECT_EQ(op.substr(0, c.begins.size()), c.begins);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(Menu, InvalidChoiceShowsItsScreenAndTheMenuAgain) {
  // The second answer would be READ without its blank. Batch mode takes no key after the invalid
  // screen, so the menu gets that line complete.
  RunResult r = run_batch("lists\n 3\n");
  EXPECT_EQ(r.out, START + "lists\n" + INVALID + SEPARATOR + MENU + " 3\n" + INVALID + SEPARATOR + MENU + END_OF_FILE +
                       SEPARATOR);
}

TEST(Menu, QuitEndsTheRun) {
  for (const char* answer : {"13", "q", "QUIT", "qu"}) {
    SCOPED_TRACE(answer);
    // If the line after the quit were read, it would fit no operation and add an invalid-choice
    // screen to the log.
    RunResult r = run_batch(std::string(answer) + "\nfurther answers are not read\n");
    EXPECT_EQ(r.out, START + answer + "\n" + SEPARATOR);
    EXPECT_EQ(r.status, 0);
  }
}

// Stops right after the prompt, so each expected log goes on with the echoed answer.
const std::string ECHO_HEAD =
    SEPARATOR + HEADER + "\n     Operation: ECHO a message to standard output\n\n     Message: ";

TEST(Echo, BatchLogShowsTheMessageTwice) {
  const std::string long_message(200, 'm');
  // The first copy of the message is the batch echo of the answer, the second is what ECHO prints.
  // For an empty message both are bare line ends. Of 200 characters, 132 remain in both copies.
  const struct {
    const char* what;
    std::string message;
    std::string log;
  } cases[] = {
      {"message", "hello, analyser", "hello, analyser\nhello, analyser\n\n     "},
      {"empty", "", "\n\n\n     "},
      {"200 characters", long_message, std::string(132, 'm') + "\n" + std::string(132, 'm') + "\n\n     "},
      {"comment before the message", "# skipped\nsaid", "said\nsaid\n\n     "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The q must arrive as the next menu answer. If the tail of the long message, 68 characters,
    // stayed in the input, the menu would take that instead.
    RunResult r = run_batch("e\n" + c.message + "\nq\n");
    EXPECT_EQ(r.out, START + "e\n" + ECHO_HEAD + c.log + SEPARATOR + MENU + "q\n" + SEPARATOR);
  }
}

TEST(Echo, EndOfInputAtTheMessage) {
  // ECHO finds no line to echo and prints an empty message; the end-of-file text comes only from
  // the menu, which then quits.
  RunResult r = run_batch("echo\n");
  EXPECT_EQ(r.out, START + "echo\n" + ECHO_HEAD + "\n\n     " + SEPARATOR + MENU + END_OF_FILE + SEPARATOR);
}

TEST(Echo, OnceOutsideBatchMode) {
  // The key prompt after the operation takes the "k", so the menu reads "q". Without batch mode
  // the message appears once, as there is no echo of the answer.
  RunResult r = BatchHome(FTINIT, 0).run("e\nhello\nkq\n", {"-Da"});
  EXPECT_EQ(r.out, TITLE + MENU + HEADER + "\n     Operation: ECHO a message to standard output\n\n     Message: hello\n\n     " +
                       KEY_PROMPT + MENU);
}

// The current drive is the one before the change. The operation reports completion even after an
// answer that is no drive letter, so answer_log carries the unknown-drive message in that case.
std::string change_log(const char* current, const std::string& answer_log) {
  return SEPARATOR + HEADER + "\n     Operation: CHANGE the PC drive for the ZOL 3300 Diskette\n" +
         "\n     Drive " + current + " is the current ZOL 3300 Diskette drive\n\n" + DRIVE_PROMPT + answer_log +
         "\n     Operation complete\n\n     ";
}

TEST(Change, AsksAgainAndShowsTheCurrentDrive) {
  // The drive goes from A to B with "b", then to "?" with the empty answer, and the third CHANGE
  // shows that "?" before it accepts "d:".
  RunResult r = run_batch("c\nb\nchange\n\n8\nd:\nq\n");
  EXPECT_EQ(r.out, START + "c\n" + change_log("A", "b\n") + SEPARATOR + MENU + "change\n" +
                       change_log("B", "\n" + UNKNOWN_DRIVE) + SEPARATOR + MENU + "8\n" + change_log("?", "d:\n") +
                       SEPARATOR + MENU + "q\n" + SEPARATOR);
}

TEST(Change, DriveFromTheSwitchIsShownAndAskedAgain) {
  // A digit after -D leaves the drive unknown without stopping the run. At the end of the input
  // the prompt has no answer to echo, so the message follows it directly.
  RunResult r = run_batch("c\n", "-D1");
  EXPECT_EQ(r.out, SEPARATOR + TITLE + UNKNOWN_DRIVE + SEPARATOR + MENU + "c\n" +
                       change_log("?", UNKNOWN_DRIVE) + SEPARATOR + MENU + END_OF_FILE + SEPARATOR);
}

TEST(Credits, ThreeLinesWithRolesInOneColumn) {
  const std::string lines[] = {
      "               Tamsin Hollowell ...... Design & Implementation\n",
      "               Oskar Brandvik ............... Advice & Counsel\n",
      "               Imre Castellane .................... Management\n",
  };
  // Checks the expected lines themselves before the log is compared: 62 characters and the line
  // end, with the dots taking up the difference between names.
  for (const std::string& l : lines) EXPECT_EQ(l.size(), 63u) << l;
  RunResult r = run_batch("14\nq\n");
  EXPECT_EQ(r.out, START + "14\n" + SEPARATOR + HEADER + "\n\n\n\n     MARLOCK was brought to you by:\n\n" + lines[0] +
                       lines[1] + lines[2] + "\n\n\n\n\n\n\n     " + SEPARATOR + MENU + "q\n" + SEPARATOR);
}

}  // namespace
}  // namespace marlock
