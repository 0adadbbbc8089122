// The text-file test searches its file a block at a time: lines that meet
// the block end in every way get the answer the rules give.
#include <gtest/gtest.h>

#include <string>

#include "names/names.h"
#include "support/testsupport.h"

using namespace marlock;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

constexpr std::size_t BLOCK = 10240;

}  // namespace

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
    EXPECT_EQ(is_text_file((dir / "f").c_str(), c.form), c.text);
  }
}
