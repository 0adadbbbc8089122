// Start-up and the main loop.
#pragma once

namespace marlock {

// Runs the program with its arguments; returns the process exit status:
// 0 after QUIT or end of input, non-zero after a switch or init-file error.
int marlock_main(int argc, char** argv);

}  // namespace marlock
