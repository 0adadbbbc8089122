#include "support/terminal_run.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace marlock::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto PATIENCE = std::chrono::seconds(10);

// As a shell with job control runs a command: in a process group of its own
// that has the terminal; this process waits through stops and ends as it
// ends.
void run_as_job(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts) {
  ::signal(SIGTTOU, SIG_IGN);
  pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    ::tcsetpgrp(0, ::getpid());
    ::signal(SIGTTOU, SIG_DFL);
    exec_in_child(program, args, opts);
  }
  ::setpgid(job, job);
  ::tcsetpgrp(0, job);
  int st = 0;
  while (::waitpid(job, &st, WUNTRACED) == job && WIFSTOPPED(st)) {
  }
  ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
}

}  // namespace

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TerminalRun::TerminalRun(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts) {
  struct winsize size {};
  size.ws_col = opts.columns;
  size.ws_row = opts.rows;
  int slave = -1;
  if (::openpty(&master_, &slave, nullptr, nullptr, opts.columns != 0 ? &size : nullptr) != 0)
    throw std::runtime_error("openpty failed");
  // The mode is read before the program can change it.
  ::tcgetattr(slave, &initial_);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(master_);
    if (::login_tty(slave) != 0) ::_exit(126);
    // As a new login on a terminal: no signal ignored or blocked, whatever
    // the test was started from (a background job ignores Ctrl-C and Ctrl-\).
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct rlimit no_core = {0, 0};  // SIGQUIT would leave a core file behind
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (opts.job_control) run_as_job(program, args, opts);
    exec_in_child(program, args, opts);
  }
  ::close(slave);
}

TerminalRun::~TerminalRun() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(master_);
}

bool TerminalRun::wait_for(const std::string& what, std::size_t times) {
  // A quiet moment is no answer: the program may still be working; a
  // terminal it has closed is.
  auto end = Clock::now() + PATIENCE;
  while (count_of(out_, what) < times) {
    if (Clock::now() > end || hung_up_) return false;
    read_some(100);
  }
  return true;
}

bool TerminalRun::wait_canonical(bool canonical) {
  auto end = Clock::now() + PATIENCE;
  while (Clock::now() < end) {
    struct termios t;
    if (::tcgetattr(master_, &t) == 0 && ((t.c_lflag & ICANON) != 0) == canonical) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void TerminalRun::send(const std::string& bytes) {
  ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

bool TerminalRun::wait_job_stopped() {
  auto end = Clock::now() + PATIENCE;
  while (Clock::now() < end) {
    pid_t group = ::tcgetpgrp(master_);
    std::string stat = group > 0 ? read_file("/proc/" + std::to_string(group) + "/stat") : "";
    std::size_t paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T') return true;
    read_some(20);
  }
  return false;
}

void TerminalRun::signal_job(int sig) {
  pid_t group = ::tcgetpgrp(master_);
  if (group > 0) ::kill(-group, sig);
}

void TerminalRun::signal(int sig) { ::kill(pid_, sig); }

int TerminalRun::wait_exit() {
  auto end = Clock::now() + PATIENCE;
  int st = 0;
  while (::waitpid(pid_, &st, WNOHANG) == 0) {
    if (Clock::now() > end) return -1;
    read_some(20);
  }
  exited_ = true;
  while (read_some(50)) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

bool TerminalRun::mode_is_initial() {
  struct termios t;
  if (::tcgetattr(master_, &t) != 0) return false;
  return t.c_iflag == initial_.c_iflag && t.c_oflag == initial_.c_oflag && t.c_cflag == initial_.c_cflag &&
         t.c_lflag == initial_.c_lflag && t.c_cc[VMIN] == initial_.c_cc[VMIN] && t.c_cc[VTIME] == initial_.c_cc[VTIME];
}

bool TerminalRun::read_some(int timeout_ms) {
  struct pollfd p = {master_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  char buf[4096];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n <= 0) {
    hung_up_ = true;  // the program closed the terminal's last slave side
    return false;
  }
  out_.append(buf, static_cast<std::size_t>(n));
  return true;
}

}  // namespace marlock::test
