// An engine that keeps its archive open and locked between calls against one
// that lets it go after every call: the same randomised sequence of calls on
// a diskette image and on a fileset, with the archive swapped, rewritten or
// deleted from outside now and then, must give the same results, error
// reports, record buffer, archive bytes and files read after every call. Then
// the kept archive's lock, the files that replace it between two calls, and a
// medium whose written data cannot be made stable.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine_pair.h"
#include "engine_test_util.h"
#include "platform/media_diskette.h"
#include "support/testsupport.h"
#include "tar/fake_diskette.h"
#include "tar/tar.h"

namespace marlock::test {
namespace {

using test::lock_free;

constexpr std::size_t IMAGE_360K_BYTES = 368640;
constexpr std::size_t IMAGE_720K_BYTES = 737280;

// Gives path a modification time of its own, so that a rewrite shows in its
// times however soon after the engine's last write it came.
void set_mtime(const std::string& path, long seconds) { set_times(path, seconds, seconds); }

// Each side's archive is "archive" in its directory: a fileset of that name,
// or the image its drive names.
using Side = EngineSide<CountingMedia>;

// How much tar_fits is asked about: the source path's length times this.
constexpr int64_t FITS_FACTOR = 1499;

class KeepOpenModel : public EnginePairTest<::testing::TestWithParam<bool>> {
 protected:
  bool image() const { return GetParam(); }

  KeepOpenModel() {
    keeping_.engine.tar_keep_open(true);
    plain_.engine.tar_keep_open(false);
  }
  void SetUp() override {
    EnginePairTest::SetUp();
    keeping_.fileset = plain_.fileset = !image();
    name_drives(keeping_.archive(), plain_.archive());
    make_sources({0, 1, 511, 512, 513, 5000, 9727, 10240, 10241, 30000},
                 [](std::size_t size, std::size_t i) { return random_bytes(size, static_cast<unsigned>(i)); },
                 "probe ", " of the trace", 5000);
  }

  PairOutcome call(Side& side, EngineOp op, const PairStep& s) { return call_side(side, op, s, FITS_FACTOR); }

  // The same change from outside, by a writer that takes no lock, on both
  // archives: a changed copy renamed onto the path (or a fresh one where
  // there is none), a byte changed in place with new times, the file grown
  // in place, or the file deleted.
  void change_outside(std::mt19937& rnd, long stamp) {
    int kind = static_cast<int>(rnd() % 4);
    std::size_t at = rnd();
    bool in_header = rnd() % 2 == 0;
    for (Side* s : {&keeping_, &plain_}) {
      std::string path = s->archive();
      bool there = file_exists(path);
      std::string bytes = there ? read_file(path) : "";
      if (kind == 0 || !there) {
        if (!there && image()) bytes.assign(IMAGE_360K_BYTES, '\0');
        if (!bytes.empty()) bytes[at % bytes.size()] ^= 0x20;
        write_file(s->dir / "new", bytes);
        ASSERT_EQ(::rename((s->dir / "new").c_str(), path.c_str()), 0);
      } else if (kind == 1 && !bytes.empty()) {
        // In the first header, or within the first records, where the
        // members are.
        bytes[at % std::min<std::size_t>(bytes.size(), in_header ? 100 : 4 * RECORD_SIZE)] ^= 0x01;
        write_file(path, bytes);
      } else if (kind == 2 && image()) {
        // A 360 KB image becomes one of 80 cylinders, and back: the same
        // sectors in the same places, on a medium of another size.
        bytes.resize(bytes.size() == IMAGE_720K_BYTES ? IMAGE_360K_BYTES : IMAGE_720K_BYTES, '\0');
        write_file(path, bytes);
      } else if (kind == 2) {
        write_file(path, bytes + std::string(700, '\0'));
      } else {
        ASSERT_EQ(::unlink(path.c_str()), 0);
        continue;
      }
      set_mtime(path, stamp);
    }
  }

  // Long enough for the plain engine to trust an image's status again.
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(70)); }

  void fresh_archives() {
    for (Side* s : {&keeping_, &plain_}) {
      s->engine.tar_release();
      ::unlink(s->archive().c_str());
      if (image()) make_image(s->archive(), static_cast<long>(IMAGE_360K_BYTES), 0);
    }
  }

