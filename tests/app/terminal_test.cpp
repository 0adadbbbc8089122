// Interactive use on a pseudo-terminal: the screen is cleared, the key prompt
// takes exactly one key (an escape sequence whole), and the terminal's mode
// and colours are put back however the run ends. Also: every prompt reaches
// a pipe before the program waits for its answer.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/terminal_run.h"
#include "support/testsupport.h"

namespace marlock {
namespace {

using namespace marlock::test;
using Clock = std::chrono::steady_clock;

const std::string MENU_PROMPT = "Enter Desired Operation Number: ";
const std::string KEY_PROMPT = "Press any key to continue ... ";
const std::string CLEAR = "\x1b[2J\x1b[H";

std::string remap(int entry, const char* rgb) {
  return "\x1b]4;" + std::to_string(entry) + ";rgb:" + rgb + "\x1b\\\x1b[37;40m";
}
const std::string RESTORE = remap(7, "aa/aa/aa") + remap(0, "00/00/00") + "\x1b]104;0;7\x1b\\\x1b[0m";

// A home of the test's own, with an ftinit unless with_ftinit is false.
struct TestHome {
  explicit TestHome(bool with_ftinit) {
    if (with_ftinit) write_file(home / "ftinit", "CONFIG REGULAR ASCII NOIMPORT NOEXPORT NOUPDATE NOEVENT\n");
  }
  TempDir home;
};

std::vector<std::string> with_home(std::vector<std::string> args, const TempDir& home) {
  args.push_back("-H" + home.path());
  return args;
}

// The program on a pseudo-terminal that says it is an xterm, with that home.
class MarlockOnTerminal : private TestHome, public TerminalRun {
 public:
  explicit MarlockOnTerminal(const std::vector<std::string>& args, bool with_ftinit = true)
      : TestHome(with_ftinit), TerminalRun(marlock_exe(), with_home(args, home), xterm()) {}

