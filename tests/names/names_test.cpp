// Diskette file names, PC path components and the text-file test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "names/names.h"
#include "platform/dos_stream.h"
#include "support/testsupport.h"

using namespace marlock;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

// Checks the rules for diskette names, the extraction of a base name, and the two functions that
// open a file to judge or measure its text. The name tests work on strings alone. The text tests
// rewrite one file in a TempDir for each row and pass its path, with longer contents built from
// repeated lines. A path that is missing or no regular file is an ordinary case: is_text_file
// answers 0 and text_file_size answers -1.
std::string lines(int count, const std::string& line, const std::string& end) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line + end;
  return text;
}

}  // namespace

// The limit of 14 includes the dot: "abcdefghij.klm" is 10 + 1 + 3 and just fits. There may be one
// dot at most, and it can be neither first nor last.
TEST(DiskNames, ValidNameRule) {
  struct Case { const char* name; int valid; };
  const Case cases[] = {
      {"waveform.dat", 1},
      {"cost$", 1},
      {"a$b.c", 1},
      {"abcdefghijklmn", 1},      // 14 characters
      {"abcdefghijklmno", 0},     // 15 characters
      {"abcdefghij.klm", 1},
      {"abcdefghij.klmn", 0},
      {".setup", 0},
      {"setup.", 0},
      {".", 0},
      {"a.b.c", 0},
      {"a..b", 0},
      {"two words", 0},
      {"tilde~", 0},
      {"slash/x", 0},
      {"back\\x", 0},
      {"colon:x", 0},
      {"star*", 0},
      {"Mixed_Case-1", 1},
      {"{x}^'%&@!#()", 1},
      {"", 1},                    // the rule itself lets an empty name pass
      {"caf\xe9", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_disk_name(c.name), c.valid);
  }
}

// The dot belongs to the set, so where it may stand is left to is_valid_disk_name.
TEST(DiskNames, NameCharacterSet) {
  const std::string accepted =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.$#&@!%()-_{}^'";
  std::string found;
  // Trying each byte value catches a character accepted by mistake as well as one that is missing.
  // The total is 52 letters, 10 digits and 15 signs, which makes 77.
  for (int c = 0; c < 256; ++c) {
    if (is_disk_name_char(c)) found += static_cast<char>(c);
  }
  std::string expected = accepted;
  // The loop collected its characters in ascending order, so the accepted list has to be sorted
  // before the two can be equal.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  EXPECT_EQ(found.size(), 77u);
  // A value below the byte range, such as the usual EOF, is simply no name character.
  EXPECT_EQ(is_disk_name_char(-1), 0);
}