  // A peer reads what the engines left: python3's tarfile lists the same
  // members as their own scans. Both engines list, so that they go on from
  // the same state.
  void peer_reads() {
    Side& side = keeping_;
    const PairStep nothing{2, "", "", TAR_TEXT_AS_IS};
    PairOutcome listed = call(side, EngineOp::LIST, nothing);
    EXPECT_EQ(call(plain_, EngineOp::LIST, nothing).table, listed.table);
    if (listed.result != 0 || !file_exists(side.archive())) return;
    std::string script = side.dir / "names.py";
    write_file(script,
               "import sys, tarfile\n"
               "with tarfile.open(sys.argv[1], 'r:') as t:\n"
               "    for m in t.getmembers():\n"
               "        print(m.name.split('/')[0] + '/' + m.name.split('/')[-1] if '/' in m.name else '/' + m.name, m.size)\n");
    std::string out;
    ASSERT_EQ(run_shell("python3 '" + script + "' '" + side.archive() + "'", &out), 0);
    std::string expected = listed.table;
    for (char& c : expected) c = c == ':' ? ' ' : c;
    std::string got;
    for (char c : out) got += c == '\n' ? ' ' : c;
    EXPECT_EQ(got, expected);
  }

  Side keeping_{"archive", DRIVE_G, false};
  Side plain_{"archive", DRIVE_H, false};
};

TEST_P(KeepOpenModel, AgreesWithAnEngineThatLetsGoAfterEveryCall) {
  const std::vector<std::string> names = {"WAVE/a", "WAVE/b", "NOTES/c", "d", "LOGIC_DATA/e", "WAVE/f", "NOTES/g", "h"};
  long stamp = 500000000;
  for (unsigned seed = 1; seed <= 5; ++seed) {
    std::mt19937 rnd(seed);
    fresh_archives();
    for (int step = 0; step < 100; ++step) {
      PairStep s = draw_step(rnd, {32, 58, 65, 69, 73, 75, 84, 90, 95}, sources_, names);
      SCOPED_TRACE(step_trace(seed, step, s));
      if (s.op == 7) {
        change_outside(rnd, ++stamp);
        continue;
      }
      if (s.op == 8) {
        // As the dialogue does before it waits for the user.
        keeping_.engine.tar_release();
        continue;
      }
      if (s.op == 9) {
        settle();
        continue;
      }
      ASSERT_NO_FATAL_FAILURE(
          expect_pair_agrees(keeping_, plain_, every_engine_op()[s.op], s, FITS_FACTOR));
    }
    peer_reads();
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, KeepOpenModel, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "image" : "fileset"; });

// ---- what the next call sees after a change between two calls ----

class KeptArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "one", random_bytes(3000, 1));
    write_file(dir_ / "two", random_bytes(700, 2));
    write_file(dir_ / "three", random_bytes(12000, 3));
    for (unsigned i = 1; i <= 4; ++i) write_file(dir_ / ("big" + std::to_string(i)), random_bytes(12000, 10 + i));
  }

  // An archive holding the given sources as WAVE members, made by an engine
  // that lets go of it, renamed onto `path` or written over it in place.
  void make_archive(const std::string& path, bool is_image, const std::vector<std::string>& sources,
                    bool in_place) {
    std::string made = dir_ / "made";
    ::unlink(made.c_str());
    if (is_image) make_image(made, static_cast<long>(IMAGE_360K_BYTES), 0);
    marlock::test::ScopedEnv drive_h("MARLOCK_DRIVE_H", made);
    MediaDiskette disk(home_.path());
    TarEngine maker(disk);
    const char* set = is_image ? nullptr : made.c_str();
    int drive = is_image ? 7 : FILESET;
    ASSERT_EQ(maker.tar_init(drive, set), 0);
    for (const std::string& s : sources) {
      ASSERT_EQ(maker.tar_append((dir_ / s).c_str(), ("WAVE/" + s).c_str(), drive, TAR_TEXT_AS_IS, set), 0);
    }
    if (in_place) {
      write_file(path, read_file(made));
      ::unlink(made.c_str());
    } else {
      ASSERT_EQ(::rename(made.c_str(), path.c_str()), 0);
    }
  }

  // What a writer that ignores the lock does to the archive at path between
  // two calls. The archive it leaves holds WAVE/two (a resized fileset
  // WAVE/three too).
  enum class Outside { RENAMED_ONTO, REWRITTEN, RESIZED, DELETED, RENAMED_AWAY, LINK_LED_ELSEWHERE, FOLDER_REPLACED };
  void change_outside(const std::string& path, bool is_image, Outside how) {
    switch (how) {
      case Outside::RENAMED_ONTO:
        make_archive(path, is_image, {"two"}, false);
        break;
      case Outside::REWRITTEN:
        make_archive(path, is_image, {"two"}, true);
        set_mtime(path, 600000000);
        break;
      case Outside::RESIZED:
        if (is_image) {
          // Same members on a diskette of another size.
          make_archive(path, true, {"two"}, true);
          std::string bytes = read_file(path);
          write_file(path, bytes + std::string(bytes.size(), '\0'));
        } else {
          make_archive(path, false, {"two", "three"}, true);
        }
        break;
      case Outside::DELETED:
        ASSERT_EQ(::unlink(path.c_str()), 0);
        break;
      case Outside::RENAMED_AWAY:
        ASSERT_EQ(::rename(path.c_str(), (dir_ / "away").c_str()), 0);
        break;
      case Outside::LINK_LED_ELSEWHERE:
        // path is a symbolic link: another one, to another archive, takes its place.
        make_archive(dir_ / "b.tar", is_image, {"two"}, false);
        ASSERT_EQ(::symlink((dir_ / "b.tar").c_str(), (path + ".new").c_str()), 0);
        ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
        break;
      case Outside::FOLDER_REPLACED: {
        std::string folder = path.substr(0, path.rfind('/'));
        ASSERT_EQ(::rename(folder.c_str(), (folder + ".old").c_str()), 0);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        make_archive(path, is_image, {"two"}, false);
        break;
      }
    }
  }

  // A fileset's listing from path (the fixture's fileset when null), or the
  // image's in drive G.
  std::string listing(TarEngine& e, bool is_image, const char* path = nullptr) {
    dir_table table;
    const char* set = is_image ? nullptr : path != nullptr ? path : fileset_.c_str();
    int result = e.tar_list(table, is_image ? DRIVE_G : FILESET, set);
    return std::to_string(result) + " " + std::to_string(e.tar_errno) + " " + describe(table);
  }

  TempDir home_;
  TempDir dir_;
  std::string image_ = dir_ / "disk.img";
  marlock::test::ScopedEnv drive_g_{"MARLOCK_DRIVE_G", image_};
  std::string fileset_ = dir_ / "set";
};

