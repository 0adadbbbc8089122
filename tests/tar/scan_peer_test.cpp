// Archives that GNU tar writes in the V7 layout with 20-block records, padded
// to a diskette's size, are listed by the engine and taken further by it.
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

// Has the installed GNU tar write archives and then lets the engine list and extend them. The
// fixture points MARLOCK_DRIVE_C at an image file, which the engine reaches through DRIVE_C with
// no archive name given. Each test first calls make_with_gnu_tar to fill that image, then compares
// what the engine reports or appends with the members asked for.
constexpr int DRIVE_C = 2;

// Makes one shell word of s, which must hold no single quote, since that would end the quoting
// early.
std::string quote(const std::string& s) { return "'" + s + "'"; }

struct GnuMember {
  const char* type;  // folder, or "" for a name without one
  const char* name;
  std::size_t size;
  int64_t mtime;
};

struct GnuFixture : ::testing::Test {
  TempDir dir;
  std::string image = dir / "c.img";
  MediaDiskette media{dir.path()};
  TarEngine e{media};
  marlock::test::ScopedEnv drive_c{"MARLOCK_DRIVE_C", image};

  std::string member_path(const GnuMember& m) { return std::string(m.type) + (*m.type ? "/" : "") + m.name; }

  // Writes the members with GNU tar and pads the archive to `bytes`.
  void make_with_gnu_tar(const std::vector<GnuMember>& members, long bytes) {
    std::string src = dir / "src";
    ::mkdir(src.c_str(), 0755);
    std::string list;
    for (const GnuMember& m : members) {
      // The result is ignored because an earlier member or call may have made the folder already.
      if (*m.type) ::mkdir((src + "/" + m.type).c_str(), 0755);
      std::string path = src + "/" + member_path(m);
      test::write_file(path, std::string(m.size, static_cast<char>('a' + m.size % 26)));
      // Must follow the write, which sets the modification time to now.
      test::set_times(path, m.mtime, m.mtime);
      // Only files are named to tar, so folders get no entries and each member has one header.
      list += " " + quote(member_path(m));
    }
    std::string log;
    ASSERT_EQ(test::run_shell("tar --format=v7 -b20 -C " + quote(src) + " -cf " + quote(image) + list + " 2>&1", &log),
              0)
        << log;
    // tar pads to records of 20 * 512 = 10240 bytes; growing the file adds zeros up to the image
    // size. A smaller size than tar wrote would cut members off.
    ASSERT_EQ(::truncate(image.c_str(), bytes), 0);
  }
};

}  // namespace

TEST_F(GnuFixture, ListsWhatGnuTarWrote) {
  const std::vector<GnuMember> members = {
      {"WAVE", "test1", 1234, 567993600},  {"SETUP", "empty", 0, 600000000},
      {"DATA", "spans", 30000, 700000000}, {"DATA", "after", 1, 800000000},
      {"", "plainname", 10240, 900000000}, {"LONGTYPENAME15", "file_name_15ch", 513, 1000000000},
  };
  for (long bytes : {368640L, 1228800L}) {
    SCOPED_TRACE(bytes);
    make_with_gnu_tar(members, bytes);
    dir_table t;
    ASSERT_EQ(e.tar_list(t, DRIVE_C, nullptr), 0) << e.tar_errmsg;
    ASSERT_EQ(t.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      SCOPED_TRACE(members[i].name);
      // The longest folder and file name here are exactly 14 characters, so both must come back
      // whole.
      EXPECT_EQ(std::string(t[i].type), std::string(members[i].type).substr(0, 14));
      EXPECT_EQ(std::string(t[i].name), std::string(members[i].name).substr(0, 14));
      EXPECT_EQ(t[i].size, static_cast<int64_t>(members[i].size));
      EXPECT_EQ(t[i].mtime, members[i].mtime);
      EXPECT_EQ(t[i].volume, 1);
      EXPECT_EQ(t[i].volumes, 1);
    }
    int64_t used = 0;
    // One header block plus the data rounded up: 4 + 1 + 60 + 2 + 21 + 3 = 91. The smaller image
    // has 720 blocks, so 720 - 91 - 2 = 627 are free, the 2 being the zero blocks that close an
    // archive.
    for (const GnuMember& m : members) used += 1 + (m.size + 511) / 512;
    EXPECT_EQ(e.tar_free_blocks(DRIVE_C, nullptr), bytes / 512 - used - 2);
  }
}

TEST_F(GnuFixture, AppendsBehindWhatGnuTarWrote) {
  // GNU tar ends its archive with zero blocks, in pairs or not; the engine
  // finds the first of them whatever its parity.
  const std::vector<std::vector<GnuMember>> layouts = {
      {{"WAVE", "a", 100, 567993600}},                                  // end at block 2
      {{"WAVE", "a", 0, 567993600}},                                    // end at block 1
      {{"WAVE", "a", 600, 567993600}, {"WAVE", "b", 19 * 512, 1}},      // end at block 23
      {{"WAVE", "a", 18 * 512, 567993600}, {"WAVE", "b", 5000, 2}},     // header in block 19
  };
  for (const auto& members : layouts) {
    SCOPED_TRACE(members.size());
    make_with_gnu_tar(members, 368640);
    std::string extra = dir / "extra";
    test::write_file(extra, "appended by the engine");
    ASSERT_EQ(e.tar_append(extra.c_str(), "NEW/extra", DRIVE_C, TAR_TEXT_AS_IS, nullptr), 0) << e.tar_errmsg;
    std::string names;
    ASSERT_EQ(test::run_shell("tar -tf " + quote(image), &names), 0);
    std::string expected;
    for (const GnuMember& m : members) expected += member_path(m) + "\n";
    // tar stops at the zero blocks, so a member written behind them instead of over them would be
    // missing here.
    EXPECT_EQ(names, expected + "NEW/extra\n");
    std::string out;
    ASSERT_EQ(test::run_shell("tar -xOf " + quote(image) + " NEW/extra", &out), 0);
    EXPECT_EQ(out, "appended by the engine");
  }
}

TEST_F(GnuFixture, UnsignedChecksumOfAHighByteNameIsRefused) {
  const std::vector<GnuMember> members = {{"WAVE", "ok", 10, 567993600}, {"WAVE", "caf\xc3\xa9", 10, 567993600}};
  make_with_gnu_tar(members, 368640);
  dir_table t;
  // GNU tar sums the header bytes as unsigned. As signed chars the two bytes of the accented
  // letter count 256 less each, so the sums differ by 512.
  EXPECT_EQ(e.tar_list(t, DRIVE_C, nullptr), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_CHECKSUM);
  EXPECT_STREQ(e.tar_errmsg, "File header checksum error");
  // A failed list still holds the members read before the bad header.
  ASSERT_EQ(t.size(), 1u);
  EXPECT_STREQ(t[0].name, "ok");
}
