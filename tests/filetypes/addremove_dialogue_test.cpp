// ADD and REMOVE as the user sees them: batch runs of the built program on a
// home directory with an ftinit written here, comparing each operation's
// screen byte for byte, and the files it leaves behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filetypes/filetypes.h"
#include "frontend/context.h"
#include "platform/console.h"
#include "platform/media_diskette.h"
#include "support/batch_home.h"
#include "support/screens.h"
#include "support/testsupport.h"
#include "tar/tar.h"
#include "three_types.h"

using namespace marlock;
using marlock::test::file_exists;
using marlock::test::read_file;
using marlock::test::RunResult;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

// Runs the ADD and REMOVE dialogues against a fresh home directory for each case and compares both
// the screen and the ftinit left on disk. Most tests start the built program with scripted answers
// and cut one operation out of its log by heading; the last one calls the operation in-process, so
// that the init file's path can change between loading and writing. The list on screen is sorted
// while ftinit keeps its own line order, so a number typed by the user is not a line position.
// Where a change fails or is refused, the tests check that the old file is still there.
const char* const kAddHeading = "     Operation: ADD support for a new ZOL 3300 File Type\n";
const char* const kRemoveHeading = "     Operation: REMOVE support for an existing ZOL 3300 File Type\n";

using marlock::test::type_list_line;

// The three types of kThreeTypes as the list shows them.
const std::string kThreeTypesList = type_list_line(" 1) LOGIC DATA", " 3) WAVE") + type_list_line(" 2) SETUP");

// Gives a test its own home directory holding the given ftinit, so a type added or removed in one
// case can't reach the next.
struct Home : marlock::test::BatchHome {
  explicit Home(const std::string& ftinit) : BatchHome(ftinit) {}
  // Without -B the run is a plain one, which the test of a name beginning with "#" needs.
  RunResult run(const std::string& input, bool batch = true) const {
    return BatchHome::run(input, batch ? std::vector<std::string>{"-B", "-Da"} : std::vector<std::string>{"-Da"});
  }
  std::string file(const char* name) const { return read_file(in_home(name)); }
  bool has(const char* name) const { return file_exists(in_home(name)); }
};

// What the n-th (from 1) screen with this heading printed after its heading
// line, up to the next screen of the batch log.
std::string screen_after(const std::string& out, const std::string& heading, int n = 1) {
  // from moves past each heading found, so the next search can't find the same screen again. With
  // n = 2 the result is the text after the second heading.
  std::size_t at = std::string::npos, from = 0;
  for (int i = 0; i < n; ++i) {
    at = out.find(heading, from);
    // The text returned for a missing screen names the heading, so the failed comparison shows
    // what was not printed.
    if (at == std::string::npos) return "<no screen " + heading + ">";
    from = at + heading.size();
  }
  std::size_t end = out.find(marlock::test::SEPARATOR, from);
  // The last screen may have no separator after it; it then runs to the end of the output.
  return out.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Serves both as input and as the line ADD is expected to write, so it has to match the program's
// format down to the CRLF.
std::string type_line(const std::string& name, const char* format) {
  return name + " REGULAR " + format + " NOIMPORT NOEXPORT NOUPDATE NOEVENT\r\n";
}

// The names are T01, T02 and so on, all different, below a comment line that doesn't count as a
// type.
std::string many_types(int count) {
  std::string text = "# full table\r\n";
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "T%02d", i);
    text += type_line(name, "ASCII");
  }
  return text;
}

}  // namespace

