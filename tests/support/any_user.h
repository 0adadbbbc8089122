// Running the program as an ordinary user: as nobody when the tests run as
// root, else as the user who runs them.
#pragma once

#include <string>
#include <vector>

#include "support/testsupport.h"

namespace marlock::test {

// The user and group that a test run by root becomes.
constexpr int ORDINARY_ID = 65534;

// False when the tests run as root and there is no setpriv to become
// another user with.
bool can_run_as_ordinary_user();

// The built programs and the ready home directory copied to a fresh
// directory that every user can reach: the checkout may lie under a
// directory that the ordinary user cannot enter.
class ProgramsForAnyUser {
 public:
  ProgramsForAnyUser();
  const std::string& marlock() const { return marlock_; }
  const std::string& home() const { return home_; }
  // Runs the copy of marlock with args as the ordinary user.
  RunResult run_marlock(const std::vector<std::string>& args, const RunOptions& opts = {}) const;
  // The same in batch mode on drive A with the copied home: input on
  // standard input, cwd the working directory.
  RunResult run_batch(const std::string& input, const std::string& cwd) const;

 private:
  TempDir dir_;
  std::string marlock_;
  std::string home_;
};

}  // namespace marlock::test
