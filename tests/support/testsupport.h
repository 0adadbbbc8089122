// Shared test helpers: temporary directories, files, and running the built
// executables with a given standard input, environment and directory.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace marlock::test {

// Path of the built marlock and marlock-cmd executables.
std::string marlock_exe();
std::string marlock_cmd_exe();
// The repository's ready home directory.
std::string source_home();

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// text cut at its line ends, without them (a last line without one counts).
std::vector<std::string> lines_of(const std::string& text);
// The modification time of path itself (a link's own), or -1 when it is not there.
long mtime_of(const std::string& path);
// What stat says of path (the file a link leads to); a failure fails the test.
struct stat stat_of(const std::string& path);
// Gives path these access and modification times; a failure fails the test.
void set_times(const std::string& path, long atime, long mtime);
// A file of `size` bytes, each `fill`.
void make_image(const std::string& path, long size, unsigned char fill = 0);

// True when another open file description could take the exclusive lock of
// path now (it is let go again at once): no program holds the file.
bool lock_free(const std::string& path);

// Runs fn in a child process whose files may not grow beyond limit bytes (a
// full disk, as far as the writer can tell); fn's result (0 to 255), or -1
// when the child did not end normally.
int with_file_size_limit(long limit, const std::function<int()>& fn);

struct RunResult {
  std::string out;  // everything written on standard output
  std::string err;  // standard error
  int status = -1;  // exit status, or 128 + signal
};

struct RunOptions {
  std::string input;                          // standard input (a pipe)
  std::map<std::string, std::string> env;     // set on top of the environment
  std::vector<std::string> unset_env;         // removed from the environment
  std::string cwd;                            // working directory ("" = unchanged)
  // A pseudo-terminal's size (TerminalRun); 0 leaves it at the system's default.
  unsigned short columns = 0;
  unsigned short rows = 0;
  // TerminalRun: the program runs as a job of its own under a stand-in shell,
  // so that Ctrl-Z can stop it (a session leader's group would not stop).
  bool job_control = false;
};

// Runs program with args (args do not include argv[0]). LC_ALL=C and TZ=GMT0
// are set unless opts.env says otherwise.
RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts = {});
// In a forked child whose standard streams are in place: sets the
// environment and directory as run_program does and runs program; exits 126
// when the directory cannot be entered and 127 when program cannot be run.
[[noreturn]] void exec_in_child(const std::string& program, const std::vector<std::string>& args,
                                const RunOptions& opts);
inline RunResult run_marlock(const std::vector<std::string>& args, const RunOptions& opts = {}) {
  return run_program(marlock_exe(), args, opts);
}

// The program run as run_marlock does, but killed (SIGKILL) right before its
// k-th call that changes a file, which a preloaded library counts; k 0 only
// counts. calls, when given, receives the number of such calls made.
RunResult run_marlock_killed_at(const std::vector<std::string>& args, RunOptions opts, long k,
                                long* calls = nullptr);

// Sets an environment variable (or, given null, removes it) for one test and
// puts the old state back when the object goes.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Runs the rest of a scope in another current directory, and goes back to
// the one before when the object goes.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir);
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;
  bool ok() const { return !old_.empty(); }

 private:
  std::string old_;
};

// Runs a shell command line (for peers such as GNU tar and python3); returns
// its exit status and fills out with its standard output.
int run_shell(const std::string& command, std::string* out = nullptr);

}  // namespace marlock::test
