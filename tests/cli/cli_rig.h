// One-shot commands run as the built program on real images, beside the
// same jobs done through the dialogue, and the views GNU tar and python3's
// tarfile take of the images.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/op_batch.h"
#include "support/peers.h"

namespace clitest {

using namespace optest;
using marlock::test::run_shell;

class CliRig : public Rig {
 public:
  explicit CliRig(long image_size = IMAGE_360K) : Rig(image_size) {}

  // marlock ARGS -H HOME in the working directory, drive A on the image.
  RunResult command(std::vector<std::string> args, const std::string& input = "") const {
    marlock::test::RunOptions opts;
    opts.input = input;
    opts.cwd = work;
    opts.env["MARLOCK_DRIVE_A"] = image;
    args.push_back("-H");
    args.push_back(home);
    return marlock::test::run_program(marlock::test::marlock_exe(), args, opts);
  }
  // The command on the rig's image.
  RunResult on_image(std::vector<std::string> args) const {
    args.push_back("-f");
    args.push_back(image);
    return command(args);
  }
  // A batch run of the dialogue: the answers, then QUIT.
  RunResult dialogue(const std::string& answers) const { return run(answers + "q\n"); }

  // A PC file in the working directory with the given bytes and time.
  std::string pc_file(const std::string& name, const std::string& bytes, long mtime = 567993600) const {
    std::string path = in_work(name);
    write_file(path, bytes);
    EXPECT_EQ(run_shell("touch -d @" + std::to_string(mtime) + " '" + path + "'"), 0);
    return path;
  }
};

using marlock::test::gnu_tar_member;
using marlock::test::gnu_tar_names;
using marlock::test::tarfile_member;
using marlock::test::tarfile_view;

inline long mtime(const std::string& path) { return marlock::test::mtime_of(path); }

}  // namespace clitest
