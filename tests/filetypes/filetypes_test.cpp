// Loading ftinit, listing the types in numbered columns, finding a type by
// name. Each case writes its own ftinit into a fresh directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filetypes/filetypes.h"
#include "support/session.h"
#include "support/testsupport.h"

namespace marlock {
namespace {

using test::Session;
using test::TempDir;

// Gives the seven fields a type line needs: name, REGULAR, the format and four words that set no
// transfer flag. With the default format the kind flags stay 0 too; "BINARY" sets FT_BINARY.
std::string type_line(const std::string& name, const char* format = "ASCII") {
  return name + " REGULAR " + format + " NOIMPORT NOEXPORT NOUPDATE NOEVENT\n";
}

// The numbers run from 1 and are not padded, so the order in the file differs from the sorted one
// as soon as count reaches 10: T10 sorts before T2.
std::string type_lines(int count, const char* prefix = "T") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += type_line(prefix + std::to_string(i));
  return text;
}

// A session whose ftinit holds `contents`.
class FtinitSession {
 public:
  // Writes the file and points the settings at it, but does not load it. A test must call load()
  // before it looks at the table or calls list().
  explicit FtinitSession(const std::string& contents) : s("") {
    test::write_file(dir / "ftinit", contents);
    std::snprintf(s.ctx.settings.ftinit_path, sizeof s.ctx.settings.ftinit_path, "%s", (dir / "ftinit").c_str());
  }
  int load() { return load_file_types(s.ctx); }
  const ft_table_t& table() const { return s.ctx.ft_table; }
  std::string list() {
    choose_file_type(s.ctx);
    return s.output();
  }
  // Declared before the session so that it is destroyed after it: the directory exists as long as
  // the session that names a file in it.
  TempDir dir;
  Session s;
};

TEST(LoadFileTypes, CountsTypeLinesAndRefusesBadOnes) {
  // The seven fields take the first 48 characters, 152 blanks follow and TAIL begins at offset
  // 200. What lies beyond the part that is read must be skipped up to the line feed; taken as a
  // line of its own, TAIL would be a single field and the load would be refused.
  const std::string long_line = "LONG REGULAR BINARY IMPORT EXPORT UPDATE NOEVENT" + std::string(152, ' ') + "TAIL\n";
  // The table takes 39 types and a 40th type line refuses the whole file, though comments and
  // empty lines may still follow the 39th. Empty means no characters before the line end: a line
  // holding one blank is a type line with no fields and gives -1.
  const struct {
    const char* what;
    std::string contents;
    int result;
    // A refused file leaves the count at 0 here because nothing was loaded before. In "six fields"
    // the good line A comes first and still does not count.
    int count;
  } cases[] = {
      {"comments and empty lines only", "# types\n\n#\n\n", 0, 0},
      {"empty file", "", 0, 0},
      {"three types", type_lines(3), 0, 3},
      {"39 types", type_lines(39), 0, 39},
      {"39 types and a comment", type_lines(39) + "# more to come\n\n", 0, 39},
      {"40th type line", type_lines(40), -1, 0},
      {"40th type line last, no line end", type_lines(39) + "LAST REGULAR ASCII A B C D", -1, 0},
      {"six fields", type_line("A") + "B REGULAR ASCII IMPORT EXPORT UPDATE\n", -1, 0},
      {"blank line with a space is a type line", type_line("A") + " \n", -1, 0},
      {"leading blank before seven fields", "  LEAD REGULAR ASCII A B C D\n", 0, 1},
      {"tabs separate fields", "TAB\tREGULAR\tASCII\tA\tB\tC\tD\n", 0, 1},
      {"words after the seventh ignored", "X REGULAR ASCII A B C D E F G\n", 0, 1},
      {"CR LF line ends", "# c\r\nA REGULAR ASCII A B C D\r\n\r\nB REGULAR BINARY A B C D\r\n", 0, 2},
      {"text ends at ctrl-Z", type_line("A") + "\x1a" + "garbage\n", 0, 1},
      {"200-character line", long_line + type_line("NEXT"), 0, 2},
      {"fields longer than 15 are cut", "NAME_OF_TWENTY_CHARS REGULAR_AND_LONGER BINARY_IS_LONGER A B C D\n", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FtinitSession f(c.contents);
    EXPECT_EQ(f.load(), c.result);
    EXPECT_EQ(f.table().count, c.count);
  }
}

TEST(LoadFileTypes, FlagsComeFromExactKeywords) {
  // A word that is not an exact keyword is no error; its flag just stays clear. FILESET_AND_MORE
  // is therefore not a FILESET and IMPORT_EVERYTHING sets no FT_IMPORT, even though both begin
  // with the keyword, and lower-case words set nothing.
  FtinitSession f(
      "LOGIC_DATA REGULAR BINARY IMPORT EXPORT UPDATE NOEVENT\n"
      "SETUP FILESET ASCII NOIMPORT NOEXPORT NOUPDATE NOEVENT\n"
      "LOWER regular binary import export update noevent\n"
      "FIFTEEN_CHARS_X FILESET BINARY IMPORT NOEXPORT UPDATE EVENT\n"
      "  SPACED REGULAR BINARY NOIMPORT EXPORT NOUPDATE NOEVENT\n"
      "TWENTY_CHARACTER_NAM FILESET_AND_MORE BINARY IMPORT_EVERYTHING EXPORT UPDATE NOEVENT\n");
  ASSERT_EQ(f.load(), 0);
  const struct {
    const char* name;
    uint8_t kind;
    // EVENT adds no bit to these flags: the FIFTEEN_CHARS_X line ends in EVENT and is expected to
    // hold just FT_IMPORT and FT_UPDATE.
    uint8_t transfer;
  } expected[] = {
      {"LOGIC_DATA", FT_BINARY, FT_IMPORT | FT_EXPORT | FT_UPDATE},
      {"SETUP", FT_FILESET, 0},
      {"LOWER", 0, 0},
      {"FIFTEEN_CHARS_", FT_FILESET | FT_BINARY, FT_IMPORT | FT_UPDATE},
      {"SPACED", FT_BINARY, FT_EXPORT},
      {"TWENTY_CHARACT", FT_BINARY, FT_EXPORT | FT_UPDATE},
  };
  ASSERT_EQ(f.table().count, 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(expected[i].name);
    // Names are kept to 14 characters, so FIFTEEN_CHARS_X loses its X and TWENTY_CHARACTER_NAM
    // becomes TWENTY_CHARACT.
    EXPECT_STREQ(f.table().entries[i].name, expected[i].name);
    EXPECT_EQ(f.table().entries[i].kind_flags, expected[i].kind);
    EXPECT_EQ(f.table().entries[i].transfer_flags, expected[i].transfer);
    EXPECT_EQ(f.table().entries[i].use_count, 0);
  }
}

TEST(LoadFileTypes, LongLineIsReadFromItsFirst127Characters) {
  // The name field begins at character 120 and is cut by the line's end at 127.
  FtinitSession f(std::string(120, ' ') + "ABCDEFGHIJ REGULAR ASCII A B C D\n" + type_line("NEXT"));
  EXPECT_EQ(f.load(), -1);  // only "ABCDEFG" is left of the first line: one field
  // 100 blanks and 24 characters put the D at the 124th place, so three x's still fit before the
  // cut at 127. The seventh field is "Dxxx" and the line is accepted. The other 57 x's must be
  // skipped, or they would count as a line with one field.
  FtinitSession g(std::string(100, ' ') + "ABCDEFG R BINARY A B C D" + std::string(60, 'x') + "\n" + type_line("NEXT"));
  ASSERT_EQ(g.load(), 0);
  ASSERT_EQ(g.table().count, 2);
  EXPECT_STREQ(g.table().entries[0].name, "ABCDEFG");
  EXPECT_EQ(g.table().entries[0].kind_flags, FT_BINARY);
  EXPECT_STREQ(g.table().entries[1].name, "NEXT");
}

TEST(LoadFileTypes, LongCommentDoesNotTurnIntoTypeLines) {
  // A # and 126 of the c's fill the 127 characters that are read. The rest, "cccc REGULAR ASCII A
  // B C D", has exactly seven fields, so without skipping it the load would succeed with a second
  // type named cccc.
  FtinitSession f("#" + std::string(130, 'c') + " REGULAR ASCII A B C D\n" + type_line("ONLY"));
  ASSERT_EQ(f.load(), 0);
  ASSERT_EQ(f.table().count, 1);
  EXPECT_STREQ(f.table().entries[0].name, "ONLY");
}

TEST(LoadFileTypes, NulByteInALineDoesNotSwallowTheNextLine) {
  // The line still ends at its line feed, even though a NUL stands before it.
  FtinitSession f("FIRST REGULAR ASCII A B C D" + std::string(1, '\0') + "junk\n" + type_line("SECOND") +
                  type_line("THIRD"));
  ASSERT_EQ(f.load(), 0);
  // A reader that looked for the line feed with strlen would stop at the NUL, believe the line
  // unfinished and skip SECOND as its remainder, leaving a count of 2.
  ASSERT_EQ(f.table().count, 3);
  EXPECT_STREQ(f.table().entries[0].name, "FIRST");
  EXPECT_STREQ(f.table().entries[1].name, "SECOND");
  EXPECT_STREQ(f.table().entries[2].name, "THIRD");
}

TEST(LoadFileTypes, AccessErrors) {
  TempDir dir;
  Session s("");
  const std::string missing = dir / "nothing";
  std::snprintf(s.ctx.settings.ftinit_path, sizeof s.ctx.settings.ftinit_path, "%s", missing.c_str());
  EXPECT_EQ(load_file_types(s.ctx), -2);
  // A directory opens but cannot be read.
  std::snprintf(s.ctx.settings.ftinit_path, sizeof s.ctx.settings.ftinit_path, "%s", dir.path().c_str());
  // A failed read gives the same -2 as a file that cannot be opened. Taking it for the end of the
  // text would give 0 and an empty table, as for an empty file.
  EXPECT_EQ(load_file_types(s.ctx), -2);
}

TEST(LoadFileTypes, FailedLoadKeepsTheCount) {
  FtinitSession f(type_lines(5));
  ASSERT_EQ(f.load(), 0);
  test::write_file(f.dir / "ftinit", type_line("NEW1") + "BROKEN LINE\n");
  EXPECT_EQ(f.load(), -1);
  // Entries are overwritten as lines are read, while the count changes only on success. After a
  // failure the table is a mixture, here NEW1 followed by T2 to T5, so the old count does not mean
  // that the old types are still there.
  EXPECT_EQ(f.table().count, 5);
  EXPECT_STREQ(f.table().entries[0].name, "NEW1");  // overwritten before the bad line
  EXPECT_STREQ(f.table().entries[1].name, "T2");
}

TEST(ChooseFileType, ColumnLayouts) {
  const struct {
    const char* what;
    std::vector<std::string> names;
    // Numbers run down the columns, and the left columns take the extra items: 3 types fill 2 and
    // 1, 17 types fill 6, 6 and 5. Short columns are padded with blanks, so the lines are equally
    // long.
    std::string list;
  } cases[] = {
      {"no types", {}, ""},
      {"three types in two columns",
       {"LOGIC_DATA", "CONFIG", "SETUP"},
       "        1) CONFIG                           3) SETUP                           \n"
       "        2) LOGIC DATA                                                          \n"},
      {"seventeen types in three columns",
       {"STATE_DATA", "TIMING_DATA", "PATTERN_GEN", "SETUP", "SCREEN_IMAGE", "SYMBOLS", "TRIGGER_MENU", "DISASM_TABLE",
        "TEST_SCRIPT", "NOTES", "SETUP_SET", "SCRIPT_SET", "A_B", "AA", "Z9", "MEMORY_MAP", "BUS_CAPTURE"},
       "        1) A B                  7) PATTERN GEN         13) SYMBOLS             \n"
       "        2) AA                   8) SCREEN IMAGE        14) TEST SCRIPT         \n"
       "        3) BUS CAPTURE          9) SCRIPT SET          15) TIMING DATA         \n"
       "        4) DISASM TABLE        10) SETUP               16) TRIGGER MENU        \n"
       "        5) MEMORY MAP          11) SETUP SET           17) Z9                  \n"
       "        6) NOTES               12) STATE DATA                                  \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string contents;
    // The lines go into the file in the unsorted order given, so the expected list also checks the
    // sorting. It sorts the displayed form: "A B" comes before "AA", whereas the underscore of A_B
    // would put it after.
    for (const std::string& n : c.names) contents += type_line(n);
    FtinitSession f(contents);
    ASSERT_EQ(f.load(), 0);
    EXPECT_EQ(f.list(), c.list);
  }
}

TEST(ChooseFileType, FiveColumnsCutItemsThatRunIntoTheNext) {
  std::string contents;
  // Counting down makes the file order the reverse of the list. 33 types need (33 + 7) / 8 = 5
  // columns and 7 lines, filled 7, 7, 7, 6 and 6.
  for (int i = 33; i >= 1; --i) {
    char name[20];
    // The name has 14 characters, the longest the table keeps. An item is cut only where another
    // follows or the line ends: T21 has no neighbour in the last line and is printed whole.
    std::snprintf(name, sizeof name, "T%02d_ABCDEFGHIJ", i);
    contents += type_line(name);
  }
  FtinitSession f(contents);
  ASSERT_EQ(f.load(), 0);
  EXPECT_EQ(f.list(),
            "        1) T01 ABCDE  8) T08 ABCDE 15) T15 ABCDE 22) T22 ABCDE 28) T28 ABCDEFGH\n"
            "        2) T02 ABCDE  9) T09 ABCDE 16) T16 ABCDE 23) T23 ABCDE 29) T29 ABCDEFGH\n"
            "        3) T03 ABCDE 10) T10 ABCDE 17) T17 ABCDE 24) T24 ABCDE 30) T30 ABCDEFGH\n"
            "        4) T04 ABCDE 11) T11 ABCDE 18) T18 ABCDE 25) T25 ABCDE 31) T31 ABCDEFGH\n"
            "        5) T05 ABCDE 12) T12 ABCDE 19) T19 ABCDE 26) T26 ABCDE 32) T32 ABCDEFGH\n"
            "        6) T06 ABCDE 13) T13 ABCDE 20) T20 ABCDE 27) T27 ABCDE 33) T33 ABCDEFGH\n"
            "        7) T07 ABCDE 14) T14 ABCDE 21) T21 ABCDEFGHIJ                          \n");
  // The cut applies to the printed line alone; ft_display keeps the full text. The slot after the
  // last type holds an empty string.
  EXPECT_STREQ(f.s.ctx.ft_display[0], "T01 ABCDEFGHIJ");
  EXPECT_STREQ(f.s.ctx.ft_display[32], "T33 ABCDEFGHIJ");
  EXPECT_STREQ(f.s.ctx.ft_display[33], "");
}

TEST(ChooseFileType, LineCountsAndWidthsForEveryCount) {
  for (int count = 1; count <= 39; ++count) {
    SCOPED_TRACE(count);
    FtinitSession f(type_lines(count, "N"));
    ASSERT_EQ(f.load(), 0);
    std::string out = f.list();
    // One column for every 8 types begun, but at least 2: 16 types give 2 columns, 17 give 3 and
    // 39 give 5. The lines are then rounded up, so 17 types in 3 columns take 6.
    int columns = std::max(2, (count + 7) / 8);
    int lines = (count + columns - 1) / columns;
    // A line is 79 characters and a line feed, whatever the number of columns.
    ASSERT_EQ(out.size(), static_cast<std::size_t>(lines) * 80);
    for (int i = 0; i < lines; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i) * 80 + 79], '\n');
    for (int n = 1; n <= count; ++n) EXPECT_NE(out.find(std::to_string(n) + ") N"), std::string::npos) << n;
  }
}

TEST(ChooseFileType, SortsByByteValueBlankFirst) {
  FtinitSession f(type_line("AA") + type_line("b") + type_line("A_B") + type_line("Z") + type_line("A"));
  ASSERT_EQ(f.load(), 0);
  // Called for its side effect: it fills ft_display, and the printed text is not needed. Upper
  // case sorts before lower case, so Z precedes b.
  f.list();
  const char* expected[] = {"A", "A B", "AA", "Z", "b", ""};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(f.s.ctx.ft_display[i], expected[i]) << i;
}

TEST(FindFileType, BlankMatchesUnderscoreOnly) {
  FtinitSession f(type_line("CONFIG") + type_line("LOGIC_DATA", "BINARY") + type_line("TWIN") + type_line("TWIN", "BINARY"));
  ASSERT_EQ(f.load(), 0);
  const struct {
    const char* name;
    // The index is the place in ft_table, which follows the file, not the number shown in the
    // sorted list. Of the two TWIN entries the first, 2, is returned, and -1 means not found.
    int index;
  } cases[] = {
      {"LOGIC DATA", 1}, {"LOGIC_DATA", 1}, {"LOGIC DAT", -1}, {"LOGIC DATAX", -1}, {"logic data", -1},
      {"CONFIG", 0},     {"TWIN", 2},       {"", -1},          {"CON", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_file_type(f.s.ctx, c.name), c.index);
  }
  // Only an underscore of the entry stands for a blank, not one of the given name.
  FtinitSession g(type_line("AB"));
  ASSERT_EQ(g.load(), 0);
  EXPECT_EQ(find_file_type(g.s.ctx, "A_"), -1);
}

TEST(FindFileType, DuplicateNamesListTwiceAndFindTheFirst) {
  FtinitSession f(type_line("TWIN") + type_line("TWIN", "BINARY"));
  ASSERT_EQ(f.load(), 0);
  EXPECT_EQ(f.list(), "        1) TWIN                             2) TWIN                            \n");
  EXPECT_EQ(find_file_type(f.s.ctx, f.s.ctx.ft_display[0]), 0);
  // Both list entries carry the same text, so choosing number 2 also leads to the first TWIN. The
  // second one, the BINARY type, cannot be reached by name.
  EXPECT_EQ(find_file_type(f.s.ctx, f.s.ctx.ft_display[1]), 0);
}

}  // namespace
}  // namespace marlock
