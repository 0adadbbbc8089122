/*
 * Runs the dir command of marlock-cmd as a separate process on directories made for each test, and
 * checks its status, standard output and standard error. run_cmd starts the program, and
 * entry_names cuts a listing down to its name columns, so tests about names need not care about
 * sizes, times or free space. The layout test compares the text itself and therefore pins the
 * times first. Further tests cover wildcards, odd and UTF-8 names, redirections, wrong command
 * lines and the folding of long headings.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "support/testsupport.h"

using namespace marlock;
using marlock::test::RunOptions;
using marlock::test::lines_of;
using marlock::test::RunResult;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

constexpr int64_t FIXED_TIME = 1700000000;  // 11-14-23 10:13p GMT

// The words are passed as a list, and the tests count on *, ?, > and < reaching the program as
// they are, since it is the program's own handling of them that is tested.
RunResult run_cmd(const std::vector<std::string>& args, const RunOptions& opts = {}) {
  return marlock::test::run_program(marlock::test::marlock_cmd_exe(), args, opts);
}

// A failed ASSERT here leaves pin_time and not the test that called it; that test goes on, but is
// still marked as failed.
void pin_time(const std::string& path) { ASSERT_EQ(dos_set_times(path.c_str(), FIXED_TIME, FIXED_TIME), 0); }

// The name columns (0-11) of the entry lines: everything but the heading and
// summary lines, which begin with a blank, and the empty lines.
std::vector<std::string> entry_names(const std::string& listing) {
  std::vector<std::string> out;
  for (const auto& l : lines_of(listing)) {
    // Twelve columns are eight for the name, a blank and three for the extension. "File not found"
    // does not begin with a blank either, so it would come out as the entry "File not fou" and
    // spoil a comparison.
    if (!l.empty() && l[0] != ' ') out.push_back(l.substr(0, 12));
  }
  return out;
}

}  // namespace

TEST(MarlockCmdDir, ListingLayout) {
  TempDir top;
  std::string d = top / "list";
  ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
  write_file(d + "/readme.txt", "abc");
  write_file(d + "/Makefile", "");
  write_file(d + "/verylongname.cpp", "0123456789ab");
  write_file(d + "/data.tar.gz", std::string(1234567, 'x'));
  // Left out of the pinning below and of the expected listing, since names with a leading dot are
  // not shown.
  write_file(d + "/.hidden", "secret");
  ASSERT_EQ(::mkdir((d + "/sub").c_str(), 0755), 0);
  // The empty name is the directory itself, shown as ".". It comes last because making a file or
  // directory inside it would set its time anew.
  for (const char* n : {"/readme.txt", "/Makefile", "/verylongname.cpp", "/data.tar.gz", "/sub", ""}) pin_time(d + n);
  // The parent appears as "..", so its time has to be fixed as well.
  pin_time(top.path());

  RunResult r = run_cmd({"/C", "dir", d});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The entries follow byte order, so "Makefile" comes before the lower-case names. Only the last
  // dot starts an extension: data.tar.gz gives "datatar" and "gz", and verylongname is cut to
  // eight characters.
  const std::string expected_head =
      "\n"
      " Directory of " + d + "\n"
      "\n"
      ".              <DIR>    11-14-23  10:13p\n"
      "..             <DIR>    11-14-23  10:13p\n"
      "Makefile             0  11-14-23  10:13p\n"
      "datatar  gz    1234567  11-14-23  10:13p\n"
      "readme   txt         3  11-14-23  10:13p\n"
      "sub            <DIR>    11-14-23  10:13p\n"
      "verylong cpp        12  11-14-23  10:13p\n";
  ASSERT_GE(r.out.size(), expected_head.size());
  EXPECT_EQ(r.out.substr(0, expected_head.size()), expected_head);
  std::string summary = r.out.substr(expected_head.size());
  int files = 0, used = 0;
  long long free_bytes = -1;
  // The free space changes from run to run, so the summary is parsed and not compared. sscanf does
  // not count %n in its result of 2, and it stores used only once all the text before it has
  // matched; otherwise used stays 0 and the length check below fails.
  ASSERT_EQ(std::sscanf(summary.c_str(), " %d File(s) %lld bytes free\n%n", &files, &free_bytes, &used), 2) << summary;
  // A blank in a scanf format also matches no blank at all, so the leading one needs this check of
  // its own.
  EXPECT_EQ(summary[0], ' ');
  // Four visible files, the directory sub, "." and ".." make 7. The hidden file is not counted.
  EXPECT_EQ(files, 7);
  EXPECT_GE(free_bytes, 0);
  EXPECT_EQ(static_cast<std::size_t>(used), summary.size()) << summary;
}

TEST(MarlockCmdDir, CurrentDirectoryWhenNoPath) {
  TempDir d;
  write_file(d / "one.txt", "1");
  RunOptions opts;
  opts.cwd = d.path();
  RunResult r = run_cmd({"-c", "dir"}, opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 16), "\n Directory of .");
  EXPECT_EQ(entry_names(r.out), (std::vector<std::string>{".           ", "..          ", "one      txt"}));
}

TEST(MarlockCmdDir, Wildcards) {
  TempDir d;
  // Includes a name without a dot and one with brackets, which a shell-style matcher would take
  // for a set of characters.
  for (const char* n : {"a.c", "b.c", "ab.h", "abc", "x.txt", "[q].c"}) write_file(d / n, "");
  struct Case { const char* pattern; std::vector<std::string> names; };
  // "?" stands for exactly one character, so "?.c" leaves out [q].c. "*.*" also finds abc, which
  // has no dot, and gives the same list as "*". Patterns do not bring up "." and "..".
  const Case cases[] = {
      {"*.c", {"[q]      c  ", "a        c  ", "b        c  "}},
      {"?.c", {"a        c  ", "b        c  "}},
      {"a*", {"a        c  ", "ab       h  ", "abc         "}},
      {"*.*", {"[q]      c  ", "a        c  ", "ab       h  ", "abc         ", "b        c  ", "x        txt"}},
      {"*", {"[q]      c  ", "a        c  ", "ab       h  ", "abc         ", "b        c  ", "x        txt"}},
      {"[q].c", {"[q]      c  "}},  // a name without * or ? is matched as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    RunResult r = run_cmd({"/c", "dir", d / c.pattern});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(entry_names(r.out), c.names);
  }
}

TEST(MarlockCmdDir, FileNotFound) {
  TempDir d;
  ASSERT_EQ(::mkdir((d / "empty").c_str(), 0755), 0);
  write_file(d / "empty/.only-hidden", "");
  write_file(d / "file.txt", "x");
  struct Case { const char* what; std::string path; };
  // Finding nothing is not an error: each row ends with status 0 and the message on standard
  // output. An empty directory counts too, without showing "." and "..", and a hidden file stays
  // hidden even when it is named in full.
  const Case cases[] = {
      {"empty directory", d / "empty"},
      {"missing directory", d / "missing"},
      {"missing file", d / "missing.txt"},
      {"pattern matching nothing", d / "*.zzz"},
      {"path through a file", d / "file.txt/x"},
      {"hidden file named", d / "empty/.only-hidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run_cmd({"/c", "dir", c.path});
    EXPECT_EQ(r.status, 0);
    // The whole output is compared, so this also checks that the path is repeated as it was given
    // and that no summary line follows.
    EXPECT_EQ(r.out, "\n Directory of " + c.path + "\n\nFile not found\n");
  }
}

TEST(MarlockCmdDir, OneFileByName) {
  TempDir d;
  write_file(d / "notes.md", "12345");
  RunResult r = run_cmd({"/c", "dir", d / "notes.md"});
  EXPECT_EQ(r.status, 0);
  // Both parts are padded: "notes" to eight columns and "md" to three, with the blank between them
  // making 12.
  EXPECT_EQ(entry_names(r.out), (std::vector<std::string>{"notes    md "}));
}

// A file name cannot break the listing's one-line-per-entry layout, nor
// pass itself off as a heading or as "File not found".
TEST(MarlockCmdDir, StrangeNamesStayOnTheirLine) {
  TempDir d;
  write_file(d / "evil\nFile not found", "");
  write_file(d / "tab\there", "");
  write_file(d / " lead blank", "");
  write_file(d / "sp ace.t t", "");
  RunResult r = run_cmd({"/c", "dir", d.path()});
  EXPECT_EQ(r.status, 0);
  // Blanks are dropped and control characters become "_" before the cut to eight, so " lead blank"
  // gives "leadblan" and the name with a newline gives "evil_Fil". The order is that of the real
  // names: the leading blank sorts first, although "leadblan" would come after "evil_Fil".
  EXPECT_EQ(entry_names(r.out), (std::vector<std::string>{".           ", "..          ", "leadblan    ", "evil_Fil    ",
                                                          "space    tt ", "tab_here    "}));
}

// Names in UTF-8 are cut by bytes to the columns, but never inside a
// character: what does not fit whole is left out.
TEST(MarlockCmdDir, Utf8NamesAreCutBetweenCharacters) {
  TempDir d;
  struct Case { const char* file; const char* columns; };
  // In the second row "a" and three two-byte letters take 7 bytes. A fourth would need bytes 8 and
  // 9, so it is left out and a blank fills column 8. In the third row one three-byte euro sign
  // fills the extension.
  const Case cases[] = {
      {"r\xC3\xA9sum\xC3\xA9.txt", "r\xC3\xA9sum\xC3\xA9 txt"},                // 8 bytes: fits
      {"a\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1.c", "a\xC3\xB1\xC3\xB1\xC3\xB1  c  "},  // the fourth would be cut
      {"x.\xE2\x82\xAC\xE2\x82\xAC", "x        \xE2\x82\xAC"},               // extension of one euro sign
      {"bad\xFF\xC3name", "bad\xFF\xC3nam    "},                          // stray bytes count one each
  };
  for (const auto& c : cases) write_file(d / c.file, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    RunResult r = run_cmd({"/c", "dir", d / c.file});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> names = entry_names(r.out);
    ASSERT_EQ(names.size(), 1u) << r.out;
    // The extension column starts at byte 9 whatever the name holds.
    std::string line = r.out.substr(r.out.find(names[0]));
    EXPECT_EQ(line.substr(0, std::string(c.columns).size()), c.columns);
  }
}

TEST(MarlockCmdDir, Redirections) {
  // The output files go to a second directory, so they do not turn up in the listing of the first
  // and change it between runs.
  TempDir d, o;
  write_file(d / "x.txt", "1");
  RunResult plain = run_cmd({"/c", "dir", d.path()});
  struct Case { const char* what; std::vector<std::string> args; std::string file; };
  const Case cases[] = {
      {"separate", {"/c", "dir", d.path(), ">", o / "out1"}, o / "out1"},
      {"attached", {"/c", "dir", d.path(), ">" + (o / "out2")}, o / "out2"},
      {"before the command", {"/c", ">", o / "out3", "dir", d.path()}, o / "out3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run_cmd(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    std::string written = marlock::test::read_file(c.file);
    // The summary's free-space figure may move between two runs.
    EXPECT_EQ(entry_names(written), entry_names(plain.out));
    // Compares where "File(s)" stands in the two texts. Equal offsets mean that the heading, the
    // entry lines and the file count take the same space, while the free-space figure behind them
    // is left out.
    EXPECT_EQ(written.substr(0, written.find("File(s)")).size(), plain.out.find("File(s)"));
  }
  RunOptions in_o;
  in_o.cwd = o.path();
  // "nul" is the DOS null device in lower case too. The run starts in o, so a program that took it
  // for a file name would leave o/nul behind.
  RunResult to_nul = run_cmd({"/c", "dir", d.path(), ">", "nul"}, in_o);
  EXPECT_EQ(to_nul.status, 0);
  EXPECT_EQ(to_nul.out, "");
  EXPECT_FALSE(marlock::test::file_exists(o / "nul"));
}

TEST(MarlockCmdDir, RedirectionFailures) {
  TempDir d;
  struct Case { const char* what; std::vector<std::string> args; const char* err; };
  // Where a path follows the message, only the start is given. /dev/full can be opened but refuses
  // every write for lack of space, so that row fails while writing and not while opening.
  const Case cases[] = {
      {"missing input", {"/c", "dir", "<", d / "none"}, "File not found - "},
      {"output into a missing directory", {"/c", "dir", ">", d / "no/out"}, "File creation error - "},
      {"redirection without a file", {"/c", "dir", ">"}, "Syntax error\n"},
      {"output through a symbolic link", {"/c", "dir", d.path(), ">", d / "link"}, "File creation error - "},
      {"output that cannot be written", {"/c", "dir", "/usr/bin", ">", "/dev/full"}, "Write fault on the output\n"},
  };
  write_file(d / "kept", "keep me");
  ASSERT_EQ(::symlink("kept", (d / "link").c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run_cmd(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, std::string(c.err).size()), c.err);
  }
  // The link pointed at this file, so its old contents show that the redirection did not write
  // through the link.
  EXPECT_EQ(marlock::test::read_file(d / "kept"), "keep me");
}

TEST(MarlockCmdDir, SwitchAndCommandWords) {
  TempDir d;
  struct Case { const char* what; std::vector<std::string> args; int status; std::string err; };
  // A command that is unknown or has too many words gives status 1; a missing or different switch
  // gives 2 and the usage line. "/c" alone is accepted and does nothing. ls is refused like any
  // other unknown word, although it is a program on the host.
  const Case cases[] = {
      {"upper-case command", {"/C", "DIR", d.path()}, 0, ""},
      {"dash and lower case", {"-c", "Dir", d.path()}, 0, ""},
      {"unknown command", {"/c", "copy", "a", "b"}, 1, "Bad command or file name\n"},
      {"a program name", {"/c", "ls"}, 1, "Bad command or file name\n"},
      {"too many parameters", {"/c", "dir", "a", "b"}, 1, "Too many parameters - b\n"},
      {"no command", {"/c"}, 0, ""},
      {"no switch", {"dir"}, 2, "Usage: marlock-cmd /C command [words...]\n"},
      {"other switch", {"/k", "dir"}, 2, "Usage: marlock-cmd /C command [words...]\n"},
      {"nothing", {}, 2, "Usage: marlock-cmd /C command [words...]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run_cmd(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // Successful rows may print a listing, so standard output has to be empty only after a
    // failure.
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
    }
  }
}

// The heading of a long path goes on over further lines that begin with a
// blank, none longer than the 80 characters a reader takes at a time, so no
// part of the path can be read as an entry.
TEST(MarlockCmdDir, LongPathHeadingKeepsItsLinesShort) {
  TempDir top;
  struct Case { const char* what; std::size_t path_length; std::size_t heading_lines; };
  // " Directory of " takes 14 characters, so a path of 65 just fills a line of 79 and one of 66
  // needs a second. Further lines spend one character on the leading blank and carry at most 78 of
  // the path: a path of 180 makes 194 characters, more than the 79 + 78 = 157 of two lines.
  const Case cases[] = {
      {"fits one line", 79 - 14, 1},
      {"one character more", 80 - 14, 2},
      {"the longest answer", 99, 2},
      {"longer than two lines", 180, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string d = top.path() + "/";
    // The path is padded with "p" to an exact length. If the temporary directory's own path were
    // longer than that, the unsigned subtraction below would wrap to a huge count.
    ASSERT_LT(d.size(), c.path_length);
    d += std::string(c.path_length - d.size(), 'p');
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    write_file(d + "/one.txt", "1");
    RunResult r = run_cmd({"/c", "dir", d});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GT(lines.size(), c.heading_lines + 1);
    EXPECT_EQ(lines[0], "");
    std::string heading;
    for (std::size_t i = 1; i <= c.heading_lines; ++i) {
      EXPECT_EQ(lines[i][0], ' ') << lines[i];
      // The first line is kept whole. Later lines lose their leading blank, so the joined text has
      // to give back the path without a gap.
      heading += i == 1 ? lines[i] : lines[i].substr(1);
    }
    EXPECT_EQ(heading, " Directory of " + d);
    EXPECT_EQ(lines[c.heading_lines + 1], "");
    for (const auto& l : lines) EXPECT_LE(l.size(), 79u) << l;
    EXPECT_EQ(entry_names(r.out), (std::vector<std::string>{".           ", "..          ", "one      txt"}));
    // Clears the shared top directory for the next row; rmdir needs an empty directory, so the
    // file goes first.
    ASSERT_EQ(::unlink((d + "/one.txt").c_str()), 0);
    ASSERT_EQ(::rmdir(d.c_str()), 0);
  }
}
