// What a member extracted into a PC file must become, worked out by python3
// from the documented rules and not by the program's code: the text test
// (the first lines, up to 100, each ended by LF within 132 characters, at
// least one of them), the PC form (every LF becomes CR LF, nothing else
// changes), archives made by python3's tarfile, and runs of the program
// whose files may not grow beyond a limit (a full disk as the writer sees it).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testsupport.h"

namespace marlock::test {

// Member sizes around the size up to which a member is held whole.
constexpr std::size_t MEMBER_LIMIT = 65536;

// One member of a table: its name in the archive, its bytes, its time.
struct ModelMember {
  std::string name;
  std::string bytes;
  long mtime;
};

// The model: "expect STAGE OUT NAME..." prints, for each staged file, 1 when
// it is analyser text and 0 when not, and writes its PC form below OUT; "tar ARCHIVE
// STAGE NAME:MTIME..." makes a tar archive of the staged files in that order
// with those times.
inline const char* const MODEL_PY = R"PY(import sys, tarfile

def is_text(d):
    good, at = 0, 0
    while good < 100:
        end = d.find(b'\n', at)
        if end < 0:
            return 0 if len(d) - at > 132 else (1 if good > 0 else 0)
        if end - at > 132:
            return 0
        good, at = good + 1, end + 1
    return 1

cmd = sys.argv[1]
if cmd == 'expect':
    for i, name in enumerate(sys.argv[4:]):
        d = open(sys.argv[2] + '/' + name, 'rb').read()
        text = is_text(d)
        print(text)
        open(sys.argv[3] + '/' + str(i), 'wb').write(d.replace(b'\n', b'\r\n'))
elif cmd == 'tar':
    with tarfile.open(sys.argv[2], 'w', format=tarfile.USTAR_FORMAT) as t:
        for listed in sys.argv[4:]:
            name, mtime = listed.rsplit(':', 1)
            info = t.gettarinfo(sys.argv[3] + '/' + name, arcname=name)
            info.mtime, info.uid, info.gid, info.uname, info.gname, info.mode = int(mtime), 0, 0, '', '', 0o644
            with open(sys.argv[3] + '/' + name, 'rb') as f:
                t.addfile(info, f)
)PY";

class TextModel {
 public:
  explicit TextModel(const std::string& scratch) : scratch_(scratch), script_(scratch + "/model.py") {
    write_file(script_, MODEL_PY);
  }

  // Whether each member is analyser text, its PC form, and what its PC file
  // must hold when its text is converted by content.
  struct Expected {
    bool text = false;
    std::string pc;
    std::string by_content;
  };
  std::vector<Expected> expected(const std::vector<ModelMember>& members) const {
    stage(members);
    std::string out = scratch_ + "/expected";
    std::string names;
    for (const ModelMember& m : members) names += " '" + m.name + "'";
    std::string flags;
    EXPECT_EQ(run_shell("rm -rf '" + out + "' && mkdir '" + out + "' && python3 '" + script_ + "' expect '" +
                            stage_ + "' '" + out + "'" + names,
                        &flags),
              0);
    std::vector<Expected> result;
    for (std::size_t i = 0; i < members.size(); ++i) {
      Expected e;
      e.text = flags.size() >= 2 * i + 1 && flags[2 * i] == '1';
      e.pc = read_file(out + "/" + std::to_string(i));
      e.by_content = e.text ? e.pc : members[i].bytes;
      result.push_back(e);
    }
    EXPECT_EQ(flags.size(), 2 * members.size());
    return result;
  }

  // A tar archive of the members, in their order, made by python3's tarfile.
  void archive(const std::string& path, const std::vector<ModelMember>& members) const {
    stage(members);
    std::string listed;
    for (const ModelMember& m : members) listed += " '" + m.name + ":" + std::to_string(m.mtime) + "'";
    ASSERT_EQ(run_shell("python3 '" + script_ + "' tar '" + path + "' '" + stage_ + "'" + listed), 0);
  }

 private:
  // The members' bytes as files below the stage directory.
  void stage(const std::vector<ModelMember>& members) const {
    ASSERT_EQ(run_shell("rm -rf '" + stage_ + "'"), 0);
    for (const ModelMember& m : members) {
      std::string file = stage_ + "/" + m.name;
      ASSERT_EQ(run_shell("mkdir -p \"$(dirname '" + file + "')\""), 0);
      write_file(file, m.bytes);
    }
  }

  std::string scratch_;
  std::string script_;
  std::string stage_ = scratch_ + "/stage";
};

// Lines of width characters, each ended by LF, until about size bytes; the
// result is cut or padded with 'p' to exactly size bytes, so that its last
// line may come without its LF.
inline std::string lf_lines(std::size_t size, std::size_t width = 79) {
  std::string s;
  for (std::size_t i = 0; s.size() < size; ++i) {
    s += std::string(width, static_cast<char>('a' + i % 26));
    s += '\n';
  }
  s.resize(size, 'p');
  return s;
}

// The bytes with each LF preceded by a CR.
inline std::string lf_to_crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Bytes that hold no line end within 132 characters.
inline std::string binary_bytes(std::size_t size) {
  std::string s;
  for (std::size_t i = 0; i < size; ++i) s += static_cast<char>((i * 7 + 3) % 256 == '\n' ? 0 : (i * 7 + 3) % 256);
  return s;
}

struct FileTimes {
  long atime = -1;
  long mtime = -1;
  mode_t mode = 0;
};

inline FileTimes times_of(const std::string& path) {
  struct stat st = {};
  FileTimes t;
  if (::stat(path.c_str(), &st) != 0) return t;
  t.atime = st.st_atime;
  t.mtime = st.st_mtime;
  t.mode = st.st_mode & 07777;
  return t;
}

// The permission bits a file that the program creates is given.
inline mode_t new_file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Runs the program with args and input in cwd, its files not allowed to grow
// beyond limit bytes; its standard output (which stays below the limit) and
// exit status. Writing past the limit fails with EFBIG, as on a full disk.
inline RunResult run_with_file_limit(const std::vector<std::string>& args, const std::string& input,
                                     const std::string& cwd, const std::string& scratch, rlim_t limit,
                                     const std::map<std::string, std::string>& env = {}) {
  std::string in = scratch + "/limited.in";
  std::string out = scratch + "/limited.out";
  write_file(in, input);
  RunOptions opts;
  opts.cwd = cwd;
  opts.env = env;
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd_in = ::open(in.c_str(), O_RDONLY);
    int fd_out = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fd_err = ::open("/dev/null", O_WRONLY);
    if (fd_in < 0 || fd_out < 0 || fd_err < 0) ::_exit(125);
    ::dup2(fd_in, 0);
    ::dup2(fd_out, 1);
    ::dup2(fd_err, 2);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(124);
    exec_in_child(marlock_exe(), args, opts);
  }
  RunResult r;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid) r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_file(out);
  return r;
}

}  // namespace marlock::test
