#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dir_format_batch.h"

using namespace marlock::test;

namespace {

const std::string HEADING = "     Operation: DIR the contents of a PC directory\n\n     PC Directory Name: ";

std::string cell(const std::string& name) { return name + std::string(14 - name.size(), ' '); }

// The dialogue up to the listing, for a name typed and shown.
std::string opening(const std::string& typed, const std::string& shown) {
  return HEADING + typed + "\n     Directory of " + shown + "\n\n     ";
}

void make_dir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); }

}  // namespace

TEST(DirBatch, FilesExtensionsSubdirectoryAndHiddenFile) {
  BatchRun b;
  TempDir d;
  write_file(d / "gamma.c", "int x;\n");
  write_file(d / "beta", "");
  write_file(d / "alpha.txt", "a\r\n");
  write_file(d / ".secret", "hidden");
  make_dir(d / "sub");
  RunResult r = b.run("6\n" + d.path() + "\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(op_dialogue(r.out, "DIR"),
            opening(d.path(), d.path()) + cell("alpha.txt") + cell("beta") + cell("gamma.c") + cell("sub/") + "\n" +
                "\n     ");
  EXPECT_FALSE(file_exists(b.cwd / "marlock.#!%"));
}

TEST(DirBatch, TwelveEntriesRunDownFiveColumns) {
  BatchRun b;
  TempDir d;
  std::vector<std::string> names;
  for (int i = 11; i >= 0; --i) {
    std::string n = "e" + std::to_string(10 + i) + ".x";
    write_file(d / n, "");
    names.insert(names.begin(), n);
  }
  RunResult r = b.run("6\n" + d.path() + "\n\n");
  const std::string rows = cell("e10.x") + cell("e13.x") + cell("e16.x") + cell("e18.x") + cell("e20.x") + "\n     " +
                           cell("e11.x") + cell("e14.x") + cell("e17.x") + cell("e19.x") + cell("e21.x") + "\n     " +
                           cell("e12.x") + cell("e15.x") + "\n";
  EXPECT_EQ(op_dialogue(r.out, "DIR"), opening(d.path(), d.path()) + rows + "\n     ");
}

TEST(DirBatch, EmptyAndMissingDirectories) {
  BatchRun b;
  TempDir d;
  make_dir(d / "empty");
  write_file(d / "empty/.only-hidden", "");
  for (const std::string& target : {d / "empty", d / "missing"}) {
    SCOPED_TRACE(target);
    RunResult r = b.run("6\n" + target + "\n\n");
    EXPECT_EQ(op_dialogue(r.out, "DIR"), opening(target, target) + "File not found\n" + "\n     ");
  }
}

// An empty answer lists the current directory under its full path; the
// temporary file, there while the listing is made, is not shown, and a
// leftover of an earlier run is gone afterwards.
TEST(DirBatch, EmptyAnswerListsTheCurrentDirectory) {
  BatchRun b;
  write_file(b.cwd / "work.dat", "1");
  write_file(b.cwd / "marlock.#!%", "leftover of an earlier run");
  make_dir(b.cwd / "out");
  RunResult r = b.run("6\n\n\n");
  EXPECT_EQ(op_dialogue(r.out, "DIR"), opening("", b.cwd_real) + cell("out/") + cell("work.dat") + "\n" + "\n     ");
  EXPECT_FALSE(file_exists(b.cwd / "marlock.#!%"));
}

TEST(DirBatch, TwoHundredEntriesAndMore) {
  BatchRun b;
  TempDir d;
  std::vector<std::string> names;
  for (int i = 0; i < 205; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "f%03d", i);
    names.push_back(n);
    write_file(d / n, "");
  }
  RunResult r = b.run("6\n" + d.path() + "\n\n");
  // The listing's first 200 lines are f000 to f199 (it comes sorted); 200
  // names fill 40 rows, column c of row k holding name k + 40c, and the
  // cell of the 200th name says there are more.
  std::string rows;
  for (int row = 0; row < 40; ++row) {
    if (row) rows += "\n     ";
    for (int c = 0; c < 5; ++c) {
      int k = row + 40 * c;
      rows += k == 199 ? std::string("More .......") : cell(names[k]);
    }
  }
  EXPECT_EQ(op_dialogue(r.out, "DIR"), opening(d.path(), d.path()) + rows + "\n" + "\n     ");
}

