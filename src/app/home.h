// Which home directory (ftinit, drives) a run uses when no -H names one.
#pragma once

#include <string>

namespace marlock {

// A leading "~/" (or a lone "~") is the user's home directory ($HOME).
std::string expand_tilde(const std::string& path);

// The home in this order: MARLOCK_HOME; the built-in default when it holds
// an ftinit; for an installed program (share/marlock beside its bin folder
// holds one) the per-user home $XDG_CONFIG_HOME/marlock, by default
// ~/.config/marlock, with seed_from set to the installed home it is made
// from; else the built-in default, whose init-file error then says so.
std::string default_home(std::string& seed_from);

// Makes the per-user home a copy of the installed one when it has no ftinit
// yet, with a one-line note on standard error. False when it cannot.
bool seed_user_home(const std::string& home, const std::string& seed_from);

}  // namespace marlock
