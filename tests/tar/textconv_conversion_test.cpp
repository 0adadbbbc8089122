// Text conversion between the PC form (CR LF, ^Z ends the text) and the
// analyser form (LF), on real files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/dos_files.h"
#include "support/testsupport.h"
#include "tar/textconv.h"

using namespace marlock;
using marlock::test::file_exists;
using marlock::test::read_file;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

const std::string CHUNK_FILL(10239, 'x');  // puts the next byte at the end of a 10240-byte chunk

struct FromPcCase {
  const char* name;
  std::string pc;
  std::string analyser;
};

// CHUNK_FILL has to be defined above this table, because objects in one source file are
// initialized in order. The literals are split after \x1a since a following hex digit such as the
// d of "def" would be taken into the escape. In the split CR LF case the CR is byte 10240, the
// last of its chunk, so whether it is dropped depends on the first byte of the next chunk.
const FromPcCase FROM_PC_CASES[] = {
    {"two lines", "a\r\nb\r\n", "a\nb\n"},
    {"lone cr stays", "a\rb", "a\rb"},
    {"cr cr lf", "\r\r\n", "\r\n"},
    {"ctrl-z in the middle", std::string("abc\x1a" "def", 7), "abc"},
    {"ctrl-z first", std::string("\x1a" "abc", 4), ""},
    {"no final newline", "a\r\nlast", "a\nlast"},
    {"empty", "", ""},
    {"bare lf kept", "a\nb", "a\nb"},
    {"tabs and high bytes", "\t\xe9\xff\x80\r\n", "\t\xe9\xff\x80\n"},
    {"crlf split across chunks", CHUNK_FILL + "\r\n" + "y", CHUNK_FILL + "\n" + "y"},
    {"cr ending a chunk alone", CHUNK_FILL + "\r" + "z", CHUNK_FILL + "\r" + "z"},
    {"ctrl-z starting the second chunk", CHUNK_FILL + "q" + std::string("\x1a" "tail", 5), CHUNK_FILL + "q"},
    {"trailing cr", "x\r", "x\r"},
};

struct ToPcCase {
  const char* name;
  std::string analyser;
  std::string pc;
};

// Every LF gains a CR whatever stands before it, so "a\r\n" becomes "a\r\r\n", and ^Z does not end
// the text in this direction: 4 bytes with one LF become 5.
const ToPcCase TO_PC_CASES[] = {
    {"two lines", "a\nb\n", "a\r\nb\r\n"},
    {"lone cr stays", "a\rb", "a\rb"},
    {"crlf gets another cr", "a\r\n", "a\r\r\n"},
    {"ctrl-z is data", std::string("a\x1a" "b\n", 4), std::string("a\x1a" "b\r\n", 5)},
    {"no final newline", "a\nlast", "a\r\nlast"},
    {"empty", "", ""},
    {"lf at a chunk end", CHUNK_FILL + "\n" + "y", CHUNK_FILL + "\r\n" + "y"},
    {"only newlines", "\n\n\n", "\r\n\r\n\r\n"},
};

