// Runs of sectors through the media service: one request for a run of one
// track gives the same status, sectors moved and medium bytes as asking for
// its sectors one at a time, also when the medium fails part-way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/media_diskette.h"
#include "support/peers.h"
#include "support/testsupport.h"

using namespace marlock;
using marlock::test::random_bytes;
using marlock::test::TempDir;

namespace {

constexpr int DRIVE_C = 2;
constexpr int DRIVE_D = 3;
constexpr int SECTOR = 512;

// Drive C holds the image asked by runs, drive D an identical one asked
// sector by sector.
struct RunFixture : ::testing::Test {
  TempDir dir;
  std::string run_image = dir / "run.img";
  std::string single_image = dir / "single.img";
  test::ScopedEnv drive_c{"MARLOCK_DRIVE_C", run_image};
  test::ScopedEnv drive_d{"MARLOCK_DRIVE_D", single_image};
  void make_images(long size) {
    std::string bytes = random_bytes(static_cast<std::size_t>(size), 7);
    test::write_file(run_image, bytes);
    test::write_file(single_image, bytes);
  }
};

struct RunCase {
  const char* what;
  int service, cylinder, head, sector, count;
};

// Writes and reads, reads of tracks just written (from the kept track), and
// runs that leave the track or the medium part-way or from the start.
const RunCase CASES[] = {
    {"read a whole track", DISK_READ, 0, 0, 1, -1},
    {"read the middle of a track", DISK_READ, 3, 1, 3, 4},
    {"read a track about to be written", DISK_READ, 5, 0, 1, -1},
    {"write a whole track", DISK_WRITE, 5, 0, 1, -1},
    {"read it back", DISK_READ, 5, 0, 1, -1},
    {"write one sector", DISK_WRITE, 5, 1, 2, 1},
    {"read a track about to be written in part", DISK_READ, 6, 1, 2, 3},
    {"write the tail of a track", DISK_WRITE, 6, 1, 4, -2},
    {"read across both heads' writes", DISK_READ, 5, 1, 1, -1},
    {"write past the track's end", DISK_WRITE, 7, 0, 6, 30},
    {"read past the track's end", DISK_READ, 7, 0, 3, 30},
    {"read the last track", DISK_READ, -1, 1, 1, -1},
    {"write the last track", DISK_WRITE, -1, 1, 1, -1},
    {"cylinder beyond the medium", DISK_WRITE, 200, 0, 1, 3},
    {"head 2", DISK_READ, 1, 2, 1, 3},
    {"sector 0", DISK_WRITE, 1, 0, 0, 3},
    {"no sectors", DISK_WRITE, 1, 0, 1, 0},
    {"read a track once more", DISK_READ, 6, 1, 1, -1},
};

}  // namespace

TEST_F(RunFixture, RunsMoveWhatSingleSectorsMove) {
  const struct {
    long size;
    int cylinders, sectors;
  } media[] = {{368640, 40, 9}, {1228800, 80, 15}};
  for (const auto& m : media) {
    SCOPED_TRACE(m.size);
    make_images(m.size);
    MediaDiskette runs(dir.path());
    MediaDiskette singles(dir.path());
    unsigned seed = 100;
    for (const RunCase& c : CASES) {
      SCOPED_TRACE(c.what);
      int count = c.count == -1 ? m.sectors : c.count == -2 ? m.sectors - c.sector + 1 : c.count;
      int cylinder = c.cylinder < 0 ? m.cylinders - 1 : c.cylinder;
      std::size_t bytes = static_cast<std::size_t>(count > 0 ? count : 1) * SECTOR;
      std::string data = random_bytes(bytes, ++seed);
      std::vector<uint8_t> a(data.begin(), data.end());
      std::vector<uint8_t> b(data.begin(), data.end());
      uint16_t by_run = runs.request_run(c.service, DRIVE_C, cylinder, c.head, c.sector, count, a.data());
      uint16_t by_sector =
          singles.DisketteService::request_run(c.service, DRIVE_D, cylinder, c.head, c.sector, count, b.data());
      EXPECT_EQ(by_run, by_sector);
      EXPECT_TRUE(a == b);
    }
    // A run that keeps going past the track's end moves up to it, no further.
    std::vector<uint8_t> tail(30 * SECTOR);
    EXPECT_EQ(runs.request_run(DISK_READ, DRIVE_C, 7, 0, 3, 30, tail.data()),
              static_cast<uint16_t>(DISK_NO_SECTOR << 8 | (m.sectors - 2)));
    EXPECT_TRUE(runs.release());
    EXPECT_TRUE(singles.release());
    EXPECT_EQ(test::read_file(run_image), test::read_file(single_image));
  }
}

