// Random appends and deletes against a model of the archive: after every
// step the engine lists exactly the model's members and gives back each
// one's bytes. Runs on a real 360 KB image file and on a PC-file archive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_files.h"
#include "platform/media_diskette.h"
#include "support/peers.h"
#include "support/testsupport.h"
#include "tar/tar.h"

using namespace marlock;
using marlock::test::make_image;
using marlock::test::random_bytes;
using marlock::test::read_file;
using marlock::test::run_shell;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

constexpr int STEPS = 200;
constexpr unsigned SEED = 20261220;

std::size_t random_size(std::mt19937& gen) {
  int kind = static_cast<int>(gen() % 10);
  if (kind < 4) return gen() % 1025;                // within a record
  if (kind < 8) return 1025 + gen() % 19000;        // a few records
  return 20000 + gen() % 40000;                     // many records
}

struct ModelRun {
  ModelRun(bool on_file)
      : pc_file(on_file),
        image(dir / "zol.img"),
        tarfile(dir / "set.tar"),
        drive("MARLOCK_DRIVE_A", image),
        media(dir.path()),
        engine(media) {
    make_image(image, 368640, 0xF6);
  }

  const char* tarpath() const { return pc_file ? tarfile.c_str() : nullptr; }

  // The engine's view equals the model.
  void check(int step) {
    SCOPED_TRACE("after step " + std::to_string(step));
    dir_table table;
    ASSERT_EQ(engine.tar_list(table, 0, tarpath()), 0) << engine.tar_errmsg;
    ASSERT_EQ(table.size(), model.size());
    std::string out = dir / "out.bin";
    std::size_t end = 0;  // blocks up to the end-of-archive mark
    for (std::size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(std::string(table[i].type) + "/" + table[i].name, model[i].first);
      ASSERT_EQ(engine.tar_extract(model[i].first.c_str(), out.c_str(), 0, TAR_TEXT_AS_IS, tarpath()), 1) << engine.tar_errmsg;
      ASSERT_EQ(read_file(out), model[i].second) << model[i].first;
      end += 1 + (model[i].second.size() + 511) / 512;
    }
    // Both blocks of the mark stand right behind the last member.
    std::string medium = read_file(pc_file ? tarfile : image);
    ASSERT_GE(medium.size(), (end + 2) * 512);
    ASSERT_TRUE(medium.compare(end * 512, 1024, std::string(1024, '\0')) == 0) << "no end mark at block " << end;
  }

  void append(std::mt19937& gen, int step) {
    std::string name = "T/m" + std::to_string(step);
    std::string bytes = random_bytes(gen, random_size(gen));
    std::string pc = dir / "src.bin";
    write_file(pc, bytes);
    ASSERT_EQ(engine.tar_append(pc.c_str(), name.c_str(), 0, TAR_TEXT_AS_IS, tarpath()), 0) << engine.tar_errmsg;
    model.emplace_back(name, bytes);
  }

  void remove(std::mt19937& gen) {
    std::size_t victim = gen() % model.size();
    ASSERT_EQ(engine.tar_delete(model[victim].first.c_str(), 0, tarpath()), 0) << engine.tar_errmsg;
    model.erase(model.begin() + static_cast<long>(victim));
  }

  bool pc_file;
  TempDir dir;
  std::string image;
  std::string tarfile;
  marlock::test::ScopedEnv drive;  // drive A on the image
  MediaDiskette media;
  TarEngine engine;
  std::vector<std::pair<std::string, std::string>> model;
};

void run_model(bool on_file) {
  std::mt19937 gen(SEED + (on_file ? 1 : 0));
  ModelRun run(on_file);
  ASSERT_EQ(run.engine.tar_init(0, run.tarpath()), 0) << run.engine.tar_errmsg;
  int appends = 0, deletes = 0;
  for (int step = 0; step < STEPS; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    bool want_append = run.model.empty() || gen() % 100 < 55;
    // The diskette fills up: a file that does not fit makes room instead.
    if (want_append && !on_file && run.engine.tar_fits(60000, 0, nullptr) != 1 && !run.model.empty())
      want_append = false;
    if (want_append) {
      run.append(gen, step);
      ++appends;
    } else {
      run.remove(gen);
      ++deletes;
    }
    if (::testing::Test::HasFatalFailure()) return;
    run.check(step);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(appends, STEPS / 3);
  EXPECT_GT(deletes, STEPS / 3);
  // An independent reader agrees at the end.
  std::string img = on_file ? run.tarfile : run.image;
  std::string listing;
  ASSERT_EQ(run_shell("python3 -c \"import tarfile; print('\\n'.join(tarfile.open('" + img + "').getnames()))\"",
                      &listing),
            0);
  std::string expected;
  for (const auto& m : run.model) expected += m.first + "\n";
  EXPECT_EQ(listing, expected);
  std::string out = run.dir / "gnu";
  ASSERT_EQ(run_shell("mkdir '" + out + "' && tar -xf '" + img + "' -C '" + out + "'"), 0);
  for (const auto& m : run.model) EXPECT_EQ(read_file(out + "/" + m.first), m.second) << m.first;
}

}  // namespace

TEST(DeleteRandomModel, AppendsAndDeletesOnA360KImage) { run_model(false); }

TEST(DeleteRandomModel, AppendsAndDeletesOnAPcFileArchive) { run_model(true); }
