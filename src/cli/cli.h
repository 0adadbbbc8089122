// The one-shot commands: `marlock COMMAND [options] ...`, one job per run
// over the operations the dialogue uses, for scripts and shells.
#pragma once

#include <functional>

#include "frontend/context.h"

namespace marlock {

// True when word is one of the command words (list, read, write, ...).
bool is_command_word(const char* word);

// The program's rules for the home, so that a command finds the home the
// dialogue would: how an -H value names it, and what readies the default
// home when no -H is given (an installed program's per-user home is made on
// first use).
struct home_rules {
  void (*take)(Settings& settings, const char* value);
  std::function<void()> ready_default;
};

// Runs the command named by argv[1] with the options and operands after
// it; settings holds the defaults (the home). Returns the exit status: 0
// success, 1 the job failed, 2 a usage error.
int run_command(int argc, char** argv, const Settings& settings, const home_rules& home);

}  // namespace marlock
