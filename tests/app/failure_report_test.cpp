// What a script sees of a failure: the batch exit status (0 all done, 1 an
// operation failed, 2 the run could not start) and one standard-error line
// naming the drive or file and the reason, while the log keeps its texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/batch_home.h"
#include "support/testsupport.h"

namespace marlock {
namespace {

using namespace marlock::test;

const std::string TYPES = "CONFIG REGULAR ASCII NOIMPORT NOEXPORT NOUPDATE NOEVENT\n";
const std::string LIST_ONCE = "1\n";
// WRITE of the work folder's file t.txt as the untyped member t.
const std::string WRITE_T = "2\nt.txt\nt\n99\ny\n";

struct Rig : BatchHome {
  Rig() : BatchHome(TYPES, IMAGE_360K) { write_file(in_work("t.txt"), "one\r\ntwo\r\n"); }
  RunResult run_on(const std::string& drive_a, const std::string& input) const {
    RunOptions opts;
    opts.input = input;
    opts.cwd = work;
    opts.env["MARLOCK_DRIVE_A"] = drive_a;
    return run_marlock({"-B", "-Da", home_switch()}, opts);
  }
};

TEST(FailureReport, EachCauseOfAnInaccessibleDisketteIsNamed) {
  Rig rig;
  std::string odd = rig.dir / "odd.img";
  make_image(odd, 1000000);
  std::string folder = rig.dir / "folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const struct {
    const char* title;
    std::string path;
    std::string err;
  } cases[] = {
      {"missing image", rig.dir / "none.img", "marlock: drive A (" + rig.dir / "none.img" + "): No such file or directory\n"},
      {"a directory", folder, "marlock: drive A (" + folder + "): Is a directory\n"},
      {"odd size", odd, "marlock: drive A (" + odd + "): is 1000000 bytes, not a diskette size\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    RunResult r = rig.run_on(c.path, LIST_ONCE);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.out.find("     Unable to access diskette\n"), std::string::npos);
  }
}

TEST(FailureReport, AnImageAnotherRunHoldsIsNamedAsLocked) {
  Rig rig;
  int fd = ::open(rig.image.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  RunResult r = rig.run_on(rig.image, LIST_ONCE);
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "marlock: drive A (" + rig.image + "): is locked by another run\n");
  RunResult after = rig.run_on(rig.image, LIST_ONCE);
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.err, "");
}

// The dialogue's message stays as it always was; standard error says what
// really stopped the write.
TEST(FailureReport, AReadOnlyImageIsNamedAsReadOnly) {
  Rig rig;
  ASSERT_EQ(::chmod(rig.image.c_str(), 0444), 0);
  RunResult r = rig.run_on(rig.image, WRITE_T);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "marlock: drive A (" + rig.image + "): the image is read-only\n");
  EXPECT_NE(r.out.find("     Writing file ... End-of-media during write\n"), std::string::npos);
}

TEST(FailureReport, ExitStatusTellsWhetherEveryOperationSucceeded) {
  Rig rig;
  RunResult done = rig.run_on(rig.image, WRITE_T + LIST_ONCE);
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.err, "");
  EXPECT_NE(done.out.find("     Writing file ... Operation complete\n"), std::string::npos);
  // A "no" of the user is no failure.
  RunResult declined = rig.run_on(rig.image, "2\nt.txt\nu\n99\nn\n");
  EXPECT_EQ(declined.status, 0);
  EXPECT_NE(declined.out.find("     Operation aborted\n"), std::string::npos);
  // The same member again fails, and one failure among successes counts.
  RunResult again = rig.run_on(rig.image, LIST_ONCE + WRITE_T + LIST_ONCE);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("     Writing file ... t file exists - can't overwrite\n"), std::string::npos);
  EXPECT_EQ(again.err, "");
}

TEST(FailureReport, AMissingHomeIsAStartUpError) {
  TempDir t;
  RunOptions opts;
  opts.input = LIST_ONCE;
  RunResult r = run_marlock({"-B", "-Da", "-H" + t / "nohome"}, opts);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "marlock: " + t / "nohome" + "/ftinit: No such file or directory\n");
  EXPECT_NE(r.out.find("Marlock init file access error - " + t / "nohome" + "/ftinit."), std::string::npos);
}

TEST(FailureReport, AMissingPcFileOfWriteIsNamed) {
  Rig rig;
  RunResult r = rig.run_on(rig.image, "2\nabsent.txt\nt\n99\ny\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "marlock: absent.txt: No such file or directory\n");
  EXPECT_NE(r.out.find("     Unable to access \"absent.txt\"\n"), std::string::npos);
}

}  // namespace
}  // namespace marlock
