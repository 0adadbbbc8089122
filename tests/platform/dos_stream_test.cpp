#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/dos_stream.h"
#include "support/testsupport.h"

using namespace marlock;
using marlock::test::TempDir;

namespace {

std::string read_all(const std::string& path, const char* mode) {
  auto f = DosFile::open(path.c_str(), mode);
  EXPECT_TRUE(f);
  std::string s;
  for (int c; (c = f->getc()) != EOF;) s.push_back(static_cast<char>(c));
  return s;
}

}  // namespace

TEST(DosStream, TextReadRules) {
  struct Case { const char* name; std::string bytes; std::string text; };
  const Case cases[] = {
      {"crlf", "a\r\nb\r\n", "a\nb\n"},
      {"lone cr kept", "a\rb", "a\rb"},
      {"cr cr lf", "\r\r\n", "\r\n"},
      {"ctrl-z ends", std::string("abc\x1a" "def", 7), "abc"},
      {"leading ctrl-z", "\x1a" "abc", ""},
      {"trailing cr", "x\r", "x\r"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    marlock::test::write_file(dir / "f", c.bytes);
    EXPECT_EQ(read_all(dir / "f", "rt"), c.text);
    EXPECT_EQ(read_all(dir / "f", "r"), c.text);
    EXPECT_EQ(read_all(dir / "f", "rb"), c.bytes);
  }
}

// Reading text in blocks of any size gives what reading it character by
// character gives, and leaves the stream where that leaves it: CRs at the
// ends of blocks, CR before ^Z, bytes after ^Z.
TEST(DosStream, TextReadInBlocksAsByCharacter) {
  std::vector<std::string> inputs = {"a\r\nb\r\n", "\r\r\n\r", std::string("ab\r\x1a" "\r\ncd", 7), "x\r", ""};
  std::mt19937 rng(5);
  const char alphabet[] = {'a', 'b', '\r', '\n', '\r', '\n', 'c', '\x1a'};
  for (int n = 0; n < 40; ++n) {
    std::string s(rng() % 3000, 'a');
    for (char& c : s) c = alphabet[rng() % (n % 2 == 0 ? 7 : 8)];
    inputs.push_back(s);
  }
  TempDir dir;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    marlock::test::write_file(dir / "f", inputs[k]);
    auto by_char = DosFile::open((dir / "f").c_str(), "rt");
    std::string expected;
    for (int c; (c = by_char->getc()) != EOF;) expected.push_back(static_cast<char>(c));
    for (std::size_t chunk : {1, 2, 3, 7, 64, 4096}) {
      SCOPED_TRACE(testing::Message() << "input " << k << ", blocks of " << chunk);
      auto f = DosFile::open((dir / "f").c_str(), "rt");
      std::string got;
      std::vector<char> buffer(chunk);
      for (std::size_t n; (n = f->read(buffer.data(), chunk)) > 0;) {
        ASSERT_LE(n, chunk);
        got.append(buffer.data(), n);
      }
      EXPECT_EQ(got, expected);
      EXPECT_EQ(f->tell(), by_char->tell());
      EXPECT_TRUE(f->eof());
      EXPECT_EQ(f->getc(), EOF);
    }
  }
}

TEST(DosStream, TextWriteTurnsLfIntoCrLf) {
  TempDir dir;
  {
    auto f = DosFile::open((dir / "t").c_str(), "wt");
    ASSERT_TRUE(f);
    f->puts("a\nb\n\n");
    f->printf("%d\n", 7);
  }
  EXPECT_EQ(marlock::test::read_file(dir / "t"), "a\r\nb\r\n\r\n7\r\n");
  {
    auto f = DosFile::open((dir / "b").c_str(), "wb");
    f->puts("a\nb");
  }
  EXPECT_EQ(marlock::test::read_file(dir / "b"), "a\nb");
}

TEST(DosStream, CreateNewRefusesExistingFileAndSymlink) {
  TempDir dir;
  marlock::test::write_file(dir / "x", "keep");
  EXPECT_FALSE(DosFile::create_new((dir / "x").c_str(), "wb"));
  EXPECT_EQ(marlock::test::read_file(dir / "x"), "keep");
  ASSERT_EQ(::symlink((dir / "x").c_str(), (dir / "link").c_str()), 0);
  EXPECT_FALSE(DosFile::create_new((dir / "link").c_str(), "wb"));
  EXPECT_TRUE(DosFile::create_new((dir / "new").c_str(), "wb"));
}

// A copy without a name: written and read back through the stream, and
// nothing of it in the folder, also when the process ends without closing it.
TEST(DosStream, UnnamedFileLeavesNothingInItsFolder) {
  TempDir dir;
  std::string at = dir / "copy.tmp";
  pid_t pid = ::fork();
  if (pid == 0) {
    auto f = DosFile::create_unnamed(at.c_str(), "w+b");
    bool ok = f != nullptr && f->write("a\nb", 3) == 3 && f->flush() && f->seek(0, 0) == 0;
    char back[4] = {};
    ok = ok && f->read(back, 3) == 3 && std::string(back) == "a\nb";
    ::_exit(ok ? 0 : 1);  // killed, as far as the folder can tell
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<DosDirEntry> entries;
  ASSERT_TRUE(dos_list_dir(dir.path().c_str(), entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(DosFile::create_unnamed((dir / "missing/x").c_str(), "w+b"));
  EXPECT_FALSE(DosFile::create_unnamed(at.c_str(), "rb"));
}

TEST(DosFiles, RenameKeepsDosResults) {
  TempDir dir;
  marlock::test::write_file(dir / "a", "A");
  marlock::test::write_file(dir / "b", "B");
  ASSERT_EQ(dos_mkdir((dir / "d").c_str()), 0);
  errno = 0;
  EXPECT_EQ(dos_rename((dir / "a").c_str(), (dir / "b").c_str()), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(marlock::test::read_file(dir / "b"), "B");
  EXPECT_EQ(dos_rename((dir / "d").c_str(), (dir / "e").c_str()), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(dos_rename((dir / "missing").c_str(), (dir / "e").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(dos_rename((dir / "a").c_str(), (dir / "c").c_str()), 0);
  EXPECT_EQ(marlock::test::read_file(dir / "c"), "A");
}
