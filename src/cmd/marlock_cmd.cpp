// marlock-cmd: takes "/C" or "-C" and one command line as separate words,
// carries out the redirections among them ("< FILE", "> FILE", NUL for the
// null device) and runs the command. The program hands it the words as an
// argument vector, so no word is ever split or interpreted by a shell.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "cmd/marlock_cmd.h"

namespace {

bool same_word(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool is_run_switch(const char* word) { return (word[0] == '/' || word[0] == '-') && same_word(word + 1, "c"); }

// Points standard input (fd 0) or output (fd 1) at the named file. Output
// never goes through a symbolic link: the program's temporary file is made
// here, and a link put in its place must not send the listing elsewhere.
bool redirect(int fd, const std::string& name) {
  bool null_device = same_word(name, "NUL");
  const char* path = null_device ? "/dev/null" : name.c_str();
  int flags = fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC | (null_device ? 0 : O_NOFOLLOW);
  int f = ::open(path, flags | O_CLOEXEC, 0666);
  if (f < 0) {
    std::fprintf(stderr, fd == 0 ? "File not found - %s\n" : "File creation error - %s\n", name.c_str());
    return false;
  }
  if (::dup2(f, fd) < 0) {
    ::close(f);
    return false;
  }
  ::close(f);
  return true;
}

// Takes the redirections out of the words ("<" and ">" standing alone or
// written against their file name) and carries them out; the other words
// are the command and its arguments.
bool apply_redirections(char** words, int count, std::vector<std::string>& command) {
  for (int i = 0; i < count; ++i) {
    std::string w = words[i];
    if (w.empty() || (w[0] != '<' && w[0] != '>')) {
      command.push_back(w);
      continue;
    }
    int fd = w[0] == '<' ? 0 : 1;
    std::string target = w.substr(1);
    if (target.empty()) {
      if (i + 1 >= count) {
        std::fprintf(stderr, "Syntax error\n");
        return false;
      }
      target = words[++i];
    }
    if (!redirect(fd, target)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !is_run_switch(argv[1])) {
    std::fprintf(stderr, "Usage: marlock-cmd /C command [words...]\n");
    return 2;
  }
  std::vector<std::string> words;
  if (!apply_redirections(argv + 2, argc - 2, words)) return 1;
  if (words.empty()) return 0;
  std::vector<std::string> args(words.begin() + 1, words.end());
  int status;
  if (same_word(words[0], "dir")) status = marlock::cmd::run_dir(args);
  else if (same_word(words[0], "format")) status = marlock::cmd::run_format(args);
  else {
    std::fprintf(stderr, "Bad command or file name\n");
    status = 1;
  }
  bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (!written && status == 0) {
    std::fprintf(stderr, "Write fault on the output\n");
    status = 1;
  }
  return status;
}