// The name is cut to 14 characters and its blanks become underscores in the file: "zol probe data
// file1" is stored as zol_probe_data. The confirmation still shows the name as typed, while the
// updated list shows the stored one with blanks. Names compare by case, so setup is new beside
// SETUP and sorts after WAVE.
TEST(AddDialogue, NewTypeIsAppendedAndTheUpdatedListShown) {
  struct Case {
    const char* name;
    std::string answers;
    std::string screen;
    std::string added_line;
  };
  const Case cases[] = {
      {"name with blanks, text type", "my new type\ny\ny\n",
       "\n"
       "     New File Type Name: my new type\n"
       "     Are files of this type Ascii files? (y/n) y\n"
       "     Add support for new Ascii File Type \"my new type\"? (y/n) y\n"
       "     Adding new File Type ... Operation complete\n"
       "\n"
       "     Updated File Types:\n" +
           type_list_line(" 1) LOGIC DATA", " 3) WAVE") + type_list_line(" 2) SETUP", " 4) my new type") + "\n     ",
       type_line("my_new_type", "ASCII")},
      {"20 characters, binary type", "zol probe data file1\nn\nYes\n",
       "\n"
       "     New File Type Name: zol probe data file1\n"
       "     Are files of this type Ascii files? (y/n) n\n"
       "     Add support for new Binary File Type \"zol probe data file1\"? (y/n) Yes\n"
       "     Adding new File Type ... Operation complete\n"
       "\n"
       "     Updated File Types:\n" +
           type_list_line(" 1) LOGIC DATA", " 3) WAVE") + type_list_line(" 2) SETUP", " 4) zol probe data") + "\n     ",
       type_line("zol_probe_data", "BINARY")},
      {"differs from an existing name only in case", "setup\ny\ny\n",
       "\n"
       "     New File Type Name: setup\n"
       "     Are files of this type Ascii files? (y/n) y\n"
       "     Add support for new Ascii File Type \"setup\"? (y/n) y\n"
       "     Adding new File Type ... Operation complete\n"
       "\n"
       "     Updated File Types:\n" +
           type_list_line(" 1) LOGIC DATA", " 3) WAVE") + type_list_line(" 2) SETUP", " 4) setup") + "\n     ",
       type_line("setup", "ASCII")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home(kThreeTypes);
    // 11 chooses ADD and 13 leaves the program; the answers in between must match the number of
    // questions asked.
    RunResult r = home.run("11\n" + c.answers + "13\n");
    EXPECT_EQ(screen_after(r.out, kAddHeading), c.screen);
    // The new line goes to the end of the file as it stands, so the comment and the order of the
    // older lines are kept.
    EXPECT_EQ(home.file("ftinit"), kThreeTypes + c.added_line);
    // The file before the change is kept, as REMOVE keeps it.
    EXPECT_EQ(home.file("ftinit.bak"), kThreeTypes);
    // No working file may be left once the operation is complete.
    EXPECT_FALSE(home.has("ftinit.tmp"));
  }
}

TEST(AddDialogue, FtinitWhoseLastLineHasNoLineEndGetsTheTypeOnALineOfItsOwn) {
  const std::string unended =
      "WAVE REGULAR BINARY IMPORT EXPORT UPDATE EVENT\r\n"
      "SETUP REGULAR ASCII NOIMPORT NOEXPORT NOUPDATE NOEVENT";
  Home home(unended);
  RunResult r = home.run("11\nnew one\ny\ny\n13\n");
  EXPECT_EQ(screen_after(r.out, kAddHeading),
            "\n"
            "     New File Type Name: new one\n"
            "     Are files of this type Ascii files? (y/n) y\n"
            "     Add support for new Ascii File Type \"new one\"? (y/n) y\n"
            "     Adding new File Type ... Operation complete\n"
            "\n"
            "     Updated File Types:\n" +
                type_list_line(" 1) SETUP", " 3) new one") + type_list_line(" 2) WAVE") + "\n     ");
  // Without the CRLF put in first, the new name would run on from NOEVENT and spoil the SETUP line
  // as well.
  EXPECT_EQ(home.file("ftinit"), unended + "\r\n" + type_line("new_one", "ASCII"));
}

// A ^Z ends what is read of ftinit, so a type appended behind it would never
// reach the table: the line is not written and ADD says it failed.
TEST(AddDialogue, FtinitEndingAtACtrlZIsNotAppendedTo) {
  const std::string ended = std::string(kThreeTypes) + "\x1a";
  Home home(ended);
  RunResult r = home.run("11\nnew one\ny\ny\n13\n");
  // The questions are asked as usual and the failure shows only at the writing step, so no updated
  // list follows.
  EXPECT_EQ(screen_after(r.out, kAddHeading),
            "\n"
            "     New File Type Name: new one\n"
            "     Are files of this type Ascii files? (y/n) y\n"
            "     Add support for new Ascii File Type \"new one\"? (y/n) y\n"
            "     Adding new File Type ... Operation failed - file access error\n"
            "\n     ");
  EXPECT_EQ(home.file("ftinit"), ended);
}

TEST(AddDialogue, RefusalsWriteNothing) {
  // SIGNAL_CAPTURE is exactly 14 characters, the length a name is cut to. "SIGNAL CAPTURE UNIT"
  // therefore ends up as the same name and is refused as existing.
  const std::string types = std::string(kThreeTypes) + type_line("SIGNAL_CAPTURE", "ASCII");
  const std::string questions_for = "     Are files of this type Ascii files? (y/n) y\n";
  struct Case {
    const char* name;
    std::string ftinit;
    std::string answers;
    std::string screen;
  };
  // Builds the part of the screen shared by the cases that get past the name question. The typed
  // name appears uncut and without underscores, since it is changed only afterwards.
  auto asked = [&](const std::string& typed, const char* answer) {
    return "\n     New File Type Name: " + typed + "\n" + questions_for +
           "     Add support for new Ascii File Type \"" + typed + "\"? (y/n) " + answer + "\n";
  };
  const std::string exists = "     New File Type Name already exists\n     Operation aborted\n\n     ";
  // Only the empty name stops before the format question. The other refusals come after both
  // answers, so their input needs all three lines; with fewer, the closing 13 would be taken as an
  // answer. A table of 39 types is already full.
  const Case cases[] = {
      {"empty name: not even the format question", types, "\n",
       "\n     New File Type Name: \n     Operation aborted\n\n     "},
      {"not confirmed", types, "fresh\ny\nn\n", asked("fresh", "n") + "     Operation aborted\n\n     "},
      {"existing name", types, "SETUP\ny\ny\n", asked("SETUP", "y") + exists},
      {"existing after underscoring", types, "LOGIC DATA\ny\ny\n", asked("LOGIC DATA", "y") + exists},
      {"existing after cutting and underscoring", types, "SIGNAL CAPTURE UNIT\ny\ny\n",
       asked("SIGNAL CAPTURE UNIT", "y") + exists},
      {"a tab would split the name", types, "ab\tcd\ny\ny\n",
       asked("ab\tcd", "y") + "     A File Type Name may not hold tabs or control characters\n"
                              "     Operation aborted\n\n     "},
      {"39 types: both questions, then the limit", many_types(39), "new\ny\ny\n",
       asked("new", "y") + "     The maximum number of File Types already exist.\n     Operation aborted\n\n     "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home(c.ftinit);
    RunResult r = home.run("11\n" + c.answers + "13\n");
    EXPECT_EQ(screen_after(r.out, kAddHeading), c.screen);
    EXPECT_EQ(home.file("ftinit"), c.ftinit);
    // A backup would mean that the change had begun; a refusal has to come before that.
    EXPECT_FALSE(home.has("ftinit.bak"));
  }
}

TEST(AddDialogue, NameBeginningWithHashIsRefused) {
  // Batch input takes "#" lines as comments, so the name comes from a plain
  // run with the answers on a pipe; the key prompt then takes one byte.
  Home home(kThreeTypes);
  // The k answers the key prompt and 13 then leaves the program. Without that extra byte the
  // prompt would take the 1 and leave 3 as the choice.
  RunResult r = home.run("11\n#hidden\ny\ny\nk13\n", false);
  // A plain run doesn't echo answers read from a pipe, so the prompts follow one another on the
  // same line.
  const std::string expected =
      "\n"
      "     New File Type Name: "
      "     Are files of this type Ascii files? (y/n) "
      "     Add support for new Ascii File Type \"#hidden\"? (y/n) "
      "     A File Type Name may not begin with \"#\"\n"
      "     Operation aborted\n"
      "\n     Press any key to continue ... ";
  std::string out = r.out;
  std::size_t at = out.find(kAddHeading);
  // If the heading were missing, at plus its length would wrap round and the comparison would use
  // unrelated text.
  ASSERT_NE(at, std::string::npos) << out;
  std::string screen = out.substr(at + std::strlen(kAddHeading));
  // Only the beginning is compared, because the program goes on printing after the key prompt.
  EXPECT_EQ(screen.substr(0, expected.size()), expected);
  EXPECT_EQ(home.file("ftinit"), kThreeTypes);
}

// The file holds WAVE, SETUP, LOGIC_DATA in that order, but the list is sorted, so number 1
// removes the last line and number 3 the first. The remaining types are numbered anew from 1. The
// answer " 3" shows that a leading blank is accepted.
TEST(RemoveDialogue, EachNumberRemovesItsTypeAndKeepsTheOldFile) {
  struct Case {
    const char* answer;
    const char* shown;
    std::string ftinit_after;
    std::string list_after;
  };
  // The comment and the blank line after it belong to no type and must survive the rewrite
  // whichever type goes.
  const std::string head = "# ZOL 3300 file types\r\n\r\n";
  const std::string wave = "WAVE REGULAR BINARY IMPORT EXPORT UPDATE EVENT\r\n";
  const std::string setup = "SETUP REGULAR ASCII NOIMPORT NOEXPORT NOUPDATE NOEVENT\r\n";
  const std::string logic = "LOGIC_DATA FILESET BINARY IMPORT NOEXPORT NOUPDATE NOEVENT\r\n";
  const Case cases[] = {
      {"1", "LOGIC DATA", head + wave + setup, type_list_line(" 1) SETUP", " 2) WAVE")},
      {"2", "SETUP", head + wave + logic, type_list_line(" 1) LOGIC DATA", " 2) WAVE")},
      {" 3", "WAVE", head + setup + logic, type_list_line(" 1) LOGIC DATA", " 2) SETUP")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Home home(kThreeTypes);
    // The older backup is there to be replaced: afterwards ftinit.bak must hold the file as it was
    // just before this removal.
    write_file(home.in_home("ftinit.bak"), "an older backup\r\n");
    // A second REMOVE, answered 0, shows the table as loaded again.
    RunResult r = home.run(std::string("12\n") + c.answer + "\ny\n12\n0\n13\n");
    EXPECT_EQ(screen_after(r.out, kRemoveHeading, 1),
              "\n     File Types:\n" + kThreeTypesList + "\n     ZOL 3300 File Type Number To Remove: " + c.answer +
                  "\n     Remove support for existing File Type \"" + c.shown +
                  "\"? (y/n) y\n     Removing File Type ... Operation complete\n\n     ");
    // 0 is never a valid number, so this second screen shows the reloaded list without changing
    // it.
    EXPECT_EQ(screen_after(r.out, kRemoveHeading, 2),
              "\n     File Types:\n" + c.list_after +
                  "\n     ZOL 3300 File Type Number To Remove: 0\n     Invalid File Type Number \"0\"\n\n     ");
    EXPECT_EQ(home.file("ftinit"), c.ftinit_after);
    EXPECT_EQ(home.file("ftinit.bak"), kThreeTypes);
    EXPECT_FALSE(home.has("ftinit.tmp"));
  }
}

// With three types, 4 is the first number past the end. The answer field takes two characters, so
// "two" is read and reported as "tw". A bad number ends the operation without a confirmation
// question, which is why only the last case has a second answer.
TEST(RemoveDialogue, InvalidNumberOrNoConfirmationChangesNothing) {
  struct Case {
    const char* answers;
    std::string tail;
  };
  const Case cases[] = {
      {"0\n", "0\n     Invalid File Type Number \"0\"\n\n     "},
      {"99\n", "99\n     Invalid File Type Number \"99\"\n\n     "},
      {"4\n", "4\n     Invalid File Type Number \"4\"\n\n     "},
      {"-1\n", "-1\n     Invalid File Type Number \"-1\"\n\n     "},
      {"\n", "\n     Invalid File Type Number \"\"\n\n     "},
      {"two\n", "tw\n     Invalid File Type Number \"tw\"\n\n     "},
      {"2\nn\n", "2\n     Remove support for existing File Type \"SETUP\"? (y/n) n\n     Operation aborted\n\n     "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    Home home(kThreeTypes);
    RunResult r = home.run(std::string("12\n") + c.answers + "13\n");
    // tail begins with the echoed answer, because the prompt and the answer share a line.
    EXPECT_EQ(screen_after(r.out, kRemoveHeading),
              "\n     File Types:\n" + kThreeTypesList + "\n     ZOL 3300 File Type Number To Remove: " + c.tail);
    EXPECT_EQ(home.file("ftinit"), kThreeTypes);
    // ftinit.bak appears only when a rewrite goes ahead, so its absence shows that none was
    // carried out.
    EXPECT_FALSE(home.has("ftinit.bak"));
    EXPECT_FALSE(home.has("ftinit.tmp"));
  }
}

TEST(RemoveDialogue, RewriteThatCannotBePutInPlaceLeavesFtinitAsItWas) {
  struct Case {
    const char* name;
    std::string ftinit;
    const char* answer;
    std::string list;
    const char* shown;
    bool bak_directory;
  };
  // This name has 16 characters, while the table keeps the first 14, ABCDEFGHIJKLMN. The type can
  // be chosen from the list, but the name in the table doesn't match the one on its line, so the
  // removal has to fail.
  const std::string long_name = std::string(kThreeTypes) + "ABCDEFGHIJKLMNOP REGULAR ASCII a b c d\r\n";
  const Case cases[] = {
      {"old backup is a directory that cannot be deleted", kThreeTypes, "2", kThreeTypesList, "SETUP", true},
      {"the line holds a longer name than the table", long_name, "1",
       type_list_line(" 1) ABCDEFGHIJKLMN", " 3) SETUP") + type_list_line(" 2) LOGIC DATA", " 4) WAVE"),
       "ABCDEFGHIJKLMN", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home(c.ftinit);
    if (c.bak_directory) {
      ASSERT_EQ(::mkdir(home.in_home("ftinit.bak").c_str(), 0755), 0);
      // The file inside matters: an empty directory could be deleted, and the backup name would
      // then be free.
      write_file(home.in_home("ftinit.bak/keep"), "x");
    }
    RunResult r = home.run(std::string("12\n") + c.answer + "\ny\n12\n0\n13\n");
    EXPECT_EQ(screen_after(r.out, kRemoveHeading, 1),
              "\n     File Types:\n" + c.list + "\n     ZOL 3300 File Type Number To Remove: " + c.answer +
                  "\n     Remove support for existing File Type \"" + c.shown +
                  "\"? (y/n) y\n     Removing File Type ... Operation failed\n\n     ");
    // The table is unchanged too.
    EXPECT_EQ(screen_after(r.out, kRemoveHeading, 2),
              "\n     File Types:\n" + c.list +
                  "\n     ZOL 3300 File Type Number To Remove: 0\n     Invalid File Type Number \"0\"\n\n     ");
    EXPECT_EQ(home.file("ftinit"), c.ftinit);
    EXPECT_FALSE(home.has("ftinit.tmp"));
    // The obstacle must come through with its contents. In the other case the failure must leave
    // no backup behind.
    if (c.bak_directory) EXPECT_EQ(home.file("ftinit.bak/keep"), "x");
    else EXPECT_FALSE(home.has("ftinit.bak"));
  }
}

TEST(AddDialogue, LineThatCannotBeWrittenIsReportedAndTheTableKept) {
  // The init file turns into a full device after the table has been loaded.
  TempDir dir;
  write_file(dir / "ftinit", kThreeTypes);
  // The engine is needed only to build the Context; the dialogue under test works on the init
  // file.
  MediaDiskette disk(dir.path());
  TarEngine engine(disk);
  const char answers[] = "full\ny\ny\n";
  // The cast is sound because the stream is opened for reading and never writes to the buffer. The
  // size leaves out the closing zero byte, so the input ends after the last answer.
  FILE* in = fmemopen(const_cast<char*>(answers), sizeof answers - 1, "r");
  FILE* out = std::tmpfile();
  ASSERT_TRUE(in && out);
  std::string screen;
  {
    // The inner block ends the life of the console and the context before their streams are read
    // back and closed.
    Console con(in, out);
    Context ctx(con, engine);
    // Batch mode echoes the answers, which the expected screen below relies on.
    ctx.settings.batch_mode = 1;
    std::snprintf(ctx.settings.ftinit_path, sizeof ctx.settings.ftinit_path, "%s", (dir / "ftinit").c_str());
    ASSERT_EQ(load_file_types(ctx), 0);
    // The path changes only after the table has been loaded from the real file. Linux lets
    // /dev/full be opened, but a write to it fails with "no space left", so the error comes from
    // the write and not from the open.
    std::snprintf(ctx.settings.ftinit_path, sizeof ctx.settings.ftinit_path, "/dev/full");
    add_operation(ctx);
    // The type must not stay in the table when its line could not be written, or the list would
    // show a type the file lacks.
    EXPECT_EQ(ctx.ft_table.count, 3);
    con.flush();
  }
  std::rewind(out);
  std::string all;
  // ch is an int so that EOF stays distinct from a byte of value 255.
  for (int ch; (ch = std::fgetc(out)) != EOF;) all.push_back(static_cast<char>(ch));
  std::fclose(out);
  std::fclose(in);
  EXPECT_EQ(screen_after(all, kAddHeading),
            "\n"
            "     New File Type Name: full\n"
            "     Are files of this type Ascii files? (y/n) y\n"
            "     Add support for new Ascii File Type \"full\"? (y/n) y\n"
            "     Adding new File Type ... Operation failed - file access error\n"
            "\n     ");
  EXPECT_EQ(read_file(dir / "ftinit"), kThreeTypes);
}
