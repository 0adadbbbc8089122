// The medium an engine call changes is the one it scanned: another image
// renamed over the drive's path while a DELETE runs is left alone, or changed
// as a DELETE of its own would change it; never by the first image's scan.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/media_diskette.h"
#include "support/peers.h"
#include "support/testsupport.h"
#include "engine_test_util.h"
#include "tar/tar.h"

using namespace marlock;
using marlock::test::read_file;
using marlock::test::run_shell;
using marlock::test::ScopedEnv;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

constexpr int DRIVE_A = 0;

// Passes every request on, and renames `other` over `path` right after the
// k-th time the engine lets go of the medium or ends a step with it kept:
// between two steps of a call, where the next step opens the path anew.
class SwappingService : public marlock::test::ForwardingService {
 public:
  SwappingService(DisketteService& real, std::string other, std::string path, int at)
      : ForwardingService(real), other_(std::move(other)), path_(std::move(path)), at_(at) {}
  bool release() override {
    bool ok = real_.release();
    tick();
    return ok;
  }
  bool end_call() override {
    bool ok = real_.end_call();
    tick();
    return ok;
  }
  // The ends of steps so far.
  int count() const { return n_; }

 private:
  void tick() {
    if (++n_ == at_) std::rename(other_.c_str(), path_.c_str());
  }
  std::string other_, path_;
  int at_;
  int n_ = 0;
};

// Members as python's tarfile reads them, bytes and all.
std::string members_of(const std::string& image) { return marlock::test::tarfile_members(image); }

// An image made by GNU tar: members of the given sizes, each named by prefix.
void tar_image(const TempDir& dir, const std::string& image, const std::string& prefix,
               const std::vector<int>& sizes) {
  std::string stage = dir / ("stage-" + prefix);
  std::string names;
  ASSERT_EQ(run_shell("mkdir -p '" + stage + "/WAVE'"), 0);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::string name = "WAVE/" + prefix + std::to_string(i);
    std::string bytes(static_cast<std::size_t>(sizes[i]), static_cast<char>('a' + i));
    write_file(stage + "/" + name, bytes);
    names += name + " ";
  }
  ASSERT_EQ(run_shell("cd '" + stage + "' && tar --format=v7 -b20 -cf '" + image + "' " + names +
                      " && truncate -s 1228800 '" + image + "'"),
            0);
}

}  // namespace

// Image B has large members behind the one deleted, A small ones: A's count
// of blocks to move would tear B's next member.
TEST(MediumSwapped, ADeleteNeverMovesOneImagesBlocksOnAnother) {
  TempDir dir;
  std::string path = dir / "drive.img";
  ScopedEnv drive("MARLOCK_DRIVE_A", path);
  ScopedEnv state("XDG_STATE_HOME", dir / "state");
  std::string a_template = dir / "a.tpl", b_template = dir / "b.tpl";
  tar_image(dir, a_template, "x", {1000, 2000, 3000});
  tar_image(dir, b_template, "x", {1000, 2000, 300000, 100000});
  std::string a_before = members_of(a_template), b_before = members_of(b_template);
  auto without_x1 = [](const std::string& listing) {
    std::string out;
    std::size_t from = 0;
    while (from < listing.size()) {
      std::size_t end = listing.find('\n', from);
      std::string line = listing.substr(from, end - from + 1);
      if (line.rfind("WAVE/x1 ", 0) != 0) out += line;
      from = end + 1;
    }
    return out;
  };
  for (bool keep : {false, true}) {
    // Every end of a step of the call as the moment.
    for (int at = 1; at < 50; ++at) {
      SCOPED_TRACE("keep open " + std::to_string(keep) + ", swapped after step " + std::to_string(at));
      std::string a_image = dir / "a.img", b_image = dir / "b.img";
      write_file(a_image, read_file(a_template));
      write_file(b_image, read_file(b_template));
      ASSERT_EQ(::link(a_image.c_str(), path.c_str()), 0);  // A stays reachable as a.img
      MediaDiskette media(dir.path());
      SwappingService swapping(media, b_image, path, at);
      int steps;
      {
        TarEngine engine(swapping);
        engine.tar_keep_open(keep);
        engine.tar_delete("WAVE/x1", DRIVE_A, nullptr);
        engine.tar_release();
        steps = swapping.count();
      }
      media.release();
      if (at > steps) {
        // The swap would come after the whole call: it worked on A alone.
        EXPECT_EQ(members_of(a_image), without_x1(a_before));
        ::unlink(path.c_str());
        break;
      }
      // Each image as it was, or with exactly WAVE/x1 gone and the rest intact.
      std::string a_after = members_of(a_image), b_after = members_of(path);
      EXPECT_TRUE(a_after == a_before || a_after == without_x1(a_before)) << a_after;
      EXPECT_TRUE(b_after == b_before || b_after == without_x1(b_before)) << b_after;
      ::unlink(path.c_str());
    }
  }
}
