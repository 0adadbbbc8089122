// Appending with the text test applied by the engine to the file it has open
// gives, step for step, what testing the file first and then appending it
// with the answer gives: the same results and messages, and archives equal
// byte for byte (headers, sizes, times and data).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "names/names.h"
#include "platform/media_diskette.h"
#include "support/testsupport.h"
#include "tar/tar.h"
#include "engine_test_util.h"

using namespace marlock;
using marlock::test::TempDir;

namespace {

constexpr int FILE_DRIVE = 99;

std::string repeat_lines(const std::string& line, std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s += line;
  return s;
}

// CR LF lines of 79 characters up to exactly size bytes (the last one may
// lack its end).
std::string crlf_text(std::size_t size) {
  std::string s;
  for (std::size_t i = 0; s.size() < size; ++i) s += std::string(79, static_cast<char>('a' + i % 26)) + "\r\n";
  s.resize(size);
  return s;
}

std::string binary(std::size_t size, unsigned seed) {
  std::string s = test::random_bytes(size, seed);
  for (char& c : s)
    if (c == '\r' || c == '\n') c = 'x';
  return s;
}

struct EdgeFile {
  const char* name;
  std::string bytes;
};

// The text test's edges, and sizes around the one read whole.
std::vector<EdgeFile> edge_files() {
  const std::size_t whole = static_cast<std::size_t>(TAR_PC_MEMORY_MAX);
  return {
      {"empty", ""},
      {"crlf", "alpha\r\nbeta\r\n"},
      {"lf", "alpha\nbeta\n"},
      {"line132", std::string(132, 'x') + "\r\n"},
      {"line133", std::string(133, 'x') + "\r\n"},
      {"good100", repeat_lines("ok\r\n", 100) + std::string(200, 'L') + "\r\n"},
      {"good99", repeat_lines("ok\r\n", 99) + std::string(200, 'L') + "\r\n"},
      {"lonecr", "a\rb\r\nc\r\n"},
      {"crcrlf", "a\r\r\nb\r\n"},
      {"crend", "abc\r"},
      {"ctrlz", "abc\r\n\x1a" "def\r\n"},
      {"ctrlzfirst", "\x1a" "abc\r\n"},
      {"unended", "abc\r\nlast"},
      {"binary", binary(3000, 1)},
      {"text_whole", crlf_text(whole)},
      {"binary_whole", binary(whole, 2)},
      {"text_larger", crlf_text(whole + 1)},
      {"text_much_larger", crlf_text(3 * whole + 777)},
      {"binary_larger", binary(whole + 1, 3)},
      {"text_record", crlf_text(10240)},
      {"text_cut_cr", crlf_text(10240) + "\r"},
      {"text_larger_cut_cr", crlf_text(whole + 100) + "\r"},
      {"text_larger_ctrlz", crlf_text(2 * whole + 300) + "\x1a" "after the end\r\n"},
  };
}

struct ByContentFixture : ::testing::Test {
  TempDir dir;
  MediaDiskette media{dir.path()};
  TarEngine e{media};
  std::string old_cwd;
  std::string two_step = dir / "two_step.tar";
  std::string by_content = dir / "by_content.tar";

