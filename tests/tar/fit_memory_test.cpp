// WRITE one after another on an image: the fit test takes the members'
// space from the engine's memory of the last list, trusted right after the
// engine's own change, so that a WRITE reads as many sectors whether the
// diskette holds 20 members or 200; and an image changed from outside
// between two WRITEs is listed again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine_test_util.h"
#include "support/testsupport.h"
#include "tar/tar.h"

using namespace marlock;
using marlock::test::CountingMedia;
using marlock::test::TempDir;

namespace {

constexpr int DRIVE_G = 6;

struct FitFixture : ::testing::Test {
  TempDir home;
  TempDir dir;
  std::string image = dir / "disk.img";
  marlock::test::ScopedEnv drive_g{"MARLOCK_DRIVE_G", image};
  void SetUp() override {
    test::make_image(image, 1228800, 0);
    test::write_file(dir / "src", std::string(300, 'w'));
  }

  // One WRITE's engine calls, as the operation makes them, and the wait for
  // the next answer: the sectors it read.
  long write_one(CountingMedia& disk, TarEngine& engine, int n) {
    long before = disk.reads;
    std::string name = "DATA/m" + std::to_string(n);
    EXPECT_EQ(engine.tar_volumes_needed(300, DRIVE_G, nullptr), 1);
    EXPECT_EQ(engine.tar_fits(300, DRIVE_G, nullptr), 1) << engine.tar_errmsg;
    EXPECT_EQ(engine.tar_append((dir / "src").c_str(), name.c_str(), DRIVE_G, TAR_TEXT_AS_IS, nullptr), 0) << engine.tar_errmsg;
    engine.tar_release();
    return disk.reads - before;
  }
};

}  // namespace

TEST_F(FitFixture, AWriteReadsAsMuchAfter20MembersAsAfter200) {
  CountingMedia disk(home.path());
  TarEngine engine(disk);
  engine.tar_keep_open(true);
  ASSERT_EQ(engine.tar_init(DRIVE_G, nullptr), 0);
  long at20 = 0;
  long at200 = 0;
  for (int n = 1; n <= 200; ++n) {
    long reads = write_one(disk, engine, n);
    if (n == 20) at20 = reads;
    if (n == 200) at200 = reads;
  }
  EXPECT_LE(at200, at20 + 2);
  dir_table table;
  ASSERT_EQ(engine.tar_list(table, DRIVE_G, nullptr), 0);
  EXPECT_EQ(table.size(), 200u);
}

// Between two WRITEs another program appends to the image (GNU tar here,
// which leaves the image's size as it is): the next fit test finds the
// members' new space, exactly as an engine without memory does.
TEST_F(FitFixture, AnImageChangedBetweenWritesIsListedAgain) {
  CountingMedia disk(home.path());
  TarEngine engine(disk);
  engine.tar_keep_open(true);
  ASSERT_EQ(engine.tar_init(DRIVE_G, nullptr), 0);
  for (int n = 1; n <= 5; ++n) write_one(disk, engine, n);
  test::write_file(dir / "big", std::string(900 * 1024, 'b'));
  std::string cmd = "tar --format=v7 -b20 -rf '" + image + "' -C '" + dir.path() + "' big";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  CountingMedia fresh_disk(home.path());
  TarEngine fresh(fresh_disk);
  int32_t expected = fresh.tar_free_blocks(DRIVE_G, nullptr);
  ASSERT_GE(expected, 0);
  ASSERT_EQ(fresh.tar_fits(400 * 1024, DRIVE_G, nullptr), 0);
  EXPECT_EQ(engine.tar_free_blocks(DRIVE_G, nullptr), expected);
  EXPECT_EQ(engine.tar_fits(400 * 1024, DRIVE_G, nullptr), 0);
}
