// Writing and reading the map file of an unpacked fileset.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fileset/mapfile.h"
#include "platform/dos_stream.h"
#include "support/screens.h"
#include "support/testsupport.h"

using namespace marlock;
using marlock::test::file_exists;
using marlock::test::MAP_HEADER;
using marlock::test::read_file;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

dir_entry entry(const char* type, const char* name) {
  dir_entry e;
  std::snprintf(e.type, sizeof e.type, "%s", type);
  std::snprintf(e.name, sizeof e.name, "%s", name);
  return e;
}

struct Entry {
  std::string member, pc_path;
  bool operator==(const Entry& o) const { return member == o.member && pc_path == o.pc_path; }
};
std::ostream& operator<<(std::ostream& os, const Entry& e) { return os << e.member << " -> " << e.pc_path; }

std::vector<Entry> read_entries(const std::string& map_path, const char* dir) {
  auto map = DosFile::open(map_path.c_str(), "rt");
  EXPECT_TRUE(map);
  std::vector<Entry> entries;
  if (!map) return entries;
  map_entry e;
  map_reader reader(*map);
  EXPECT_TRUE(reader.read_whole());
  while (reader.next(dir, e)) entries.push_back({e.member_name, e.pc_path});
  return entries;
}

}  // namespace

TEST(MapFile, EmptyArchiveGivesHeaderOnly) {
  TempDir dir;
  ASSERT_EQ(write_mapfile(dir.path().c_str(), dir_table{}), 1);
  EXPECT_EQ(read_file(dir / "mapfile"), MAP_HEADER);
}

TEST(MapFile, EntryLinesInTheirColumns) {
  TempDir dir;
  dir_table table = {entry("DATA", "trace1"), entry("", "notype"), entry("LOGIC_DATA", "abcdefghijklmn"),
                     entry("WAVE", "a~b"), entry("WAVE", "")};
  ASSERT_EQ(write_mapfile(dir.path().c_str(), table), 1);
  EXPECT_EQ(read_file(dir / "mapfile"),
            MAP_HEADER +
                "trace1           trace1         DATA\r\n"
                "notype           notype         NONE\r\n"
                "abcdefghijklmn   abcdefgh       LOGIC_DATA\r\n"
                "a~b              a@b            WAVE\r\n");
}

TEST(MapFile, CollidingMembersGetDistinctFiles) {
  TempDir dir;
  dir_table table = {entry("DATA", "trace.abc_1"), entry("DATA", "trace.xbc_1")};
  ASSERT_EQ(write_mapfile(dir.path().c_str(), table), 1);
  EXPECT_EQ(read_file(dir / "mapfile"), MAP_HEADER +
                                            "trace.abc_1      trace.bc1      DATA\r\n"
                                            "trace.xbc_1      trace@1.bc1    DATA\r\n");
}

TEST(MapFile, MembersNamedLikeTheSystemsOwnFilesGetMarkedPcNames) {
  TempDir dir;
  dir_table table = {entry("", "mapfile"), entry("DATA", "marlock.#!%"), entry("TEXT", "daltmp.tmp"),
                     entry("", "daltmp.bak")};
  ASSERT_EQ(write_mapfile(dir.path().c_str(), table), 1);
  EXPECT_EQ(read_file(dir / "mapfile"), MAP_HEADER +
                                            "mapfile          mapfil@1       NONE\r\n"
                                            "marlock.#!%      marloc@1.#!%   DATA\r\n"
                                            "daltmp.tmp       daltmp@1.tmp   TEXT\r\n"
                                            "daltmp.bak       daltmp@1.bak   NONE\r\n");
  std::vector<Entry> expected = {{"mapfile", "/d/mapfil@1"},
                                 {"DATA/marlock.#!%", "/d/marloc@1.#!%"},
                                 {"TEXT/daltmp.tmp", "/d/daltmp@1.tmp"},
                                 {"daltmp.bak", "/d/daltmp@1.bak"}};
  EXPECT_EQ(read_entries(dir / "mapfile", "/d"), expected);
}

TEST(MapFile, CannotCreate) {
  TempDir dir;
  std::string missing = dir / "no/such";
  EXPECT_EQ(write_mapfile(missing.c_str(), dir_table{entry("", "x")}), 0);
  EXPECT_FALSE(file_exists(missing + "/mapfile"));
}

