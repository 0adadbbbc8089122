// Batch runs of the program for DIR and FORMAT: a home of its own, a working
// directory of its own (where the temporary file lives), and the dialogue
// of one operation cut out of the log.
#pragma once

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace marlock::test {

class BatchRun {
 public:
  BatchRun() {
    write_file(home / "ftinit", read_file(source_home() + "/ftinit"));
    char real[PATH_MAX];
    cwd_real = ::realpath(cwd.path().c_str(), real) ? real : cwd.path();
    opts.cwd = cwd.path();
    opts.unset_env = {"COMSPEC", "MARLOCK_DRIVE_A", "MARLOCK_HOME"};
  }

  // Runs the program on answers (menu choice first, QUIT added at the end).
  RunResult run(const std::string& answers) {
    opts.input = answers + "q\n";
    return run_marlock({"-B", "-Da", "-H" + home.path()}, opts);
  }

  // A program for COMSPEC: a shell script with the given body.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = tools / name;
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  TempDir home, cwd, tools;
  std::string cwd_real;
  RunOptions opts;
};

// The dialogue of the operation whose heading begins with heading: from
// that line up to and including the "\n     " before the key prompt's
// answer, which the next screen follows.
inline std::string op_dialogue(const std::string& log, const std::string& heading) {
  std::size_t start = log.find("     Operation: " + heading);
  if (start == std::string::npos) return "(no " + heading + " in the log)\n" + log;
  std::size_t next_screen = log.find(std::string(80, '='), start);
  std::size_t end = log.rfind("\n     ", next_screen);
  if (next_screen == std::string::npos || end == std::string::npos || end < start) return log.substr(start);
  return log.substr(start, end + 6 - start);
}

}  // namespace marlock::test
