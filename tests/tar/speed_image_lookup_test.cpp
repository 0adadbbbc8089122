// How the cost of reading every member of a diskette image one engine call at
// a time grows: counted in sector reads, which do not depend on the machine.
// With the header memory each lookup goes on from the member before, so the
// reads grow with the members; walking from the start every time they grow
// with the square of the members. A DELETE right after a list takes the
// members' blocks from it and walks the archive once less.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/media_diskette.h"
#include "support/testsupport.h"
#include "engine_test_util.h"
#include "tar/tar.h"

namespace marlock::test {
namespace {

constexpr int DRIVE_G = 6;

struct Cost {
  long reads;
  long data_blocks;
};

// A fresh 1.2 MB image of `members` members of 1500 bytes, written by an
// engine with or without the memory, its last change settled.
struct FilledImage {
  TempDir home;
  TempDir dir;
  std::string image = dir / "disk.img";
  marlock::test::ScopedEnv drive_g{"MARLOCK_DRIVE_G", image};
  CountingMedia disk{home.path()};
  TarEngine engine{disk};
  const std::string bytes = std::string(1500, 'q');

  FilledImage(bool remember, int members) {
    make_image(image, 1228800, 0);
    engine.tar_use_scan_memory(remember);
    EXPECT_EQ(engine.tar_init(DRIVE_G, nullptr), 0);
    std::string source = dir / "src";
    write_file(source, bytes);
    for (int m = 0; m < members; ++m)
      EXPECT_EQ(engine.tar_append(source.c_str(), name(m).c_str(), DRIVE_G, TAR_TEXT_AS_IS, nullptr), 0) << name(m);
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
  }
  static std::string name(int m) { return "WAVE/m" + std::to_string(m); }
};

// Reads every member back in archive order; the sector reads of the reading
// part.
Cost read_all(bool remember, int members) {
  FilledImage f(remember, members);
  f.disk.reads = 0;
  std::string out = f.dir / "out";
  for (int m = 0; m < members; ++m) {
    EXPECT_EQ(f.engine.tar_extract(f.name(m).c_str(), out.c_str(), DRIVE_G, TAR_TEXT_AS_IS, nullptr), 1) << f.name(m);
    EXPECT_EQ(read_file(out), f.bytes) << f.name(m);
  }
  return Cost{f.disk.reads, members * 4L};
}

TEST(ImageLookupCost, ReadingEveryMemberGrowsWithTheMembers) {
  Cost small = read_all(true, 40);
  Cost large = read_all(true, 160);
  // Each call reads the member's record and its data, and may read the
  // record before: at most three records' worth per member.
  EXPECT_LE(small.reads, 40L * 3 * RECORD_BLOCKS + small.data_blocks);
  EXPECT_LE(large.reads, 160L * 3 * RECORD_BLOCKS + large.data_blocks);
  // Four times the members, not much more than four times the reads.
  EXPECT_LE(large.reads, small.reads * 5);
}

TEST(ImageLookupCost, WalkingFromTheStartGrowsWithTheSquare) {
  // The same work without the memory, as a measure of what it saves.
  Cost small = read_all(false, 40);
  Cost large = read_all(false, 160);
  EXPECT_GT(large.reads, small.reads * 8);
  EXPECT_LT(read_all(true, 160).reads * 4, large.reads);
}

// The sectors DELETE of the first member reads right after a list of the
// image: with the memory its count of the members' blocks comes from that
// list, so it reads the archive once less than an engine that walks it.
long delete_after_list(bool remember) {
  FilledImage f(remember, 40);
  dir_table table;
  EXPECT_EQ(f.engine.tar_list(table, DRIVE_G, nullptr), 0);
  f.disk.reads = 0;
  EXPECT_EQ(f.engine.tar_delete("WAVE/m0", DRIVE_G, nullptr), 0) << f.engine.tar_errmsg;
  EXPECT_EQ(f.engine.tar_list(table, DRIVE_G, nullptr), 0);
  EXPECT_EQ(table.size(), 39u);
  return f.disk.reads;
}

TEST(ImageLookupCost, DeleteAfterAListWalksTheArchiveOnceLess) {
  long walking = delete_after_list(false);
  long remembering = delete_after_list(true);
  // The archive's 40 members of 4 blocks each, but for its last record,
  // which the walk from the last header remembered reads again.
  EXPECT_LE(remembering + 40 * 4 - RECORD_BLOCKS, walking);
}

}  // namespace
}  // namespace marlock::test