// Runs fn in a child process without root's power over permissions (as
// nobody when the tests run as root); returns fn's result, or -1.
template <typename Fn>
int run_unprivileged(Fn fn) {
  // The child leaves through _exit, so it runs none of the destructors it shares with the parent,
  // such as a TempDir's. Only the exit status comes back, so fn must return a small non-negative
  // number.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first, because after setuid the process may no longer change it. Status 100
    // tells the caller that the drop itself failed, so fn should not return it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(fn());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

// All cases share one directory, so from the second case on the destination already exists and has
// to be replaced.
TEST(TextConversion, FromPcCaseTable) {
  TempDir dir;
  for (const auto& c : FROM_PC_CASES) {
    SCOPED_TRACE(c.name);
    write_file(dir / "pc.txt", c.pc);
    ASSERT_EQ(text_from_pc((dir / "pc.txt").c_str(), (dir / "daltmp.tmp").c_str()), 1);
    EXPECT_EQ(read_file(dir / "daltmp.tmp"), c.analyser);
    EXPECT_EQ(read_file(dir / "pc.txt"), c.pc);
  }
}

TEST(TextConversion, ToPcInPlaceCaseTable) {
  TempDir dir;
  for (const auto& c : TO_PC_CASES) {
    SCOPED_TRACE(c.name);
    write_file(dir / "f.txt", c.analyser);
    ASSERT_EQ(text_to_pc((dir / "f.txt").c_str()), 1);
    EXPECT_EQ(read_file(dir / "f.txt"), c.pc);
    EXPECT_FALSE(file_exists(dir / "daltmp.tmp"));
    EXPECT_FALSE(file_exists(dir / "daltmp.bak"));
  }
}

// The round trip is exact only because each line ends in CR LF and there is no ^Z: a bare LF would
// come back as CR LF, and text from a ^Z on would be lost.
TEST(TextConversion, RoundTripKeepsPcText) {
  TempDir dir;
  const std::string pc = "line one\r\n\tline two\r\n\r\nend\r\n";
  write_file(dir / "a.txt", pc);
  ASSERT_EQ(text_from_pc((dir / "a.txt").c_str(), (dir / "daltmp.tmp").c_str()), 1);
  ASSERT_EQ(text_to_pc((dir / "daltmp.tmp").c_str()), 0);  // the copy cannot replace itself
  write_file(dir / "b.txt", read_file(dir / "daltmp.tmp"));
  ASSERT_EQ(text_to_pc((dir / "b.txt").c_str()), 1);
  EXPECT_EQ(read_file(dir / "b.txt"), pc);
}

TEST(TextConversion, FromPcFailures) {
  TempDir dir;
  EXPECT_EQ(text_from_pc((dir / "missing").c_str(), (dir / "daltmp.tmp").c_str()), 0);
  EXPECT_FALSE(file_exists(dir / "daltmp.tmp"));
  // A directory is no text file.
  EXPECT_EQ(text_from_pc(dir.path().c_str(), (dir / "daltmp.tmp").c_str()), 0);
  EXPECT_FALSE(file_exists(dir / "daltmp.tmp"));
  // A destination that cannot be made (its directory is missing).
  write_file(dir / "pc.txt", "a\r\n");
  EXPECT_EQ(text_from_pc((dir / "pc.txt").c_str(), (dir / "no/daltmp.tmp").c_str()), 0);
}

TEST(TextConversion, FromPcReplacesALeftoverButNeverItsOwnSource) {
  TempDir dir;
  write_file(dir / "pc.txt", "new\r\n");
  // Longer than the 4 bytes of the new text, so writing over it without emptying it would leave a
  // visible tail.
  write_file(dir / "daltmp.tmp", "leftover of an earlier run, longer than the new text");
  ASSERT_EQ(text_from_pc((dir / "pc.txt").c_str(), (dir / "daltmp.tmp").c_str()), 1);
  EXPECT_EQ(read_file(dir / "daltmp.tmp"), "new\n");

  // A user's own file of that name is the source: it is neither emptied nor removed.
  write_file(dir / "daltmp.tmp", "user data\r\n");
  EXPECT_EQ(text_from_pc((dir / "daltmp.tmp").c_str(), (dir / "daltmp.tmp").c_str()), 0);
  EXPECT_EQ(read_file(dir / "daltmp.tmp"), "user data\r\n");
  // The same file spelled another way, which comparing the two path strings would not notice.
  EXPECT_EQ(text_from_pc((dir / "daltmp.tmp").c_str(), (dir.path() + "/./daltmp.tmp").c_str()), 0);
  EXPECT_EQ(read_file(dir / "daltmp.tmp"), "user data\r\n");
}

TEST(TextConversion, FromPcDoesNotWriteThroughALink) {
  TempDir dir;
  write_file(dir / "pc.txt", "a\r\n");
  write_file(dir / "victim", "precious");
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "daltmp.tmp").c_str()), 0);
  ASSERT_EQ(text_from_pc((dir / "pc.txt").c_str(), (dir / "daltmp.tmp").c_str()), 1);
  EXPECT_EQ(read_file(dir / "victim"), "precious");
  EXPECT_EQ(read_file(dir / "daltmp.tmp"), "a\n");
  struct stat st;
  // lstat looks at the name itself, so this shows that the link was replaced by a regular file.
  ASSERT_EQ(::lstat((dir / "daltmp.tmp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(TextConversion, ToPcMakesItsCopyBesideTheFile) {
  // The file lives on another file system than the current directory: a copy
  // made in the current directory could not be renamed into place.
  std::string base = "/dev/shm";
  struct stat shm, here;
  // A different st_dev means another file system, across which rename fails; without one the test
  // would prove nothing.
  if (::stat(base.c_str(), &shm) != 0 || ::stat(".", &here) != 0 || shm.st_dev == here.st_dev ||
      ::access(base.c_str(), W_OK) != 0)
    GTEST_SKIP() << "no second writable file system";
  char templ[] = "/dev/shm/marlock-textconv-XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  std::string other = templ;
  TempDir cwd;
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
  write_file(other + "/f.txt", "one\ntwo\n");
  int result = text_to_pc((other + "/f.txt").c_str());
  // The outcome is collected here because the directory is removed before the checks below.
  std::string content = read_file(other + "/f.txt");
  bool temp_in_cwd = file_exists(cwd / "daltmp.tmp");
  bool temp_beside = file_exists(other + "/daltmp.tmp");
  ASSERT_EQ(::chdir(old_cwd), 0);
  ASSERT_EQ(std::system(("rm -rf '" + other + "'").c_str()), 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(content, "one\r\ntwo\r\n");
  EXPECT_FALSE(temp_in_cwd);
  EXPECT_FALSE(temp_beside);
}

// A name without a slash has no directory part to put the copy in, so the current directory has to
// serve.
TEST(TextConversion, ToPcBareNameUsesTheCurrentDirectory) {
  TempDir cwd;
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
  write_file("F.TXT", "a\n");
  int result = text_to_pc("F.TXT");
  ASSERT_EQ(::chdir(old_cwd), 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(read_file(cwd / "F.TXT"), "a\r\n");
  EXPECT_FALSE(file_exists(cwd / "daltmp.tmp"));
}

TEST(TextConversion, ToPcFailureKeepsTheOriginal) {
  struct Case {
    const char* name;
    void (*arrange)(const TempDir&);
    const char* file;    // the file converted
    bool stale_temp_dir; // daltmp.tmp is a directory that must stay
  };
  const Case cases[] = {
      {"missing file", [](const TempDir&) {}, "nothing.txt", false},
      {"temporary name taken by a directory",
       [](const TempDir& d) {
         ASSERT_EQ(::mkdir((d / "daltmp.tmp").c_str(), 0755), 0);
         // The file inside keeps the directory from being removed as an empty one.
         write_file(d / "daltmp.tmp/inside", "x");
       },
       "f.txt", true},
      {"aside name taken: the original cannot be moved", [](const TempDir& d) { write_file(d / "daltmp.bak", "keep"); },
       "f.txt", false},
      {"the file is the temporary name itself", [](const TempDir&) {}, "daltmp.tmp", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.arrange(dir);
    std::string path = dir / c.file;
    // The missing file must stay missing, so it is the one case where nothing is written.
    bool existed = c.file != std::string("nothing.txt");
    if (existed) write_file(path, "a\nb\n");
    EXPECT_EQ(text_to_pc(path.c_str()), 0);
    if (existed) {
      EXPECT_EQ(read_file(path), "a\nb\n");
    } else {
      EXPECT_FALSE(file_exists(path));
    }
    if (c.stale_temp_dir) {
      EXPECT_TRUE(file_exists(dir / "daltmp.tmp/inside"));
    } else if (std::string(c.file) != "daltmp.tmp") {
      // When the converted file is daltmp.tmp itself it has to remain, so its absence is not
      // checked then.
      EXPECT_FALSE(file_exists(dir / "daltmp.tmp"));
    }
    // Only the aside case puts "keep" there. In the others an original left behind under this name
    // would hold "a\nb\n" and fail the comparison.
    if (file_exists(dir / "daltmp.bak")) {
      EXPECT_EQ(read_file(dir / "daltmp.bak"), "keep");
    }
  }
}

TEST(TextConversion, ToPcInAReadOnlyDirectoryKeepsTheOriginal) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "ro").c_str(), 0755), 0);
  std::string path = dir / "ro/f.txt";
  write_file(path, "a\nb\n");
  ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
  // The other user must be able to pass through the parent directory and, by the next line, read
  // the file, so that the refusal comes from the read-only directory alone.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  int result = run_unprivileged([&] { return text_to_pc(path.c_str()); });
  ASSERT_NE(result, 100) << "cannot drop privileges";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(path), "a\nb\n");
  EXPECT_FALSE(file_exists(dir / "ro/daltmp.tmp"));
  EXPECT_FALSE(file_exists(dir / "ro/daltmp.bak"));
}