TEST_F(KeptArchive, NextCallSeesTheFileAtThePathAsAFreshEngineDoes) {
  struct Case {
    const char* what;
    bool image;
    Outside change;
    std::string expected;
  };
  const Case cases[] = {
      {"image: another image renamed onto the drive's path", true, Outside::RENAMED_ONTO, "0 0 WAVE/two:700 "},
      {"image: rewritten in place, same size, other times", true, Outside::REWRITTEN, "0 0 WAVE/two:700 "},
      {"image: rewritten in place with another size", true, Outside::RESIZED, "0 0 WAVE/two:700 "},
      {"image: deleted", true, Outside::DELETED, "-1 11 "},
      {"fileset: another fileset renamed onto its path", false, Outside::RENAMED_ONTO, "0 0 WAVE/two:700 "},
      {"fileset: rewritten in place with other times", false, Outside::REWRITTEN, "0 0 WAVE/two:700 "},
      {"fileset: rewritten in place with another size", false, Outside::RESIZED,
       "0 0 WAVE/two:700 WAVE/three:12000 "},
      {"fileset: deleted", false, Outside::DELETED, "-1 9 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = c.image ? image_ : fileset_;
    ::unlink(path.c_str());
    make_archive(path, c.image, {"one", "two"}, false);
    CountingMedia disk(home_.path());
    TarEngine kept(disk);
    kept.tar_keep_open(true);
    // The engine has walked the archive and keeps it, locked.
    ASSERT_EQ(listing(kept, c.image), "0 0 WAVE/one:3000 WAVE/two:700 ");
    ASSERT_NO_FATAL_FAILURE(change_outside(path, c.image, c.change));
    std::string seen = listing(kept, c.image);
    EXPECT_EQ(seen, c.expected);
    kept.tar_release();
    MediaDiskette fresh_disk(home_.path());
    TarEngine fresh(fresh_disk);
    EXPECT_EQ(listing(fresh, c.image), seen);
  }
}

// A fileset called by its name alone, from inside its folder, whose kept
// stream's own status answers for the name; a symbolic link to a fileset; a
// fileset in a folder below. Whatever the name leads to after a change from
// outside, the kept engine lists next what a fresh engine lists.
TEST_F(KeptArchive, NextCallSeesWhatTheNameLeadsToNow) {
  struct Case {
    const char* what;
    const char* path;  // as the calls name it, from inside the test's folder
    Outside change;
    std::string expected;
  };
  const Case cases[] = {
      {"by its name: another fileset renamed onto it", "set", Outside::RENAMED_ONTO, "0 0 WAVE/two:700 "},
      {"by its name: rewritten in place with other times", "set", Outside::REWRITTEN, "0 0 WAVE/two:700 "},
      {"by its name: renamed away", "set", Outside::RENAMED_AWAY, "-1 9 "},
      {"by its name: deleted", "set", Outside::DELETED, "-1 9 "},
      {"a symbolic link led to another fileset", "link", Outside::LINK_LED_ELSEWHERE, "0 0 WAVE/two:700 "},
      {"in a folder that another folder took the place of", "sub/set", Outside::FOLDER_REPLACED,
       "0 0 WAVE/two:700 "},
  };
  InDirectory here(dir_.path());
  ASSERT_TRUE(here.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(run_shell("rm -rf set link a.tar b.tar sub sub.old away"), 0);
    ASSERT_EQ(::mkdir("sub", 0755), 0);
    if (c.change == Outside::LINK_LED_ELSEWHERE) {
      make_archive("a.tar", false, {"one", "two"}, false);
      ASSERT_EQ(::symlink("a.tar", c.path), 0);
    } else {
      make_archive(c.path, false, {"one", "two"}, false);
    }
    CountingMedia disk(home_.path());
    TarEngine kept(disk);
    kept.tar_keep_open(true);
    ASSERT_EQ(listing(kept, false, c.path), "0 0 WAVE/one:3000 WAVE/two:700 ");
    ASSERT_NO_FATAL_FAILURE(change_outside(c.path, false, c.change));
    std::string seen = listing(kept, false, c.path);
    EXPECT_EQ(seen, c.expected);
    kept.tar_release();
    MediaDiskette fresh_disk(home_.path());
    TarEngine fresh(fresh_disk);
    EXPECT_EQ(listing(fresh, false, c.path), seen);
  }
}

// The calls of a series (one UNPACK, or one READ of all files) read the
// fileset or image they found at its path: changed from outside between two
// of them (another file renamed onto the path, the file rewritten in place,
// deleted), the next call reads what the change left, as a fresh engine
// does; a folder on the path that another folder takes the place of leaves
// the series with its own archive.
TEST_F(KeptArchive, ASeriesReadsTheArchiveItFoundWhileThatStaysUnchanged) {
  struct Case {
    const char* what;
    bool image;
    Outside change;
    // The second read of WAVE/one: its result and code, then WAVE/two's
    std::string expected;
    bool as_fresh;  // what a fresh engine reads at the path then
  };
  const Case cases[] = {
      {"fileset: another fileset renamed onto its path", false, Outside::RENAMED_ONTO, "-1 5 | 1 0", true},
      {"fileset: rewritten in place with other times", false, Outside::REWRITTEN, "-1 5 | 1 0", true},
      {"fileset: deleted", false, Outside::DELETED, "-1 9 | -1 9", true},
      {"fileset: another folder in the place of its folder", false, Outside::FOLDER_REPLACED, "1 0 | 1 0", false},
      {"image: another image renamed onto the drive's path", true, Outside::RENAMED_ONTO, "-1 5 | 1 0", true},
      {"image: rewritten in place with other times", true, Outside::REWRITTEN, "-1 5 | 1 0", true},
      {"image: deleted", true, Outside::DELETED, "-1 11 | -1 11", true},
      {"image: another folder in the place of its folder", true, Outside::FOLDER_REPLACED, "1 0 | 1 0", false},
  };
  std::string sub = dir_ / "sub";
  std::string out = dir_ / "out";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = sub + (c.image ? "/disk.img" : "/set");
    marlock::test::ScopedEnv drive_g("MARLOCK_DRIVE_G", sub + "/disk.img");
    auto extract = [&](TarEngine& e, const char* name) {
      ::unlink(out.c_str());
      int r = e.tar_extract(name, out.c_str(), c.image ? DRIVE_G : FILESET, TAR_TEXT_AS_IS,
                            c.image ? nullptr : path.c_str());
      return std::to_string(r) + " " + std::to_string(e.tar_errno);
    };
    ASSERT_EQ(run_shell("rm -rf '" + sub + "' '" + sub + ".old'"), 0);
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    make_archive(path, c.image, {"one", "two"}, false);
    CountingMedia disk(home_.path());
    TarEngine series(disk);
    series.tar_keep_open(true);
    series.tar_series_begin();
    ASSERT_EQ(extract(series, "WAVE/one"), "1 0");
    ASSERT_NO_FATAL_FAILURE(change_outside(path, c.image, c.change));
    std::string one = extract(series, "WAVE/one");
    std::string got_one = one == "1 0" ? read_file(out) : "";
    std::string seen = one + " | " + extract(series, "WAVE/two");
    EXPECT_EQ(seen, c.expected);
    if (one == "1 0") {
      EXPECT_EQ(got_one, read_file(dir_ / "one"));
    }
    EXPECT_EQ(series.tar_series_end(), 0);
    series.tar_release();
    MediaDiskette fresh_disk(home_.path());
    TarEngine fresh(fresh_disk);
    std::string fresh_seen = extract(fresh, "WAVE/one");
    fresh_seen += " | " + extract(fresh, "WAVE/two");
    EXPECT_EQ(fresh_seen == seen, c.as_fresh) << fresh_seen;
  }
}

