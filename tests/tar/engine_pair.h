// Two engines side by side: each has its own medium and directory, both run
// the same randomised sequence of calls, and after every call they must agree
// on the result, the error report, the record buffer, the archive's bytes,
// the file read and the listing. The tests that use it differ in how the two
// engines are set up, which calls they make and how the archive is changed
// from outside between calls.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "engine_test_util.h"
#include "support/testsupport.h"
#include "tar/tar.h"

namespace marlock::test {

// The drive number that makes the engine work on a fileset.
constexpr int FILESET = 99;
constexpr int DRIVE_G = 6;
constexpr int DRIVE_H = 7;

// A listing as one line: type/name:size for every member.
inline std::string describe(const dir_table& t) {
  std::string s;
  for (const dir_entry& e : t) s += std::string(e.type) + "/" + e.name + ":" + std::to_string(e.size) + " ";
  return s;
}

// The medium of one side: an image service takes the side's home directory,
// a fake diskette needs nothing.
template <class Disk>
Disk open_disk(const TempDir& home) {
  if constexpr (std::is_constructible_v<Disk, const std::string&>) {
    return Disk(home.path());
  } else {
    return Disk();
  }
}

// One engine with its own directory. Its archive is `archive_name` there: a
// fileset of that name (called by the name alone, from inside the
// directory), or the image of its drive.
template <class Disk>
struct EngineSide {
  EngineSide(std::string archive_name, int drive_number, bool on_fileset)
      : disk(open_disk<Disk>(home)), engine(disk), drive(drive_number), name(std::move(archive_name)),
        fileset(on_fileset) {}
  TempDir home;
  Disk disk;
  TarEngine engine;
  TempDir dir;
  int drive;
  std::string name;
  bool fileset;
  std::string archive() const { return dir / name; }
  int drive_arg() const { return fileset ? FILESET : drive; }
  const char* set_arg() const { return fileset ? name.c_str() : nullptr; }
};

enum class EngineOp { APPEND, EXTRACT, LIST, FITS, FREE_BLOCKS, INIT, DELETE };

// Every call in the order the image sequences number them.
inline const std::vector<EngineOp>& every_engine_op() {
  static const std::vector<EngineOp> ops = {EngineOp::APPEND, EngineOp::EXTRACT,     EngineOp::LIST,
                                            EngineOp::FITS,   EngineOp::FREE_BLOCKS, EngineOp::INIT,
                                            EngineOp::DELETE};
  return ops;
}

// One step of a sequence: what to do (a call, or something a test does
// between calls) and with what.
struct PairStep {
  int op;
  std::string source;
  std::string name;
  tar_text_choice convert;
};

// Draws the next step: the step is the number of `bounds` (rising, out of
// 100) the pick reaches; then a source, a member name and the text mode.
inline PairStep draw_step(std::mt19937& rnd, const std::vector<unsigned>& bounds,
                          const std::vector<std::string>& sources, const std::vector<std::string>& names) {
  PairStep s{};
  unsigned pick = rnd() % 100;
  while (static_cast<std::size_t>(s.op) < bounds.size() && pick >= bounds[s.op]) ++s.op;
  s.source = sources[rnd() % sources.size()];
  s.name = names[rnd() % names.size()];
  s.convert = static_cast<tar_text_choice>(rnd() % 2);
  return s;
}

inline std::string step_trace(unsigned seed, int step, const PairStep& s) {
  return "seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " + std::to_string(s.op) + " " +
         s.name;
}

// What one call left behind on one side.
struct PairOutcome {
  long result;
  int16_t error;
  std::string message;
  std::string record;
  int64_t read_start;
  std::string archive;
  std::string out;
  std::string table;
};

inline long run_engine_op(TarEngine& e, EngineOp op, const PairStep& s, int64_t fits_factor, int d,
                          const char* set, dir_table& table) {
  switch (op) {
    case EngineOp::APPEND: return e.tar_append(s.source.c_str(), s.name.c_str(), d, s.convert, set);
    case EngineOp::EXTRACT: return e.tar_extract(s.name.c_str(), "out", d, s.convert, set);
    case EngineOp::LIST: return e.tar_list(table, d, set);
    case EngineOp::FITS: return e.tar_fits(static_cast<int64_t>(s.source.size()) * fits_factor, d, set);
    case EngineOp::FREE_BLOCKS: return e.tar_free_blocks(d, set);
    case EngineOp::INIT: return e.tar_init(d, set);
    case EngineOp::DELETE: break;
  }
  return e.tar_delete(s.name.c_str(), d, set);
}

// Runs one call on one side, from inside its directory, where a member is
// read into "out". The size asked of tar_fits is the source path's length
// times `fits_factor`.
template <class Disk>
PairOutcome call_side(EngineSide<Disk>& side, EngineOp op, const PairStep& s, int64_t fits_factor) {
  EXPECT_EQ(::chdir(side.dir.path().c_str()), 0);
  ::unlink("out");
  TarEngine& e = side.engine;
  PairOutcome o{};
  dir_table table;
  o.result = run_engine_op(e, op, s, fits_factor, side.drive_arg(), side.set_arg(), table);
  o.error = e.tar_errno;
  o.message = e.tar_errmsg;
  o.record.assign(reinterpret_cast<const char*>(e.tar_record), RECORD_SIZE);
  o.read_start = e.tar_device.read_start;
  o.archive = file_exists(side.archive()) ? read_file(side.archive()) : "<none>";
  o.out = file_exists("out") ? read_file("out") : "<none>";
  o.table = describe(table);
  return o;
}

inline void expect_same_outcome(const PairOutcome& a, const PairOutcome& b) {
  ASSERT_EQ(a.result, b.result);
  ASSERT_EQ(a.error, b.error);
  ASSERT_EQ(a.message, b.message);
  ASSERT_EQ(a.read_start, b.read_start);
  ASSERT_TRUE(a.record == b.record) << "record buffers differ";
  ASSERT_TRUE(a.archive == b.archive) << "archives differ";
  ASSERT_TRUE(a.out == b.out) << "files read differ";
  ASSERT_EQ(a.table, b.table);
}

// The same call on the first side, then on the second, and the two must
// agree in everything.
template <class Disk>
void expect_pair_agrees(EngineSide<Disk>& first, EngineSide<Disk>& second, EngineOp op, const PairStep& s,
                        int64_t fits_factor) {
  PairOutcome a = call_side(first, op, s, fits_factor);
  PairOutcome b = call_side(second, op, s, fits_factor);
  expect_same_outcome(a, b);
}

// The fixture's common part: the working directory is given back after the
// test, the drives named for it are forgotten, and the sources the sequences
// append are made once.
template <class Base = ::testing::Test>
class EnginePairTest : public Base {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    start_dir_ = here;
  }
  void TearDown() override {
    drive_h_.reset();
    drive_g_.reset();
    ASSERT_EQ(::chdir(start_dir_.c_str()), 0);
  }

