// The text test and both conversions against python3's reading of the text
// rules, over files of random layouts (line ends of every kind meeting the
// limit and the block ends) and the layouts where counting is subtle.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "names/names.h"
#include "platform/dos_stream.h"
#include "support/testsupport.h"
#include "support/text_rules.h"
#include "tar/textconv.h"

using namespace marlock;
using namespace marlock::test;

namespace {

// Lines of random lengths up to longest, ended by LF, CR LF, a lone CR, CR
// CR LF or nothing, with now and then a ^Z.
std::string random_lines(std::mt19937& gen, std::size_t lines, int longest) {
  static const char* const ends[] = {"\n", "\r\n", "\r", "\r\r\n", ""};
  std::string s;
  for (std::size_t i = 0; i < lines; ++i) {
    s += std::string(gen() % (longest + 1), static_cast<char>('a' + gen() % 26));
    s += ends[gen() % 5];
    if (gen() % 97 == 0) s += '\x1a';
  }
  return s;
}

std::vector<std::string> layouts() {
  std::vector<std::string> all;
  // Where a line's length is counted in a way of its own, each alone and
  // after a run that brings it to the limit.
  const std::string subtle[] = {"ab\r\n\r\nxyz\r\n", "a\nb\r\n",   "a\rbc\r\n", "\r\r\nab\r\n", "ab\r",
                                "abc",                "ab\n\nxyz\n", "a\r\n",     "ab\r\ncd",   "\r",
                                "\x1a" "ab\r\n",      "ab\r\x1a\n"};
  for (const std::string& s : subtle) {
    all.push_back(s);
    for (std::size_t lead = 127; lead <= 133; ++lead) all.push_back(std::string(lead, 'a') + s);
  }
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
    all.push_back(bytes);
  }
  return all;
}

}  // namespace

TEST(TextRules, TheTextTestAndBothConversionsAgreeWithPython) {
  TempDir dir;
  ASSERT_EQ(run_shell("mkdir '" + dir / "in" + "' '" + dir / "work" + "'"), 0);
  const std::vector<std::string> files = layouts();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < files.size(); ++i) {
    names.push_back("f" + std::to_string(i));
    write_file(dir / ("in/" + names.back()), files[i]);
  }
  const std::vector<TextVerdict> verdicts = text_rules(dir.path(), dir / "in", names);
  ASSERT_EQ(verdicts.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE("file " + names[i]);
    const std::string& bytes = files[i];
    const TextVerdict& v = verdicts[i];
    const std::string in = dir / ("in/" + names[i]);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    EXPECT_EQ(is_text_file(in.c_str(), 0), v.pc_text);
    EXPECT_EQ(is_text_file(in.c_str(), 1), v.analyser_text);
    EXPECT_EQ(looks_like_text(data, bytes.size(), 0), v.pc_text);
    EXPECT_EQ(looks_like_text(data, bytes.size(), 1), v.analyser_text);

    // PC text to the analyser form: from a file, and from bytes in memory.
    const std::string analyser = dir / "work/daltmp.tmp";
    ASSERT_EQ(text_from_pc(in.c_str(), analyser.c_str()), 1);
    EXPECT_EQ(read_file(analyser), v.analyser);
    run_shell("rm -f '" + analyser + "'");
    auto out = DosFile::create_new(analyser.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(text_from_pc_bytes(data, bytes.size(), *out), 1);
    out->close();
    EXPECT_EQ(read_file(analyser), v.analyser);
    run_shell("rm -f '" + analyser + "'");

    // Analyser text to the PC form: in place, and in memory.
    const std::string pc = dir / "work/f.txt";
    write_file(pc, bytes);
    ASSERT_EQ(text_to_pc(pc.c_str()), 1);
    EXPECT_EQ(read_file(pc), v.pc);
    std::vector<uint8_t> form;
    text_pc_form(data, bytes.size(), form);
    EXPECT_EQ(std::string(form.begin(), form.end()), v.pc);
  }
}
