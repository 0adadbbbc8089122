// Boxes, new screens and the -C colours. Colours are written only to a
// terminal, so those cases give the console a pseudo-terminal and read what
// reached it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "frontend/screen.h"
#include "support/session.h"
#include "platform/media_diskette.h"
#include "support/screens.h"
#include "tar/tar.h"

namespace marlock {
namespace {

using test::Session;

using test::HEADER;
using test::SEPARATOR;
using test::TITLE;
// Covers centring, the title and header boxes, screen clearing and the colour escapes. A Session,
// whose output is not a terminal, shows the plain text; a TerminalConsole shows the escapes byte
// for byte. The tests of colour names store the name in the settings before the call, since the
// screen functions take it from there.
const std::string INDENT(10, ' ');

// Half the length is rounded down, so the 11 characters of "Version 1.1" start at 40 - 5 = 35.
// Text is cut to 58 before it is centred: 60 characters start at 40 - 29 = 11, whereas 40 - 30
// would land on the box side in column 10.
TEST(CentreInRow, PlacesTextAtFortyLessHalfItsLength) {
  const struct {
    std::string text;
    int start;
    std::size_t written;
  } cases[] = {
      {"MARLOCK", 37, 7},
      {"Version 1.1", 35, 11},
      {"ORMSBY ZOL 3300 DISKETTE ACCESS UTILITY", 21, 39},
      {std::string(58, 'm'), 11, 58},
      {std::string(60, 'n'), 11, 58},
      {"", 40, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char row[81];
    // The whole row is compared afterwards, so a cell changed outside the text, or a terminator
    // written after it, would show.
    std::memset(row, '.', sizeof row);
    centre_in_row(c.text.c_str(), row);
    std::string expected(81, '.');
    expected.replace(static_cast<std::size_t>(c.start), c.written, c.text.substr(0, c.written));
    EXPECT_EQ(std::string(row, sizeof row), expected);
  }
}

TEST(Screen, BatchTitleIsSeparatorThenBox) {
  Session s("", true);
  show_title(s.ctx);
  EXPECT_EQ(s.output(), SEPARATOR + TITLE);
}

TEST(Screen, BatchHeaderIsSeparatorThenBox) {
  Session s("", true);
  show_op_header(s.ctx);
  show_op_header(s.ctx);
  EXPECT_EQ(s.output(), SEPARATOR + HEADER + SEPARATOR + HEADER);
}

TEST(Screen, NoSeparatorOrClearingOutsideBatchWhenNotATerminal) {
  Session s("");
  new_screen(s.ctx);
  show_op_header(s.ctx);
  EXPECT_EQ(s.output(), HEADER);
}

// The locale picks the encoding of the box characters: one code page byte each in HEADER, three
// UTF-8 bytes each here. That is why the expected text is built by hand.
TEST(Screen, BoxCharactersAreUtf8UnderAUtf8Locale) {
  Session s("", true, "C.UTF-8");
  show_op_header(s.ctx);
  std::string rule;
  for (int i = 0; i < 58; ++i) rule += "\u2550";
  EXPECT_EQ(s.output(), SEPARATOR + "\n" + INDENT + "\u2554" + rule + "\u2557\n" + INDENT + "\u2551" +
                            std::string(10, ' ') + "ORMSBY ZOL 3300 DISKETTE ACCESS UTILITY" + std::string(9, ' ') +
                            "\u2551\n" + INDENT + "\u255A" + rule + "\u255D\n");
}

// Values are packed with blue in the high byte and red in the low one, each channel running from 0
// to 0x3F: 'b' is 0x2A0000, 'r' is 0x00002A. A capital usually adds 0x15 to each channel, as from
// 'b' to 'B'. The exception is 'y', a brown with half-strength green, while 'Y' is a full bright
// yellow.
TEST(ColourLetterValue, EightNormalAndEightBrightColours) {
  const struct {
    char letter;
    long value;
  } cases[] = {
      {'k', 0x000000}, {'b', 0x2A0000}, {'g', 0x002A00}, {'c', 0x2A2A00}, {'t', 0x2A2A00}, {'r', 0x00002A},
      {'m', 0x2A002A}, {'p', 0x2A002A}, {'y', 0x00152A}, {'w', 0x2A2A2A}, {'K', 0x151515}, {'B', 0x3F1515},
      {'G', 0x153F15}, {'C', 0x3F3F15}, {'T', 0x3F3F15}, {'R', 0x15153F}, {'M', 0x3F153F}, {'P', 0x3F153F},
      {'Y', 0x153F3F}, {'W', 0x3F3F3F}, {'d', COLOUR_NONE}, {'e', COLOUR_NONE}, {'x', COLOUR_NONE},
      {'l', COLOUR_NONE}, {'0', COLOUR_NONE}, {' ', COLOUR_NONE}, {'\0', COLOUR_NONE}, {'D', COLOUR_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("letter ") + c.letter);
    EXPECT_EQ(colour_letter_value(c.letter), c.value);
  }
}

// A console whose output is a pseudo-terminal in raw mode (no LF to CR LF),
// so the bytes read from the master side are exactly what was written.
class TerminalConsole {
 public:
  // The console and context are created in the body because they need streams that exist only once
  // the pseudo-terminal is open.
  TerminalConsole() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    struct termios t;
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    // From here the stream owns slave_: fclose closes it, so the destructor closes only master_ by
    // hand.
    out_ = ::fdopen(slave_, "w");
    in_ = std::tmpfile();
    con_ = std::make_unique<Console>(in_, out_);
    ctx_ = std::make_unique<Context>(*con_, engine_);
  }
  // The context uses the console and the console uses the streams, so they are taken down in that
  // order before the files are closed.
  ~TerminalConsole() {
    ctx_.reset();
    con_.reset();
    std::fclose(out_);
    std::fclose(in_);
    ::close(master_);
  }
  Context& ctx() { return *ctx_; }
  // Flushing comes first, or the bytes would still sit in the stream's buffer. Reading consumes
  // them, so a later call returns only what was written since this one.
  std::string written() {
    con_->flush();
    std::string text;
    char buf[512];
    struct pollfd p = {master_, POLLIN, 0};
    // The slave side stays open, so no end of file arrives; 100 ms without data is taken as the
    // end. A case that expects no output waits that long too.
    while (::poll(&p, 1, 100) > 0) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int master_ = -1, slave_ = -1;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
  // Must be declared before engine_, which is initialised from it.
  MediaDiskette disk_{"/nonexistent-home"};
  TarEngine engine_{disk_};
  std::unique_ptr<Console> con_;
  std::unique_ptr<Context> ctx_;
};

// The terminal's palette escape for one entry, as rr/gg/bb on 0..255.
std::string remap(int entry, const char* rgb) {
  // The closing sequence selects foreground 7 on background 0, the two entries being remapped, so
  // text written next appears in the new colours.
  return "\x1b]4;" + std::to_string(entry) + ";rgb:" + rgb + "\x1b\\\x1b[37;40m";
}
// Returns palette entries 0 and 7 to the terminal's own colours, then clears the text attributes.
const std::string ATTRIBUTES_RESET = "\x1b]104;0;7\x1b\\\x1b[0m";

// Known names count in all lower or all upper case and set both entries. Anything else is read as
// letters, foreground then background: "Blue" gives 'B', 0x3F1515, as 55/55/ff, and 'l' is no
// colour, so entry 0 is left alone. Channels are scaled from 63 to 255: 0x2A is 42, and 42 * 255 /
// 63 = 170, or aa. Two equal letters such as "ww" change nothing.
TEST(ScreenColours, NamesAndLettersChooseTheRemaps) {
  const struct {
    const char* name;
    std::string remaps;
  } cases[] = {
      {"blue", remap(7, "55/ff/ff") + remap(0, "00/00/aa")},
      {"BLUE", remap(7, "55/ff/ff") + remap(0, "00/00/aa")},
      {"Blue", remap(7, "55/55/ff")},
      {"gray", remap(7, "ff/ff/ff") + remap(0, "55/55/55")},
      {"red", remap(7, "aa/aa/aa") + remap(0, "aa/00/00")},
      {"yellow", remap(7, "ff/ff/55") + remap(0, "55/55/55")},
      {"cyan", remap(7, "ff/ff/ff") + remap(0, "00/aa/aa")},
      {"MAGENTA", remap(7, "ff/ff/ff") + remap(0, "aa/00/aa")},
      {"brown", remap(7, "ff/ff/ff") + remap(0, "aa/55/00")},
      {"GREEN", remap(7, "ff/ff/55") + remap(0, "00/aa/00")},
      {"Red", remap(7, "ff/55/55")},
      {"wb", remap(7, "aa/aa/aa") + remap(0, "00/00/aa")},
      {"KY", remap(7, "55/55/55") + remap(0, "ff/ff/55")},
      {"kw", remap(7, "00/00/00") + remap(0, "aa/aa/aa")},
      {"k", remap(7, "00/00/00")},
      {"xb", remap(0, "00/00/aa")},
      {"ww", ""},
      {"x", ""},
      {"default", ""},
      {"DEFAULT", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("colour name \"") + c.name + "\"");
    TerminalConsole term;
    std::snprintf(term.ctx().settings.colour_name, sizeof term.ctx().settings.colour_name, "%s", c.name);
    set_screen_colours(term.ctx());
    EXPECT_EQ(term.written(), c.remaps);
  }
}

// Only the exact lower-case spelling prevents the restore. "DEFAULT", "x" and "ww" restore
// although set_screen_colours writes nothing for them.
TEST(ScreenColours, RestoreUnlessTheNameIsDefault) {
  const struct {
    const char* name;
    bool restores;
  } cases[] = {{"default", false}, {"DEFAULT", true}, {"x", true}, {"blue", true}, {"ww", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalConsole term;
    std::snprintf(term.ctx().settings.colour_name, sizeof term.ctx().settings.colour_name, "%s", c.name);
    restore_screen_colours(term.ctx());
    EXPECT_EQ(term.written(), c.restores ? remap(7, "aa/aa/aa") + remap(0, "00/00/00") + ATTRIBUTES_RESET : "");
  }
}

TEST(ScreenColours, NothingIsWrittenWhenOutputIsNotATerminal) {
  Session s("", true);
  // On a terminal this name writes two remaps, so the empty output is not that of a name without
  // effect.
  std::snprintf(s.ctx.settings.colour_name, sizeof s.ctx.settings.colour_name, "blue");
  set_screen_colours(s.ctx);
  restore_screen_colours(s.ctx);
  EXPECT_EQ(s.output(), "");
}

TEST(Screen, ClearsAndHomesOnATerminal) {
  TerminalConsole term;
  new_screen(term.ctx());
  EXPECT_EQ(term.written(), "\x1b[2J\x1b[H");
  // Batch mode takes precedence over the terminal: the separator is printed and no clearing escape
  // is sent.
  term.ctx().settings.batch_mode = 1;
  new_screen(term.ctx());
  EXPECT_EQ(term.written(), SEPARATOR);
}

}  // namespace
}  // namespace marlock
