/*
 * Runs the format command of marlock-cmd against image files, links and device nodes and checks
 * what it leaves on disk. Drives are mapped through MARLOCK_DRIVE_x variables or a drives file in
 * MARLOCK_HOME, and the two keyboard answers come from ANSWERS on standard input or from a
 * redirected file. A successful format leaves an image filled with 0xF6; the failure tests check
 * that the old contents and the directory stay as they were. For block devices the work goes to
 * fdformat, which the tests replace through PATH with a script, so no device is formatted.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/testsupport.h"

using namespace marlock;
using marlock::test::file_exists;
using marlock::test::read_file;
using marlock::test::RunOptions;
using marlock::test::RunResult;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

// The two keyboard answers as the program writes them in text mode.
const std::string ANSWERS = "\r\nn\r\n";

// Runs "format DRIVE" with the answers on standard input and its output
// discarded, as the program does.
RunResult run_format(const std::string& drive_arg, RunOptions opts) {
  // opts is taken by value, so setting the input here does not change the caller's copy.
  opts.input = ANSWERS;
  return marlock::test::run_program(marlock::test::marlock_cmd_exe(), {"/c", "format", drive_arg, ">", "NUL"}, opts);
}

// An empty string passes as well, so callers check the size along with this.
bool all_bytes(const std::string& s, char c) { return s.find_first_not_of(c) == std::string::npos; }

// Every name in dir, hidden ones too: a half-written image must not be left
// behind.
std::string names_in(const std::string& dir) {
  std::string listing;
  // ls -A leaves out "." and "..", and prints one name per line when its output is not a terminal;
  // the expected "disk.img\n" relies on both.
  marlock::test::run_shell("ls -A '" + dir + "'", &listing);
  return listing;
}

}  // namespace

TEST(MarlockCmdFormat, FreshImageOfTheDrivesSize) {
  struct Case {
    const char* what;
    long existing_size;        // -1: no image yet
    const char* drives_line;   // "" for no drives file
    bool by_environment;       // MARLOCK_DRIVE_A names the image
    long expected_size;
  };
  // The expected sizes follow one order: an existing image of 360K, 720K, 1.2M or 1.44M keeps its
  // size, otherwise the size on the drives line counts, otherwise 1.2M, which is 1228800 bytes. So
  // 368640 bytes stay although the line says 1.2M, while an image of 1000 bytes becomes 360 * 1024
  // = 368640.
  const Case cases[] = {
      {"new image, no drives line", -1, "", true, 1228800},
      {"new image, drives line size also for the environment's path", -1, "A elsewhere.img 360K\n", true, 368640},
      {"new image by the drives line, relative to home", -1, "# floppies\nA disk.img 360K\n", false, 368640},
      {"new image, drives line without size", -1, "A disk.img\n", false, 1228800},
      {"existing 360K keeps its size", 368640, "A disk.img 1.2M\n", false, 368640},
      {"existing 720K keeps its size", 737280, "", true, 737280},
      {"existing 1.44M keeps its size", 1474560, "", true, 1474560},
      {"existing 1.2M keeps its size", 1228800, "A disk.img 360K\n", false, 1228800},
      {"existing odd size gets the drive's size", 1000, "A disk.img 360K\n", false, 368640},
      {"existing empty file", 0, "", true, 1228800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    std::string image = home / "disk.img";
    // The old contents differ from 0xF6, so any byte the format left alone would show.
    if (c.existing_size >= 0) marlock::test::make_image(image, c.existing_size, 0x5A);
    if (*c.drives_line) write_file(home / "drives", c.drives_line);
    RunOptions opts;
    opts.env["MARLOCK_HOME"] = home.path();
    // The variable must be removed in the other case: one inherited from the tester's own
    // environment would take the place of the drives file.
    if (c.by_environment) opts.env["MARLOCK_DRIVE_A"] = image;
    else opts.unset_env.push_back("MARLOCK_DRIVE_A");
    RunResult r = run_format("a:", opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(file_exists(image));
    std::string bytes = read_file(image);
    EXPECT_EQ(static_cast<long>(bytes.size()), c.expected_size);
    EXPECT_TRUE(all_bytes(bytes, '\xF6'));
    // In the second row the variable's path wins over the one on the drives line, which still
    // supplies the size, so no image may appear under the line's name.
    EXPECT_FALSE(file_exists(home / "elsewhere.img"));
  }
}

TEST(MarlockCmdFormat, KeepsPermissionsOwnerAndLeavesNoTemporaryFile) {
  TempDir home;
  std::string image = home / "disk.img";
  marlock::test::make_image(image, 368640, 0);
  ASSERT_EQ(::chmod(image.c_str(), 0640), 0);
  // Formatting someone else's image, where this user may keep its owner.
  bool give_away = ::geteuid() == 0;
  // Giving a file to another user needs root, so the owner check runs only there; the permission
  // check runs for everyone.
  if (give_away) {
    ASSERT_EQ(::chown(image.c_str(), 4321, 4322), 0);
  }
  RunOptions opts;
  opts.env["MARLOCK_DRIVE_B"] = image;
  RunResult r = run_format("B:", opts);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(image), std::string(368640, '\xF6'));
  if (give_away) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  EXPECT_EQ(names_in(home.path()), "disk.img\n");
}

TEST(MarlockCmdFormat, SymbolicLinkKeepsPointingAtTheImage) {
  TempDir home;
  ASSERT_EQ(::mkdir((home / "images").c_str(), 0755), 0);
  std::string target = home / "images/zol1.img";
  marlock::test::make_image(target, 368640, 0x11);
  // The link's target is relative to the directory that holds the link, not to the one the program
  // runs in. A program that read the link and used its text unchanged would miss the image.
  ASSERT_EQ(::symlink("images/zol1.img", (home / "current.img").c_str()), 0);
  RunOptions opts;
  opts.env["MARLOCK_DRIVE_A"] = home / "current.img";
  RunResult r = run_format("A:", opts);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  // lstat describes the link itself. stat would follow it and could not tell a kept link from a
  // plain file put in its place.
  ASSERT_EQ(::lstat((home / "current.img").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  std::string bytes = read_file(target);
  EXPECT_EQ(bytes.size(), 368640u);
  EXPECT_TRUE(all_bytes(bytes, '\xF6'));
}

// Each failure leaves the image exactly as it was.
TEST(MarlockCmdFormat, FailuresLeaveTheImageAlone) {
  struct Case {
    const char* what;
    std::string drive_arg;
    bool answers;          // the two answers on standard input, else none
    bool read_only;
    bool locked;
    const char* err_start;
  };
  // The first two rows fail on the state of the image, the third on its input, and the rest on the
  // drive name, where "Q:" is well formed but has no image mapped to it.
  const Case cases[] = {
      {"write-protected image", "A:", true, true, false, "Write protect error"},
      {"image in use by another run", "A:", true, false, true, "Drive not ready"},
      {"no answer on the keyboard", "A:", false, false, false, "Format terminated\n"},
      {"no drive letter", "", true, false, false, "Invalid drive name\n"},
      {"not a letter", "1:", true, false, false, "Invalid drive name\n"},
      {"no colon", "AB", true, false, false, "Invalid drive name\n"},
      {"unmapped letter", "Q:", true, false, false, "Invalid drive name\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    std::string image = home / "disk.img";
    marlock::test::make_image(image, 368640, 0x33);
    if (c.read_only) {
      // Root can usually open a file for writing whatever its mode, so when the tests run as root
      // the error has to come from a look at the permission bits, not from a failed open.
      ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    }
    int lock_fd = -1;
    if (c.locked) {
      // flock does not need a descriptor open for writing. The lock lasts until the close after
      // the run, so the program meets it the whole time.
      lock_fd = ::open(image.c_str(), O_RDONLY);
      ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
    }
    RunOptions opts;
    opts.env["MARLOCK_HOME"] = home.path();
    opts.env["MARLOCK_DRIVE_A"] = image;
    std::vector<std::string> args = {"/c", "format"};
    // An empty drive_arg means that the word is missing altogether, not that an empty word is
    // passed.
    if (!c.drive_arg.empty()) args.push_back(c.drive_arg);
    // Reading from NUL gives end of file at once, which stands for a keyboard without an answer.
    if (c.answers) opts.input = ANSWERS;
    else args.insert(args.end(), {"<", "NUL"});
    RunResult r = marlock::test::run_program(marlock::test::marlock_cmd_exe(), args, opts);
    if (lock_fd >= 0) ::close(lock_fd);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err.substr(0, std::string(c.err_start).size()), c.err_start) << r.err;
    std::string bytes = read_file(image);
    // The comparison covers length and contents, so it catches a shortened image as well as a
    // partly overwritten one.
    EXPECT_EQ(bytes, std::string(368640, '\x33'));
    EXPECT_EQ(names_in(home.path()), "disk.img\n");
  }
}

// The command words exactly as FORMAT hands them over, answers from a file.
TEST(MarlockCmdFormat, AnswersFromARedirectedFile) {
  TempDir home;
  write_file(home / "answers", ANSWERS);
  RunOptions opts;
  opts.env["MARLOCK_DRIVE_A"] = home / "new.img";
  // Both redirections are in use and no input is set in opts, so the answers can come only from
  // the file. The image does not exist yet and gets the default 1.2M.
  RunResult r = marlock::test::run_program(marlock::test::marlock_cmd_exe(),
                                           {"-C", "format", "a:", "<", home / "answers", ">", "NUL"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::string bytes = read_file(home / "new.img");
  EXPECT_EQ(bytes.size(), 1228800u);
  EXPECT_TRUE(all_bytes(bytes, '\xF6'));
}

TEST(MarlockCmdFormat, ImageInAMissingDirectory) {
  TempDir home;
  RunOptions opts;
  opts.env["MARLOCK_DRIVE_A"] = home / "no/such/dir/disk.img";
  RunResult r = run_format("A:", opts);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err, "");
  // Looks at the topmost missing directory, so directories created on the way to the image would
  // be noticed too.
  EXPECT_FALSE(file_exists(home / "no"));
}

TEST(MarlockCmdFormat, NotAnImage) {
  TempDir home;
  RunOptions opts;
  opts.env["MARLOCK_DRIVE_A"] = home.path();  // a directory
  RunResult r = run_format("A:", opts);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err.substr(0, 14), "Cannot format ");
}

// A node of the first loop device, which every such system has, stands in
// for the floppy drive. marlock-cmd opens it only to hold its lock, and a
// stand-in fdformat on PATH records what it was given, so nothing is ever
// written to a device.
bool make_block_node(const std::string& node) { return ::mknod(node.c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0; }

TEST(MarlockCmdFormat, BlockDeviceGoesToFdformat) {
  TempDir dir;
  std::string node = dir / "fd0";
  if (!make_block_node(node)) GTEST_SKIP() << "cannot make a device node here";
  struct Case { const char* what; const char* exit_code; int status; const char* err; };
  const Case cases[] = {
      {"formatter succeeds", "0", 0, ""},
      {"formatter fails", "1", 1, "fdformat failed on "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The script writes each of its arguments on a line of its own to the args file and ends with
    // the row's exit code. Finding just the node's path there afterwards shows that it was the one
    // argument given.
    write_file(dir / "fdformat", std::string("#!/bin/sh\nprintf '%s\\n' \"$@\" > '") + (dir / "args") + "'\nexit " +
                                     c.exit_code + "\n");
    ASSERT_EQ(::chmod((dir / "fdformat").c_str(), 0755), 0);
    RunOptions opts;
    opts.env["MARLOCK_DRIVE_A"] = node;
    // The test's directory comes first, so its fdformat is found before one that the system may
    // have.
    opts.env["PATH"] = dir.path() + ":/usr/bin:/bin";
    RunResult r = run_format("A:", opts);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.substr(0, std::string(c.err).size()), c.err);
    EXPECT_EQ(read_file(dir / "args"), node + "\n");
  }
  RunOptions none;
  none.env["MARLOCK_DRIVE_A"] = node;
  // The directory named here does not exist, so the search for fdformat fails with the system's
  // "No such file or directory".
  none.env["PATH"] = (dir / "empty-path");
  RunResult r = run_format("A:", none);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot run fdformat: No such file or directory\n");
}

// A drive whose device node is missing (no floppy drive in this machine) is
// not ready: no plain file is made where the device belongs, even for a user
// allowed to write there.
TEST(MarlockCmdFormat, MissingDeviceIsNotReady) {
  const std::string node = "/dev/marlock-test-no-such-floppy";
  // If the name already existed, the checks below would say nothing about what the program did.
  ASSERT_FALSE(file_exists(node));
  RunOptions opts;
  opts.env["MARLOCK_DRIVE_A"] = node;
  RunResult r = run_format("A:", opts);
  // The result is noted before the unlink, so a file made by mistake is removed from /dev and the
  // test still fails.
  bool made = file_exists(node);
  if (made) ::unlink(node.c_str());
  EXPECT_FALSE(made);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Drive not ready: " + node + " is not there\n");
}

// A drive that another run holds is not ready: the formatter is not run.
TEST(MarlockCmdFormat, BlockDeviceInUseIsNotFormatted) {
  TempDir dir;
  std::string node = dir / "fd0";
  if (!make_block_node(node)) GTEST_SKIP() << "cannot make a device node here";
  // O_NONBLOCK lets the open return without waiting for the device. Where opening is refused there
  // is nothing to lock, and the test is skipped.
  int lock_fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK);
  if (lock_fd < 0) GTEST_SKIP() << "the device node cannot be opened here";
  ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
  // This script does nothing but leave a file called "ran", so the absence of that file proves
  // that the formatter was not started.
  write_file(dir / "fdformat", "#!/bin/sh\ntouch '" + (dir / "ran") + "'\n");
  ASSERT_EQ(::chmod((dir / "fdformat").c_str(), 0755), 0);
  RunOptions opts;
  opts.env["MARLOCK_DRIVE_A"] = node;
  opts.env["PATH"] = dir.path() + ":/usr/bin:/bin";
  RunResult r = run_format("A:", opts);
  ::close(lock_fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Drive not ready: " + node + " is in use\n");
  EXPECT_FALSE(file_exists(dir / "ran"));
}
