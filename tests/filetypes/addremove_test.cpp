// The routines under ADD and REMOVE that change ftinit, run on real files in a
// temporary home directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "filetypes/filetypes.h"
#include "frontend/context.h"
#include "platform/console.h"
#include "platform/media_diskette.h"
#include "support/testsupport.h"
#include "tar/tar.h"
#include "three_types.h"

using namespace marlock;
using marlock::test::file_exists;
using marlock::test::read_file;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

// A context whose ftinit paths lie in a fresh home directory.
struct Home {
  TempDir dir;
  // The members are built in the order they stand here and each later one takes an earlier one:
  // the disk needs dir's path, the engine the disk, the console the open file, the context both
  // console and engine. Moving a line up would hand over an object that is not built yet.
  // Destruction runs the other way, so the directory outlives its users.
  MediaDiskette disk{dir.path()};
  TarEngine engine{disk};
  FILE* out = std::tmpfile();
  Console con{stdin, out};
  Context ctx{con, engine};

  // Points the three paths into dir, so that a routine under test changes files there and nowhere
  // else. No ftinit is written: each test makes its own starting state, and the "no ftinit" case
  // uses a Home just as it comes.
  Home() {
    set_path(ctx.settings.ftinit_path, dir / "ftinit");
    set_path(ctx.settings.ftinit_tmp_path, dir / "ftinit.tmp");
    set_path(ctx.settings.ftinit_bak_path, dir / "ftinit.bak");
  }
  ~Home() {
    // The destructor's body runs before the members are destroyed, so con still exists and its
    // stream is still open. After fclose the stream may no longer be touched.
    con.flush();
    std::fclose(out);
  }
  // Static, so that a test can also aim a path outside the home, at /dev/shm or /dev/full. The
  // length must be strictly below the field's size to leave room for the final NUL; the size is
  // that of ftinit_path whichever field is given. A failed ASSERT_LT returns from this function
  // alone: the field keeps its old value and the caller goes on.
  static void set_path(char* field, const std::string& path) {
    ASSERT_LT(path.size(), sizeof(Settings::ftinit_path));
    std::strcpy(field, path.c_str());
  }
  std::string ftinit() const { return read_file(dir / "ftinit"); }
  std::string bak() const { return read_file(dir / "ftinit.bak"); }
  bool has(const char* name) const { return file_exists(dir / name); }
};

}  // namespace