TEST(MapFile, FullDiskIsAFailureAndLeavesNoMap) {
  // The map file's name leads to a device that refuses every write.
  TempDir dir;
  ASSERT_EQ(::symlink("/dev/full", (dir / "mapfile").c_str()), 0);
  EXPECT_EQ(write_mapfile(dir.path().c_str(), dir_table{entry("DATA", "trace1")}), 0);
  EXPECT_FALSE(file_exists(dir / "mapfile"));
}

TEST(MapFile, PcPathsOfLongDirectoryNames) {
  // A directory name of 99 characters (the longest a dialogue takes) with a
  // PC name word of 14 fits; a path that would not fit is left empty rather
  // than cut to the name of some other file.
  TempDir dir;
  write_file(dir / "mapfile", "abcdefghijklmn abcdefghijklmn DATA\r\nlongfilename longfile NONE\r\n");
  const std::string dir99(99, 'd');
  const std::string dir115(115, 'd');
  std::vector<Entry> expected = {{"DATA/abcdefghijklmn", dir99 + "/abcdefghijklmn"}, {"longfilename", dir99 + "/longfile"}};
  EXPECT_EQ(read_entries(dir / "mapfile", dir99.c_str()), expected);
  expected = {{"DATA/abcdefghijklmn", ""}, {"longfilename", dir115 + "/longfile"}};
  EXPECT_EQ(read_entries(dir / "mapfile", dir115.c_str()), expected);
}

TEST(MapFile, MapPathThatWouldNotFitIsNotCut) {
  // A directory whose map file path is one character too long for the
  // path buffer: cut short, it would name the file "mapfil" there.
  TempDir dir;
  std::string deep = dir.path() + "/";
  deep += std::string(256 - deep.size() - std::string("/mapfile").size(), 'd');
  ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  EXPECT_EQ(write_mapfile(deep.c_str(), dir_table{entry("", "x")}), 0);
  EXPECT_FALSE(file_exists(deep + "/mapfile"));
  EXPECT_FALSE(file_exists(deep + "/mapfil"));
}

TEST(MapFile, WrittenFileReadsBack) {
  TempDir dir;
  dir_table table = {entry("DATA", "trace1"), entry("", "notype"), entry("WAVE", "trace1")};
  ASSERT_EQ(write_mapfile(dir.path().c_str(), table), 1);
  std::vector<Entry> expected = {{"DATA/trace1", "/d/trace1"}, {"notype", "/d/notype"}, {"WAVE/trace1", "/d/trace1@1"}};
  EXPECT_EQ(read_entries(dir / "mapfile", "/d"), expected);
}

TEST(MapFile, HandEditedLines) {
  TempDir dir;
  write_file(dir / "mapfile",
             "# a comment\r\n"
             "\r\n"
             " indented DATA ignored\r\n"
             "\ttabbed ignored NONE\r\n"
             "trace1 pc1 DATA\r\n"
             "plain   plain.txt   NONE\r\n"
             "untyped untyped.dat\r\n"
             "onlyone\r\n"
             "abcdefghijklmnopq rstuvwxyzabcdefgh TYPEABCDEFGHIJKLM\r\n"
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ pc TYPE\r\n"
             "last lastpc WAVE");
  std::vector<Entry> expected = {
      {"DATA/trace1", "here/pc1"},
      {"plain", "here/plain.txt"},
      {"untyped", "here/untyped.dat"},
      {"onlyone", "here/"},
      {"TYPEABCDEFGHIJ/abcdefghijklmn", "here/rstuvwxyzabcde"},
      // A word is read 44 characters at a time: the rest is the next word.
      {"pc/abcdefghijklmn", "here/STUVWXYZ"},
      {"WAVE/last", "here/lastpc"},
  };
  EXPECT_EQ(read_entries(dir / "mapfile", "here"), expected);
}

