// A program on the slave side of a pseudo-terminal; the test is the user.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace marlock::test {

class TerminalRun {
 public:
  // Starts program with args on a new pseudo-terminal, its environment and
  // directory set as run_program sets them (opts.input is not used); it
  // leaves no core file when a signal ends it.
  TerminalRun(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts = {});
  // A program still running is killed.
  ~TerminalRun();
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // Reads until the output holds `what` `times` times; false after 10 s.
  bool wait_for(const std::string& what, std::size_t times = 1);
  // Waits until the program has the terminal in (or out of) its raw key mode.
  bool wait_canonical(bool canonical);
  // Types bytes, as a user at the terminal.
  void send(const std::string& bytes);
  void signal(int sig);
  // A signal to the terminal's foreground job (the program run with
  // job_control).
  void signal_job(int sig);
  // Waits until the foreground job is stopped; false after 10 s.
  bool wait_job_stopped();
  // Exit status (128 + signal when killed), -1 if still running after 10 s.
  int wait_exit();
  // True when the terminal's mode is as it was when the program started.
  bool mode_is_initial();
  const std::string& out() const { return out_; }

 private:
  bool read_some(int timeout_ms);

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  bool hung_up_ = false;
  struct termios initial_ {};
  std::string out_;
};

// How often what stands in text.
std::size_t count_of(const std::string& text, const std::string& what);

}  // namespace marlock::test
