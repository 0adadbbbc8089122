// Text conversion a block at a time, on real files: the same bytes as the
// text-mode stream gives, across block ends; the converted copy's times; a
// copy that cannot be finished leaves the file as it was; and text appended
// to a fileset with the converted size and the PC file's time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/dos_stream.h"
#include "platform/media_diskette.h"
#include "support/testsupport.h"
#include "support/text_member_model.h"
#include "tar/tar.h"
#include "tar/textconv.h"

using namespace marlock;
using marlock::test::file_exists;
using marlock::test::lf_to_crlf;
using marlock::test::read_file;
using marlock::test::set_times;
using marlock::test::stat_of;
using marlock::test::with_file_size_limit;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

constexpr std::size_t BLOCK = 10240;

// What the DOS text-mode stream reads from bytes: the rules' other
// carrier, and so the reference for the block conversion.
std::string text_mode_read(const std::string& path) {
  auto f = DosFile::open(path.c_str(), "rt");
  EXPECT_NE(f, nullptr);
  std::string s;
  for (int c; f && (c = f->getc()) != EOF;) s.push_back(static_cast<char>(c));
  return s;
}

// Bytes from a small alphabet rich in CR, LF and ^Z, so that every pairing
// of them falls somewhere, block ends included.
std::string random_text(std::mt19937& gen, std::size_t n, bool with_ctrl_z) {
  static const char alphabet[] = {'a', 'b', '\r', '\r', '\n', '\n', '\t', '\xe9', '\x1a'};
  std::size_t kinds = with_ctrl_z ? sizeof alphabet : sizeof alphabet - 1;
  std::string s(n, ' ');
  for (auto& c : s) c = alphabet[gen() % kinds];
  return s;
}

// Converts path with text_from_pc_stream, its length given or not (0).
std::string from_pc_stream(const TempDir& dir, const std::string& path, bool give_size) {
  auto in = DosFile::open(path.c_str(), "rb");
  auto out = DosFile::create_new((dir / "converted").c_str(), "w+b");
  EXPECT_TRUE(in && out);
  if (!in || !out) return "<no stream>";
  DosStat st;
  EXPECT_TRUE(in->stat(st));
  EXPECT_EQ(text_from_pc_stream(*in, give_size ? st.size : 0, *out), 1);
  out->close();
  std::string s = read_file(dir / "converted");
  ::unlink((dir / "converted").c_str());
  return s;
}

}  // namespace

TEST(TextBlocks, FromPcAtBlockEnds) {
  const std::string fill(BLOCK - 1, 'x');
  struct Case {
    const char* name;
    std::string pc;
    std::string analyser;
  };
  const Case cases[] = {
      {"cr lf split by the block end", fill + "\r\nz", fill + "\nz"},
      {"cr ending the block, cr after it", fill + "\r\r\n", fill + "\r\n"},
      {"lone cr ending the block", fill + "\rq", fill + "\rq"},
      {"cr ending the file at the block end", fill + "\r", fill + "\r"},
      {"cr then ctrl-z across the block end", fill + "\r\x1a" "gone", fill + "\r"},
      {"ctrl-z first in the second block", fill + "y\x1a" "gone", fill + "y"},
      {"three blocks of cr lf lines", [] {
         std::string s;
         for (int i = 0; s.size() < 3 * BLOCK; ++i) s += "line " + std::to_string(i) + "\r\n";
         return s;
       }(), ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "pc.txt", c.pc);
    std::string expected = c.analyser.empty() ? text_mode_read(dir / "pc.txt") : c.analyser;
    if (!c.analyser.empty()) {
      EXPECT_EQ(text_mode_read(dir / "pc.txt"), expected);
    }
    EXPECT_EQ(from_pc_stream(dir, dir / "pc.txt", true), expected);
    EXPECT_EQ(from_pc_stream(dir, dir / "pc.txt", false), expected);
    ASSERT_EQ(text_from_pc((dir / "pc.txt").c_str(), (dir / "daltmp.tmp").c_str()), 1);
    EXPECT_EQ(read_file(dir / "daltmp.tmp"), expected);
  }
}