  void SetUp() override {
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    old_cwd = buf;
    // The converted copy goes to the current directory.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    ASSERT_EQ(::mkdir("src", 0755), 0);
    ASSERT_EQ(e.tar_init(FILE_DRIVE, two_step.c_str()), 0);
    ASSERT_EQ(e.tar_init(FILE_DRIVE, by_content.c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(old_cwd.c_str()), 0); }

  void add_file(const std::string& name, const std::string& bytes, long mtime) {
    std::string path = "src/" + name;
    test::write_file(path, bytes);
    test::set_times(path, mtime, mtime);
  }

  // Appends path as member both ways; both must end alike.
  void append_both(const std::string& path, const std::string& member) {
    tar_text_choice convert = is_text_file(path.c_str(), 0) == 1 ? TAR_TEXT_CONVERT : TAR_TEXT_AS_IS;
    int r1 = e.tar_append(path.c_str(), member.c_str(), FILE_DRIVE, convert, two_step.c_str());
    std::string msg1 = e.tar_errmsg;
    int code1 = e.tar_errno;
    int r2 = e.tar_append(path.c_str(), member.c_str(), FILE_DRIVE, TAR_TEXT_BY_CONTENT, by_content.c_str());
    EXPECT_EQ(r2, r1);
    EXPECT_EQ(e.tar_errno, code1);
    EXPECT_EQ(std::string(e.tar_errmsg), msg1);
    EXPECT_EQ(test::read_file(by_content), test::read_file(two_step));
  }
};

TEST_F(ByContentFixture, EveryEdgeOfTheTextTestGivesTheSameMember) {
  long mtime = 600000000;
  for (const EdgeFile& f : edge_files()) add_file(f.name, f.bytes, mtime += 3600);
  for (const EdgeFile& f : edge_files()) {
    SCOPED_TRACE(f.name);
    append_both(std::string("src/") + f.name, std::string("DATA/") + f.name);
    EXPECT_EQ(e.tar_errno, TAR_NO_ERROR) << e.tar_errmsg;
    EXPECT_FALSE(dos_exists("daltmp.tmp"));
  }
  // A few members as GNU tar reads them (in archive order): text in the
  // analyser's form, LF-only lines kept as they are.
  std::string some;
  ASSERT_EQ(test::run_shell("tar -xOf '" + by_content + "' DATA/crlf DATA/lf DATA/crcrlf DATA/ctrlz", &some), 0);
  EXPECT_EQ(some, "alpha\nbeta\nalpha\nbeta\na\r\nb\nabc\n");
}

// Text held whole is converted in memory; through the temporary copy, as an
// engine with that switched off does, the member comes out byte for byte
// the same: size, time, permission bits, owner and group in the header,
// also under another umask and in a folder that hands its group on.
TEST_F(ByContentFixture, TextConvertedInMemoryAsThroughTheCopy) {
  MediaDiskette copy_media{dir.path()};
  TarEngine through_copy{copy_media};
  through_copy.tar_convert_in_memory(false);
  long mtime = 700000000;
  for (const EdgeFile& f : edge_files()) add_file(f.name, f.bytes, mtime += 60);
  struct Place {
    const char* what;
    mode_t umask;
    bool group_folder;
  };
  const Place places[] = {{"here", 022, false}, {"umask 027", 027, false}, {"set-group-ID folder", 002, true}};
  for (const Place& p : places) {
    SCOPED_TRACE(p.what);
    std::string folder = dir / (std::string("in_") + std::to_string(p.umask) + (p.group_folder ? "g" : ""));
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    if (p.group_folder) {
      // Root can give the folder a group of its own; others keep theirs.
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), 0, 4321), 0);
      }
      ASSERT_EQ(::chmod(folder.c_str(), 02777), 0);
    }
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    mode_t old_mask = ::umask(p.umask);
    std::string in_memory = folder + "/memory.tar";
    std::string copied = folder + "/copied.tar";
    ASSERT_EQ(e.tar_init(FILE_DRIVE, in_memory.c_str()), 0);
    ASSERT_EQ(through_copy.tar_init(FILE_DRIVE, copied.c_str()), 0);
    for (const EdgeFile& f : edge_files()) {
      SCOPED_TRACE(f.name);
      std::string path = dir / ("src/" + std::string(f.name));
      std::string member = std::string("DATA/") + f.name;
      for (tar_text_choice convert : {TAR_TEXT_CONVERT, TAR_TEXT_BY_CONTENT}) {
        std::string name = member + (convert == TAR_TEXT_CONVERT ? ".t" : ".c");
        ASSERT_EQ(e.tar_append(path.c_str(), name.c_str(), FILE_DRIVE, convert, in_memory.c_str()), 0) << e.tar_errmsg;
        ASSERT_EQ(through_copy.tar_append(path.c_str(), name.c_str(), FILE_DRIVE, convert, copied.c_str()), 0);
      }
      EXPECT_FALSE(dos_exists("daltmp.tmp"));
    }
    ::umask(old_mask);
    EXPECT_EQ(test::read_file(in_memory), test::read_file(copied));
    // The headers say what the copy's status said, not the PC file's.
    std::string listing;
    ASSERT_EQ(test::run_shell("tar --numeric-owner -tvf '" + in_memory + "' DATA/crlf.t", &listing), 0);
    std::string bits = "-";
    for (int i = 8; i >= 0; --i) bits += ((0666 & ~p.umask) >> i & 1) != 0 ? "rwx"[(8 - i) % 3] : '-';
    EXPECT_EQ(listing.substr(0, 10), bits);
    if (p.group_folder && ::geteuid() == 0) {
      EXPECT_NE(listing.find("0/4321"), std::string::npos) << listing;
    }
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  }
}

TEST_F(ByContentFixture, FailuresAreThoseOfTheTwoSteps) {
  add_file("text", "one\r\ntwo\r\n", 700000000);
  add_file("bin", binary(700, 4), 700000000);
  ASSERT_EQ(::mkdir("src/dir", 0755), 0);
  ASSERT_EQ(::mkfifo("src/pipe", 0644), 0);
  struct Case {
    const char* title;
    std::function<void()> setup;
    std::string path;
    std::string member;
    tar_code code;
    std::string message;
  };
  const Case cases[] = {
      {"missing file", [] {}, "src/gone", "DATA/gone", TAR_E_SOURCE, "Cannot access src/gone"},
      {"directory", [] {}, "src/dir", "DATA/dir", TAR_E_NOT_REGULAR, "src/dir is not a regular file - aborted"},
      {"named pipe", [] {}, "src/pipe", "DATA/pipe", TAR_E_NOT_REGULAR, "src/pipe is not a regular file - aborted"},
      {"text first time", [] {}, "src/text", "DATA/text", TAR_NO_ERROR, ""},
      {"text a second time", [] {}, "src/text", "DATA/text", TAR_E_EXISTS, "DATA/text file exists - can't overwrite"},
      {"binary a second time under the text's name", [] {}, "src/bin", "DATA/text", TAR_E_EXISTS,
       "DATA/text file exists - can't overwrite"},
      {"text while the converted copy's name is a directory",
       [] { ASSERT_EQ(::mkdir("daltmp.tmp", 0755), 0); }, "src/text", "DATA/other", TAR_E_CONVERSION,
       "Text file conversion failed"},
      {"binary while the converted copy's name is a directory", [] {}, "src/bin", "DATA/bin", TAR_NO_ERROR, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    c.setup();
    append_both(c.path, c.member);
    EXPECT_EQ(e.tar_errno, c.code);
    EXPECT_EQ(std::string(e.tar_errmsg), c.message);
  }
  // The directory standing in the converted copy's way is left as it was.
  DosStat st;
  ASSERT_TRUE(dos_stat("daltmp.tmp", st));
  EXPECT_EQ(st.kind, DosStat::DIRECTORY);
}

}  // namespace
