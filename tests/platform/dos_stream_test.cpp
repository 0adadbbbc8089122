/*
 * Runs DosFile and the dos_ file calls on real files in a temporary directory that each test makes
 * for itself. Expected results come from literal tables, from the raw bytes on the disk, or from a
 * second stream that serves as the reference: reading by character for reading in blocks, the
 * buffered stream for the direct one. Files are prepared and checked through the whole-file
 * helpers of the test support, so a stream's own translation never hides what was stored.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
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
  // c is an int because EOF has to stay apart from a byte 0xFF; it is narrowed only after the
  // comparison.
  for (int c; (c = f->getc()) != EOF;) s.push_back(static_cast<char>(c));
  return s;
}

}  // namespace

TEST(DosStream, TextReadRules) {
  struct Case { const char* name; std::string bytes; std::string text; };
  // Only a CR directly before an LF is dropped, so "\r\r\n" reads as "\r\n", and ^Z hides itself
  // and all behind it. The literals are split after \x1a because a hex escape would also take the
  // letters a to f that follow as its digits.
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
    // A mode that names neither text nor binary reads as text.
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
  // CR and LF stand twice so that pairs and runs of them are frequent in the random inputs.
  const char alphabet[] = {'a', 'b', '\r', '\n', '\r', '\n', 'c', '\x1a'};
  for (int n = 0; n < 40; ++n) {
    std::string s(rng() % 3000, 'a');
    // For even n the index stops at 6, which leaves out ^Z, and the whole input is read; for odd n
    // about every eighth character is ^Z, so the text ends early.
    for (char& c : s) c = alphabet[rng() % (n % 2 == 0 ? 7 : 8)];
    inputs.push_back(s);
  }
  TempDir dir;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    marlock::test::write_file(dir / "f", inputs[k]);
    // This stream stays open after its end: its position there is what each block size must arrive
    // at too.
    auto by_char = DosFile::open((dir / "f").c_str(), "rt");
    std::string expected;
    for (int c; (c = by_char->getc()) != EOF;) expected.push_back(static_cast<char>(c));
    // Blocks of 1 put every CR at the end of a block, while 4096 is more than the longest random
    // input of 2999 bytes.
    for (std::size_t chunk : {1, 2, 3, 7, 64, 4096}) {
      SCOPED_TRACE(testing::Message() << "input " << k << ", blocks of " << chunk);
      auto f = DosFile::open((dir / "f").c_str(), "rt");
      std::string got;
      std::vector<char> buffer(chunk);
      // A short block is not taken for the end; only a count of 0 stops the loop.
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

// A direct stream does what a buffered binary stream does, step by step:
// the bytes (by their hash), counts, positions, end and failure after each
// call, also once a character read has given it a buffer of its own in the
// middle.
TEST(DosStream, DirectStreamReadsAsABufferedOneDoes) {
  TempDir dir;
  std::mt19937 random(7);
  std::string bytes(30000, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  std::string path = dir / "data";
  marlock::test::write_file(path, bytes);
  enum Op { READ, GETC, FROM_START, FROM_END, TELL, READ_AT_PLACE, STAT, BUFFER };
  // n is a byte count for READ and BUFFER, an offset for the seeks and READ_AT_PLACE, and unused
  // by the other steps.
  struct Step { Op op; int64_t n; };
  struct Case { const char* name; std::string path; std::vector<Step> steps; };
  // The steps are laid out against the 30000 bytes of the file: records of 10240 leave 9520 for
  // the third read and nothing for the fourth, and a read of 64 at place 29990 finds 10. No result
  // is written here, since the buffered stream supplies it.
  const Case cases[] = {
      {"whole and past the end", path, {{READ, 40000}, {TELL, 0}, {READ, 10}, {TELL, 0}}},
      {"by records", path, {{BUFFER, 10240}, {READ, 10240}, {READ, 10240}, {TELL, 0}, {READ, 10240}, {READ, 10240}}},
      {"exactly to the end", path, {{READ, 30000}, {TELL, 0}, {READ, 1}}},
      {"characters in the middle", path,
       {{BUFFER, 10240}, {READ, 100}, {GETC, 0}, {GETC, 0}, {TELL, 0}, {READ, 5000}, {FROM_START, 0}, {READ, 10},
        {FROM_END, -5}, {READ, 100}, {GETC, 0}}},
      {"seek, then characters", path, {{FROM_END, -3}, {GETC, 0}, {GETC, 0}, {GETC, 0}, {GETC, 0}, {TELL, 0}}},
      {"at places, position kept", path, {{READ, 7}, {READ_AT_PLACE, 29990}, {READ_AT_PLACE, 0}, {TELL, 0}, {STAT, 0}}},
      {"a folder", dir.path(), {{READ, 100}, {GETC, 0}}},
  };
  // Gives one line per step, so the first line that differs between two traces names the step
  // where the streams part.
  auto run = [](DosFile& f, const std::vector<Step>& steps) {
    std::string trace;
    for (const Step& step : steps) {
      std::string got;
      switch (step.op) {
        case READ: {
          std::string buffer(static_cast<std::size_t>(step.n), '\0');
          std::size_t n = f.read(&buffer[0], buffer.size());
          // Only the n bytes delivered are hashed; the rest of the buffer is no result.
          got = std::to_string(n) + ":" + std::to_string(std::hash<std::string>()(buffer.substr(0, n)));
          break;
        }
        case GETC: got = std::to_string(f.getc()); break;
        case FROM_START: got = std::to_string(f.seek(step.n, 0)); break;
        case FROM_END: got = std::to_string(f.seek(step.n, 2)); break;
        case TELL: got = std::to_string(f.tell()); break;
        case READ_AT_PLACE: {
          char buffer[64];
          std::size_t n = f.read_at(buffer, sizeof buffer, step.n);
          got = std::to_string(n) + ":" + std::to_string(std::hash<std::string>()(std::string(buffer, n)));
          break;
        }
        case STAT: {
          DosStat st;
          got = f.stat(st) ? std::to_string(st.size) : "no status";
          break;
        }
        case BUFFER: got = std::to_string(f.set_buffer(static_cast<std::size_t>(step.n))); break;
      }
      trace += got + (f.eof() ? " end" : "") + (f.error() ? " failed" : "") + "\n";
    }
    return trace;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto buffered = DosFile::open(c.path.c_str(), "rb");
    auto direct = DosFile::open_direct(c.path.c_str());
    // The folder has to open on both streams as well: its failure is expected from the reads, not
    // from the open.
    ASSERT_TRUE(buffered && direct);
    EXPECT_EQ(run(*direct, c.steps), run(*buffered, c.steps));
    EXPECT_EQ(direct->close(), buffered->close());
  }
  EXPECT_EQ(DosFile::open_direct((dir / "none").c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(DosStream, TextWriteTurnsLfIntoCrLf) {
  TempDir dir;
  {
    // The block ends the stream before the file is read back, so no written byte can still wait in
    // a buffer.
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
  // Opening with "wb" would normally empty the file, so the content shows that the refusal came
  // before any truncation.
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
  // The child tells its result by exit status alone, because a failed expectation recorded there
  // would not reach the parent.
  pid_t pid = ::fork();
  if (pid == 0) {
    auto f = DosFile::create_unnamed(at.c_str(), "w+b");
    // The flush and the seek stand between writing and reading, as stdio asks of a stream that
    // changes direction.
    bool ok = f != nullptr && f->write("a\nb", 3) == 3 && f->flush() && f->seek(0, 0) == 0;
    // The fourth byte stays zero and ends the string after the three bytes read.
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

// POSIX rename would replace an existing target and move a folder; here both are refused with
// EACCES and nothing changes.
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
  // This succeeds only if the refused attempt above left the source in place.
  EXPECT_EQ(dos_rename((dir / "a").c_str(), (dir / "c").c_str()), 0);
  EXPECT_EQ(marlock::test::read_file(dir / "c"), "A");
}
