// Start-up and the main loop.
#pragma once

#include "filetypes/filetypes.h"
#include "frontend/context.h"
#include "frontend/dialogue.h"

namespace marlock {

// Runs the program with its arguments; returns the process exit status:
// 0 after QUIT or end of input, 1 in batch mode when an operation of the run
// failed, 2 after a switch or init-file error or when standard output could
// not be written.
int marlock_main(int argc, char** argv);

// Takes the switches -B -C -D -H (introduced by "-" or "/") from argv[1] on,
// stopping at the first invalid one, whose message it prints. May change the
// text of an -H argument (backslashes become "/"). True when all were valid.
bool parse_switches(int argc, char** argv, Settings& settings, Console& con);
// Everything after the switches: colours, title, file types, drive, menu
// loop, colours restored. Returns the exit status.
int run_session(Context& ctx);

// The operations of the menu, in the order of their numbers.
const menu_table& main_menu();
void quit_operation(Context& ctx);
void invalid_operation(Context& ctx);

}  // namespace marlock
