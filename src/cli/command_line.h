// A command's options and operands, as its arguments give them.
#pragma once

#include <string>
#include <vector>

namespace marlock {

// The options a command takes (-H and --help every command takes).
enum command_option : unsigned {
  OPT_MEDIUM = 1 << 0,   // -d LETTER or one -f PATH
  OPT_VOLUMES = 1 << 1,  // -f may be given once per volume
  OPT_JSON = 1 << 2,
  OPT_ALL = 1 << 3,
  OPT_LF = 1 << 4,
  OPT_DIR = 1 << 5,      // -C DIR
  OPT_NAME = 1 << 6,
  OPT_TYPE = 1 << 7,
  OPT_YES = 1 << 8,
};

struct command_line {
  std::vector<std::string> operands;
  std::vector<std::string> images;  // the -f paths in order
  std::string drive;                // the -d letter
  std::string home;                 // -H
  std::string dir;                  // -C
  std::string name;                 // --name
  std::string type;                 // --type
  bool json = false;
  bool all = false;
  bool lf = false;
  bool yes = false;
  bool help = false;
};

// Takes argv[2] on (argv[1] is the command word) as a command that accepts
// the options in `allowed` does: false after saying what is wrong.
bool parse_command_line(int argc, char** argv, unsigned allowed, command_line& out);

}  // namespace marlock
