// A command with a single -f on a terminal asks for each further diskette,
// and the user changes it (here: puts another image under the path).
#include <unistd.h>

#include "cli_rig.h"
#include "support/terminal_run.h"

using namespace clitest;

namespace {

constexpr long VOLUME_DATA = 719L * 512;

// The command on a pseudo-terminal, in the rig's working directory with its
// home; the test answers.
class OnTerminal : public marlock::test::TerminalRun {
 public:
  OnTerminal(const CliRig& rig, std::vector<std::string> args)
      : TerminalRun(marlock::test::marlock_exe(), with_home(rig, args), in_work(rig)) {}
  // Reads until the output holds `what` once more than `seen` times.
  bool wait_for(const std::string& what, std::size_t seen = 0) { return TerminalRun::wait_for(what, seen + 1); }
  void answer(const std::string& line) { send(line + "\r"); }

 private:
  static std::vector<std::string> with_home(const CliRig& rig, std::vector<std::string> args) {
    args.insert(args.end(), {"-H", rig.home});
    return args;
  }
  static marlock::test::RunOptions in_work(const CliRig& rig) {
    marlock::test::RunOptions opts;
    opts.cwd = rig.work;
    return opts;
  }
};

std::string data_of(std::size_t n) { return marlock::test::random_bytes(n, 5); }

std::string prompt(int volume) {
  return "Insert volume " + std::to_string(volume) + " in drive A\a   Continue? (y/n) ";
}

TEST(CommandOnTerminal, AsksForEachFurtherDisketteOfAWrite) {
  CliRig rig;
  const std::string big = data_of(2 * VOLUME_DATA + 100);
  write_file(rig.in_work("big.bin"), big);
  OnTerminal t(rig, {"write", rig.in_work("big.bin"), "--type", "wave", "-f", rig.image});
  for (int v = 2; v <= 3; ++v) {
    ASSERT_TRUE(t.wait_for(prompt(v))) << t.out();
    // The diskette written so far is taken out and a blank one put in.
    ASSERT_EQ(::rename(rig.image.c_str(), rig.in_work("vol" + std::to_string(v - 1) + ".img").c_str()), 0);
    make_image(rig.image, IMAGE_360K, 0);
    t.answer("y");
  }
  EXPECT_EQ(t.wait_exit(), 0) << t.out();
  ASSERT_EQ(::rename(rig.image.c_str(), rig.in_work("vol3.img").c_str()), 0);
  ASSERT_EQ(::mkdir(rig.in_work("back").c_str(), 0755), 0);
  RunResult r = rig.command({"read", "big.bin", "-C", rig.in_work("back"), "-f", rig.in_work("vol1.img"), "-f",
                             rig.in_work("vol2.img"), "-f", rig.in_work("vol3.img")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(rig.in_work("back/big.bin")) == big);
}

TEST(CommandOnTerminal, AReadAsksAgainForAWrongDisketteAndStopsAtNo) {
  CliRig rig;
  std::vector<std::string> images;
  for (int v = 1; v <= 3; ++v) {
    images.push_back(rig.in_work("vol" + std::to_string(v) + ".img"));
    make_image(images.back(), IMAGE_360K, 0);
  }
  write_file(rig.in_work("source"), data_of(2 * VOLUME_DATA + 100));
  ASSERT_EQ(rig.command({"write", rig.in_work("source"), "--name", "big.bin", "--type", "wave", "-f", images[0], "-f",
                         images[1], "-f", images[2]})
                .status,
            0);
  ASSERT_EQ(::symlink(images[0].c_str(), rig.in_work("drive").c_str()), 0);
  OnTerminal t(rig, {"read", "big.bin", "-C", rig.in_work("."), "-f", rig.in_work("drive")});
  ASSERT_TRUE(t.wait_for(prompt(2))) << t.out();
  auto insert = [&rig](const std::string& image) {
    ASSERT_EQ(::unlink(rig.in_work("drive").c_str()), 0);
    ASSERT_EQ(::symlink(image.c_str(), rig.in_work("drive").c_str()), 0);
  };
  insert(images[2]);
  t.answer("y");
  ASSERT_TRUE(t.wait_for("marlock: Wrong volume (3); need volume 2")) << t.out();
  ASSERT_TRUE(t.wait_for(prompt(2), 1)) << t.out();
  t.answer("n");
  EXPECT_EQ(t.wait_exit(), 1);
  EXPECT_NE(t.out().find("marlock: stopped before volume 2"), std::string::npos) << t.out();
}

}  // namespace
