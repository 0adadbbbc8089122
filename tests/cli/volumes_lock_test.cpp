// A file over three diskettes given as -f images in order, the stop when a
// volume is missing, and two commands on one image at once.
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli_rig.h"
#include "operations/prompt_driver.h"

using namespace clitest;

namespace {

// A 360 KB image has 720 sectors of 512 bytes. One holds the header, which leaves 719 * 512 =
// 368128 bytes for data.
constexpr long VOLUME_DATA = 719L * 512;  // data bytes on each 360 KB volume

// The second argument is the same for every call because the lock test calls this again to get its
// expected bytes: equal lengths must give equal contents.
std::string random_bytes(std::size_t n) { return marlock::test::random_bytes(n, 99); }

// A rig with three zero-filled 360 KB images, vol1.img to vol3.img, in place of a stack of
// diskettes. Tests choose which of them a command gets, and in what order, through with().
class Volumes : public CliRig {
 public:
  Volumes() : CliRig(0) {
    for (int v = 1; v <= 3; ++v) make_image(volume(v), IMAGE_360K, 0);
  }
  std::string volume(int v) const { return dir / ("vol" + std::to_string(v) + ".img"); }
  // args, then -f for each of the volumes given.
  RunResult with(std::vector<std::string> args, const std::vector<int>& volumes) const {
    // The list's order becomes the order of the -f options, so {1, 3, 2} hands over the diskettes
    // in the wrong order.
    for (int v : volumes) args.insert(args.end(), {"-f", volume(v)});
    return command(args);
  }
};

// 2 * 368128 + 5000 = 741256 bytes: two full volumes and 5000 bytes on the third, so both the full
// and the partly filled case are met.
const std::string BIG = random_bytes(2 * VOLUME_DATA + 5000);

TEST(CommandVolumes, WriteAndReadAFileOverThreeImages) {
  Volumes d;
  write_file(d.in_work("big.bin"), BIG);
  RunResult w = d.with({"write", d.in_work("big.bin"), "--type", "WAVE"}, {1, 2, 3});
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.out + w.err, "");
  for (int v = 1; v <= 3; ++v) {
    RunResult l = d.with({"list", "--json"}, {v});
    std::string tail = ",\"volume\":" + std::to_string(v) + ",\"volumes\":3}\n";
    // Without this check a shorter output would make the unsigned subtraction below wrap, and
    // substr would throw instead of reporting a failed test.
    ASSERT_GT(l.out.size(), tail.size());
    EXPECT_EQ(l.out.substr(l.out.size() - tail.size()), tail) << l.out;
    // Each volume holds the next run of the file's data behind its header.
    std::string image = read_file(d.volume(v));
    // Volume 1 starts at byte 0 of the file, volume 3 at 736256. For volume 3 the min leaves n =
    // 5000, and what follows on that image is not compared.
    std::size_t from = static_cast<std::size_t>((v - 1) * VOLUME_DATA);
    std::size_t n = std::min<std::size_t>(BIG.size() - from, VOLUME_DATA);
    EXPECT_EQ(image.substr(512, n), BIG.substr(from, n)) << v;
    EXPECT_EQ(image.substr(0, 7), "WAVE/bi") << v;
  }
  // The read gets a directory of its own, so the result cannot be mistaken for the source big.bin
  // in the work directory.
  ASSERT_EQ(::mkdir(d.in_work("back").c_str(), 0755), 0);
  RunResult r = d.with({"read", "big.bin", "-C", d.in_work("back")}, {1, 2, 3});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  // Compared inside EXPECT_TRUE, so a mismatch does not print 741256 bytes of binary data.
  EXPECT_TRUE(read_file(d.in_work("back/big.bin")) == BIG);
}

// The dialogue's WRITE of the same file, the drive's symlink repointed at
// each next diskette, leaves the same three images as the command.
TEST(CommandVolumes, TheDialoguesWriteOverThreeDiskettesLeavesTheSameImages) {
  Volumes by_command;
  Volumes by_dialogue;
  // Both sources get the same contents and the same modification time. The tar header records that
  // time, so without the touch the images could differ although both writes were right.
  for (const Volumes* d : {&by_command, &by_dialogue}) {
    write_file(d->in_work("big.bin"), BIG);
    ASSERT_EQ(run_shell("touch -d @567993600 '" + d->in_work("big.bin") + "'"), 0);
  }
  ASSERT_EQ(by_command.with({"write", by_command.in_work("big.bin"), "--type", "WAVE", "--name", "big"}, {1, 2, 3}).status,
            0);
  const std::string drive = by_dialogue.dir / "drive-a";
  // Swaps the diskette by replacing the link. The old link must go first because symlink fails on
  // an existing name; on the first call there is none, and the failed unlink does no harm.
  auto insert = [&](int v) {
    ::unlink(drive.c_str());
    ASSERT_EQ(::symlink(by_dialogue.volume(v).c_str(), drive.c_str()), 0);
  };
  insert(1);
  PromptDriver p(marlock::test::marlock_exe(), {"-B", "-Da", "-H" + by_dialogue.home}, {{"MARLOCK_DRIVE_A", drive}},
                 by_dialogue.work);
  // The prompts in the order they must appear. Type number 3 has to mean WAVE for the images to
  // match the command's, and 741256 bytes at 368128 a volume round up to the 3 diskettes asked
  // for.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"Enter Desired Operation Number: ", "2"}, {"PC File Name: ", "big.bin"},
      {"Diskette File Name: ", "big"},          {"File Type Number: ", "3"},
      {"(y/n) ", "y"},                          {"3 blank diskettes are needed.   Continue? (y/n) ", "y"}};
  for (const auto& [prompt, answer] : steps) {
    ASSERT_TRUE(p.wait_for(prompt)) << p.output();
    p.answer(answer);
  }
  for (int v = 2; v <= 3; ++v) {
    ASSERT_TRUE(p.wait_for("Insert next diskette\a   Continue? (y/n) ")) << p.output();
    // The link has to be changed before the answer is sent: after "y" the program goes on to the
    // drive and could still find the previous volume there.
    insert(v);
    p.answer("y");
  }
  ASSERT_TRUE(p.wait_for("Enter Desired Operation Number: ")) << p.output();
  p.answer("13");
  EXPECT_EQ(p.finish(), 0);
  for (int v = 1; v <= 3; ++v) {
    EXPECT_TRUE(read_file(by_command.volume(v)) == read_file(by_dialogue.volume(v))) << "volume " << v;
  }
}

