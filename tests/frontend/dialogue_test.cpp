// Line input, yes/no answers, the key prompt and the menu choice, each run
// in-process over a console whose input and output are temporary files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/dialogue.h"
#include "support/session.h"
#include "support/screens.h"

namespace marlock {
namespace {

using test::Session;

// Each test feeds a Session a fixed input string, calls one of the dialogue functions, and checks
// what came back, what was printed and what input is left. The table-driven tests build a new
// Session for each row, so no input or output carries over between rows. The ReadLine table calls
// read_line twice on one Session, because the second line shows where the first call stopped
// reading.
struct LineCase {
  const char* what;
  std::string input;
  // Size passed to read_line, terminator included: with 4, "abcd" comes back as "abc". It must not
  // exceed the 200 bytes of the buffer in the loop below.
  std::size_t size;
  bool batch;
  std::string first;   // the line read_line returns
  std::string second;  // the next call's line
  std::string output;  // what the two calls printed
};

TEST(ReadLine, CutsSkipsAndMarksTheEnd) {
  // End of input is reported inside the buffer, as a line made of this one character, so it can be
  // compared like any other line.
  const std::string eof(1, END_OF_INPUT);
  const std::string long200(200, 'x');
  const LineCase cases[] = {
      {"plain line", "abc\nnext\n", 100, false, "abc", "next", ""},
      {"CR before LF dropped", "abc\r\nd\r\n", 100, false, "abc", "d", ""},
      {"lone CR kept", "a\rb\n", 100, false, "a\rb", eof, ""},
      {"empty line", "\nx\n", 100, false, "", "x", ""},
      {"200 chars into 100", long200 + "\nnext\n", 100, false, std::string(99, 'x'), "next", ""},
      {"exactly full", "abc\nz\n", 4, false, "abc", "z", ""},
      {"one too many", "abcd\nz\n", 4, false, "abc", "z", ""},
      {"end of input", "", 100, false, eof, eof, ""},
      {"last line without LF", "tail", 100, false, "tail", eof, ""},
      {"hash is an answer outside batch", "#x\ny\n", 100, false, "#x", "y", ""},
      {"batch skips comments and echoes", "# note\nabc\n#\nd\n", 100, true, "abc", "d", "abc\nd\n"},
      {"batch echo is cut", "abcdef\n", 4, true, "abc", eof, "abc\n"},
      {"batch does not echo the end mark", "# only a comment\n", 100, true, eof, eof, ""},
      {"batch echoes an empty line", "\n", 100, true, "", eof, "\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    Session s(c.input, c.batch);
    char buffer[200];
    // The filling lets the zero check below tell bytes that read_line cleared from bytes it never
    // touched.
    std::memset(buffer, 'Q', sizeof buffer);
    read_line(s.ctx, buffer, c.size);
    EXPECT_EQ(std::string(buffer), c.first);
    // Everything after the text has to be zero up to size, not just the terminator: for "abc" in
    // size 100 that is bytes 3 to 99.
    for (std::size_t i = std::strlen(buffer); i < c.size; ++i) EXPECT_EQ(buffer[i], '\0') << "byte " << i;
    // With 200 characters read into size 100, the first call keeps 99 and must also consume the
    // other 101. Otherwise they would come back here in place of "next".
    read_line(s.ctx, buffer, c.size);
    EXPECT_EQ(std::string(buffer), c.second);
    EXPECT_EQ(s.output(), c.output);
  }
}

// Only the space character is trimmed. In "x \t " the last space goes and trimming stops at the
// tab, which protects the space before it. A string of spaces alone becomes empty.
TEST(TrimTrailingBlanks, RemovesOnlyTrailingSpaces) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"3   ", "3"}, {"   ", ""}, {"", ""}, {" a b ", " a b"}, {"a\t", "a\t"}, {"x \t ", "x \t"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    char text[16];
    std::snprintf(text, sizeof text, "%s", c.in);
    trim_trailing_blanks(text);
    EXPECT_STREQ(text, c.out);
  }
}

// One whole line is used up whatever the answer: "yesterday\nn\n" gives 1 and leaves "n\n". A
// leading blank is not skipped, so " y" counts as no, and so does end of input.
TEST(AskYesNo, OnlyALeadingYIsYes) {
  const struct {
    const char* input;
    int answer;
    const char* left;  // input left for the next question
  } cases[] = {
      {"y\n", 1, ""},       {"Y\n", 1, ""},     {"yes\n", 1, ""},   {"Yx\n", 1, ""},
      {"yesterday\nn\n", 1, "n\n"},              {"n\n", 0, ""},     {"\n", 0, ""},
      {" y\n", 0, ""},      {"", 0, ""},        {"no\ny\n", 0, "y\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Session s(c.input);
    EXPECT_EQ(ask_yes_no(s.ctx), c.answer);
    EXPECT_EQ(s.rest_of_input(), c.left);
  }
}

TEST(PressAnyKey, BatchModeNeitherPrintsNorReads) {
  Session s("k\n", true);
  press_any_key(s.ctx);
  EXPECT_EQ(s.output(), "");
  EXPECT_EQ(s.rest_of_input(), "k\n");
}

// The prompt takes a byte, not a line, so the rest of a typed line stays behind and would become
// the next answer.
TEST(PressAnyKey, RedirectedInputGivesOneByte) {
  Session s("kq\n");
  press_any_key(s.ctx);
  EXPECT_EQ(s.output(), "Press any key to continue ... ");
  EXPECT_EQ(s.rest_of_input(), "q\n");
}

TEST(PressAnyKey, EndOfInputReturnsAtOnce) {
  Session s("");
  press_any_key(s.ctx);
  press_any_key(s.ctx);
  EXPECT_EQ(s.output(), "Press any key to continue ... Press any key to continue ... ");
}

TEST(BeforeWait, RunsOnceBeforeEveryWaitForTheUser) {
  enum Wait { READ_LINE, ASK_YES_NO, PRESS_ANY_KEY };
  const struct {
    const char* what;
    Wait wait;
    bool batch;
    std::string rest;  // the input the hook sees still unread
  } cases[] = {
      {"read_line", READ_LINE, false, "answer\n"},
      {"read_line in batch mode", READ_LINE, true, "answer\n"},
      {"ask_yes_no", ASK_YES_NO, false, "answer\n"},
      {"press_any_key", PRESS_ANY_KEY, false, "answer\n"},
      {"press_any_key in batch mode, which reads nothing", PRESS_ANY_KEY, true, "answer\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session s("answer\n", c.batch);
    int calls = 0;
    // This starting text makes the empty-output check fail if the hook never runs.
    std::string output_then = "<not called>";
    s.ctx.before_wait = [&] {
      ++calls;
      // The count alone would not show when the hook ran, so the output is captured at that
      // moment.
      output_then = s.output();
    };
    char line[100] = {};
    if (c.wait == READ_LINE) read_line(s.ctx, line, sizeof line);
    if (c.wait == ASK_YES_NO) ask_yes_no(s.ctx);
    if (c.wait == PRESS_ANY_KEY) press_any_key(s.ctx);
    // Should one of these functions be built on another, the hook may still run only once for the
    // outer call.
    EXPECT_EQ(calls, 1);
    // Before the wait: nothing of it (the key prompt, the echoed answer) is out yet.
    EXPECT_EQ(output_then, "");
  }
}

// The hook is optional for callers: a context that never assigned before_wait still reads its line
// normally.
TEST(BeforeWait, AnUnsetHookIsNoWait) {
  Session s("answer\n");
  char line[100] = {};
  read_line(s.ctx, line, sizeof line);
  EXPECT_STREQ(line, "answer");
}

}  // namespace
}  // namespace marlock
