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

#include "platform/media_diskette.h"
#include "support/testsupport.h"
#include "engine_test_util.h"
#include "tar/tar.h"

namespace marlock::test {
namespace {

struct Side {
  Side(bool remember, int drive_number) : disk(home.path()), engine(disk), drive(drive_number) {
    engine.tar_use_scan_memory(remember);
  }
  TempDir home;
  CountingMedia disk;
  TarEngine engine;
  TempDir dir;
  int drive;
  std::string image() const { return dir / "disk.img"; }
};

struct Outcome {
  long result;
  int16_t error;
  std::string message;
  std::string record;
  int64_t read_start;
  std::string image;
  std::string out;
  dir_table table;
};

std::string describe(const dir_table& t) {
  std::string s;
  for (const dir_entry& e : t) s += std::string(e.type) + "/" + e.name + ":" + std::to_string(e.size) + " ";
  return s;
}

constexpr int DRIVE_G = 6;
constexpr int DRIVE_H = 7;

class ImageScanMemory : public ::testing::TestWithParam<long> {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    start_dir_ = here;
    ::setenv("MARLOCK_DRIVE_G", remembering_.image().c_str(), 1);
    ::setenv("MARLOCK_DRIVE_H", walking_.image().c_str(), 1);
    const std::size_t sizes[] = {0, 1, 511, 512, 513, 1024, 5000, 9727, 10240, 10241, 30000, 70000};
    for (std::size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
      std::string data;
      for (std::size_t b = 0; b < sizes[i]; ++b) data += static_cast<char>((b * 13 + i) % 251);
      sources_.push_back(sources_dir_ / ("bin" + std::to_string(i)));
      write_file(sources_.back(), data);
    }
    std::string text;
    for (int l = 0; text.size() < 6000; ++l) text += "trace " + std::to_string(l) + " of the run\r\n";
    sources_.push_back(sources_dir_ / "notes");
    write_file(sources_.back(), text);
  }
  void TearDown() override {
    ::unsetenv("MARLOCK_DRIVE_G");
    ::unsetenv("MARLOCK_DRIVE_H");
    ASSERT_EQ(::chdir(start_dir_.c_str()), 0);
  }

  Outcome call(Side& side, int op, const std::string& a, const std::string& b, int convert) {
    EXPECT_EQ(::chdir(side.dir.path().c_str()), 0);
    ::unlink("out");
    TarEngine& e = side.engine;
    int d = side.drive;
    Outcome o{};
    switch (op) {
      case 0: o.result = e.tar_append(a.c_str(), b.c_str(), d, convert, nullptr); break;
      case 1: o.result = e.tar_extract(b.c_str(), "out", d, convert, nullptr); break;
      case 2: o.result = e.tar_list(o.table, d, nullptr); break;
      case 3: o.result = e.tar_fits(static_cast<int64_t>(a.size()) * 997, d, nullptr); break;
      case 4: o.result = e.tar_free_blocks(d, nullptr); break;
      case 5: o.result = e.tar_init(d, nullptr); break;
      default: o.result = e.tar_delete(b.c_str(), d, nullptr); break;
    }
    o.error = e.tar_errno;
    o.message = e.tar_errmsg;
    o.record.assign(reinterpret_cast<const char*>(e.tar_record), RECORD_SIZE);
    o.read_start = e.tar_device.read_start;
    o.image = read_file(side.image());
    o.out = file_exists("out") ? read_file("out") : "<none>";
    return o;
  }

  // The same change from outside on both images: a byte changed in place
  // (anywhere in the first quarter, or in the first header, which leaves the
  // later headers intact), a new image in the old one's place, or the image
  // emptied in place.
  void change_outside(std::mt19937& rnd) {
    int kind = static_cast<int>(rnd() % 4);
    std::size_t at = rnd();
    for (Side* s : {&remembering_, &walking_}) {
      std::string bytes = read_file(s->image());
      if (kind == 0) {
        bytes[at % (bytes.size() / 4)] ^= 0x01;
        write_file(s->image(), bytes);
      } else if (kind == 1) {
        bytes[at % bytes.size()] ^= 0x20;
        write_file(s->dir / "new.img", bytes);
        ASSERT_EQ(::rename((s->dir / "new.img").c_str(), s->image().c_str()), 0);
      } else if (kind == 2) {
        write_file(s->image(), std::string(bytes.size(), '\0'));
      } else {
        bytes[at % 100] ^= 0x01;
        write_file(s->image(), bytes);
      }
    }
  }

