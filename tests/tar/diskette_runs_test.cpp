// The engine moves a diskette's sectors a track's run at a time: over a
// service that moves a run in one request and over one that asks sector by
// sector, every call ends alike, also when chosen sectors fail once, twice,
// three times (every try a sector gets) or always: the result, the error
// report, the medium's bytes and the sectors written, in order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_diskette.h"
#include "engine_test_util.h"
#include "support/testsupport.h"
#include "tar/tar.h"

using namespace marlock;
using marlock::test::FakeDiskette;
using marlock::test::TempDir;

namespace {

constexpr int DRIVE = 0;

struct outcome {
  int result = 0;
  int error = 0;
  std::string message;
  std::vector<uint8_t> medium;
  std::vector<long> writes;
  std::string extracted;
  int requests = 0;
  int runs = 0;
};

// A 360 KB diskette holding three members: A/first (blocks 0-14), A/second
// (15-55) and A/third (56-62).
std::vector<uint8_t> three_members(const TempDir& dir) {
  FakeDiskette disk;
  TarEngine engine(disk);
  EXPECT_EQ(engine.tar_init(DRIVE, nullptr), 0);
  const std::pair<const char*, std::size_t> members[] = {{"A/first", 7000}, {"A/second", 20000}, {"A/third", 3000}};
  unsigned seed = 1;
  for (const auto& [name, size] : members) {
    test::write_file(dir / "in", test::random_bytes(size, ++seed));
    EXPECT_EQ(engine.tar_append((dir / "in").c_str(), name, DRIVE, TAR_TEXT_AS_IS, nullptr), 0) << engine.tar_errmsg;
  }
  return disk.bytes();
}

struct RunCase {
  const char* what;
  FakeDiskette::Failure failure;
  std::function<int(TarEngine&, const TempDir&)> call;
};

outcome run_case(const RunCase& c, const std::vector<uint8_t>& start, bool runs) {
  TempDir dir;
  test::write_file(dir / "new", test::random_bytes(20000, 99));
  // Both runs of a case store the same time in the new member's header,
  // even when a second passes between them.
  EXPECT_EQ(dos_set_times((dir / "new").c_str(), 567993600, 567993600), 0);
  FakeDiskette disk;
  disk.bytes() = start;
  disk.moves_runs = runs;
  disk.fail(c.failure);
  TarEngine engine(disk);
  outcome o;
  o.result = c.call(engine, dir);
  o.error = engine.tar_errno;
  o.message = engine.tar_errmsg;
  o.medium = disk.bytes();
  o.writes = disk.writes;
  if (test::file_exists(dir / "out")) o.extracted = test::read_file(dir / "out");
  o.requests = disk.total_requests();
  o.runs = disk.runs;
  return o;
}

int write_new(TarEngine& e, const TempDir& dir) { return e.tar_append((dir / "new").c_str(), "A/new", DRIVE, TAR_TEXT_AS_IS, nullptr); }
int read_second(TarEngine& e, const TempDir& dir) { return e.tar_extract("A/second", (dir / "out").c_str(), DRIVE, TAR_TEXT_AS_IS, nullptr); }
int delete_first(TarEngine& e, const TempDir&) { return e.tar_delete("A/first", DRIVE, nullptr); }
int list_all(TarEngine& e, const TempDir&) {
  dir_table table;
  return e.tar_list(table, DRIVE, nullptr) == 0 ? static_cast<int>(table.size()) : -1;
}

}  // namespace

TEST(DisketteRuns, EveryCallEndsAsSectorBySector) {
  TempDir base;
  const std::vector<uint8_t> start = three_members(base);
  // Sector 85 lies in the middle of track 9 and of the new member's data,
  // 30 inside the second member, 20 among the sectors DELETE moves down.
  const RunCase cases[] = {
      {"write, no failure", {DISK_WRITE, 0, 0x20, 0}, write_new},
      {"write, a sector fails once", {DISK_WRITE, 85, 0x20, 1}, write_new},
      {"write, a sector fails twice", {DISK_WRITE, 85, 0x20, 2}, write_new},
      {"write, a sector fails three times", {DISK_WRITE, 85, 0x20, 3}, write_new},
      {"write, a sector always fails", {DISK_WRITE, 85, 0x20, -1}, write_new},
      {"write, the first sector of a track fails", {DISK_WRITE, 81, 0x20, 3}, write_new},
      {"write, the last sector of a track fails", {DISK_WRITE, 89, 0x80, -1}, write_new},
      {"read, a sector fails twice", {DISK_READ, 30, 0x10, 2}, read_second},
      {"read, a sector fails three times", {DISK_READ, 30, 0x10, 3}, read_second},
      {"read, no failure", {DISK_READ, 0, 0x10, 0}, read_second},
      {"delete, a moved sector fails twice", {DISK_WRITE, 20, 0x20, 2}, delete_first},
      {"delete, a moved sector always fails", {DISK_WRITE, 20, 0x20, -1}, delete_first},
      {"delete, a read fails always", {DISK_READ, 40, 0x10, -1}, delete_first},
      {"list, a header's sector fails always", {DISK_READ, 56, 0x10, -1}, list_all},
      {"list, a sector fails once", {DISK_READ, 56, 0x10, 1}, list_all},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    outcome single = run_case(c, start, false);
    outcome run = run_case(c, start, true);
    EXPECT_EQ(run.result, single.result);
    EXPECT_EQ(run.error, single.error);
    EXPECT_EQ(run.message, single.message);
    EXPECT_TRUE(run.medium == single.medium);
    EXPECT_EQ(run.writes, single.writes);
    EXPECT_EQ(run.extracted, single.extracted);
    // The runs were taken, and saved requests.
    EXPECT_EQ(single.runs, 0);
    EXPECT_GT(run.runs, 0);
    EXPECT_LT(run.requests, single.requests);
  }
}

// What the comparison rests on: a sector gets three tries, so a failure
// that the third try meets fails the call, one that goes before it does not,
// in a run or alone.
TEST(DisketteRuns, ASectorGetsThreeTries) {
  TempDir base;
  const std::vector<uint8_t> start = three_members(base);
  for (bool runs : {false, true}) {
    for (int times : {2, 3}) {
      SCOPED_TRACE(testing::Message() << (runs ? "runs, " : "sectors, ") << times << " failures");
      outcome write = run_case({"write", {DISK_WRITE, 85, 0x20, times}, write_new}, start, runs);
      EXPECT_EQ(write.result, times == 2 ? 0 : -1);
      outcome read = run_case({"read", {DISK_READ, 30, 0x10, times}, read_second}, start, runs);
      EXPECT_EQ(read.result, times == 2 ? 1 : -1);
      EXPECT_EQ(read.error != TAR_NO_ERROR, times == 3);
    }
  }
}