TEST(RemoveTypeLine, LeavesOutTheFirstLineOfTheTypeAndKeepsTheOldFile) {
  // 54 characters of type line with its last blank, 80 of x and 5 of tail make 139. The whole line
  // has to go: a part left behind would show up between A and B in the expected text.
  const std::string long_line = "LONG REGULAR ASCII NOIMPORT NOEXPORT NOUPDATE NOEVENT " + std::string(80, 'x') + " tail";
  // One # and 98 dashes put SETUP at offset 99. A reader that took the line in pieces of 99
  // characters would meet a second piece that looks just like a SETUP line, and could drop that
  // instead of the real one below it.
  const std::string long_comment = "#" + std::string(98, '-') + "SETUP REGULAR ASCII comment tail";
  struct Case {
    const char* name;
    std::string before;
    const char* type;
    std::string after;
  };
  // The result is compared byte for byte. The kept lines are written anew rather than copied raw:
  // "B x y z w v u\n" comes back with CR LF, while comments, empty lines and later lines of the
  // same name stay in their order.
  const Case cases[] = {
      {"first type, comments and empty lines kept", kThreeTypes, "WAVE",
       "# ZOL 3300 file types\r\n\r\n"
       "SETUP REGULAR ASCII NOIMPORT NOEXPORT NOUPDATE NOEVENT\r\n"
       "LOGIC_DATA FILESET BINARY IMPORT NOEXPORT NOUPDATE NOEVENT\r\n"},
      {"middle type", kThreeTypes, "SETUP",
       "# ZOL 3300 file types\r\n\r\n"
       "WAVE REGULAR BINARY IMPORT EXPORT UPDATE EVENT\r\n"
       "LOGIC_DATA FILESET BINARY IMPORT NOEXPORT NOUPDATE NOEVENT\r\n"},
      {"last type", kThreeTypes, "LOGIC_DATA",
       "# ZOL 3300 file types\r\n\r\n"
       "WAVE REGULAR BINARY IMPORT EXPORT UPDATE EVENT\r\n"
       "SETUP REGULAR ASCII NOIMPORT NOEXPORT NOUPDATE NOEVENT\r\n"},
      {"only the first of two lines of one name", "A x y z w v u\r\nB x y z w v u\r\nA x y z w v u\r\n", "A",
       "B x y z w v u\r\nA x y z w v u\r\n"},
      {"line that begins with blanks", "  A x y z w v u\r\nB x y z w v u\r\n", "A", "B x y z w v u\r\n"},
      {"comment naming the type is not its line", "#A x y z w v u\r\nA x y z w v u\r\n", "A", "#A x y z w v u\r\n"},
      {"name compared whole and with case", "AB x y z w v u\r\na x y z w v u\r\nA x y z w v u\r\n", "A",
       "AB x y z w v u\r\na x y z w v u\r\n"},
      {"type line longer than a piece goes whole", "A x y z w v u\r\n" + long_line + "\r\nB x y z w v u\r\n", "LONG",
       "A x y z w v u\r\nB x y z w v u\r\n"},
      {"tail of a long comment is not a line", long_comment + "\r\nSETUP x y z w v u\r\n", "SETUP",
       long_comment + "\r\n"},
      {"line feeds alone come back as CR LF", "A x y z w v u\nB x y z w v u\n# end\n", "A",
       "B x y z w v u\r\n# end\r\n"},
      {"last line without line end", "A x y z w v u\r\nB x y z w v u", "B", "A x y z w v u\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    write_file(home.dir / "ftinit", c.before);
    // An older backup is there from the start, so the check on bak() below proves that it is
    // replaced and not merely created.
    write_file(home.dir / "ftinit.bak", "an older backup\r\n");
    EXPECT_TRUE(remove_type_line(home.ctx, c.type));
    EXPECT_EQ(home.ftinit(), c.after);
    // The backup equals the old ftinit exactly, bare line feeds and a missing last line end
    // included, unlike the new file, whose line ends are made uniform.
    EXPECT_EQ(home.bak(), c.before);
    EXPECT_FALSE(home.has("ftinit.tmp"));
  }
}

TEST(RemoveTypeLine, WithoutALineOfThatNameChangesNothingAndLeavesNoCopy) {
  struct Case {
    const char* name;
    const char* type;
  };
  // The table holds the first 14 characters of a longer name, which is not the
  // first word of its line.
  const std::string before = std::string(kThreeTypes) + "ABCDEFGHIJKLMNOP REGULAR ASCII a b c d\r\n";
  // The name must be spelled as in the file. The cut name and the form with a blank are what a
  // caller could take from the table or from the displayed list, and neither finds its line.
  const Case cases[] = {{"unknown name", "NOTHERE"},
                        {"name cut to 14", "ABCDEFGHIJKLMN"},
                        {"case differs", "wave"},
                        {"display form with a blank", "LOGIC DATA"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    write_file(home.dir / "ftinit", before);
    write_file(home.dir / "ftinit.bak", "an older backup\r\n");
    EXPECT_FALSE(remove_type_line(home.ctx, c.type));
    EXPECT_EQ(home.ftinit(), before);
    // A false result must not cost the user the older backup, so the backup may not be touched
    // before a line to remove has been found.
    EXPECT_EQ(home.bak(), "an older backup\r\n");
    EXPECT_FALSE(home.has("ftinit.tmp"));
  }
}

TEST(RemoveTypeLine, ReplacesACopyLeftBehindByAnEarlierRun) {
  Home home;
  write_file(home.dir / "ftinit", kThreeTypes);
  // 5000 bytes are far more than the new ftinit needs. If the copy were written over the old one
  // without cutting it to length, the rest of the z's would end up in ftinit and fail the
  // comparison.
  write_file(home.dir / "ftinit.tmp", std::string(5000, 'z'));
  EXPECT_TRUE(remove_type_line(home.ctx, "WAVE"));
  EXPECT_EQ(home.ftinit(),
            "# ZOL 3300 file types\r\n\r\n"
            "SETUP REGULAR ASCII NOIMPORT NOEXPORT NOUPDATE NOEVENT\r\n"
            "LOGIC_DATA FILESET BINARY IMPORT NOEXPORT NOUPDATE NOEVENT\r\n");
  EXPECT_EQ(home.bak(), kThreeTypes);
  EXPECT_FALSE(home.has("ftinit.tmp"));
}

TEST(RemoveTypeLine, BackupThatCannotBeDeletedLeavesFtinitInPlace) {
  Home home;
  write_file(home.dir / "ftinit", kThreeTypes);
  ASSERT_EQ(::mkdir((home.dir / "ftinit.bak").c_str(), 0755), 0);
  // The file inside makes the directory non-empty, so removing it fails as well; an empty one
  // could be deleted by std::remove and the case would not arise.
  write_file(home.dir / "ftinit.bak/keep", "x");
  EXPECT_FALSE(remove_type_line(home.ctx, "SETUP"));
  EXPECT_EQ(home.ftinit(), kThreeTypes);
  EXPECT_EQ(read_file(home.dir / "ftinit.bak/keep"), "x");
  EXPECT_FALSE(home.has("ftinit.tmp"));
}

TEST(RemoveTypeLine, CopyThatCannotBeRenamedIntoPlacePutsTheOldFileBack) {
  // A copy on another file system cannot be renamed over to the home
  // directory, so the last rename fails after ftinit has become the backup.
  struct stat shm, home_st;
  Home home;
  // A rename fails for crossing file systems only when the device numbers differ, so the test has
  // nothing to show when both directories lie on one device or either stat fails.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(home.dir.path().c_str(), &home_st) != 0 ||
      shm.st_dev == home_st.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // The process id keeps test runs that go on at the same time from sharing one file in /dev/shm.
  const std::string tmp = "/dev/shm/marlock-h6-ftinit.tmp." + std::to_string(::getpid());
  // Just the copy moves away. ftinit and ftinit.bak stay on one file system, so the first rename
  // works and the second one fails, which is the state to recover from.
  Home::set_path(home.ctx.settings.ftinit_tmp_path, tmp);
  write_file(home.dir / "ftinit", kThreeTypes);
  write_file(home.dir / "ftinit.bak", "an older backup\r\n");
  EXPECT_FALSE(remove_type_line(home.ctx, "SETUP"));
  EXPECT_EQ(home.ftinit(), kThreeTypes);
  EXPECT_FALSE(file_exists(tmp));
  // This path is outside the temporary home and is not cleaned up with it. EXPECT does not end the
  // test, so the line is reached even when the copy was left behind.
  std::remove(tmp.c_str());
}

TEST(RemoveTypeLine, InitFileThatCannotBeReadOrCopyThatCannotBeMadeFails) {
  {
    SCOPED_TRACE("no ftinit");
    Home home;
    EXPECT_FALSE(remove_type_line(home.ctx, "WAVE"));
    EXPECT_FALSE(home.has("ftinit"));
    EXPECT_FALSE(home.has("ftinit.tmp"));
  }
  {
    SCOPED_TRACE("ftinit is a directory: the read fails");
    Home home;
    // On Linux a directory can be opened for reading and fails at the first read. That error must
    // not pass for the end of an empty file, or the backup would be replaced.
    ASSERT_EQ(::mkdir((home.dir / "ftinit").c_str(), 0755), 0);
    write_file(home.dir / "ftinit.bak", "an older backup\r\n");
    EXPECT_FALSE(remove_type_line(home.ctx, "WAVE"));
    EXPECT_EQ(home.bak(), "an older backup\r\n");
    EXPECT_FALSE(home.has("ftinit.tmp"));
  }
  {
    SCOPED_TRACE("ftinit.tmp is a directory: no copy can be made");
    Home home;
    write_file(home.dir / "ftinit", kThreeTypes);
    ASSERT_EQ(::mkdir((home.dir / "ftinit.tmp").c_str(), 0755), 0);
    EXPECT_FALSE(remove_type_line(home.ctx, "WAVE"));
    EXPECT_EQ(home.ftinit(), kThreeTypes);
    // No backup appears when the copy cannot be made: the copy has to come first, before ftinit is
    // moved aside.
    EXPECT_FALSE(home.has("ftinit.bak"));
  }
}

TEST(AppendTypeLine, AddsOneLineAtTheEndOfTheFile) {
  struct Case {
    const char* name;
    std::string before;
    const char* type;
    int text;
    std::string after;
  };
  // Apart from the name and ASCII or BINARY the new line is fixed. A missing last line end is
  // supplied first, since "# last" would otherwise swallow the new type as part of the comment.
  // Existing bytes stay as they are, so "# last\n" keeps its bare line feed, where
  // remove_type_line would turn it into CR LF.
  const Case cases[] = {
      {"text type", kThreeTypes, "my_new_type", 1,
       std::string(kThreeTypes) + "my_new_type REGULAR ASCII NOIMPORT NOEXPORT NOUPDATE NOEVENT\r\n"},
      {"binary type", kThreeTypes, "RAW", 0,
       std::string(kThreeTypes) + "RAW REGULAR BINARY NOIMPORT NOEXPORT NOUPDATE NOEVENT\r\n"},
      {"any flag but 1 is binary", "", "RAW2", 2, "RAW2 REGULAR BINARY NOIMPORT NOEXPORT NOUPDATE NOEVENT\r\n"},
      {"last comment without a line end is ended first", "# last", "T", 1,
       "# last\r\nT REGULAR ASCII NOIMPORT NOEXPORT NOUPDATE NOEVENT\r\n"},
      {"last type line without a line end is ended first", "WAVE REGULAR BINARY IMPORT EXPORT UPDATE EVENT", "T", 1,
       "WAVE REGULAR BINARY IMPORT EXPORT UPDATE EVENT\r\nT REGULAR ASCII NOIMPORT NOEXPORT NOUPDATE NOEVENT\r\n"},
      {"line feed alone at the end is a line end", "# last\n", "T", 0,
       "# last\nT REGULAR BINARY NOIMPORT NOEXPORT NOUPDATE NOEVENT\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    write_file(home.dir / "ftinit", c.before);
    EXPECT_TRUE(append_type_line(home.ctx, c.type, c.text));
    EXPECT_EQ(home.ftinit(), c.after);
  }
}

TEST(AppendTypeLine, FailsWhenTheLineCannotBeWritten) {
  {
    // Reading stops at a ^Z: a line behind it would never be read back.
    const std::string cases[] = {"WAVE REGULAR BINARY IMPORT EXPORT UPDATE EVENT\r\n\x1a",
                                 "WAVE REGULAR BINARY IMPORT EXPORT UPDATE EVENT\r\n\x1a\r\n# after\r\n"};
    // In the second text the ^Z is followed by more lines, so looking at the last byte alone would
    // miss it; the whole file has to be searched.
    for (const std::string& before : cases) {
      SCOPED_TRACE("ftinit holding a ^Z");
      Home home;
      write_file(home.dir / "ftinit", before);
      EXPECT_FALSE(append_type_line(home.ctx, "T", 1));
      EXPECT_EQ(home.ftinit(), before);
    }
  }
  {
    SCOPED_TRACE("ftinit is a directory");
    Home home;
    ASSERT_EQ(::mkdir((home.dir / "ftinit").c_str(), 0755), 0);
    EXPECT_FALSE(append_type_line(home.ctx, "T", 1));
  }
  {
    SCOPED_TRACE("device full");
    Home home;
    // /dev/full can be opened, but writing to it fails with ENOSPC, which buffered output may
    // report as late as the flush or close.
    Home::set_path(home.ctx.settings.ftinit_path, "/dev/full");
    EXPECT_FALSE(append_type_line(home.ctx, "T", 1));
  }
}

TEST(TypeNameExists, MatchesStoredNamesExactlyWithinTheCount) {
  Home home;
  const char* names[] = {"WAVE", "LOGIC_DATA", "ABCDEFGHIJKLMN", "HIDDEN"};
  // The table is filled by hand, without a load. The longest name here has 14 characters, the most
  // that a load keeps of a name.
  for (int i = 0; i < 4; ++i) std::strcpy(home.ctx.ft_table.entries[i].name, names[i]);
  home.ctx.ft_table.count = 3;  // the fourth slot is left over from an earlier load
  struct Case {
    const char* name;
    bool exists;
  };
  // Names are compared in their stored form, so "LOGIC DATA" does not exist here although
  // find_file_type would accept it for LOGIC_DATA. HIDDEN sits at index 3, just past the count of
  // 3.
  const Case cases[] = {{"WAVE", true},        {"wave", false},       {"WAV", false},
                        {"WAVES", false},      {"LOGIC_DATA", true},  {"LOGIC DATA", false},
                        {"ABCDEFGHIJKLMN", true}, {"HIDDEN", false},  {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(type_name_exists(home.ctx, c.name), c.exists);
  }
}