  // Drive G is the image at g, drive H the one at h.
  void name_drives(const std::string& g, const std::string& h) {
    drive_g_.emplace("MARLOCK_DRIVE_G", g);
    drive_h_.emplace("MARLOCK_DRIVE_H", h);
  }

  // Binary sources "bin<i>" of the given sizes, then a text "notes" with CR
  // LF lines "<line_start><n><line_end>" of at least text_size bytes.
  void make_sources(const std::vector<std::size_t>& sizes,
                    const std::function<std::string(std::size_t size, std::size_t i)>& content,
                    const std::string& line_start, const std::string& line_end, std::size_t text_size) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      sources_.push_back(sources_dir_ / ("bin" + std::to_string(i)));
      write_file(sources_.back(), content(sizes[i], i));
    }
    std::string text;
    for (int l = 0; text.size() < text_size; ++l) text += line_start + std::to_string(l) + line_end + "\r\n";
    sources_.push_back(sources_dir_ / "notes");
    write_file(sources_.back(), text);
  }

  TempDir sources_dir_;
  std::vector<std::string> sources_;
  std::string start_dir_;
  std::optional<ScopedEnv> drive_g_, drive_h_;
};

// size bytes that climb by `step` from i, modulo 251.
inline std::string stepped_bytes(std::size_t size, std::size_t i, std::size_t step) {
  std::string data;
  for (std::size_t b = 0; b < size; ++b) data += static_cast<char>((b * step + i) % 251);
  return data;
}

}  // namespace marlock::test
