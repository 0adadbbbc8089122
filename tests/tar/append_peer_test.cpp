// Archives the engine writes, on a diskette image and in a PC file, read back
// by GNU tar and by Python's tarfile: the same names, bytes, sizes and times.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/media_diskette.h"
#include "support/testsupport.h"
#include "tar/tar.h"

using namespace marlock;
using marlock::test::TempDir;

namespace {

// Drive number passed to the engine throughout; the fixture's MARLOCK_DRIVE_C variable names the
// image file that stands behind it.
constexpr int DRIVE_C = 2;

struct Source {
  std::string member;
  std::string file;  // PC file name in the source folder
  std::size_t size;
  int64_t mtime;
};

// The sizes sit around the 512-byte block: 0 gives a header with no data, 513 spills one byte into
// a second block, and 10240 fills exactly 20 blocks. Together they take 6 headers and 222 data
// blocks, so with the two-block end mark 230 of the 720 sectors on the smaller image.
const Source SOURCES[] = {
    {"WAVE/test1", "test1", 1234, 567993600},
    {"SETUP/empty", "empty", 0, 600000000},
    {"DATA/record", "record", 10240, 700000000},
    {"DATA/odd", "odd", 513, 800000000},
    {"DATA/big", "big", 100000, 1700000000},
    {"plain", "plain", 5, 1000000000},
};

// The seed depends on the size alone, so SetUp and the checks get the same bytes without storing
// them. Two sources of equal size would get equal content and a mix-up between them would go
// unseen; keep the sizes distinct.
std::string content(const Source& s) {
  std::string out(s.size, '\0');
  unsigned x = static_cast<unsigned>(s.size) + 17;
  for (char& c : out) {
    x = x * 1103515245 + 12345;
    // The low bits of such a generator repeat after a few steps, so the byte comes from higher up.
    c = static_cast<char>(x >> 16);
  }
  return out;
}

// Works only for text without a single quote, which would end the shell's quoting early.
std::string quote(const std::string& s) { return "'" + s + "'"; }

// Members are built in the order they are declared: image and media need dir, and e needs media.
struct PeerFixture : ::testing::Test {
  TempDir dir;
  std::string image = dir / "c.img";
  MediaDiskette media{dir.path()};
  TarEngine e{media};
  marlock::test::ScopedEnv drive_c{"MARLOCK_DRIVE_C", image};
  void SetUp() override {
    ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
    for (const Source& s : SOURCES) {
      std::string path = dir / ("src/" + s.file);
      test::write_file(path, content(s));
      // Set explicitly because the umask could give another mode, and the Python check compares
      // it.
      ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
      // Comes after the write, which would set the time to now.
      test::set_times(path, s.mtime, s.mtime);
    }
  }

  // The order of SOURCES becomes the order in the archive, which both checks expect. A failed
  // assertion leaves only this helper, not the test that called it.
  void append_all(const char* tarfile) {
    for (const Source& s : SOURCES)
      ASSERT_EQ(e.tar_append((dir / ("src/" + s.file)).c_str(), s.member.c_str(), DRIVE_C, TAR_TEXT_AS_IS, tarfile), 0)
          << s.member << ": " << e.tar_errmsg;
  }

  // GNU tar lists and extracts; every file must come out as it went in.
  void check_with_gnu_tar(const std::string& archive) {
    std::string names;
    // Standard error is merged in, so even a warning with exit status 0 breaks the comparison of
    // names.
    ASSERT_EQ(test::run_shell("tar -tf " + quote(archive) + " 2>&1", &names), 0) << names;
    std::string expected;
    for (const Source& s : SOURCES) expected += s.member + "\n";
    EXPECT_EQ(names, expected);
    std::string out = dir / "gnu";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    std::string log;
    ASSERT_EQ(test::run_shell("tar -xf " + quote(archive) + " -C " + quote(out) + " 2>&1", &log), 0) << log;
    for (const Source& s : SOURCES) {
      SCOPED_TRACE(s.member);
      std::string path = out + "/" + s.member;
      EXPECT_EQ(test::read_file(path), content(s));
      EXPECT_EQ(test::stat_of(path).st_mtime, s.mtime);
    }
  }

  // Python's tarfile reports each member's name, size, time and type, and
  // writes its bytes out for comparison.
  void check_with_python(const std::string& archive) {
    std::string script = dir / "read.py";
    std::string out_dir = dir / "py";
    ASSERT_EQ(::mkdir(out_dir.c_str(), 0755), 0);
    // Mode 'r:' accepts only an uncompressed archive. Slashes in names become underscores so that
    // no subfolders are needed.
    test::write_file(script,
                     "import sys, tarfile\n"
                     "with tarfile.open(sys.argv[1], 'r:') as t:\n"
                     "    for m in t.getmembers():\n"
                     "        data = t.extractfile(m).read()\n"
                     "        open(sys.argv[2] + '/' + m.name.replace('/', '_'), 'wb').write(data)\n"
                     "        print(m.name, m.size, m.mtime, m.mode, m.type)\n");
    std::string out;
    ASSERT_EQ(test::run_shell("python3 " + quote(script) + " " + quote(archive) + " " + quote(out_dir) + " 2>&1", &out),
              0)
        << out;
    std::string expected;
    for (const Source& s : SOURCES) {
      // Python prints the mode in decimal: 0644 is 6*64 + 4*8 + 4 = 420. Type b'0' is a regular
      // file.
      expected += s.member + " " + std::to_string(s.size) + " " + std::to_string(s.mtime) + " 420 b'0'\n";
      std::string flat = s.member;
      for (char& c : flat)
        if (c == '/') c = '_';
      EXPECT_EQ(test::read_file(out_dir + "/" + flat), content(s)) << s.member;
    }
    EXPECT_EQ(out, expected);
  }
};

}  // namespace