  // Long enough for the last change of both images to be settled.
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(70)); }

  Side remembering_{true, DRIVE_G};
  Side walking_{false, DRIVE_H};
  TempDir sources_dir_;
  std::vector<std::string> sources_;
  std::string start_dir_;
};

TEST_P(ImageScanMemory, AgreesWithWalksFromTheStartOnEveryCall) {
  const char* const names[] = {"WAVE/a", "WAVE/b", "NOTES/c", "d", "LOGIC_DATA/e", "WAVE/f", "NOTES/g", "h",
                               "WAVE/i", "NOTES/j"};
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 rnd(seed);
    for (Side* s : {&remembering_, &walking_}) make_image(s->image(), GetParam(), 0);
    settle();
    for (int step = 0; step < 90; ++step) {
      unsigned pick = rnd() % 100;
      int op = pick < 30 ? 0 : pick < 58 ? 1 : pick < 66 ? 2 : pick < 70 ? 3 : pick < 74 ? 4 : pick < 76 ? 5
               : pick < 85 ? 6 : pick < 90 ? 7 : 8;
      std::string source = sources_[rnd() % sources_.size()];
      std::string name = names[rnd() % (sizeof names / sizeof names[0])];
      int convert = static_cast<int>(rnd() % 2);
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " + std::to_string(op) +
                   " " + name);
      if (op == 7) {
        // Settled again before the next call, so that only the image's
        // identity tells the change.
        change_outside(rnd);
        settle();
        continue;
      }
      if (op == 8) {
        settle();
        continue;
      }
      Outcome r = call(remembering_, op, source, name, convert);
      Outcome w = call(walking_, op, source, name, convert);
      ASSERT_EQ(r.result, w.result);
      ASSERT_EQ(r.error, w.error);
      ASSERT_EQ(r.message, w.message);
      ASSERT_EQ(r.read_start, w.read_start);
      ASSERT_TRUE(r.record == w.record) << "record buffers differ";
      ASSERT_TRUE(r.image == w.image) << "images differ";
      ASSERT_TRUE(r.out == w.out) << "files read differ";
      ASSERT_EQ(describe(r.table), describe(w.table));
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
  ::setenv("MARLOCK_DRIVE_G", image.c_str(), 1);
  write_file(dir / "one", std::string(3000, 'x'));
  write_file(dir / "two", std::string(100, 'y'));
  for (bool settle_first : {false, true}) {
    SCOPED_TRACE(settle_first ? "settled" : "fresh");
    make_image(image, 368640, 0);
    std::string empty = read_file(image);
    MediaDiskette disk(home.path());
    TarEngine engine(disk);
    ASSERT_EQ(engine.tar_init(DRIVE_G, nullptr), 0);
    ASSERT_EQ(engine.tar_append((dir / "one").c_str(), "WAVE/one", DRIVE_G, 0, nullptr), 0);
    std::string with_one = read_file(image);
    ASSERT_EQ(engine.tar_append((dir / "two").c_str(), "WAVE/two", DRIVE_G, 0, nullptr), 0);
    if (settle_first) std::this_thread::sleep_for(std::chrono::milliseconds(70));
    ASSERT_EQ(engine.tar_extract("WAVE/two", (dir / "out").c_str(), DRIVE_G, 0, nullptr), 1);
    // Back to the image that holds only the first member, at once.
    write_file(image, with_one);
    EXPECT_EQ(engine.tar_extract("WAVE/two", (dir / "out").c_str(), DRIVE_G, 0, nullptr), -1);
    EXPECT_EQ(engine.tar_errno, 5);
    dir_table table;
    ASSERT_EQ(engine.tar_list(table, DRIVE_G, nullptr), 0);
    EXPECT_EQ(describe(table), "WAVE/one:3000 ");
  }
  ::unsetenv("MARLOCK_DRIVE_G");
}

}  // namespace
}  // namespace marlock::test
