// The signals that end the program are held while a change is in progress:
// each case runs in a child process that sends itself a signal inside one or
// more guards and records what it did after that.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/change_guard.h"
#include "support/testsupport.h"

using marlock::ChangeGuard;
using marlock::test::read_file;
using marlock::test::TempDir;

namespace {

struct Outcome {
  int signal = 0;       // the signal that ended the child, 0 when it exited
  int exit_status = -1; // when it exited
  std::string steps;    // what the child wrote on its pipe
  std::string screen;   // its error stream (standard output is not a terminal)
};

// Runs body in a child whose standard output and error go to files; body
// writes its steps to fd 3.
Outcome in_child(const TempDir& dir, const std::function<void(int)>& body) {
  std::string steps = dir / "steps", err = dir / "err";
  pid_t pid = ::fork();
  if (pid == 0) {
    int s = ::open(steps.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(e, 1);
    ::dup2(e, 2);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, SIG_DFL);
    body(s);
    ::_exit(7);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome o;
  if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  if (WIFEXITED(status)) o.exit_status = WEXITSTATUS(status);
  o.steps = read_file(steps);
  o.screen = read_file(err);
  return o;
}

void step(int fd, const char* what) {
  ssize_t ignored = ::write(fd, what, std::strlen(what));
  (void)ignored;
}

const char* const FINISH_LINE = "\n     Interrupted: the change is completed before the program ends\n";
const char* const UNDO_LINE = "\n     Interrupted: the change is undone before the program ends\n";

}  // namespace

TEST(ChangeGuard, EachSignalWaitsForTheChangeAndThenEndsTheProgram) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    Outcome o = in_child(dir, [sig](int fd) {
      {
        ChangeGuard g(ChangeGuard::FINISH);
        ::raise(sig);
        step(fd, ChangeGuard::interrupted() ? "noted " : "not noted ");
        step(fd, "finished ");
      }
      step(fd, "after the change ");
    });
    EXPECT_EQ(o.signal, sig);
    EXPECT_EQ(o.steps, "noted finished ");
    EXPECT_EQ(o.screen, FINISH_LINE);
  }
}

TEST(ChangeGuard, UndoingChangeSaysSoAndTheLineComesOnceForSeveralSignals) {
  TempDir dir;
  Outcome o = in_child(dir, [](int fd) {
    ChangeGuard g(ChangeGuard::UNDO);
    for (int i = 0; i < 3; ++i) {
      ::raise(SIGINT);
      ::raise(SIGTERM);
    }
    if (ChangeGuard::interrupted()) step(fd, "undone ");
  });
  EXPECT_EQ(o.signal, SIGINT);  // the first one counts
  EXPECT_EQ(o.steps, "undone ");
  EXPECT_EQ(o.screen, UNDO_LINE);
}

TEST(ChangeGuard, InnerChangesEndingDoNotLetTheSignalThrough) {
  TempDir dir;
  Outcome o = in_child(dir, [](int fd) {
    {
      ChangeGuard outer(ChangeGuard::FINISH);
      {
        ChangeGuard inner(ChangeGuard::UNDO);
        ::raise(SIGTERM);
      }
      step(fd, "outer goes on ");
      ChangeGuard again(ChangeGuard::FINISH);
      step(fd, ChangeGuard::depth() == 2 ? "two deep " : "wrong depth ");
    }
    step(fd, "after ");
  });
  EXPECT_EQ(o.signal, SIGTERM);
  EXPECT_EQ(o.steps, "outer goes on two deep ");
  EXPECT_EQ(o.screen, UNDO_LINE);  // the change that was running when it came
}

TEST(ChangeGuard, OutsideAChangeASignalActsAtOnceAndAnIgnoredOneStaysIgnored) {
  TempDir dir;
  Outcome o = in_child(dir, [](int fd) {
    { ChangeGuard g(ChangeGuard::FINISH); }
    step(fd, "before ");
    ::raise(SIGTERM);
    step(fd, "after ");
  });
  EXPECT_EQ(o.signal, SIGTERM);
  EXPECT_EQ(o.steps, "before ");
  EXPECT_EQ(o.screen, "");

  Outcome nohup = in_child(dir, [](int fd) {
    ::signal(SIGHUP, SIG_IGN);
    {
      ChangeGuard g(ChangeGuard::FINISH);
      ::raise(SIGHUP);
      step(fd, ChangeGuard::interrupted() ? "noted " : "ignored ");
    }
    step(fd, "went on ");
    ::_exit(0);
  });
  EXPECT_EQ(nohup.signal, 0);
  EXPECT_EQ(nohup.exit_status, 0);
  EXPECT_EQ(nohup.steps, "ignored went on ");
}

// An undoing change that reached its end finishes: a signal before that
// makes finish() refuse (the change is undone), one after it is told as a
// change completed.
TEST(ChangeGuard, AnUndoingChangeThatReachedItsEndFinishes) {
  TempDir dir;
  Outcome early = in_child(dir, [](int fd) {
    ChangeGuard g(ChangeGuard::UNDO);
    ::raise(SIGTERM);
    step(fd, g.finish() ? "finished " : "undone ");
  });
  EXPECT_EQ(early.signal, SIGTERM);
  EXPECT_EQ(early.steps, "undone ");
  EXPECT_EQ(early.screen, UNDO_LINE);

  Outcome late = in_child(dir, [](int fd) {
    ChangeGuard g(ChangeGuard::UNDO);
    step(fd, g.finish() ? "finishing " : "undone ");
    ::raise(SIGTERM);
    step(fd, "finished ");
  });
  EXPECT_EQ(late.signal, SIGTERM);
  EXPECT_EQ(late.steps, "finishing finished ");
  EXPECT_EQ(late.screen, FINISH_LINE);
}
