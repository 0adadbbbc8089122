/*
 * Sets up the folders, ftinit and optional image once, at construction, so repeated runs on one
 * object see what earlier runs left in the home, work folder and image.
 */
#include "support/batch_home.h"

#include <sys/stat.h>

namespace marlock::test {

BatchHome::BatchHome(const std::string& ftinit, long image_size) : has_image(image_size > 0) {
  ::mkdir(home.c_str(), 0755);
  ::mkdir(work.c_str(), 0755);
  write_file(home + "/ftinit", ftinit);
  if (has_image) make_image(image, image_size, 0);
}

RunResult BatchHome::run(const std::string& input, std::vector<std::string> args) const {
  RunOptions opts;
  opts.input = input;
  opts.cwd = work;
  if (has_image) opts.env["MARLOCK_DRIVE_A"] = image;
  args.push_back(home_switch());
  return run_program(marlock_exe(), args, opts);
}

}  // namespace marlock::test
