// The engine's memory of a PC-file archive's headers against walks from the
// start: two engines, one remembering and one not, run the same randomised
// sequence of calls on two copies of one archive, with the file changed from
// outside now and then, and must agree after every call on the result, the
// error report, the record buffer, the archive's bytes and the files read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine_pair.h"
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

}  // namespace
}  // namespace marlock::test
