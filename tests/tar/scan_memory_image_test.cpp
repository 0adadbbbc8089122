// The engine's memory of a diskette image's headers against walks from the
// start: two engines over real image files, one remembering and one not, run
// the same randomised sequence of calls, with the image rewritten, swapped or
// left alone long enough to count as settled now and then, and must agree
// after every call on the result, the error report, the record buffer, the
// image's bytes and the files read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine_pair.h"
#include "engine_test_util.h"
#include "platform/media_diskette.h"
#include "support/testsupport.h"
#include "tar/tar.h"

namespace marlock::test {
namespace {

// Each side's archive is the image disk.img in its directory, which its
// drive names.
using Side = EngineSide<CountingMedia>;

// How much tar_fits is asked about: the source path's length times this.
constexpr int64_t FITS_FACTOR = 997;

class ImageScanMemory : public EnginePairTest<::testing::TestWithParam<long>> {
 protected:
  ImageScanMemory() {
    remembering_.engine.tar_use_scan_memory(true);
    walking_.engine.tar_use_scan_memory(false);
  }
  void SetUp() override {
    EnginePairTest::SetUp();
    name_drives(remembering_.archive(), walking_.archive());
    make_sources({0, 1, 511, 512, 513, 1024, 5000, 9727, 10240, 10241, 30000, 70000},
                 [](std::size_t size, std::size_t i) { return stepped_bytes(size, i, 13); }, "trace ", " of the run",
                 6000);
  }

  // The same change from outside on both images: a byte changed in place
  // (anywhere in the first quarter, or in the first header, which leaves the
  // later headers intact), a new image in the old one's place, or the image
  // emptied in place.
  void change_outside(std::mt19937& rnd) {
    int kind = static_cast<int>(rnd() % 4);
    std::size_t at = rnd();
    for (Side* s : {&remembering_, &walking_}) {
      std::string bytes = read_file(s->archive());
      if (kind == 0) {
        bytes[at % (bytes.size() / 4)] ^= 0x01;
        write_file(s->archive(), bytes);
      } else if (kind == 1) {
        bytes[at % bytes.size()] ^= 0x20;
        write_file(s->dir / "new.img", bytes);
        ASSERT_EQ(::rename((s->dir / "new.img").c_str(), s->archive().c_str()), 0);
      } else if (kind == 2) {
        write_file(s->archive(), std::string(bytes.size(), '\0'));
      } else {
        bytes[at % 100] ^= 0x01;
        write_file(s->archive(), bytes);
      }
    }
  }

  // Long enough for the last change of both images to be settled.
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(70)); }

  Side remembering_{"disk.img", DRIVE_G, false};
  Side walking_{"disk.img", DRIVE_H, false};
};

TEST_P(ImageScanMemory, AgreesWithWalksFromTheStartOnEveryCall) {
  const std::vector<std::string> names = {"WAVE/a", "WAVE/b", "NOTES/c", "d",      "LOGIC_DATA/e",
                                          "WAVE/f", "NOTES/g", "h",       "WAVE/i", "NOTES/j"};
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 rnd(seed);
    for (Side* s : {&remembering_, &walking_}) make_image(s->archive(), GetParam(), 0);
    settle();
    for (int step = 0; step < 90; ++step) {
      PairStep s = draw_step(rnd, {30, 58, 66, 70, 74, 76, 85, 90}, sources_, names);
      SCOPED_TRACE(step_trace(seed, step, s));
      if (s.op == 7) {
        // Settled again before the next call, so that only the image's
        // identity tells the change.
        change_outside(rnd);
        settle();
        continue;
      }
      if (s.op == 8) {
        settle();
        continue;
      }
      ASSERT_NO_FATAL_FAILURE(expect_pair_agrees(remembering_, walking_, every_engine_op()[s.op], s, FITS_FACTOR));
    }
  }
  // The memory was used: the remembering engine read fewer sectors.
  EXPECT_LT(remembering_.disk.reads, walking_.disk.reads);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageScanMemory, ::testing::Values(368640L, 1228800L));

// An image rewritten in place right after a call, within the same tick of the
// file system's clock, keeps its size and may keep its times: its headers are
// not trusted, so the next lookup sees the new image.
TEST(ImageScanMemoryTrust, ImageRewrittenAtOnceIsWalkedAgain) {
  TempDir home;
  TempDir dir;
  std::string image = dir / "disk.img";
  marlock::test::ScopedEnv drive_g("MARLOCK_DRIVE_G", image);
  write_file(dir / "one", std::string(3000, 'x'));
  write_file(dir / "two", std::string(100, 'y'));
  for (bool settle_first : {false, true}) {
    SCOPED_TRACE(settle_first ? "settled" : "fresh");
    make_image(image, 368640, 0);
    std::string empty = read_file(image);
    MediaDiskette disk(home.path());
    TarEngine engine(disk);
    ASSERT_EQ(engine.tar_init(DRIVE_G, nullptr), 0);
    ASSERT_EQ(engine.tar_append((dir / "one").c_str(), "WAVE/one", DRIVE_G, TAR_TEXT_AS_IS, nullptr), 0);
    std::string with_one = read_file(image);
    ASSERT_EQ(engine.tar_append((dir / "two").c_str(), "WAVE/two", DRIVE_G, TAR_TEXT_AS_IS, nullptr), 0);
    if (settle_first) std::this_thread::sleep_for(std::chrono::milliseconds(70));
    ASSERT_EQ(engine.tar_extract("WAVE/two", (dir / "out").c_str(), DRIVE_G, TAR_TEXT_AS_IS, nullptr), 1);
    // Back to the image that holds only the first member, at once.
    write_file(image, with_one);
    EXPECT_EQ(engine.tar_extract("WAVE/two", (dir / "out").c_str(), DRIVE_G, TAR_TEXT_AS_IS, nullptr), -1);
    EXPECT_EQ(engine.tar_errno, TAR_E_NOT_FOUND);
    dir_table table;
    ASSERT_EQ(engine.tar_list(table, DRIVE_G, nullptr), 0);
    EXPECT_EQ(describe(table), "WAVE/one:3000 ");
  }
}

}  // namespace
}  // namespace marlock::test
