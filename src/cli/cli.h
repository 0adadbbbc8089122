// The one-shot commands: `marlock COMMAND [options] ...`, one job per run
// over the operations the dialogue uses, for scripts and shells.
#pragma once

#include "frontend/context.h"

namespace marlock {

// True when word is one of the command words (list, read, write, ...).
bool is_command_word(const char* word);

// The program's rule for the home an -H value names, applied to settings.
using home_rule = void (*)(Settings& settings, const char* value);

// Runs the command named by argv[1] with the options and operands after
// it; settings holds the defaults (the home), and an -H value is taken by
// take_home, so that a command finds the home the dialogue would. Returns
// the exit status: 0 success, 1 the job failed, 2 a usage error.
int run_command(int argc, char** argv, const Settings& settings, home_rule take_home);

}  // namespace marlock