TEST_F(PeerFixture, DisketteImageReadByGnuTar) {
  // 2400 sectors filled with 0xF6. Since init clears only the first two, the zeros that stop the
  // peer behind the last member must come from the appends.
  test::make_image(image, 1228800, 0xF6);
  ASSERT_EQ(e.tar_init(DRIVE_C, nullptr), 0);
  append_all(nullptr);
  check_with_gnu_tar(image);
}

TEST_F(PeerFixture, DisketteImageReadByPython) {
  test::make_image(image, 368640, 0xF6);
  ASSERT_EQ(e.tar_init(DRIVE_C, nullptr), 0);
  append_all(nullptr);
  check_with_python(image);
}

// No image is made here, as the archive name sends everything to the PC file. The two checks
// extract into separate folders, so both can run in one test.
TEST_F(PeerFixture, PcFileArchiveReadByBothPeers) {
  std::string archive = dir / "set.tar";
  ASSERT_EQ(e.tar_init(DRIVE_C, archive.c_str()), 0);
  append_all(archive.c_str());
  check_with_python(archive);
  check_with_gnu_tar(archive);
}

TEST_F(PeerFixture, TextMemberReachesPeersInTheAnalysersForm) {
  test::make_image(image, 368640, 0xF6);
  ASSERT_EQ(e.tar_init(DRIVE_C, nullptr), 0);
  std::string path = dir / "notes.txt";
  test::write_file(path, "line one\r\nline two\r\n\x1a");
  char old[4096];
  ASSERT_TRUE(::getcwd(old, sizeof old));
  // The text conversion puts its temporary file in the current directory. The old one is restored
  // before the result is asserted, so a failed append does not leave later tests in a folder that
  // is gone.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  int r = e.tar_append(path.c_str(), "NOTE/notes", DRIVE_C, TAR_TEXT_CONVERT, nullptr);
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_EQ(r, 0) << e.tar_errmsg;
  std::string out;
  ASSERT_EQ(test::run_shell("tar -xOf " + quote(image) + " NOTE/notes", &out), 0);
  // Each CR LF became LF and the closing 0x1A was dropped: 21 bytes in, 18 out.
  EXPECT_EQ(out, "line one\nline two\n");
}

TEST_F(PeerFixture, ReadOnlyImageKeepsItsBytes) {
  test::make_image(image, 368640, 0xF6);
  ASSERT_EQ(e.tar_init(DRIVE_C, nullptr), 0);
  ASSERT_EQ(e.tar_append((dir / "src/test1").c_str(), "WAVE/test1", DRIVE_C, TAR_TEXT_AS_IS, nullptr), 0);
  ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
  std::string before = test::read_file(image);
  EXPECT_EQ(e.tar_append((dir / "src/big").c_str(), "DATA/big", DRIVE_C, TAR_TEXT_AS_IS, nullptr), -1);
  // A medium that cannot be written is reported as end of media, not as a plain write error.
  EXPECT_EQ(e.tar_errno, TAR_E_EOM_WRITE);
  EXPECT_STREQ(e.tar_errmsg, "End-of-media during write");
  EXPECT_EQ(test::read_file(image), before);
  dir_table t;
  EXPECT_EQ(e.tar_list(t, DRIVE_C, nullptr), 0);
  EXPECT_EQ(t.size(), 1u);
}

TEST_F(PeerFixture, FullImageEndsWithEndOfMediaAndAsBefore) {
  test::make_image(image, 368640, 0xF6);
  ASSERT_EQ(e.tar_init(DRIVE_C, nullptr), 0);
  ASSERT_EQ(e.tar_append((dir / "src/big").c_str(), "DATA/big", DRIVE_C, TAR_TEXT_AS_IS, nullptr), 0);
  // DATA/big takes its header and 196 data blocks (100000 / 512, rounded up), so blocks 0 to 196
  // must survive. What lies behind may change, since the failing append writes there.
  std::string kept = test::read_file(image).substr(0, 197 * 512);
  std::string huge = dir / "huge";
  // Needs 586 data blocks and a header where 720 - 197 = 523 blocks remain.
  test::write_file(huge, std::string(300000, 'h'));
  EXPECT_EQ(e.tar_append(huge.c_str(), "DATA/huge", DRIVE_C, TAR_TEXT_AS_IS, nullptr), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_EOM_WRITE);
  EXPECT_STREQ(e.tar_errmsg, "End-of-media during write");
  EXPECT_EQ(test::read_file(image).substr(0, 197 * 512), kept);
  std::string names;
  ASSERT_EQ(test::run_shell("tar -tf " + quote(image), &names), 0);
  EXPECT_EQ(names, "DATA/big\n");
}
