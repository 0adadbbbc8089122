// A fileset's gathered run that cannot go out whole: what a header held back
// over puts back, and what newer bytes over its place keep.
#include <gtest/gtest.h>

#include <string>

#include "fake_diskette.h"
#include "support/testsupport.h"
#include "tar/archive_device.h"
#include "tar/kept_archive.h"

namespace marlock::test {
namespace {

std::string bytes_of(char c, std::size_t n) { return std::string(n, c); }

const uint8_t* bytes_at(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A run of 4 KB gathered over an empty fileset: a record's worth of 'a', a
// header written last at 1024 over it, and then (or not) newer bytes over
// the header's place. The file may grow to 2 KB only, so the run goes out
// cut short at 2048 bytes; what the file then holds at the header's place.
std::string header_place_after_a_cut_short_run(const TempDir& dir, bool newer_over_header) {
  std::string path = dir / (newer_over_header ? "newer" : "header");
  write_file(path, "");
  std::string out = path + ".out";
  int code = with_file_size_limit(2048, [&] {
    FakeDiskette disk;
    kept_archive kept(disk);
    pc_file_device device;
    tar_msg failure;
    if (!device.open(path.c_str(), kept, failure)) return 1;
    device.gather();
    std::string first = bytes_of('a', 4096);
    std::string header = bytes_of('h', 512);
    std::string newer = bytes_of('n', 512);
    if (device.write(0, bytes_at(first), first.size()) != first.size()) return 2;
    if (device.write_last(1024, bytes_at(header), header.size()) != header.size()) return 3;
    if (newer_over_header && device.write(1024, bytes_at(newer), newer.size()) != newer.size()) return 4;
    // Handing the run on fails: the file cannot grow as far as it reaches.
    if (device.close(false, kept)) return 5;
    return 0;
  });
  EXPECT_EQ(code, 0);
  std::string now = read_file(path);
  return now.size() >= 1536 ? now.substr(1024, 512) : "short: " + std::to_string(now.size());
}

TEST(GatheredRun, ACutShortRunPutsBackWhatAHeaderHeldUnlessNewerBytesCameOverIt) {
  TempDir dir;
  // The header is taken back: the bytes it was written over stand again.
  EXPECT_EQ(header_place_after_a_cut_short_run(dir, false), bytes_of('a', 512));
  // Newer bytes over its place are kept as they are.
  EXPECT_EQ(header_place_after_a_cut_short_run(dir, true), bytes_of('n', 512));
}

}  // namespace
}  // namespace marlock::test
