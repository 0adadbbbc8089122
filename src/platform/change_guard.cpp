#include "platform/change_guard.h"
#include "platform/dos_files.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace marlock {

namespace {

constexpr int HELD_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int MAX_DEPTH = 8;

// Plain values: the handler reads them.
volatile sig_atomic_t depth_now = 0;
volatile sig_atomic_t pending = 0;       // the first held signal, 0 for none
volatile sig_atomic_t told = 0;          // the line for this change is on the screen
volatile sig_atomic_t told_finish = 0;   // and it says the change is completed
volatile sig_atomic_t told_depth = 0;    // the guards alive when it was told
volatile sig_atomic_t modes[MAX_DEPTH];  // each guard's OnSignal

constexpr char FINISH_LINE[] = "\n     Interrupted: the change is completed before the program ends\n";
constexpr char UNDO_LINE[] = "\n     Interrupted: the change is undone before the program ends\n";

void tell(const char* text, std::size_t n) {
  // On the screen: standard output when it is the terminal, else the
  // error stream (a batch log is not the screen).
  dos_write_fd(::isatty(1) == 1 ? 1 : 2, text, n);
}

// Where nothing else handles a signal, this one holds it during a change and
// otherwise lets it end the program as it would have.
extern "C" void hold_or_end(int sig) {
  if (hold_signal_during_change(sig)) return;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void make_sure_signals_are_caught() {
  for (int sig : HELD_SIGNALS) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    // An ignored signal (nohup) stays ignored; a handler of the program's
    // own asks hold_signal_during_change first.
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO) != 0) continue;
    struct sigaction sa {};
    sa.sa_handler = hold_or_end;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int s : HELD_SIGNALS) sigaddset(&sa.sa_mask, s);
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

bool hold_signal_during_change(int sig) {
  int d = depth_now;
  if (d <= 0) return false;
  if (pending == 0) pending = sig;
  if (!told) {
    told = 1;
    int mode = modes[(d > MAX_DEPTH ? MAX_DEPTH : d) - 1];
    told_finish = mode == ChangeGuard::FINISH ? 1 : 0;
    told_depth = d;
    if (mode == ChangeGuard::UNDO) tell(UNDO_LINE, sizeof UNDO_LINE - 1);
    else tell(FINISH_LINE, sizeof FINISH_LINE - 1);
  }
  return true;
}

ChangeGuard::ChangeGuard(OnSignal what) {
  if (depth_now == 0) make_sure_signals_are_caught();
  int d = depth_now;
  depth_ = d;
  if (d < MAX_DEPTH) modes[d] = what;
  depth_now = d + 1;
}

ChangeGuard::~ChangeGuard() {
  depth_now = depth_now - 1;
  if (depth_now > 0 || pending == 0) return;
  int sig = pending;
  pending = 0;
  told = 0;
  told_finish = 0;
  ::raise(sig);
}

// The new mode comes first: a signal after it is told as this change
// finishing, one before it as undoing, and the answer follows what was told.
// The handler runs to its end before this goes on, so the look after it
// sees all of its marks.
bool ChangeGuard::finish() {
  if (depth_ < MAX_DEPTH) modes[depth_] = FINISH;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  bool go_on = pending == 0 || (told != 0 && told_finish != 0 && told_depth == depth_ + 1);
  if (!go_on && depth_ < MAX_DEPTH) modes[depth_] = UNDO;
  return go_on;
}

bool ChangeGuard::interrupted() { return pending != 0; }

int ChangeGuard::depth() { return depth_now; }

}  // namespace marlock
