// The program itself unpacks text members into PC text and packs PC text
// back: the bytes byte for byte (text that goes on past a 10240-byte block,
// a CR LF split by the block end, a lone CR, a ^Z ending the PC text) and the times (a PC file unpacked keeps
// the member's time as both its access and its modification time; a member
// packed carries its PC file's modification time).
#include <sys/stat.h>

#include "pack_unpack_helpers.h"

namespace marlock::test {
namespace {

constexpr std::size_t BLOCK = 10240;

// Lines of 120 characters ended by eol, and then a line that puts its CR
// (the last byte of the PC file's first block) and LF on either side of the
// block end: a file that the text test takes for text, going on past a block.
std::string long_text(const std::string& eol) {
  std::string s;
  while (s.size() + 122 <= BLOCK) s += std::string(120, 'l') + eol;
  s += std::string(BLOCK - 1 - s.size(), 's') + eol + "after" + eol;
  return s;
}

// Every occurrence of from in s replaced by to.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

TEST(TextMemberTimes, UnpackGivesPcTextWithTheMembersTime) {
  TempDir t;
  const std::string lone_cr = "a\rb\nc\n";
  gnu_tar_fileset(t / "F", t / "stage",
                  {{"TEXT/long", long_text("\n"), 610000000}, {"DATA/lone", lone_cr, 620000000},
                   {"WAVE/bin", std::string(300, '\x01') + "\n", 630000000}});
  RunResult r = run_batch("10\nF\nD\ny\nq\n", t.path());
  EXPECT_EQ(screen_with(r.out, "Operation: UNPACK"),
            op_screen("\n     Operation: UNPACK a PC Fileset into a PC directory\n"
                      "     PC Fileset Name: F\n"
                      "     Destination Directory Name: D\n"
                      "     Unpack Fileset \"F\" into directory \"D\"? (y/n) y\n"
                      "     Unpacking Fileset ... Operation complete\n"
                      "\n     "));
  struct Expect {
    const char* pc;
    std::string bytes;
    long time;
  };
  const Expect expected[] = {{"long", replaced(long_text("\n"), "\n", "\r\n"), 610000000}, {"lone", "a\rb\r\nc\r\n", 620000000}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.pc);
    // The times first: reading the file may move its access time.
    struct stat st = stat_of(t / ("D/" + std::string(e.pc)));
    EXPECT_EQ(st.st_mtime, e.time);
    EXPECT_EQ(st.st_atime, e.time);
    EXPECT_TRUE(read_file(t / ("D/" + std::string(e.pc))) == e.bytes);
  }
  EXPECT_EQ(mtime_of(t / "D/bin"), 630000000);
  EXPECT_EQ(read_file(t / "D/bin"), std::string(300, '\x01') + "\n");
  EXPECT_EQ(names_in(t / "D"), (std::vector<std::string>{"bin", "lone", "long", "mapfile"}));
}

TEST(TextMemberTimes, PackStoresTheAnalyserFormWithThePcFilesTime) {
  TempDir t;
  ASSERT_EQ(::mkdir((t / "D").c_str(), 0755), 0);
  const std::string split_pc = long_text("\r\n");
  const std::string split_lf = replaced(split_pc, "\r\n", "\n");
  ASSERT_EQ(split_pc.substr(BLOCK - 1, 2), "\r\n");
  const std::string cut_pc = std::string("one\r\nlone\rcr\r\n\x1a" "not text\r\n", 24);
  write_file(t / "D/split", split_pc);
  write_file(t / "D/cut", cut_pc);
  set_times(t / "D/split", 700000000, 640000000);
  set_times(t / "D/cut", 700000000, 650000000);
  write_file(t / "D/mapfile", MAP_HEADER +
                                  "split            split          TEXT\r\n"
                                  "cut              cut            DATA\r\n");
  RunResult r = run_batch("9\nD\nF\ny\nq\n", t.path());
  EXPECT_EQ(screen_with(r.out, "Operation: PACK"),
            op_screen("\n     Operation: PACK a PC directory into a PC Fileset\n"
                      "     PC Directory Name: D\n"
                      "     Destination Fileset Name: F\n"
                      "     Pack directory \"D\" into Fileset \"F\"? (y/n) y\n"
                      "     Packing Fileset ... Operation complete\n"
                      "     Unknown File Type TEXT: D/split packed as TEXT/split\n"
                      "     Unknown File Type DATA: D/cut packed as DATA/cut\n"
                      "\n     "));
  const std::string cut_lf = "one\nlone\rcr\n";
  EXPECT_TRUE(tarfile_members(t / "F") == "TEXT/split " + std::to_string(split_lf.size()) + " 640000000 " +
                                             hex_of(split_lf) + "\n" + "DATA/cut " + std::to_string(cut_lf.size()) +
                                             " 650000000 " + hex_of(cut_lf) + "\n");
  // The sources are left as they were, and no temporary file stays.
  EXPECT_EQ(read_file(t / "D/split"), split_pc);
  EXPECT_EQ(read_file(t / "D/cut"), cut_pc);
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"D", "F"}));
  EXPECT_EQ(names_in(t / "D"), (std::vector<std::string>{"cut", "mapfile", "split"}));
}

}  // namespace
}  // namespace marlock::test