TEST(TextBlocks, FromPcAgreesWithTheTextModeStream) {
  TempDir dir;
  std::mt19937 gen(20261220);
  const std::size_t sizes[] = {1, 2, 3, 100, BLOCK - 1, BLOCK, BLOCK + 1, 2 * BLOCK + 7, 3 * BLOCK};
  for (std::size_t size : sizes) {
    for (int with_ctrl_z = 0; with_ctrl_z < 2; ++with_ctrl_z) {
      SCOPED_TRACE("size " + std::to_string(size) + (with_ctrl_z ? " with ^Z" : ""));
      // Most ^Z-free draws reach the end; the others stop at their first ^Z.
      std::string pc = random_text(gen, size, with_ctrl_z != 0 && size > 50);
      write_file(dir / "pc.txt", pc);
      std::string expected = text_mode_read(dir / "pc.txt");
      EXPECT_EQ(from_pc_stream(dir, dir / "pc.txt", true), expected);
      EXPECT_EQ(from_pc_stream(dir, dir / "pc.txt", false), expected);
    }
  }
}

TEST(TextBlocks, ToPcAtBlockEndsAndBeyond) {
  TempDir dir;
  std::mt19937 gen(7);
  const std::size_t sizes[] = {1, BLOCK - 1, BLOCK, BLOCK + 1, 3 * BLOCK + 5};
  for (std::size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::string analyser = random_text(gen, size, true);
    analyser[size - 1] = '\n';
    write_file(dir / "f.txt", analyser);
    ASSERT_EQ(text_to_pc((dir / "f.txt").c_str()), 1);
    EXPECT_EQ(read_file(dir / "f.txt"), lf_to_crlf(analyser));
    // Converting again doubles the CR of every line end.
    ASSERT_EQ(text_to_pc((dir / "f.txt").c_str()), 1);
    EXPECT_EQ(read_file(dir / "f.txt"), lf_to_crlf(lf_to_crlf(analyser)));
    EXPECT_FALSE(file_exists(dir / "daltmp.tmp"));
  }
}

