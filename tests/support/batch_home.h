// A home directory holding an ftinit of the test's own, a working directory
// and, when asked for, a blank diskette image for drive A: the ground a
// batch run of the program stands on.
#pragma once

#include <string>
#include <vector>

#include "support/testsupport.h"

namespace marlock::test {

constexpr long IMAGE_360K = 368640;
constexpr long IMAGE_1200K = 1228800;

class BatchHome {
 public:
  // image_size 0 makes no image and leaves drive A as the environment has it.
  explicit BatchHome(const std::string& ftinit, long image_size = IMAGE_360K);

  // Runs the program with args and then -H<home>; input on standard input,
  // the working directory current and drive A on the image.
  RunResult run(const std::string& input, std::vector<std::string> args = {"-B", "-Da"}) const;

  std::string in_home(const std::string& name) const { return home + "/" + name; }
  std::string in_work(const std::string& name) const { return work + "/" + name; }
  std::string home_switch() const { return "-H" + home; }

  TempDir dir;
  std::string home = dir / "home";
  std::string work = dir / "work";
  std::string image = dir / "a.img";
  bool has_image;
};

}  // namespace marlock::test