// The base begins after the last slash, backslash or colon, so PC and POSIX paths both work. A
// path that ends in one of these has an empty base: "A:" gives "" and not the drive.
TEST(DiskNames, BaseName) {
  struct Case { const char* path; const char* base; };
  const Case cases[] = {
      {"C:\\DATA\\WAVE.TXT", "WAVE.TXT"},
      {"C:WAVE.TXT", "WAVE.TXT"},
      {"WAVE.TXT", "WAVE.TXT"},
      {"C:\\DATA\\", ""},
      {"/home/u/data/trace1", "trace1"},
      {"dir/", ""},
      {"A:", ""},
      {"/x", "x"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The old content shows that an empty base is really written to the buffer.
    char out[100] = "junk";
    base_name(c.path, out, sizeof out);
    EXPECT_STREQ(out, c.base);
  }
}

// Five bytes hold four characters and the terminator. The array starts without a terminator, so
// the comparison depends on base_name adding one.
TEST(DiskNames, BaseNameStaysInsideSmallBuffer) {
  char out[5] = {'x', 'x', 'x', 'x', 'x'};
  base_name("dir/longname", out, sizeof out);
  EXPECT_STREQ(out, "long");
}

// At most 100 lines are looked at, each may hold 132 characters, and at least one must be
// complete. So a long line is harmless in 101st place but makes the answer 0 in 100th place.
TEST(TextDetection, IsTextFile) {
  // Form 0 is PC text, where only CR LF ends a line and is not counted. Form 1 is analyser text,
  // where LF ends it and a CR counts as a character: 131 letters and a CR make 132 and still pass.
  struct Case { const char* what; std::string bytes; int form; int text; };
  const std::string a132(132, 'a');
  const std::string a133(133, 'a');
  // An unterminated tail does not count as a complete line but is still held to the limit: after a
  // good line, "cd" passes and 133 letters fail.
  const Case cases[] = {
      {"100 short PC lines then a long one", lines(100, "ab", "\r\n") + std::string(200, 'x') + "\r\n", 0, 1},
      {"101st line too long is not read", lines(100, "ab", "\r\n") + std::string(200, 'x'), 0, 1},
      {"99 short lines then a long one", lines(99, "ab", "\r\n") + std::string(200, 'x') + "\r\n", 0, 0},
      {"one line of 133", a133 + "\r\n", 0, 0},
      {"one line of 132", a132 + "\r\n", 0, 1},
      {"empty file", "", 0, 0},
      {"empty file, analyser form", "", 1, 0},
      {"LF lines are not PC text", lines(3, "abc", "\n"), 0, 0},
      {"LF lines are analyser text", lines(3, "abc", "\n"), 1, 1},
      {"CR LF lines are analyser text too (CR counts)", lines(3, "abc", "\r\n"), 1, 1},
      {"no complete line", "abc", 0, 0},
      {"no complete analyser line", "abc", 1, 0},
      {"good line then unterminated short tail", "ab\r\ncd", 0, 1},
      {"good line then unterminated long tail", "ab\r\n" + a133, 0, 0},
      {"analyser: good line then long tail", "ab\n" + a133, 1, 0},
      {"lone CR counts with the next character", std::string(131, 'a') + "\rb\r\n", 0, 0},
      {"lone CR within the limit", std::string(130, 'a') + "\rb\r\n", 0, 1},
      {"analyser line of 132 with CR", std::string(131, 'a') + "\r\n", 1, 1},
      {"analyser line of 133", a133 + "\n", 1, 0},
      {"binary bytes in short lines", std::string("\x01\xff\x00\x7f", 4) + "\r\n", 0, 1},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "f", c.bytes);
    EXPECT_EQ(is_text_file((dir / "f").c_str(), c.form), c.text);
  }
  EXPECT_EQ(is_text_file((dir / "missing").c_str(), 0), 0);
  EXPECT_EQ(is_text_file((dir / "missing").c_str(), 1), 0);
}

// Each CR LF counts as one character and a ctrl-z ends the count. "ab\r\nc\r\n\r\n" has 9 bytes
// and measures 3 + 2 + 1 = 6.
TEST(TextDetection, TextFileSize) {
  struct Case { const char* what; std::string bytes; int64_t size; };
  // Literals are split after \x1a because a following letter from a to f would be read as part of
  // the hex number.
  const Case cases[] = {
      {"three lines", "ab\r\nc\r\n\r\n", 6},
      {"ctrl-z ends the count", std::string("ab\r\nc\x1a" "def\r\n", 10), 4},
      {"leading ctrl-z", "\x1a" "abc", 0},
      {"empty", "", 0},
      {"lone CR kept", "a\rb", 3},
      {"LF only", "a\nb\n", 4},
      {"larger than the buffer", lines(3000, "0123456789", "\r\n"), 33000},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "f", c.bytes);
    EXPECT_EQ(text_file_size((dir / "f").c_str()), c.size);
  }
  EXPECT_EQ(text_file_size((dir / "missing").c_str()), -1);
}

TEST(TextDetection, OnlyRegularFilesAreMeasured) {
  // A directory, a device or a pipe has no text to measure: a pipe would
  // make the open wait for a writer and a device may never end.
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  // Eight bytes on disk, measured as 6 through the link.
  write_file(dir / "lines", "ab\r\ncd\r\n");
  ASSERT_EQ(::symlink((dir / "lines").c_str(), (dir / "link").c_str()), 0);
  struct Case { std::string path; int text_pc; int text_analyser; int64_t size; };
  // The -1 for /dev/null shows that it is refused and not measured as an empty file, which would
  // give 0.
  const Case cases[] = {
      {dir / "sub", 0, 0, -1},
      {"/dev/null", 0, 0, -1},
      {"/dev/zero", 0, 0, -1},
      {dir / "link", 1, 1, 6},  // a link to a regular file is that file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_text_file(c.path.c_str(), 0), c.text_pc);
    EXPECT_EQ(is_text_file(c.path.c_str(), 1), c.text_analyser);
    EXPECT_EQ(text_file_size(c.path.c_str()), c.size);
  }
}
