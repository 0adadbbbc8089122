// Starting a program and waiting for it (never through a shell).
#pragma once

#include <string>
#include <vector>

namespace marlock {

// Starts `program` with the argument vector `args` (args[0] is the program
// name as the child sees it) and the extra environment entries `env`
// ("NAME=value"), searching PATH when `program` has no '/'. Waits for it and
// returns its exit status; -1 when it cannot be started, with *error set to
// the DOS error number: 2 no such file, 7 argument list too long, 8 not
// executable, 12 not enough memory, 22 invalid argument, else the errno.
int dos_spawn(const char* program, const std::vector<std::string>& args, const std::vector<std::string>& env,
              int* error);

// The directory that holds the running executable ("" when it cannot be
// told), where its companion programs live.
std::string dos_program_dir();

}  // namespace marlock
