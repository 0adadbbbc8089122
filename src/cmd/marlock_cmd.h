// The commands of marlock-cmd, the command interpreter that DIR and FORMAT
// run. Each takes the words after the command name, writes its output on
// standard output and its complaints on standard error, and returns the
// exit status (0 success).
#pragma once

#include <string>
#include <vector>

namespace marlock::cmd {

// dir [PATH]: the DOS listing of a directory, a file, or the entries that a
// pattern with * and ? matches.
int run_dir(const std::vector<std::string>& args);

// format X:: a fresh image of the drive's size, or the system's floppy
// formatter on a block device. Reads the two keyboard answers from
// standard input.
int run_format(const std::vector<std::string>& args);

// The name cut into the DOS name and extension columns (at most 8 and 3
// characters; blanks dropped, control characters shown as '_').
void dos_short_name(const std::string& name, std::string& base, std::string& ext);

}  // namespace marlock::cmd