// The medium refuses bytes from the middle of sector 5 of a track on (a file
// that may not grow past that point): both ways the first four sectors are
// written, the fifth fails as a write failure, and the images are alike.
TEST_F(RunFixture, AWriteThatFailsPartWayStopsAtTheSameSector) {
  make_images(368640);
  const int cylinder = 2, head = 1, sectors = 9;
  long track_start = static_cast<long>((cylinder * 2 + head) * sectors) * SECTOR;
  long limit = track_start + 4 * SECTOR + 100;
  std::string data = random_bytes(static_cast<std::size_t>(sectors) * SECTOR, 3);
  auto write_track = [&](int drive, bool by_run) {
    return test::with_file_size_limit(limit, [&] {
      MediaDiskette media(dir.path());
      std::vector<uint8_t> buffer(data.begin(), data.end());
      uint16_t ax = by_run ? media.request_run(DISK_WRITE, drive, cylinder, head, 1, sectors, buffer.data())
                           : media.DisketteService::request_run(DISK_WRITE, drive, cylinder, head, 1, sectors,
                                                                buffer.data());
      // What the engine reads next must be what the medium holds.
      std::vector<uint8_t> back(static_cast<std::size_t>(sectors) * SECTOR);
      uint16_t read = media.request_run(DISK_READ, drive, cylinder, head, 1, sectors, back.data());
      bool same = read == (DISK_OK << 8 | sectors) && std::string(back.begin(), back.begin() + 4 * SECTOR) ==
                                                          data.substr(0, 4 * SECTOR);
      media.release();
      return (ax >> 8) == DISK_WRITE_FAIL && same ? (ax & 0xFF) : 99;
    });
  };
  EXPECT_EQ(write_track(DRIVE_C, true), 4);
  EXPECT_EQ(write_track(DRIVE_D, false), 4);
  std::string after = test::read_file(run_image);
  EXPECT_EQ(after, test::read_file(single_image));
  EXPECT_EQ(after.substr(static_cast<std::size_t>(track_start), 4 * SECTOR), data.substr(0, 4 * SECTOR));
}

TEST_F(RunFixture, AWriteProtectedImageTakesNoSector) {
  make_images(368640);
  ::chmod(run_image.c_str(), 0444);
  std::string before = test::read_file(run_image);
  MediaDiskette media(dir.path());
  std::vector<uint8_t> buffer(9 * SECTOR, 0x5A);
  EXPECT_EQ(media.request_run(DISK_WRITE, DRIVE_C, 0, 0, 1, 9, buffer.data()), DISK_WRITE_PROTECT << 8);
  std::vector<uint8_t> read(9 * SECTOR);
  EXPECT_EQ(media.request_run(DISK_READ, DRIVE_C, 0, 0, 1, 9, read.data()), DISK_OK << 8 | 9);
  EXPECT_TRUE(media.release());
  EXPECT_EQ(test::read_file(run_image), before);
  EXPECT_EQ(std::string(read.begin(), read.end()), before.substr(0, 9 * SECTOR));
}

// A span read again gives what the medium holds now: after a write over a
// part of it by a span, by a run of one track or by a single sector (the
// service keeps the last span it read), and with the service's memory off.
TEST_F(RunFixture, ASpanReadAgainShowsWhatWasWrittenOverIt) {
  make_images(368640);
  const media_kind& kind = *media_kind_of_bytes(368640);
  const int spt = kind.sectors_per_track;
  const int64_t first = spt - 4;  // a record's span across two tracks
  const int count = 20;
  enum class Write { SPAN, RUN, SECTOR, NONE };
  const struct {
    const char* what;
    Write write;
    bool memory;
  } cases[] = {{"written over by a span", Write::SPAN, true},
               {"written over by a run", Write::RUN, true},
               {"written over by a sector", Write::SECTOR, true},
               {"not written", Write::NONE, true},
               {"written over by a span, no memory", Write::SPAN, false}};
  unsigned seed = 90;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MediaDiskette disk(dir.path());
    disk.use_memory(c.memory);
    std::vector<uint8_t> before(static_cast<std::size_t>(count) * SECTOR);
    ASSERT_TRUE(disk.request_span(DISK_READ, DRIVE_C, kind, first, count, before.data()));
    std::string bytes = random_bytes(3 * SECTOR, ++seed);
    std::vector<uint8_t> put(bytes.begin(), bytes.end());
    // Sectors 2 to 4 of the span: the last three of the first track.
    if (c.write == Write::SPAN) {
      ASSERT_TRUE(disk.request_span(DISK_WRITE, DRIVE_C, kind, first + 1, 3, put.data()));
    } else if (c.write == Write::RUN) {
      ASSERT_EQ(disk.request_run(DISK_WRITE, DRIVE_C, 0, 0, spt - 2, 3, put.data()), DISK_OK << 8 | 3);
    } else if (c.write == Write::SECTOR) {
      ASSERT_EQ(disk.request(DISK_WRITE, DRIVE_C, 0, 0, spt - 2, put.data()) >> 8, DISK_OK);
    }
    std::vector<uint8_t> again(before.size());
    ASSERT_TRUE(disk.request_span(DISK_READ, DRIVE_C, kind, first, count, again.data()));
    ASSERT_TRUE(disk.release());
    std::string medium = test::read_file(run_image).substr(static_cast<std::size_t>(first) * SECTOR, again.size());
    EXPECT_TRUE(std::string(again.begin(), again.end()) == medium);
    EXPECT_EQ(again != before, c.write != Write::NONE);
  }
}

