// A change in progress (a diskette's sectors or PC files being rewritten)
// holds the signals that end the program: SIGINT, SIGTERM, SIGHUP and
// SIGQUIT. One that comes meanwhile is noted, a line on the screen says that
// the change is being finished or undone, and when the last guard goes the
// signal takes its course (the program's handler puts the terminal back and
// ends it). SIGKILL cannot be held: the journal of a medium covers that.
#pragma once

namespace marlock {

class ChangeGuard {
 public:
  enum OnSignal { FINISH, UNDO };
  // FINISH: the work goes on to its end (a DELETE's move). UNDO: the work
  // looks at interrupted() and puts back what it changed (an append).
  explicit ChangeGuard(OnSignal what);
  ~ChangeGuard();
  ChangeGuard(const ChangeGuard&) = delete;
  ChangeGuard& operator=(const ChangeGuard&) = delete;

  // An undoing change that has come to its end goes on as a finishing one:
  // false when a signal came first (the caller undoes the change then).
  // Either way the screen's line tells what happens.
  bool finish();
  // A held signal came while a change was in progress.
  static bool interrupted();
  // Changes in progress now (guards alive).
  static int depth();

 private:
  int depth_;  // this guard's place among those alive
};

// Called first by a handler of those signals: true when a change is in
// progress; the signal is then noted and the handler returns at once.
// Async-signal-safe.
bool hold_signal_during_change(int sig);

}  // namespace marlock
