// A WRITE, DELETE or INIT on an image that stops right before its journal is
// marked done (a kill there, or a power failure before the mark reached the
// disk) is complete: the next open keeps it and says nothing. One that stops
// earlier is undone. An append's header is its last write, made once all its
// data are stable, so its journal need not wait for the disk.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/media_diskette.h"
#include "support/peers.h"
#include "support/testsupport.h"
#include "engine_test_util.h"
#include "tar/tar.h"

using namespace marlock;
using marlock::test::random_bytes;
using marlock::test::read_file;
using marlock::test::run_shell;
using marlock::test::ScopedEnv;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

constexpr int DRIVE_A = 0;
constexpr int SECTOR = 512;

// Passes every request on and notes what the change does, in order; the
// process ends (without destructors, as if killed) at the commit, or right
// after the write numbered stop_after_write.
class StoppingService : public marlock::test::ForwardingService {
 public:
  StoppingService(DisketteService& real, int stop_after_write) : ForwardingService(real), stop_after_(stop_after_write) {}
  uint16_t request(int service, int drive, int cylinder, int head, int sector, uint8_t* buffer) override {
    return noted(service, cylinder, head, sector, 1, real_.request(service, drive, cylinder, head, sector, buffer));
  }
  uint16_t request_run(int service, int drive, int cylinder, int head, int sector, int count,
                       uint8_t* buffer) override {
    return noted(service, cylinder, head, sector, count,
                 real_.request_run(service, drive, cylinder, head, sector, count, buffer));
  }
  bool request_span(int service, int drive, const media_kind& kind, int64_t first, int count,
                    uint8_t* buffer) override {
    bool ok = real_.request_span(service, drive, kind, first, count, buffer);
    if (ok && service == DISK_WRITE) wrote(first, count);
    return ok;
  }
  bool journal_stable(bool outcome_last) override {
    events_.push_back(outcome_last ? "journal, last write commits" : "journal, stable");
    return real_.journal_stable(outcome_last);
  }
  bool data_stable() override {
    events_.push_back("data stable");
    return real_.data_stable();
  }
  bool commit_change() override {
    if (stop_after_ == 0) stop();
    return real_.commit_change();
  }

 private:
  // The medium's sectors, 15 to a track of two heads (a 1.2 MB image).
  uint16_t noted(int service, int cylinder, int head, int sector, int count, uint16_t ax) {
    if (service == DISK_WRITE && (ax >> 8) == 0) wrote((cylinder * 2 + head) * 15 + sector - 1, count);
    return ax;
  }
  void wrote(int64_t first, int count) {
    events_.push_back("write " + std::to_string(first) + "+" + std::to_string(count));
    if (++writes_ == stop_after_) stop();
  }
  // What the change did goes out on a pipe for the parent to check.
  void stop() {
    std::string all;
    for (const std::string& e : events_) all += e + "\n";
    if (::write(3, all.data(), all.size()) < 0) ::_exit(2);
    ::_exit(0);
  }

  int stop_after_;
  int writes_ = 0;
  std::vector<std::string> events_;
};

struct Job {
  const char* what;
  std::vector<int> sizes;  // the image's members, by GNU tar
  const char* deleted;     // null: a new member is written
  bool one_write;          // the change is a single write
  bool init = false;       // the diskette is initialised instead
};

struct OutcomeFixture : ::testing::Test {
  TempDir dir;
  std::string image = dir / "a.img";
  std::string fresh = dir / "fresh.dat";
  ScopedEnv drive{"MARLOCK_DRIVE_A", image};
  ScopedEnv state{"XDG_STATE_HOME", dir / "state"};