// A line's words are those the C library's "%44s" reads, each cut to 14
// characters; the prefix, unless "NONE", goes in front of the name, and the
// PC name behind the directory. Random lines of words of 1 to 60 characters
// between runs of every blank, for directories short and long.
TEST(MapFile, LineWordsAreThoseTheLibrarysScanReads) {
  std::mt19937 rnd(5);
  const std::string blanks = " \t\n\v\f\r";
  const std::string letters = "abcXYZ09._-/\x80\xff";
  const std::string dirs[] = {"d", std::string(99, 'p'), std::string(112, 'q'), std::string(113, 'r')};
  for (int k = 0; k < 3000; ++k) {
    std::string line;
    int words = static_cast<int>(rnd() % 5);
    for (int w = 0; w < words; ++w) {
      if (w > 0 || rnd() % 8 == 0) line += std::string(1 + rnd() % 3, blanks[rnd() % blanks.size()]);
      // "NONE" alone, or in front of more
      if (rnd() % 6 == 0) line += "NONE";
      std::size_t length = rnd() % 3 == 0 ? 1 + rnd() % 60 : rnd() % 16;
      for (std::size_t i = 0; i < length; ++i) line += letters[rnd() % letters.size()];
    }
    if (rnd() % 2 == 0 || line.empty()) line += "\n";  // a line read gives no empty line
    const std::string& dir = dirs[rnd() % 4];
    map_entry e;
    bool given = map_entry_from_line(line.c_str(), dir.c_str(), e);
    bool skipped = line[0] == '#' || line[0] == '\n' || line[0] == '\t' || line[0] == ' ';
    ASSERT_EQ(given, !skipped) << line;
    if (skipped) continue;
    char zol[45] = {}, pc[45] = {}, prefix[45] = {};
    std::sscanf(line.c_str(), "%44s%44s%44s", zol, pc, prefix);
    zol[14] = pc[14] = prefix[14] = '\0';
    std::string member = prefix[0] != '\0' && std::string(prefix) != "NONE" ? std::string(prefix) + "/" + zol : zol;
    std::string pc_path = dir + "/" + pc;
    if (pc_path.size() >= sizeof e.pc_path) pc_path.clear();
    EXPECT_EQ(std::string(e.member_name), member) << line;
    EXPECT_EQ(std::string(e.pc_path), pc_path) << line;
  }
}

TEST(MapFile, OverlongLineIsReadInPieces) {
  TempDir dir;
  // 127 characters fill one read; the rest of the line is the next entry.
  std::string first = "aaa bbb CCC";
  first += std::string(127 - first.size(), ' ');
  write_file(dir / "mapfile", first + "ddd eee FFF\r\n");
  std::vector<Entry> expected = {{"CCC/aaa", "x/bbb"}, {"FFF/ddd", "x/eee"}};
  EXPECT_EQ(read_entries(dir / "mapfile", "x"), expected);
}

// The map file read whole gives the entries that lines read one by one from
// the stream give (the stream's own line reads, of at most 127 characters,
// are the oracle): for texts of words, blanks, comments, CR, LF, CR LF, NUL
// and ^Z bytes and lines far longer than a line read takes, also with a CR
// as the last character a line read takes.
TEST(MapFile, ReadWholeGivesTheEntriesOfLineByLineReads) {
  TempDir dir;
  std::mt19937 rnd(11);
  const std::vector<std::string> pieces = {"word", "TYPE", "NONE", "x.dat", " ", "  ", "\t", "\r\n", "\n",
                                           "\r", "#", "\r\r\n", std::string(1, '\0'), "\x1a",
                                           std::string(60, 'w'), std::string(126, 'v') + "\r\n"};
  for (int k = 0; k < 300; ++k) {
    std::string text;
    int count = 1 + static_cast<int>(rnd() % 120);
    for (int i = 0; i < count; ++i) {
      std::size_t which = rnd() % pieces.size();
      // ^Z ends the text: in a few texts only, late.
      if (pieces[which] == "\x1a" && (k % 5 != 0 || i < count / 2)) continue;
      text += pieces[which];
    }
    std::string path = dir / ("map" + std::to_string(k));
    write_file(path, text);
    std::vector<Entry> expected;
    {
      auto stream = DosFile::open(path.c_str(), "rt");
      ASSERT_TRUE(stream);
      char line[128];
      map_entry e;
      while (stream->gets(line, sizeof line) != nullptr)
        if (map_entry_from_line(line, "d", e)) expected.push_back({e.member_name, e.pc_path});
    }
    EXPECT_EQ(read_entries(path, "d"), expected) << k;
  }
}