// The kept archive's headers are trusted on the next call without the wait
// for a settled image, and a change from outside between the two calls still
// shows.
TEST_F(KeptArchive, KeptImageIsTrustedAcrossCalls) {
  // The header of "two" lies five records into the archive.
  make_archive(image_, true, {"big1", "big2", "big3", "big4", "two"}, false);
  CountingMedia disk(home_.path());
  TarEngine kept(disk);
  kept.tar_keep_open(true);
  ASSERT_EQ(kept.tar_extract("WAVE/two", (dir_ / "out").c_str(), DRIVE_G, TAR_TEXT_AS_IS, nullptr), 1);
  long first = disk.reads;
  // The image was made a moment ago, so an engine that lets it go walks it
  // again from the start; the kept one goes on from the header it knows.
  ASSERT_EQ(kept.tar_extract("WAVE/two", (dir_ / "out").c_str(), DRIVE_G, TAR_TEXT_AS_IS, nullptr), 1);
  long again = disk.reads - first;
  EXPECT_LT(again, first);
  EXPECT_EQ(read_file(dir_ / "out"), read_file(dir_ / "two"));
  // Written over in place by a writer that ignores the lock: the next call
  // finds the image as it now is.
  make_archive(image_, true, {"two"}, true);
  set_mtime(image_, 600000000);
  EXPECT_EQ(kept.tar_extract("WAVE/big4", (dir_ / "out").c_str(), DRIVE_G, TAR_TEXT_AS_IS, nullptr), -1);
  EXPECT_EQ(kept.tar_errno, TAR_E_NOT_FOUND);
  EXPECT_EQ(listing(kept, true), "0 0 WAVE/two:700 ");
}

// ---- the lock ----