TEST(CommandVolumes, AMissingOrMisplacedVolumeStopsWithAMessage) {
  Volumes d;
  // The source is not where the reads below put what they read.
  write_file(d.in_work("source.bin"), BIG);
  ASSERT_EQ(d.with({"write", d.in_work("source.bin"), "--name", "big.bin", "--type", "WAVE"}, {1, 2, 3}).status, 0);
  struct Case {
    std::vector<int> volumes;
    std::string err;
  };
  // A single image gets the longer message about the missing terminal, a list of images the
  // shorter one. In the last row the second image is volume 3, and the read stops there although
  // volume 2 comes next in the list.
  const std::vector<Case> cases = {
      {{1}, "marlock: volume 2 is needed: give one -f per volume, in order (no terminal to ask for it)\n"},
      {{1, 2}, "marlock: volume 3 is needed: give one -f per volume, in order\n"},
      {{1, 3, 2},
       "marlock: Wrong volume (3); need volume 2\nmarlock: volume 2 is needed: give one -f per volume, in order\n"},
  };
  for (const Case& c : cases) {
    RunResult r = d.with({"read", "WAVE/big.bin"}, c.volumes);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // A single -d drive without a terminal stops the same way.
  marlock::test::RunOptions opts;
  opts.cwd = d.work;
  opts.env["MARLOCK_DRIVE_B"] = d.volume(1);
  RunResult by_drive = marlock::test::run_marlock({"read", "big.bin", "-d", "b", "-H", d.home}, opts);
  EXPECT_EQ(by_drive.status, 1);
  EXPECT_EQ(by_drive.err, cases[0].err);

  // Blanks the images again, so the short write starts on empty diskettes and not on those holding
  // the file written above.
  for (int v = 1; v <= 3; ++v) make_image(d.volume(v), IMAGE_360K, 0);
  RunResult short_write = d.with({"write", d.in_work("source.bin"), "--name", "big.bin", "--type", "WAVE"}, {1, 2});
  EXPECT_EQ(short_write.status, 1);
  EXPECT_EQ(short_write.err, "marlock: volume 3 is needed: give one -f per volume, in order\n");
}

TEST(CommandLock, ACommandWaitsForAnImageAnotherRunHolds) {
  CliRig rig;
  rig.tar_image({{"NOTES/memo", "a\n"}});
  // An flock lock belongs to the open file, so it also holds off a command started from this same
  // process, which opens the image for itself.
  int fd = ::open(rig.image.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // on_image does not return until the command ends, so the lock has to be released from another
  // thread. The 700 ms must be long enough for the command to start and find the lock taken, or
  // the waiting message would not appear.
  std::thread holder([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ::flock(fd, LOCK_UN);
    ::close(fd);
  });
  RunResult r = rig.on_image({"list"});
  holder.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "marlock: " + rig.image + " is in use by another run; waiting\n");
  // The type is padded to 15 columns, so "NOTES", ten blanks, "memo" and one blank make the 20
  // characters compared.
  EXPECT_EQ(r.out.substr(0, 20), "NOTES          memo ");
}

TEST(CommandLock, CommandsStartedTogetherOnOneImageEachTakeTheirTurn) {
  CliRig rig;
  constexpr int WRITERS = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < WRITERS; ++i) {
    std::string name = "file" + std::to_string(i);
    // The lengths run from 20000 to 20005, so a member that ended up with another writer's data
    // would fail the comparison at the end.
    rig.pc_file(name, random_bytes(20000 + static_cast<std::size_t>(i)));
  }
  for (int i = 0; i < WRITERS; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit with the command's status, so it neither goes on with the
    // test loop nor destroys its copy of the rig, whose files the parent and the other children
    // still use.
    if (pid == 0) {
      RunResult r = rig.on_image({"write", rig.in_work("file" + std::to_string(i)), "--type", "wave"});
      ::_exit(r.status);
    }
    children.push_back(pid);
  }
  // Every writer must have ended before the image is read, or a member still being written would
  // look lost.
  for (pid_t pid : children) {
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  std::string names = gnu_tar_names(rig.image);
  for (int i = 0; i < WRITERS; ++i) {
    std::string member = "WAVE/file" + std::to_string(i);
    // Two writers that had both started from the same image contents would leave one member
    // missing. The newline is part of the search, so the whole end of the name has to match.
    EXPECT_NE(names.find(member + "\n"), std::string::npos) << names;
    EXPECT_EQ(tarfile_member(rig.image, member), random_bytes(20000 + static_cast<std::size_t>(i))) << member;
  }
}

}  // namespace