TEST(TextBlocks, ConvertedCopyTimes) {
  struct Case {
    const char* name;
    int (*convert)(const char*);
    long atime;  // -1: the time of the conversion
    long mtime;
  };
  const Case cases[] = {
      {"dated", [](const char* p) { return text_to_pc_dated(p, 700000123); }, 700000123, 700000123},
      // The original's access time is not kept: both become its modification time.
      {"keeping the time", [](const char* p) { return text_to_pc_keeping_time(p); }, 600000000, 600000000},
      {"new", [](const char* p) { return text_to_pc(p); }, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir / "f.txt";
    write_file(path, "one\ntwo\n");
    set_times(path, 650000000, 600000000);
    long before = static_cast<long>(::time(nullptr));
    ASSERT_EQ(c.convert(path.c_str()), 1);
    // Taken before the file is read, which may move its access time.
    struct stat st = stat_of(path);
    EXPECT_EQ(read_file(path), "one\r\ntwo\r\n");
    if (c.mtime < 0) {
      EXPECT_GE(st.st_mtime, before);
    } else {
      EXPECT_EQ(st.st_mtime, c.mtime);
      EXPECT_EQ(st.st_atime, c.atime);
    }
    EXPECT_FALSE(file_exists(dir / "daltmp.tmp"));
  }
}

TEST(TextBlocks, ACopyThatCannotBeFinishedLeavesTheFileAsItWas) {
  // The original fits the disk, its PC form does not.
  const std::string analyser(3000, '\n');
  struct Case {
    const char* name;
    int (*convert)(const char*);
  };
  const Case cases[] = {
      {"text_to_pc", [](const char* p) { return text_to_pc(p); }},
      {"dated", [](const char* p) { return text_to_pc_dated(p, 800000000); }},
      {"keeping the time", [](const char* p) { return text_to_pc_keeping_time(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir / "f.txt";
    write_file(path, analyser);
    set_times(path, 600000000, 600000000);
    int result = with_file_size_limit(4096, [&] { return c.convert(path.c_str()); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file(path), analyser);
    EXPECT_EQ(stat_of(path).st_mtime, 600000000);
    EXPECT_FALSE(file_exists(dir / "daltmp.tmp"));
  }
}

TEST(TextBlocks, ALinkIsReplacedByTheConvertedFileAndItsTargetKept) {
  TempDir dir;
  write_file(dir / "target", "a\nb\n");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(text_to_pc_keeping_time((dir / "link").c_str()), 1);
  struct stat st;
  ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_file(dir / "link"), "a\r\nb\r\n");
  EXPECT_EQ(read_file(dir / "target"), "a\nb\n");
}

class TextAppend : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    start_ = here;
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    archive_ = dir_ / "set.tar";
    ASSERT_EQ(engine_.tar_init(99, archive_.c_str()), 0) << engine_.tar_errmsg;
  }
  void TearDown() override { ASSERT_EQ(::chdir(start_.c_str()), 0); }

  // The member's data as python3's tarfile reads them, and its size and time.
  std::string peer_member(const std::string& name, std::string* size_and_time) {
    std::string out;
    std::string cmd = "python3 -c 'import sys,tarfile\n"
                      "t = tarfile.open(sys.argv[1])\n"
                      "m = t.getmember(sys.argv[2])\n"
                      "sys.stdout.write(\"%d %d\\n\" % (m.size, m.mtime))\n"
                      "sys.stdout.write(t.extractfile(m).read().hex())' '" +
                      archive_ + "' '" + name + "'";
    EXPECT_EQ(marlock::test::run_shell(cmd, &out), 0) << cmd;
    std::size_t nl = out.find('\n');
    *size_and_time = out.substr(0, nl);
    std::string bytes;
    for (std::size_t i = nl + 1; i + 1 < out.size(); i += 2)
      bytes += static_cast<char>(std::stoi(out.substr(i, 2), nullptr, 16));
    return bytes;
  }

  TempDir home_;
  TempDir dir_;
  MediaDiskette disk_{home_.path()};
  TarEngine engine_{disk_};
  std::string archive_;
  std::string start_;
};

TEST_F(TextAppend, MemberHoldsTheAnalyserFormWithThePcFilesTime) {
  const std::string fill(BLOCK - 1, 'x');
  const std::string pc = "a\r\nlone\rcr\r\n" + fill + "\r\nend\r\n\x1a" "after the end";
  const std::string analyser = "a\nlone\rcr\n" + fill + "\nend\n";
  write_file(dir_ / "notes.txt", pc);
  set_times(dir_ / "notes.txt", 650000000, 610000000);
  ASSERT_EQ(engine_.tar_append((dir_ / "notes.txt").c_str(), "NOTE/notes", 99, TAR_TEXT_CONVERT, archive_.c_str()), 0)
      << engine_.tar_errmsg;
  std::string size_and_time;
  EXPECT_EQ(peer_member("NOTE/notes", &size_and_time), analyser);
  EXPECT_EQ(size_and_time, std::to_string(analyser.size()) + " 610000000");
  EXPECT_FALSE(file_exists(dir_ / "daltmp.tmp"));
  EXPECT_EQ(read_file(dir_ / "notes.txt"), pc);
}

// A full disk: the converted copy, where one is made, cannot be written
// (code 29), and the archive stays as it was; without it, the archive's
// write fails (code 4) as for any file: the member's header is never
// written, so the archive lists what it listed (the bytes written behind it
// stay). The file stays as it was, and no copy is left.
TEST_F(TextAppend, ConversionThatCannotBeWrittenFailsWithCode29) {
  const std::string pc(6000, 'y');
  write_file(dir_ / "big.txt", pc);
  const std::string archive_before = read_file(archive_);
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "through the copy" : "converted as it is copied in");
    engine_.tar_convert_in_memory(!copy);
    int code = with_file_size_limit(4096, [&] {
      int r = engine_.tar_append((dir_ / "big.txt").c_str(), "NOTE/big", 99, TAR_TEXT_CONVERT, archive_.c_str());
      std::string expected = copy ? "Text file conversion failed" : "Write error";
      return r == -1 && std::string(engine_.tar_errmsg) == expected ? engine_.tar_errno : 99;
    });
    EXPECT_EQ(code, copy ? TAR_E_CONVERSION : TAR_E_WRITE);
    EXPECT_FALSE(file_exists(dir_ / "daltmp.tmp"));
    std::string after = read_file(archive_);
    if (copy) {
      EXPECT_EQ(after, archive_before);
    } else {
      EXPECT_EQ(after.substr(0, 512), std::string(512, '\0'));
      std::string listing;
      EXPECT_EQ(marlock::test::run_shell("tar -tf '" + archive_ + "' 2>/dev/null", &listing), 0);
      EXPECT_EQ(listing, "");
      dir_table table;
      EXPECT_EQ(engine_.tar_list(table, 99, archive_.c_str()), 0);
      EXPECT_TRUE(table.empty());
      write_file(archive_, archive_before);
    }
    EXPECT_EQ(read_file(dir_ / "big.txt"), pc);
  }
}
