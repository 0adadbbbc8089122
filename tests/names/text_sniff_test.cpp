// The text-file test searches its file a block at a time; line_length reads
// a stream character by character. Both count by the same rules, so over
// files of every layout, block ends included, the test's answer is the one
// that line_length's counts give.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "names/names.h"
#include "platform/dos_stream.h"
#include "support/testsupport.h"

using namespace marlock;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

constexpr std::size_t BLOCK = 10240;

// is_text_file's rule, counted with line_length over the open file.
int text_by_line_length(const std::string& path, int form) {
  auto stream = DosFile::open(path.c_str(), "rb");
  EXPECT_NE(stream, nullptr);
  if (!stream) return -1;
  int good = 0;
  while (good < 100) {
    int length = line_length(*stream, form);
    if (length < 0) break;
    if (length > 132) return 0;
    ++good;
  }
  return good > 0 ? 1 : 0;
}

// Lines of random lengths around the limit, ended by LF, CR LF, a lone CR
// or nothing, so that each way a line can end meets each place it can end.
std::string random_lines(std::mt19937& gen, std::size_t lines, int longest) {
  static const char* const ends[] = {"\n", "\r\n", "\r", "\r\r\n", ""};
  std::string s;
  for (std::size_t i = 0; i < lines; ++i) {
    s += std::string(gen() % (longest + 1), static_cast<char>('a' + gen() % 26));
    s += ends[gen() % 5];
  }
  return s;
}

}  // namespace

TEST(TextSniff, AgreesWithLineLengthOnRandomLayouts) {
  TempDir dir;
  std::mt19937 gen(1220);
  const int longest[] = {3, 60, 131, 140};
  for (int round = 0; round < 300; ++round) {
    std::string bytes = random_lines(gen, 1 + gen() % 120, longest[round % 4]);
    // Every other file starts with 80 good lines that fill most of the first
    // block, so that its random lines meet the block end.
    if (round % 2 == 1) {
      std::string lead;
      for (int i = 0; i < 80; ++i) lead += std::string(120, 'p') + (round % 4 == 1 ? "\r\n" : "\n");
      bytes = lead + bytes;
    }
    write_file(dir / "f", bytes);
    for (int form = 0; form < 2; ++form) {
      SCOPED_TRACE("round " + std::to_string(round) + " form " + std::to_string(form));
      EXPECT_EQ(is_text_file((dir / "f").c_str(), form), text_by_line_length(dir / "f", form));
    }
  }
}

TEST(TextSniff, LinesAcrossTheBlockEnd) {
  // A file of long-but-good lines: the 100 lines it takes run past the first
  // block, and where each line ends meets the block end in every way.
  struct Case {
    const char* name;
    std::string bytes;
    int form;
    int text;
  };
  auto lines_to = [](std::size_t lead, const std::string& tail) {
    // lead characters of lines of 120 (fewer than 100 of them), then tail
    std::string s;
    while (s.size() + 122 <= lead) s += std::string(120, 'x') + "\r\n";
    s += std::string(lead - s.size(), 'y');
    return s + tail;
  };
  const Case cases[] = {
      {"cr lf split by the block end", lines_to(BLOCK - 1, "\r\nmore\r\n"), 0, 1},
      {"cr at the block end, not followed by lf", lines_to(BLOCK - 1, "\rb\r\n"), 0, 1},
      {"lf first in the second block, analyser", lines_to(BLOCK, "\nrest\n"), 1, 1},
      {"long line running over the block end", lines_to(BLOCK - 100, std::string(200, 'z') + "\r\n"), 0, 0},
      {"last line unterminated at the block end", lines_to(BLOCK, ""), 0, 1},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "f", c.bytes);
    EXPECT_EQ(text_by_line_length(dir / "f", c.form), c.text);
    EXPECT_EQ(is_text_file((dir / "f").c_str(), c.form), c.text);
  }
}