  // GNU tar's image of members WAVE/m0, WAVE/m1, ... of the sizes given.
  std::string tar_image(const std::vector<int>& sizes) {
    std::string stage = dir / "stage";
    std::string names;
    EXPECT_EQ(run_shell("rm -rf '" + stage + "' && mkdir -p '" + stage + "/WAVE'"), 0);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      std::string name = "WAVE/m" + std::to_string(i);
      write_file(stage + "/" + name, random_bytes(static_cast<std::size_t>(sizes[i]), static_cast<int>(i) + 10));
      names += name + " ";
    }
    std::string made = dir / "made.img";
    EXPECT_EQ(run_shell("cd '" + stage + "' && tar --format=v7 -b20 -cf '" + made + "' " + names +
                        " && truncate -s 1228800 '" + made + "'"),
              0);
    return read_file(made);
  }

  int run(TarEngine& engine, const Job& job) {
    if (job.init) return engine.tar_init(DRIVE_A, nullptr);
    if (job.deleted != nullptr) return engine.tar_delete(job.deleted, DRIVE_A, nullptr);
    return engine.tar_append(fresh.c_str(), "WAVE/new", DRIVE_A, TAR_TEXT_AS_IS, nullptr);
  }

  // The job run to its end on its own copy: the image it leaves.
  std::string completed(const std::string& before, const Job& job) {
    write_file(image, before);
    {
      MediaDiskette media(dir.path());
      TarEngine engine(media);
      EXPECT_EQ(run(engine, job), 0) << engine.tar_errno;
    }
    return read_file(image);
  }

  // The job in a child process that stops as the service says; what the
  // service noted of it.
  std::string stopped(const Job& job, int stop_after_write) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 3);
      MediaDiskette media(dir.path());
      StoppingService service(media, stop_after_write);
      TarEngine engine(service);
      run(engine, job);
      ::_exit(3);  // it went past the point it was to stop at
    }
    ::close(out[1]);
    std::string noted;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) noted.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return noted;
  }

  // Opens the drive as the next run does; what it told.
  std::string open_again() {
    MediaDiskette media(dir.path());
    std::string told;
    media.on_journal_finding([&told](const char* line) { told += std::string(line) + "\n"; });
    std::vector<uint8_t> buf(SECTOR);
    EXPECT_EQ(media.request(DISK_READ, DRIVE_A, 0, 0, 1, buf.data()), DISK_OK << 8 | 1);
    EXPECT_TRUE(media.release());
    return told;
  }
};

// Gaps of even and odd numbers of blocks, and the last member. What a
// DELETE moves is more than it reads and writes at a time (128 KiB), so that
// it stops after its first write with only a part of it moved.
const Job JOBS[] = {
    {"write a new member", {3000, 70000, 1000}, nullptr, false},
    {"delete the first member", {3000, 140000, 1000}, "WAVE/m0", false},
    {"delete a member an odd number of blocks long", {1000, 2000, 140000, 1000}, "WAVE/m1", false},
    {"delete the last member", {3000, 70000, 1000}, "WAVE/m2", true},
    {"initialise the diskette", {3000, 70000, 1000}, nullptr, true, true},
};

}  // namespace

TEST_F(OutcomeFixture, StoppedBeforeItsMarkOfDoneTheChangeIsKept) {
  write_file(fresh, random_bytes(40000, 3));
  for (const Job& job : JOBS) {
    SCOPED_TRACE(job.what);
    std::string before = tar_image(job.sizes);
    write_file(dir / "after.img", completed(before, job));
    ASSERT_NE(read_file(dir / "after.img"), before);
    write_file(image, before);
    std::vector<std::string> noted = marlock::test::lines_of(stopped(job, 0));
    EXPECT_EQ(open_again(), "");
    EXPECT_EQ(marlock::test::tarfile_members(image), marlock::test::tarfile_members(dir / "after.img"));
    EXPECT_EQ(open_again(), "");
    ASSERT_GE(noted.size(), 2u);
    if (job.deleted == nullptr && !job.init) {
      // On an image the journal is not waited for; the header (one sector,
      // where the end mark stood) is the last write, once the data are stable.
      EXPECT_EQ(noted.front(), "journal, last write commits");
      EXPECT_EQ(noted[noted.size() - 2], "data stable");
      EXPECT_EQ(noted.back().substr(noted.back().size() - 2), "+1") << noted.back();
    } else {
      EXPECT_EQ(noted.front(), "journal, stable");
    }
  }
}

TEST_F(OutcomeFixture, StoppedAfterItsFirstWriteTheChangeIsUndone) {
  write_file(fresh, random_bytes(40000, 3));
  for (const Job& job : JOBS) {
    SCOPED_TRACE(job.what);
    std::string before = tar_image(job.sizes);
    write_file(dir / "before.img", before);
    write_file(dir / "after.img", completed(before, job));
    write_file(image, before);
    stopped(job, 1);
    if (job.one_write) {
      // Its one write is all of it.
      EXPECT_EQ(open_again(), "");
      EXPECT_EQ(marlock::test::tarfile_members(image), marlock::test::tarfile_members(dir / "after.img"));
      continue;
    }
    EXPECT_EQ(open_again(), "An interrupted change of this diskette was undone\n");
    EXPECT_EQ(marlock::test::tarfile_members(image), marlock::test::tarfile_members(dir / "before.img"));
    EXPECT_EQ(open_again(), "");
  }
}