// The name reaches the interpreter as one word, in the command words
// "dir NAME > marlock.#!%" after the switch, with the program's home.
TEST(DirBatch, CommandWordsHandedToTheInterpreter) {
  BatchRun b;
  std::string seen = b.tools / "seen";
  b.opts.env["COMSPEC"] = b.script("cmd", "for a in \"$0\" \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + seen +
                                              "'\necho \"[$MARLOCK_HOME]\" >> '" + seen + "'\n");
  RunResult r = b.run("6\nmy dir; rm -rf x\n\n");
  EXPECT_EQ(read_file(seen), "[" + b.tools / "cmd" + "]\n[-C]\n[dir]\n[my dir; rm -rf x]\n[>]\n[marlock.#!%]\n[" +
                                 b.home.path() + "]\n");
  // The script wrote no listing.
  EXPECT_EQ(op_dialogue(r.out, "DIR"), opening("my dir; rm -rf x", "my dir; rm -rf x") +
                                           "     Cannot open temporary file\n     Operation aborted\n\n     ");
}

TEST(DirBatch, RedirectionCharactersAreRefused) {
  for (const char* name : {"a>b", "x|y", "<in", "out>"}) {
    SCOPED_TRACE(name);
    BatchRun b;
    std::string marker = b.tools / "started";
    b.opts.env["COMSPEC"] = b.script("cmd", "touch '" + marker + "'\n");
    RunResult r = b.run(std::string("6\n") + name + "\n\n");
    EXPECT_EQ(op_dialogue(r.out, "DIR"),
              HEADING + name + "\n     A directory name may not hold '<', '>' or '|'\n\n     ");
    EXPECT_FALSE(file_exists(marker));
  }
}

TEST(DirBatch, InterpreterFailures) {
  struct Case { const char* what; std::string comspec_body; bool executable; const char* message; };
  const Case cases[] = {
      {"missing program", "", false, "\n     File or path name not found\n"},
      {"not executable", "exit 0\n", false, "\n     File is not executable\n"},
      {"exit status 1", "exit 1\n", true, "\n     Error occurred while getting directory\n"},
      {"listing written, then failure", "echo 'A        B     1' > marlock.#!%\nexit 4\n", true,
       "\n     Error occurred while getting directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BatchRun b;
    std::string comspec = b.tools / "cmd";
    if (!c.comspec_body.empty()) {
      b.script("cmd", c.comspec_body);
      if (!c.executable) ::chmod(comspec.c_str(), 0644);
    }
    b.opts.env["COMSPEC"] = comspec;
    RunResult r = b.run("6\n/tmp\n\n");
    EXPECT_EQ(op_dialogue(r.out, "DIR"), opening("/tmp", "/tmp") + c.message + "\n     ");
    EXPECT_FALSE(file_exists(b.cwd / "marlock.#!%"));
  }
}

// A COMSPEC without a '/' is looked up on PATH and gets the '/' switch.
TEST(DirBatch, InterpreterFoundOnPath) {
  BatchRun b;
  std::string seen = b.tools / "seen";
  b.script("my-interp", "printf '%s\\n' \"$1\" > '" + seen + "'\nprintf 'ONE      TXT     1\\n' > marlock.#!%\n");
  b.opts.env["COMSPEC"] = "my-interp";
  b.opts.env["PATH"] = b.tools.path() + ":/usr/bin:/bin";
  RunResult r = b.run("6\nanything\n\n");
  EXPECT_EQ(read_file(seen), "/C\n");
  EXPECT_EQ(op_dialogue(r.out, "DIR"), opening("anything", "anything") + cell("ONE.TXT") + "\n\n     ");

  b.opts.env["COMSPEC"] = "no-such-interpreter-here";
  r = b.run("6\nanything\n\n");
  EXPECT_EQ(op_dialogue(r.out, "DIR"), opening("anything", "anything") + "\n     File or path name not found\n\n     ");
}

// A directory name as long as an answer may be: the interpreter's heading
// runs over more than one line, and none of it shows as an entry.
TEST(DirBatch, LongestDirectoryNameShowsOnlyItsEntries) {
  BatchRun b;
  TempDir d;
  std::string path = d.path() + "/";
  ASSERT_LT(path.size(), 99u);
  path += std::string(99 - path.size(), 'n');
  make_dir(path);
  write_file(path + "/inside.txt", "1");
  RunResult r = b.run("6\n" + path + "\n\n");
  EXPECT_EQ(op_dialogue(r.out, "DIR"), opening(path, path) + cell("inside.txt") + "\n" + "\n     ");
}

// A current directory whose full path does not fit an answer is still
// listed, under its relative name.
TEST(DirBatch, EmptyAnswerInACurrentDirectoryTooLongToShow) {
  BatchRun b;
  std::string deep = b.cwd.path() + "/" + std::string(60, 'q');
  make_dir(deep);
  deep += "/" + std::string(60, 'w');
  make_dir(deep);
  write_file(deep + "/here.txt", "1");
  b.opts.cwd = deep;
  RunResult r = b.run("6\n\n\n");
  EXPECT_EQ(op_dialogue(r.out, "DIR"), opening("", ".") + cell("here.txt") + "\n" + "\n     ");
  EXPECT_FALSE(file_exists(deep + "/marlock.#!%"));
}