TEST_F(KeptArchive, LockIsHeldWhileKeptAndFreeOnceLetGo) {
  enum Let { RELEASE, KEEPING_OFF, ENGINE_GONE, NOT_KEEPING };
  struct Case { const char* what; bool image; Let let; };
  const Case cases[] = {
      {"image, tar_release", true, RELEASE},
      {"image, keep-open turned off", true, KEEPING_OFF},
      {"image, engine destroyed", true, ENGINE_GONE},
      {"image, never kept", true, NOT_KEEPING},
      {"fileset, tar_release", false, RELEASE},
      {"fileset, keep-open turned off", false, KEEPING_OFF},
      {"fileset, engine destroyed", false, ENGINE_GONE},
      {"fileset, never kept", false, NOT_KEEPING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = c.image ? image_ : fileset_;
    ::unlink(path.c_str());
    make_archive(path, c.image, {"one"}, false);
    MediaDiskette disk(home_.path());
    auto engine = std::make_unique<TarEngine>(disk);
    engine->tar_keep_open(c.let != NOT_KEEPING);
    ASSERT_EQ(listing(*engine, c.image), "0 0 WAVE/one:3000 ");
    EXPECT_EQ(lock_free(path), c.let == NOT_KEEPING);
    if (c.let == RELEASE) engine->tar_release();
    if (c.let == KEEPING_OFF) engine->tar_keep_open(false);
    if (c.let == ENGINE_GONE) engine.reset();
    EXPECT_TRUE(lock_free(path));
    // Letting go again, with nothing kept, is harmless.
    if (engine) engine->tar_release();
    EXPECT_TRUE(lock_free(path));
  }
}

TEST_F(KeptArchive, CallOnAnotherArchiveLetsTheKeptOneGo) {
  make_archive(image_, true, {"one"}, false);
  make_archive(fileset_, false, {"two"}, false);
  std::string other_set = dir_ / "other";
  make_archive(other_set, false, {"three"}, false);
  std::string other_image = dir_ / "other.img";
  make_archive(other_image, true, {"two"}, false);
  marlock::test::ScopedEnv drive_h("MARLOCK_DRIVE_H", other_image);
  MediaDiskette disk(home_.path());
  TarEngine engine(disk);
  engine.tar_keep_open(true);
  dir_table table;
  ASSERT_EQ(engine.tar_list(table, DRIVE_G, nullptr), 0);
  EXPECT_FALSE(lock_free(image_));
  // A fileset after the diskette.
  ASSERT_EQ(engine.tar_list(table, FILESET, fileset_.c_str()), 0);
  EXPECT_TRUE(lock_free(image_));
  EXPECT_FALSE(lock_free(fileset_));
  // Another fileset.
  ASSERT_EQ(engine.tar_list(table, FILESET, other_set.c_str()), 0);
  EXPECT_TRUE(lock_free(fileset_));
  EXPECT_FALSE(lock_free(other_set));
  // A diskette after the fileset, then another drive.
  ASSERT_EQ(engine.tar_list(table, DRIVE_G, nullptr), 0);
  EXPECT_TRUE(lock_free(other_set));
  EXPECT_FALSE(lock_free(image_));
  ASSERT_EQ(engine.tar_list(table, 7, nullptr), 0);
  EXPECT_EQ(describe(table), "WAVE/two:700 ");
  EXPECT_TRUE(lock_free(image_));
  EXPECT_FALSE(lock_free(other_image));
}

// ---- a medium that cannot make its written data stable ----

TEST(KeptMedium, FailedSyncIsAWriteError) {
  TempDir dir;
  write_file(dir / "src", random_bytes(2000, 9));
  struct Case { const char* what; bool keep; int op; tar_code error; };
  const Case cases[] = {
      {"init, let go", false, 0, TAR_E_WRITE},  {"init, kept", true, 0, TAR_E_WRITE},
      {"append, let go", false, 1, TAR_E_WRITE}, {"append, kept", true, 1, TAR_E_WRITE},
      {"list writes nothing", true, 2, TAR_NO_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDiskette disk(720, 0);
    TarEngine engine(disk);
    engine.tar_keep_open(c.keep);
    ASSERT_EQ(engine.tar_init(0, nullptr), 0);
    disk.sync_fails = true;
    dir_table table;
    int result = c.op == 0   ? engine.tar_init(0, nullptr)
                 : c.op == 1 ? engine.tar_append((dir / "src").c_str(), "WAVE/src", 0, TAR_TEXT_AS_IS, nullptr)
                             : engine.tar_list(table, 0, nullptr);
    EXPECT_EQ(result, c.error == TAR_NO_ERROR ? 0 : -1);
    EXPECT_EQ(engine.tar_errno, c.error);
    EXPECT_STREQ(engine.tar_errmsg, c.error == 0 ? "" : "Write error");
    // A kept medium whose data could not be made stable is let go.
    EXPECT_EQ(disk.held, c.keep && c.error == 0);
  }
}

// An earlier error of the call stands: the diskette ends in the middle of the
// member (the end-of-media status of a write), then the sync fails too.
TEST(KeptMedium, EarlierErrorStandsOverAFailedSync) {
  TempDir dir;
  write_file(dir / "src", random_bytes(20000, 4));
  std::string messages[2];
  int16_t codes[2] = {};
  for (int fails = 0; fails < 2; ++fails) {
    FakeDiskette disk(720, 0);
    TarEngine engine(disk);
    engine.tar_keep_open(true);
    ASSERT_EQ(engine.tar_init(0, nullptr), 0);
    disk.fail({DISK_WRITE, 10, 0x03});
    disk.sync_fails = fails == 1;
    EXPECT_EQ(engine.tar_append((dir / "src").c_str(), "WAVE/src", 0, TAR_TEXT_AS_IS, nullptr), -1);
    codes[fails] = engine.tar_errno;
    messages[fails] = engine.tar_errmsg;
  }
  EXPECT_NE(codes[0], TAR_E_WRITE);
  EXPECT_NE(codes[0], TAR_NO_ERROR);
  EXPECT_EQ(codes[1], codes[0]);
  EXPECT_EQ(messages[1], messages[0]);
}

}  // namespace
}  // namespace marlock::test