 private:
  static RunOptions xterm() {
    RunOptions opts;
    opts.env["TERM"] = "xterm";
    return opts;
  }
};

TEST(Terminal, ScreenIsClearedBeforeTitleAndMenu) {
  MarlockOnTerminal run({"-Da"});
  ASSERT_TRUE(run.wait_for(MENU_PROMPT));
  const std::string& out = run.out();
  EXPECT_EQ(out.compare(0, CLEAR.size(), CLEAR), 0) << "the title screen starts by clearing";
  EXPECT_EQ(count_of(out, CLEAR), 2u);
  EXPECT_EQ(out.find(std::string(80, '=')), std::string::npos) << "no batch separator on a terminal";
  run.send("q\r");
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_TRUE(run.mode_is_initial());
}

TEST(Terminal, KeyPromptTakesOneWholeKey) {
  const struct {
    const char* what;
    std::string key;
  } cases[] = {
      {"letter", "x"},
      {"cursor up", "\x1b[A"},
      {"F1", "\x1bOP"},
      {"F5", "\x1b[15~"},
      {"shifted cursor", "\x1b[1;2C"},
      {"Escape alone", "\x1b"},
      {"character in UTF-8", "\xc3\xa4"},
      {"Enter", "\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MarlockOnTerminal run({"-Da"});
    ASSERT_TRUE(run.wait_for(MENU_PROMPT));
    run.send("cr\r");
    ASSERT_TRUE(run.wait_for(KEY_PROMPT));
    ASSERT_TRUE(run.wait_canonical(false));
    run.send(c.key);
    // Back at the menu nothing of the key is left over to spoil the next
    // answer; the answer is typed once the line editor has the terminal.
    ASSERT_TRUE(run.wait_for(MENU_PROMPT, 2));
    ASSERT_TRUE(run.wait_canonical(false));
    run.send("q\r");
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_EQ(run.out().find("Invalid Operation Number"), std::string::npos);
    EXPECT_TRUE(run.mode_is_initial());
  }
}

TEST(Terminal, KeyIsNotEchoed) {
  MarlockOnTerminal run({"-Da"});
  ASSERT_TRUE(run.wait_for(MENU_PROMPT));
  run.send("cr\r");
  ASSERT_TRUE(run.wait_for(KEY_PROMPT));
  ASSERT_TRUE(run.wait_canonical(false));
  run.send("Z");
  ASSERT_TRUE(run.wait_for(MENU_PROMPT, 2));
  // The next screen follows the prompt at once: the key left no trace.
  std::string after_prompt = run.out().substr(run.out().rfind(KEY_PROMPT) + KEY_PROMPT.size());
  EXPECT_EQ(after_prompt.compare(0, CLEAR.size(), CLEAR), 0);
  run.send("q\r");
  EXPECT_EQ(run.wait_exit(), 0);
}

TEST(Terminal, ColoursAreSetAndRestoredOnQuit) {
  MarlockOnTerminal run({"-Da", "-Cblue"});
  ASSERT_TRUE(run.wait_for(MENU_PROMPT));
  EXPECT_EQ(run.out().find(remap(7, "55/ff/ff") + remap(0, "00/00/aa")), 0u) << "colours come before the title";
  run.send("q\r");
  EXPECT_EQ(run.wait_exit(), 0);
  const std::string& out = run.out();
  ASSERT_GE(out.size(), RESTORE.size());
  EXPECT_EQ(out.substr(out.size() - CLEAR.size() - RESTORE.size()), CLEAR + RESTORE);
}

TEST(Terminal, ColoursAreRestoredAfterStartUpErrors) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool with_ftinit;
    std::string begins;  // the first bytes written
  } cases[] = {
      {"invalid switch after -C", {"-Cred", "-x"}, true, "Invalid switch: \"x\"\r\n" + RESTORE},
      {"-Cx changes nothing but restores", {"-Cx", "-x"}, true, "Invalid switch: \"x\"\r\n" + RESTORE},
      {"default colours stay untouched", {"-x"}, true, "Invalid switch: \"x\"\r\n"},
      {"missing ftinit", {"-Cblue"}, false, remap(7, "55/ff/ff") + remap(0, "00/00/aa") + CLEAR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MarlockOnTerminal run(c.args, c.with_ftinit);
    EXPECT_EQ(run.wait_exit(), 2);
    const std::string& out = run.out();
    EXPECT_EQ(out.substr(0, c.begins.size()), c.begins);
    if (c.with_ftinit) {
      EXPECT_EQ(out, c.begins);
    } else {
      EXPECT_NE(out.find("init file access error"), std::string::npos);
      ASSERT_GE(out.size(), RESTORE.size());
      EXPECT_EQ(out.substr(out.size() - RESTORE.size()), RESTORE);
    }
    EXPECT_TRUE(run.mode_is_initial());
  }
}

TEST(Terminal, EndingSignalsPutTheTerminalBack) {
  const struct {
    const char* what;
    int sig;
    bool at_key_prompt;  // raw key mode when the signal comes
    const char* typed;   // the key the user types for it, or null when it is sent
  } cases[] = {
      {"Ctrl-C at the key prompt", SIGINT, true, "\x03"},
      {"Ctrl-C at the menu prompt", SIGINT, false, "\x03"},
      {"Ctrl-\\ at the key prompt", SIGQUIT, true, "\x1c"},
      {"Ctrl-\\ at the menu prompt", SIGQUIT, false, "\x1c"},
      {"SIGTERM at the key prompt", SIGTERM, true, nullptr},
      {"SIGTERM at the menu prompt", SIGTERM, false, nullptr},
      {"SIGHUP at the key prompt", SIGHUP, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MarlockOnTerminal run({"-Da", "-CKY"});
    ASSERT_TRUE(run.wait_for(MENU_PROMPT));
    if (c.at_key_prompt) {
      run.send("cr\r");
      ASSERT_TRUE(run.wait_for(KEY_PROMPT));
      ASSERT_TRUE(run.wait_canonical(false));
    } else {
      // The line editor has the terminal: the signal comes while the menu
      // prompt waits, not while the editor is still being set up.
      ASSERT_TRUE(run.wait_canonical(false));
    }
    if (c.typed != nullptr) run.send(c.typed);
    else run.signal(c.sig);
    EXPECT_EQ(run.wait_exit(), 128 + c.sig);
    EXPECT_TRUE(run.mode_is_initial());
    const std::string& out = run.out();
    ASSERT_GE(out.size(), RESTORE.size());
    EXPECT_EQ(out.substr(out.size() - RESTORE.size()), RESTORE);
  }
}

TEST(Terminal, SignalWithoutColoursWritesNoColourCodes) {
  MarlockOnTerminal run({"-Da"});
  ASSERT_TRUE(run.wait_for(MENU_PROMPT));
  run.send("cr\r");
  ASSERT_TRUE(run.wait_for(KEY_PROMPT));
  ASSERT_TRUE(run.wait_canonical(false));
  run.send("\x03");
  EXPECT_EQ(run.wait_exit(), 128 + SIGINT);
  EXPECT_TRUE(run.mode_is_initial());
  EXPECT_EQ(run.out().find("\x1b]"), std::string::npos);
}

// Each prompt must reach a pipe before the program reads: a driver that
// answers only what it has seen would otherwise wait for ever.
TEST(Pipes, PromptsArriveBeforeTheAnswerIsRead) {
  TempDir home;
  write_file(home / "ftinit", "CONFIG REGULAR ASCII NOIMPORT NOEXPORT NOUPDATE NOEVENT\n");
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
    ::setenv("LC_ALL", "C", 1);
    std::string exe = marlock_exe(), h = "-H" + home.path();
    ::execl(exe.c_str(), exe.c_str(), "-B", h.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  std::string out;
  auto wait_until = [&](auto done) {
    auto end = Clock::now() + std::chrono::seconds(10);
    while (!done() && Clock::now() < end) {
      struct pollfd p = {from_child[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(from_child[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return done();
  };
  auto wait_for = [&](const std::string& what) { return wait_until([&] { return out.find(what) != std::string::npos; }); };
  const struct {
    std::string prompt, answer;
  } steps[] = {
      {"the ZOL 3300 Diskette? (A,B,C,D ...) ", "a\n"},
      {MENU_PROMPT, "e\n"},
      {"Message: ", "seen\n"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.prompt);
    ASSERT_TRUE(wait_for(s.prompt));
    ASSERT_EQ(::write(to_child[1], s.answer.data(), s.answer.size()), static_cast<ssize_t>(s.answer.size()));
  }
  EXPECT_TRUE(wait_for("Message: seen\nseen\n"));
  EXPECT_TRUE(wait_until([&] { return count_of(out, MENU_PROMPT) == 2; }))
      << "the second menu prompt came before its answer";
  ::close(to_child[1]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  ::close(from_child[0]);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

}  // namespace
}  // namespace marlock
