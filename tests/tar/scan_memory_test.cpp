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

#include "support/testsupport.h"
#include "tar/fake_diskette.h"
#include "tar/tar.h"

namespace marlock::test {
namespace {

constexpr int FILESET = 99;

// One engine with its own directory: the archive is "set" and a member is
// read into "out" there, so both engines name the same paths.
struct Side {
  explicit Side(bool remember) : engine(disk) { engine.tar_use_scan_memory(remember); }
  FakeDiskette disk;
  TarEngine engine;
  TempDir dir;
};

struct Outcome {
  int result;
  int16_t error;
  std::string message;
  std::string record;
  int64_t read_start;
  std::string archive;
  std::string out;
  dir_table table;
};

std::string describe(const dir_table& t) {
  std::string s;
  for (const dir_entry& e : t) s += std::string(e.type) + "/" + e.name + ":" + std::to_string(e.size) + " ";
  return s;
}

class ScanMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    start_dir_ = here;
    // Sources: text with CR LF lines, binary data, an empty file, sizes
    // around record and pair boundaries.
    const std::size_t sizes[] = {0, 1, 511, 512, 513, 1024, 5000, 9727, 10240, 10241, 30000};
    for (std::size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
      std::string data;
      for (std::size_t b = 0; b < sizes[i]; ++b) data += static_cast<char>((b * 7 + i) % 251);
      sources_.push_back(sources_dir_ / ("bin" + std::to_string(i)));
      write_file(sources_.back(), data);
    }
    std::string text;
    for (int l = 0; text.size() < 4000; ++l) text += "line " + std::to_string(l) + " of the notes\r\n";
    sources_.push_back(sources_dir_ / "notes");
    write_file(sources_.back(), text);
  }
  void TearDown() override { ASSERT_EQ(::chdir(start_dir_.c_str()), 0); }

  // Runs one call on one side, from inside its directory.
  Outcome call(Side& side, int op, const std::string& a, const std::string& b, int convert) {
    EXPECT_EQ(::chdir(side.dir.path().c_str()), 0);
    ::unlink("out");
    TarEngine& e = side.engine;
    Outcome o{};
    switch (op) {
      case 0: o.result = e.tar_append(a.c_str(), b.c_str(), FILESET, convert, "set"); break;
      case 1: o.result = e.tar_extract(b.c_str(), "out", FILESET, convert, "set"); break;
      case 2: o.result = e.tar_list(o.table, FILESET, "set"); break;
      case 3: o.result = e.tar_init(FILESET, "set"); break;
      default: o.result = e.tar_delete(b.c_str(), FILESET, "set"); break;
    }
    o.error = e.tar_errno;
    o.message = e.tar_errmsg;
    o.record.assign(reinterpret_cast<const char*>(e.tar_record), RECORD_SIZE);
    o.read_start = e.tar_device.read_start;
    o.archive = file_exists("set") ? read_file("set") : "<none>";
    o.out = file_exists("out") ? read_file("out") : "<none>";
    return o;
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

  Side remembering_{true};
  Side walking_{false};
  TempDir sources_dir_;
  std::vector<std::string> sources_;
  std::string start_dir_;
};

TEST_F(ScanMemory, AgreesWithWalksFromTheStartOnEveryCall) {
  const char* const names[] = {"WAVE/a", "WAVE/b", "NOTES/c", "d", "LOGIC_DATA/e", "WAVE/f", "NOTES/g", "h"};
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rnd(seed);
    for (Side* s : {&remembering_, &walking_}) {
      ::unlink((s->dir / "set").c_str());
      ::unlink((s->dir / "out").c_str());
    }
    for (int step = 0; step < 120; ++step) {
      unsigned pick = rnd() % 100;
      int op = pick < 45 ? 0 : pick < 75 ? 1 : pick < 85 ? 2 : pick < 89 ? 3 : pick < 94 ? 4 : 5;
      std::string source = sources_[rnd() % sources_.size()];
      std::string name = names[rnd() % (sizeof names / sizeof names[0])];
      int convert = static_cast<int>(rnd() % 2);
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " + std::to_string(op) +
                   " " + name);
      if (op == 5) {
        change_outside(rnd);
        continue;
      }
      Outcome r = call(remembering_, op, source, name, convert);
      Outcome w = call(walking_, op, source, name, convert);
      ASSERT_EQ(r.result, w.result);
      ASSERT_EQ(r.error, w.error);
      ASSERT_EQ(r.message, w.message);
      ASSERT_EQ(r.read_start, w.read_start);
      ASSERT_TRUE(r.record == w.record) << "record buffers differ";
      ASSERT_TRUE(r.archive == w.archive) << "archives differ";
      ASSERT_TRUE(r.out == w.out) << "files read differ";
      ASSERT_EQ(describe(r.table), describe(w.table));
    }
  }
}

}  // namespace
}  // namespace marlock::test
