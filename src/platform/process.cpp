#include "platform/process.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace marlock {

namespace {

// The DOS numbers that choose the caller's message; any other errno is
// handed on as it is.
int dos_error_number(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return 2;
    case E2BIG: return 7;
    case ENOEXEC:
    case EACCES: return 8;
    case ENOMEM:
    case EAGAIN: return 12;
    case EINVAL: return 22;
    default: return e;
  }
}

// Where to look for the program: the name itself when it has a directory
// part, otherwise each PATH directory in turn (an empty entry is ".").
std::vector<std::string> program_candidates(const char* program) {
  std::string name = program ? program : "";
  if (name.empty() || name.find('/') != std::string::npos) return {name};
  const char* path = std::getenv("PATH");
  std::string dirs = (path && *path) ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    out.push_back((dir.empty() ? std::string(".") : dir) + "/" + name);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The process's environment with the caller's entries put over it.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || x.compare(0, key.size(), key) == 0;
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& w : words) out.push_back(&w[0]);
  out.push_back(nullptr);
  return out;
}

// In the child: tries each candidate as execvp does (an EACCES is kept while
// later directories are tried), but never hands a file to a shell. Only
// async-signal-safe calls here. Sends the errno to the parent when no exec
// succeeds.
[[noreturn]] void exec_child(const std::vector<std::string>& candidates, char** argv, char** envp, int report_fd) {
  int error = ENOENT;
  bool denied = false;
  for (const auto& c : candidates) {
    ::execve(c.c_str(), argv, envp);
    error = errno;
    if (error == EACCES) denied = true;
    else if (error != ENOENT && error != ENOTDIR) break;
  }
  if (denied && (error == ENOENT || error == ENOTDIR)) error = EACCES;
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

int wait_for(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  return 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

// The errno the child reported, or 0 when its exec succeeded (the pipe
// closed on exec without a word).
int read_exec_report(int fd) {
  int error = 0;
  ssize_t got;
  do {
    got = ::read(fd, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

}  // namespace

int dos_spawn(const char* program, const std::vector<std::string>& args, const std::vector<std::string>& env,
              int* error) {
  std::vector<std::string> candidates = program_candidates(program);
  std::vector<std::string> argv_words = args;
  if (argv_words.empty()) argv_words.push_back(program ? program : "");
  std::vector<std::string> env_words = child_environment(env);
  std::vector<char*> argv = c_strings(argv_words);
  std::vector<char*> envp = c_strings(env_words);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    *error = dos_error_number(errno);
    return -1;
  }
  pid_t pid = ::fork();
  if (pid == 0) exec_child(candidates, argv.data(), envp.data(), report[1]);
  int fork_error = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    *error = dos_error_number(fork_error);
    return -1;
  }
  int exec_error = read_exec_report(report[0]);
  ::close(report[0]);
  int status = wait_for(pid);
  if (exec_error != 0) {
    *error = dos_error_number(exec_error);
    return -1;
  }
  *error = 0;
  return status < 0 ? 1 : status;  // a lost child still counts as a failure, never as "not started"
}

std::string dos_program_dir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace marlock