// A span over several tracks moves what its tracks' runs move, and the
// tracks the service keeps follow it; a span the service cannot move as one
// (another layout, past the end, a read-only image) is refused untouched.
TEST_F(RunFixture, SpansMoveWhatTheirTracksMove) {
  make_images(368640);
  const media_kind& kind = *media_kind_of_bytes(368640);
  const media_kind& other = *media_kind_of_bytes(1228800);
  const int spt = kind.sectors_per_track;
  MediaDiskette spans(dir.path());
  MediaDiskette tracks(dir.path());
  const struct {
    int service;
    int64_t first;
    int count;
  } cases[] = {{DISK_READ, 0, 40}, {DISK_READ, 3, 2 * spt}, {DISK_WRITE, 14, 3 * spt + 2},
               {DISK_READ, 9, 5 * spt}, {DISK_WRITE, 720 - 2 * spt - 3, 2 * spt + 3}, {DISK_READ, 700, 20}};
  unsigned seed = 40;
  std::vector<uint8_t> warm(static_cast<std::size_t>(spt) * SECTOR);
  // Tracks the write below covers are kept from these reads.
  ASSERT_EQ(spans.request_run(DISK_READ, DRIVE_C, 1, 0, 1, spt, warm.data()), DISK_OK << 8 | spt);
  ASSERT_EQ(spans.request_run(DISK_READ, DRIVE_C, 2, 0, 1, spt, warm.data()), DISK_OK << 8 | spt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::string data = random_bytes(static_cast<std::size_t>(c.count) * SECTOR, ++seed);
    std::vector<uint8_t> a(data.begin(), data.end());
    std::vector<uint8_t> b(data.begin(), data.end());
    EXPECT_TRUE(spans.request_span(c.service, DRIVE_C, kind, c.first, c.count, a.data()));
    for (int64_t s = c.first; s < c.first + c.count;) {
      int cylinder = static_cast<int>(s / (2 * spt)), head = static_cast<int>(s / spt % 2);
      int sector = static_cast<int>(s % spt) + 1;
      int run = static_cast<int>(std::min<int64_t>(spt - sector + 1, c.first + c.count - s));
      ASSERT_EQ(tracks.request_run(c.service, DRIVE_D, cylinder, head, sector, run,
                                   b.data() + (s - c.first) * SECTOR),
                DISK_OK << 8 | run);
      s += run;
    }
    EXPECT_TRUE(a == b);
  }
  // What the kept tracks give back is what was written over them.
  std::vector<uint8_t> kept(static_cast<std::size_t>(spt) * SECTOR), fresh(kept.size());
  ASSERT_EQ(spans.request_run(DISK_READ, DRIVE_C, 1, 0, 1, spt, kept.data()), DISK_OK << 8 | spt);
  ASSERT_EQ(tracks.request_run(DISK_READ, DRIVE_D, 1, 0, 1, spt, fresh.data()), DISK_OK << 8 | spt);
  EXPECT_TRUE(kept == fresh);

  std::vector<uint8_t> buffer(40 * SECTOR, 0x5A);
  EXPECT_FALSE(spans.request_span(DISK_WRITE, DRIVE_C, other, 0, 40, buffer.data()));
  EXPECT_FALSE(spans.request_span(DISK_WRITE, DRIVE_C, kind, 700, 21, buffer.data()));
  EXPECT_TRUE(spans.release());
  EXPECT_TRUE(tracks.release());
  EXPECT_EQ(test::read_file(run_image), test::read_file(single_image));
  ::chmod(run_image.c_str(), 0444);
  EXPECT_FALSE(spans.request_span(DISK_WRITE, DRIVE_C, kind, 0, 40, buffer.data()));
  EXPECT_TRUE(spans.release());
  EXPECT_EQ(test::read_file(run_image), test::read_file(single_image));
}
