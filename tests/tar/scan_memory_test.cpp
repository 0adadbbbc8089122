// The engine's memory of a PC-file archive's headers against walks from the
// start: two engines, one remembering and one not, run the same randomised
// sequence of calls on two copies of one archive, with the file changed from
// outside now and then, and must agree after every call on the result, the
// error report, the record buffer, the archive's bytes and the files read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine_pair.h"
#include "platform/media_diskette.h"
#include "support/testsupport.h"
#include "tar/fake_diskette.h"
#include "tar/tar.h"

namespace marlock::test {
namespace {

using Side = EngineSide<FakeDiskette>;

// The calls the sequence makes, by the number it draws.
const std::vector<EngineOp> OPS = {EngineOp::APPEND, EngineOp::EXTRACT, EngineOp::LIST, EngineOp::INIT,
                                   EngineOp::DELETE};

class ScanMemory : public EnginePairTest<> {
 protected:
  ScanMemory() {
    remembering_.engine.tar_use_scan_memory(true);
    walking_.engine.tar_use_scan_memory(false);
  }
  void SetUp() override {
    EnginePairTest::SetUp();
    // Sources: text with CR LF lines, binary data, an empty file, sizes
    // around record and pair boundaries.
    make_sources({0, 1, 511, 512, 513, 1024, 5000, 9727, 10240, 10241, 30000},
                 [](std::size_t size, std::size_t i) { return stepped_bytes(size, i, 7); }, "line ", " of the notes",
                 4000);
  }

  // The same change from outside on both copies: a new file in the old one's
  // place, bytes added, or the file cut.
  void change_outside(std::mt19937& rnd) {
    int kind = static_cast<int>(rnd() % 3);
    std::size_t cut = rnd();
    std::size_t at = rnd();
    for (Side* s : {&remembering_, &walking_}) {
      std::string set = s->dir / "set";
      std::string bytes = file_exists(set) ? read_file(set) : "";
      if (kind == 0 && !bytes.empty()) {
        bytes[at % bytes.size()] ^= 0x20;
        write_file(s->dir / "new", bytes);
        ASSERT_EQ(::rename((s->dir / "new").c_str(), set.c_str()), 0);
      } else if (kind == 1) {
        write_file(set, bytes + std::string(700, '\0'));
      } else if (!bytes.empty()) {
        write_file(set, bytes.substr(0, cut % bytes.size()));
      }
    }
  }

  // Both archives are the fileset "set" in the side's own directory.
  Side remembering_{"set", FILESET, true};
  Side walking_{"set", FILESET, true};
};

TEST_F(ScanMemory, AgreesWithWalksFromTheStartOnEveryCall) {
  const std::vector<std::string> names = {"WAVE/a", "WAVE/b", "NOTES/c", "d", "LOGIC_DATA/e", "WAVE/f", "NOTES/g", "h"};
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rnd(seed);
    for (Side* s : {&remembering_, &walking_}) {
      ::unlink((s->dir / "set").c_str());
      ::unlink((s->dir / "out").c_str());
    }
    for (int step = 0; step < 120; ++step) {
      PairStep s = draw_step(rnd, {45, 75, 85, 89, 94}, sources_, names);
      SCOPED_TRACE(step_trace(seed, step, s));
      if (s.op == 5) {
        change_outside(rnd);
        continue;
      }
      ASSERT_NO_FATAL_FAILURE(expect_pair_agrees(remembering_, walking_, OPS[s.op], s, 0));
    }
  }
}

// GNU tar appends a second member of a name already there. Reading the
// members in the archive's order, the engine with the memory finds the first
// member of that name each time, as a walk from the start does, though the
// header after the one last read holds the name too.
TEST(ScanMemoryOrder, ALookupInTheArchivesOrderFindsTheFirstMemberOfAName) {
  TempDir home;
  TempDir dir;
  std::string src = dir / "src";
  std::string set = dir / "set";
  ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((src + "/WAVE").c_str(), 0755), 0);
  write_file(src + "/WAVE/a", "the first a");
  write_file(src + "/WAVE/b", "b");
  std::string tar = "tar --format=v7 -b20 -C '" + src + "' ";
  ASSERT_EQ(run_shell(tar + "-cf '" + set + "' WAVE/a WAVE/b"), 0);
  write_file(src + "/WAVE/a", "the second a, longer");
  ASSERT_EQ(run_shell(tar + "-rf '" + set + "' WAVE/a"), 0);
  for (bool remember : {true, false}) {
    SCOPED_TRACE(remember ? "remembering" : "walking");
    MediaDiskette media(home.path());
    TarEngine e(media);
    e.tar_use_scan_memory(remember);
    e.tar_series_begin();
    dir_table table;
    ASSERT_EQ(e.tar_list(table, FILESET, set.c_str()), 0) << e.tar_errmsg;
    ASSERT_EQ(table.size(), 3u);
    std::vector<std::string> got;
    for (const char* name : {"WAVE/a", "WAVE/b", "WAVE/a"}) {
      std::string out = dir / "out";
      ::unlink(out.c_str());
      ASSERT_EQ(e.tar_extract(name, out.c_str(), FILESET, TAR_TEXT_AS_IS, set.c_str()), 1) << e.tar_errmsg;
      got.push_back(read_file(out));
    }
    EXPECT_EQ(e.tar_series_end(), 0);
    EXPECT_EQ(got, (std::vector<std::string>{"the first a", "b", "the first a"}));
  }
}

}  // namespace
}  // namespace marlock::test
