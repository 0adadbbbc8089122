/*
 * Gives tests their files, directories, environment and child processes through plain POSIX calls.
 * run_program forks, joins the child to three pipes and hands it to exec_in_child; one poll loop
 * then moves the bytes, and waitpid yields the status. run_marlock_killed_at wraps such a run with
 * a preloaded library and a counter file. ScopedEnv and InDirectory change state of the whole
 * process, which children inherit, so nested ones must end in reverse order.
 */
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace marlock::test {

namespace {

// A program that ends before it has read all the input it was given closes
// its end of the pipe; writing more must then fail with EPIPE, not kill the
// test with SIGPIPE.
[[maybe_unused]] const bool sigpipe_ignored = [] {
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}();

}  // namespace

std::string marlock_exe() { return MARLOCK_TEST_BIN_DIR "/marlock"; }
std::string marlock_cmd_exe() { return MARLOCK_TEST_BIN_DIR "/marlock-cmd"; }
std::string source_home() { return MARLOCK_TEST_SOURCE_DIR "/home"; }

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/marlock-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable buffer with its own terminating
  // null.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // rm cannot delete entries from a directory without write permission, so that permission is
  // restored first. The semicolon lets rm run even when chmod fails, and the status tested below
  // is that of rm alone.
  std::string cmd = "chmod -R u+w '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", path_.c_str());
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool file_exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0, nl;
  while ((nl = text.find('\n', start)) != std::string::npos) {
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  // "a\nb" gives "a" and "b", while "a\n" gives only "a", because start then equals the size.
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

long mtime_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_mtime) : -1;
}

struct stat stat_of(const std::string& path) {
  struct stat st = {};
  // EXPECT_EQ does not stop the test, so after a failure the caller receives the zeroed structure.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

void set_times(const std::string& path, long atime, long mtime) {
  struct timespec ts[2] = {{atime, 0}, {mtime, 0}};
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

void make_image(const std::string& path, long size, unsigned char fill) {
  write_file(path, std::string(static_cast<std::size_t>(size), static_cast<char>(fill)));
}

void exec_in_child(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts) {
  ::setenv("LC_ALL", "C", 1);
  ::setenv("TZ", "GMT0", 1);
  // The order decides: unset_env can take away even the two defaults above, and a name in both
  // lists ends up set because env is applied last.
  for (const auto& name : opts.unset_env) ::unsetenv(name.c_str());
  for (const auto& [k, v] : opts.env) ::setenv(k.c_str(), v.c_str(), 1);
  if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) ::_exit(126);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe(in_pipe) || ::pipe(out_pipe) || ::pipe(err_pipe)) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // The copies at 0, 1 and 2 stay open. If the child kept in_pipe[1], the program would itself
    // hold a writer of its own input and never see its end.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    exec_in_child(program, args, opts);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Feed the input and drain both outputs together so that no pipe fills up.
  RunResult r;
  std::size_t fed = 0;
  int in_fd = in_pipe[1];
  if (opts.input.empty()) {
    ::close(in_fd);
    // Marks the input as finished, so the loop leaves it out and it is not closed twice.
    in_fd = -1;
  } else {
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  // Ends when both outputs reach end of file, whether or not the input was used up.
  while (out_open || err_open) {
    struct pollfd fds[3];
    int n = 0;
    // Closed streams are left out of fds, so positions shift: once standard output has ended,
    // standard error moves to index 0. A value of -1 means not polled in this round.
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) { fds[n] = {out_pipe[0], POLLIN, 0}; out_i = n++; }
    if (err_open) { fds[n] = {err_pipe[0], POLLIN, 0}; err_i = n++; }
    if (in_fd >= 0) { fds[n] = {in_fd, POLLOUT, 0}; in_i = n++; }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // This end is non-blocking, so a write may take only a part: if 65536 of 100000 bytes go
      // through, fed becomes 65536 and a later round offers the remaining 34464.
      ssize_t w = ::write(in_fd, opts.input.data() + fed, opts.input.size() - fed);
      if (w > 0) fed += static_cast<std::size_t>(w);
      // After EAGAIN the rest is tried again later. Another error, such as EPIPE, counts the input
      // as used up so that the next line closes the pipe.
      if (w < 0 && errno != EAGAIN) fed = opts.input.size();
      if (fed >= opts.input.size()) { ::close(in_fd); in_fd = -1; }
    }
    // A hang-up can come without POLLIN. It must still lead to a read, whose 0 marks the stream as
    // ended; otherwise poll would keep returning at once.
    if (out_i >= 0 && (fds[out_i].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t got = ::read(out_pipe[0], buf, sizeof buf);
      if (got > 0) r.out.append(buf, static_cast<std::size_t>(got));
      else out_open = false;
    }
    if (err_i >= 0 && (fds[err_i].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t got = ::read(err_pipe[0], buf, sizeof buf);
      if (got > 0) r.err.append(buf, static_cast<std::size_t>(got));
      else err_open = false;
    }
  }
  // Still open if the program closed both outputs before taking all its input. Closing it before
  // waitpid lets a program that is still reading reach the end.
  if (in_fd >= 0) ::close(in_fd);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  // A program killed by SIGKILL (9) gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

int run_shell(const std::string& command, std::string* out) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // pclose waits for the shell, and comes after the output has been read to its end.
  int st = ::pclose(p);
  if (out) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  // Tells a variable that was set but empty from one that was not set, which old_ alone could not.
  had_ = old != nullptr;
  if (had_) old_ = old;
  if (value) ::setenv(name, value, 1);
  else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
  else ::unsetenv(name_.c_str());
}

InDirectory::InDirectory(const std::string& dir) {
  char here[4096];
  // old_ is filled only after chdir succeeded, so a failed change leaves ok() false and the
  // destructor has nothing to undo.
  if (::getcwd(here, sizeof here) != nullptr && ::chdir(dir.c_str()) == 0) old_ = here;
  EXPECT_TRUE(ok()) << "cannot go into " << dir;
}

// A test that cannot go back would run the next ones in the wrong place.
InDirectory::~InDirectory() {
  if (ok() && ::chdir(old_.c_str()) != 0) std::abort();
}

bool lock_free(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // flock treats separate opens as rivals even within one process, so a lock held by the test
  // itself also gives false.
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

int with_file_size_limit(long limit, const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // By default this signal would kill the child at the limit; ignored, the write fails with
    // EFBIG and fn can handle it.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(100);
    ::_exit(fn());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

RunResult run_marlock_killed_at(const std::vector<std::string>& args, RunOptions opts, long k, long* calls) {
  char counter[] = "/tmp/marlock-kill-counter-XXXXXX";
  int fd = ::mkstemp(counter);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // Eight bytes, to match the uint64_t read back after the run.
  const char zeros[8] = {};
  if (::write(fd, zeros, sizeof zeros) != static_cast<ssize_t>(sizeof zeros)) throw std::runtime_error("write failed");
  opts.env["LD_PRELOAD"] = MARLOCK_TEST_KILLPOINT;
  opts.env["MARLOCK_KILL_COUNTER"] = counter;
  opts.env["MARLOCK_KILL_AT"] = std::to_string(k);
  opts.env["MARLOCK_KILL_SIGNAL"] = "KILL";
  opts.env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
  RunResult r = run_marlock(args, opts);
  uint64_t n = 0;
  // pread names offset 0 because the write above moved the descriptor past the counter. A short
  // read counts as no calls.
  if (::pread(fd, &n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) n = 0;
  ::close(fd);
  ::unlink(counter);
  if (calls != nullptr) *calls = static_cast<long>(n);
  return r;
}

}  // namespace marlock::test
