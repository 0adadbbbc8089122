/*
 * Tests the helpers behind DIR and FORMAT one at a time, without the menu program around them.
 * Parsing, column order, sorting, error texts and the COMSPEC lookup run over tables of cases. The
 * helpers that write or read the temporary file run in a fixture with its own current directory,
 * because the file is named relative to it. The round-trip tests at the end let marlock-cmd write
 * a listing and read it back, so that both sides agree on the format. Table slots hold names
 * padded with blanks to a fixed width, and expected names are padded likewise before they are
 * compared.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "operations/dir_format.h"
#include "platform/process.h"
#include "support/testsupport.h"

using namespace marlock;
using marlock::test::ScopedEnv;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

// Runs a test inside a fresh current directory, where the temporary file
// lives, and goes back afterwards.
class InTempDir : public ::testing::Test {
 protected:
  // The old directory is noted before the change, as the current directory belongs to the whole
  // process and later tests depend on it too.
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  }
  // gtest calls this before the fixture's members are destroyed, so the process has left the
  // directory by the time dir_ goes away.
  void TearDown() override { ASSERT_EQ(::chdir(old_cwd_.c_str()), 0); }
  TempDir dir_;
  std::string old_cwd_;
};

// A table carries no count: the first slot that begins with '\0' ends it, and a full table ends at
// DIR_SLOTS.
std::vector<std::string> slots_of(const dir_listing_t& table) {
  std::vector<std::string> out;
  for (int i = 0; i < DIR_SLOTS && table[i][0] != '\0'; ++i) out.push_back(table[i]);
  return out;
}

// The name must not be longer than DIR_NAME_WIDTH, or the unsigned subtraction wraps round to a
// huge count.
std::string padded(const std::string& name) { return name + std::string(DIR_NAME_WIDTH - name.size(), ' '); }

}  // namespace

// A line is read by columns: the name in the first 8, a blank, then 3 for the extension, so "sub
// d     <DIR>" gives "sub.d/". "File not found" would split into "File not" and "fou", so it is
// recognised beforehand, in any case of letters. Result 0 means the line is the temporary file's
// own entry and is to be skipped; "marlocks", one letter longer, is kept.
TEST(ParseDirLine, Entries) {
  struct Case { const char* line; int result; const char* name; };
  const Case cases[] = {
      {"readme   txt         3  11-14-23  10:13p\n", 1, "readme.txt"},
      {"Makefile             0  11-14-23  10:13p\n", 1, "Makefile"},
      {"verylong cpp        12  11-14-23  10:13p\n", 1, "verylong.cpp"},
      {"sub            <DIR>    11-14-23  10:13p\n", 1, "sub/"},
      {"sub      d     <DIR>    11-14-23  10:13p\n", 1, "sub.d/"},
      {"ABCDEFGH       <DIR>    11-14-23  10:13p\n", 1, "ABCDEFGH/"},
      {"COMMAND  COM     25307   3-17-87  12:00p\n", 1, "COMMAND.COM"},
      {"a        b           1   1-01-80  12:00a\n", 1, "a.b"},
      {"short\n", 1, "short"},
      {"x", 1, "x"},
      {"File not found\n", 1, "File not found"},
      {"FILE NOT FOUND\n", 1, "File not found"},
      {"file not found - *.zzz\n", 1, "File not found"},
      {"marlock  #!%         6  11-14-23  10:13p\n", 0, nullptr},
      {"MARLOCK  #!%         6  11-14-23  10:13p\n", 0, nullptr},
      {"Marlock  #!%\n", 0, nullptr},
      {"marlocks #!%         6\n", 1, "marlocks.#!%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    char slot[DIR_NAME_WIDTH + 1];
    // The filler makes a missing blank or terminator show up in the comparison below.
    std::memset(slot, 'Z', sizeof slot);
    EXPECT_EQ(parse_dir_line(slot, c.line), c.result);
    if (c.result == 1) {
      EXPECT_EQ(std::string(slot), padded(c.name));
    }
  }
}

// The argument p counts cells in printing order, row by row over five columns, and the result is
// the index of the name shown there. With 7 names, 7 = 5 * 1 + 2, so the first two columns hold
// two names and the others one: the rows are 0 2 4 5 6 and 1 3.
TEST(ColumnMajorIndex, NamesRunDownTheColumns) {
  struct Case { int n; std::vector<int> order; };
  const Case cases[] = {
      {1, {0}},
      {5, {0, 1, 2, 3, 4}},
      {7, {0, 2, 4, 5, 6, 1, 3}},
      {10, {0, 2, 4, 6, 8, 1, 3, 5, 7, 9}},
      {12, {0, 3, 6, 8, 10, 1, 4, 7, 9, 11, 2, 5}},
      {13, {0, 3, 6, 9, 11, 1, 4, 7, 10, 12, 2, 5, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    std::vector<int> got;
    for (int p = 0; p < c.n; ++p) got.push_back(column_major_index(c.n, p));
    EXPECT_EQ(got, c.order);
  }
  // A full table: every entry shown once, the last cell the 200th name.
  std::vector<int> seen;
  for (int p = 0; p < DIR_SLOTS; ++p) seen.push_back(column_major_index(DIR_SLOTS, p));
  EXPECT_EQ(seen.back(), DIR_MORE_INDEX);
  // Sorted, the indices must be 0 to DIR_SLOTS - 1, so none is missing or shown twice.
  std::sort(seen.begin(), seen.end());
  for (int i = 0; i < DIR_SLOTS; ++i) EXPECT_EQ(seen[i], i);
}

// The padding takes part in the comparison. Blank, '.' and '/' follow each other in ASCII order,
// hence "ab", "ab.c", "ab/"; capitals come before small letters, so "Zulu/" precedes "a.b".
TEST(SortDirListing, ByteOrderWithTrailingBlanks) {
  dir_listing_t table;
  const char* names[] = {"zeta", "ab.c", "Zulu/", "ab", "File not found", "a.b", "ab/"};
  // The sort is given no count, so the slots behind the seven names must be marked empty first.
  for (auto& slot : table) slot[0] = '\0';
  int i = 0;
  for (const char* n : names) std::memcpy(table[i++], padded(n).c_str(), DIR_NAME_WIDTH + 1);
  sort_dir_listing(table);
  std::vector<std::string> expected;
  for (const char* n : {"File not found", "Zulu/", "a.b", "ab", "ab.c", "ab/", "zeta"}) expected.push_back(padded(n));
  EXPECT_EQ(slots_of(table), expected);
}

// The numbers are errno values. One without a text of its own, such as 13 or 0, is shown as
// "Error" and the number.
TEST(SpawnErrorText, ByNumber) {
  struct Case { int error; const char* text; };
  const Case cases[] = {
      {2, "File or path name not found"},  {7, "Environment or argument list too big"},
      {8, "File is not executable"},       {12, "Not enough memory available"},
      {22, "Invalid modeflag in spawnlp() call"}, {13, "Error 13"},
      {0, "Error 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    char buf[80];
    spawn_error_text(buf, sizeof buf, c.error);
    EXPECT_STREQ(buf, c.text);
  }
}

// A '/' anywhere in COMSPEC selects the '-' switch and its absence the '/' switch; a backslash
// does not count, as "C:\\COMMAND.COM" shows. Unset and empty both fall back to marlock-cmd in the
// program's directory.
TEST(FindComspec, PathAndSwitch) {
  struct Case { const char* comspec; std::string path; char sw; };
  const std::string beside = dos_program_dir() + "/marlock-cmd";
  const Case cases[] = {
      {"/usr/local/bin/my-cmd", "/usr/local/bin/my-cmd", '-'},
      {"tools/cmd", "tools/cmd", '-'},
      {"C:\\COMMAND.COM", "C:\\COMMAND.COM", '/'},
      {"cmd", "cmd", '/'},
      {"", beside, '-'},
      {nullptr, beside, '-'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comspec ? c.comspec : "(unset)");
    ScopedEnv env("COMSPEC", c.comspec);
    std::string path;
    EXPECT_EQ(find_comspec(path), c.sw);
    EXPECT_EQ(path, c.path);
  }
  EXPECT_TRUE(marlock::test::file_exists(beside));
}

using WriteFormatAnswers = InTempDir;

// The file holds an empty line and then "n", each ended by CR LF as in a DOS text file. The
// leftover is longer than the new contents, so any part of it that survived would show at the end.
TEST_F(WriteFormatAnswers, TwoAnswersInTextMode) {
  EXPECT_EQ(write_format_answers(), 1);
  EXPECT_EQ(marlock::test::read_file(TEMP_FILE_NAME), "\r\nn\r\n");
  // A leftover is replaced.
  write_file(TEMP_FILE_NAME, "old contents that are longer");
  EXPECT_EQ(write_format_answers(), 1);
  EXPECT_EQ(marlock::test::read_file(TEMP_FILE_NAME), "\r\nn\r\n");
}

TEST_F(WriteFormatAnswers, NeverWritesThroughALink) {
  TempDir elsewhere;
  write_file(elsewhere / "precious", "keep me");
  ASSERT_EQ(::symlink((elsewhere / "precious").c_str(), TEMP_FILE_NAME), 0);
  EXPECT_EQ(write_format_answers(), 1);
  EXPECT_EQ(marlock::test::read_file(elsewhere / "precious"), "keep me");
  struct stat st;
  // lstat looks at the name itself without following a link, so this proves that the link was
  // replaced by a regular file.
  ASSERT_EQ(::lstat(TEMP_FILE_NAME, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(WriteFormatAnswers, CannotCreate) {
  // A directory of that name cannot give way to a file, which makes the creation fail.
  ASSERT_EQ(::mkdir(TEMP_FILE_NAME, 0755), 0);
  EXPECT_EQ(write_format_answers(), 0);
}

using ReadDirListing = InTempDir;

TEST_F(ReadDirListing, MissingFile) {
  dir_listing_t table;
  table[0][0] = 'x';
  EXPECT_EQ(read_dir_listing(table), 0);
}

TEST_F(ReadDirListing, SkipsHeadingsDotsAndItsOwnEntry) {
  // Lines that begin with a blank, a tab, a dot or a line end are no entries. The byte 0x1A ends a
  // DOS text, so the line after it must not appear. The literal is split behind "\x1A" because the
  // 'A' of AFTER would otherwise be taken as another hex digit.
  write_file(TEMP_FILE_NAME,
             "\r\n Volume in drive C has no label\r\n Directory of  C:\\WORK\r\n\r\n"
             ".            <DIR>      1-01-90  12:00a\r\n"
             "..           <DIR>      1-01-90  12:00a\r\n"
             "\tTAB LINE\r\n"
             "MARLOCK  #!%        0   1-01-90  12:00a\r\n"
             "REPORT   DOC     1200   1-01-90  12:00a\r\n"
             "BIN          <DIR>      1-01-90  12:00a\r\n"
             "        4 File(s)   1024 bytes free\r\n\x1A"
             "AFTER    EOF        1   1-01-90  12:00a\r\n");
  dir_listing_t table;
  EXPECT_EQ(read_dir_listing(table), 1);
  EXPECT_EQ(slots_of(table), (std::vector<std::string>{padded("REPORT.DOC"), padded("BIN/")}));
}

// Names are written in falling order, from F229 to F000, and kept in file order: the 200th is 229
// - 199 = 30. Reading does not sort.
TEST_F(ReadDirListing, KeepsTheFirst200Entries) {
  std::string text = " heading\n\n";
  for (int i = 0; i < 230; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "F%03d     TXT         1   1-01-90  12:00a\n", 229 - i);
    text += line;
  }
  write_file(TEMP_FILE_NAME, text);
  dir_listing_t table;
  EXPECT_EQ(read_dir_listing(table), 1);
  std::vector<std::string> got = slots_of(table);
  ASSERT_EQ(got.size(), 200u);
  EXPECT_EQ(got.front(), padded("F229.TXT"));
  EXPECT_EQ(got.back(), padded("F030.TXT"));
}

// A line longer than a piece is read on in pieces of 80 characters.
TEST_F(ReadDirListing, LongLinesComeInPieces) {
  // 12 characters and 68 fillers make exactly 80, so the second piece begins with TAILPART and is
  // parsed like a line of its own.
  std::string long_line = "LONGNAME EXT" + std::string(68, 'x') + "TAILPART X\n";
  write_file(TEMP_FILE_NAME, long_line);
  dir_listing_t table;
  EXPECT_EQ(read_dir_listing(table), 1);
  EXPECT_EQ(slots_of(table), (std::vector<std::string>{padded("LONGNAME.EXT"), padded("TAILPART.X")}));
}

using DirListingRoundTrip = InTempDir;

// What marlock-cmd lists comes back through read_dir_listing as the names
// it listed, cut as DOS short names.
TEST_F(DirListingRoundTrip, NamesComeBack) {
  // The last dot separates name and extension; other dots and blanks are dropped, then the parts
  // are cut to 8 and 3. Thus "x.tar.gz" becomes "xtar.gz" and "extension.long" becomes
  // "extensio.lon". A null shown means that no entry may appear.
  struct Case { const char* file; bool directory; const char* shown; };
  const Case cases[] = {
      {"readme.txt", false, "readme.txt"},     {"Makefile", false, "Makefile"},
      {"a", false, "a"},                       {"abcdefgh.ijk", false, "abcdefgh.ijk"},
      {"verylongname.cpp", false, "verylong.cpp"}, {"x.tar.gz", false, "xtar.gz"},
      {"UPPER.TXT", false, "UPPER.TXT"},       {"noext.", false, "noext"},
      {"has space.txt", false, "hasspace.txt"}, {"extension.long", false, "extensio.lon"},
      {"dir1", true, "dir1/"},                 {"d.ext", true, "d.ext/"},
      {"marlock.#!%", false, nullptr},         // the temporary file's own name is left out
      {".hidden", false, nullptr},
  };
  TempDir listed;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    if (c.directory) ASSERT_EQ(::mkdir((listed / c.file).c_str(), 0755), 0);
    else write_file(listed / c.file, "data");
    if (c.shown) expected.push_back(padded(c.shown));
  }
  auto r = marlock::test::run_program(marlock::test::marlock_cmd_exe(),
                                      {"/c", "dir", listed.path(), ">", TEMP_FILE_NAME}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  dir_listing_t table;
  ASSERT_EQ(read_dir_listing(table), 1);
  std::vector<std::string> got = slots_of(table);
  // Both sides are sorted because the order in which the entries arrive is not under test.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST_F(DirListingRoundTrip, EmptyDirectoryGivesFileNotFound) {
  TempDir listed;
  marlock::test::RunOptions opts;
  opts.cwd = dir_.path();
  auto r = marlock::test::run_program(marlock::test::marlock_cmd_exe(),
                                      {"/c", "dir", listed.path(), ">", TEMP_FILE_NAME}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  dir_listing_t table;
  ASSERT_EQ(read_dir_listing(table), 1);
  // These 14 characters fill a slot completely, so no padding is added.
  EXPECT_EQ(slots_of(table), std::vector<std::string>{"File not found"});
}
