#include "platform/console.h"

#include "platform/change_guard.h"
#include "platform/dos_files.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <langinfo.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <readline/history.h>
#include <readline/readline.h>

namespace marlock {

namespace {

// What the signal handler needs to put the terminal back; plain values,
// because nothing else may be touched inside a handler.
struct TerminalRestore {
  int in_fd = -1;
  int out_fd = -1;
  struct termios saved {};
  struct termios raw {};
  volatile sig_atomic_t raw_active = 0;
  volatile sig_atomic_t colours_changed = 0;
  // The palette escapes last written, to be written again after a stop.
  char palette[2][64] = {};
  // What the screen's last line holds since its line end: the prompt, shown
  // again after a stop.
  char line[256] = {};
  volatile sig_atomic_t line_length = 0;
};
TerminalRestore terminal_restore;

// Ctrl-\ (SIGQUIT) ends the run from the keyboard as Ctrl-C does, also in the
// raw key mode, so it must not leave the terminal without echo either.
constexpr int TERMINATING_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The standard palette entries 7 and 0, then the terminal's own palette and
// plain attributes: what the end of a run writes after a colour choice.
constexpr char COLOUR_RESTORE[] =
    "\x1b]4;7;rgb:aa/aa/aa\x1b\\\x1b[37;40m"
    "\x1b]4;0;rgb:00/00/00\x1b\\\x1b[37;40m";
constexpr char ATTRIBUTE_RESET[] = "\x1b]104;0;7\x1b\\\x1b[0m";

void write_all(int fd, const char* text, std::size_t n) { dos_write_fd(fd, text, n); }

extern "C" void restore_terminal_and_die(int sig) {
  // A change in progress ends first; the guard raises the signal again then.
  if (hold_signal_during_change(sig)) return;
  if (terminal_restore.raw_active) ::tcsetattr(terminal_restore.in_fd, TCSAFLUSH, &terminal_restore.saved);
  if (terminal_restore.colours_changed) {
    write_all(terminal_restore.out_fd, COLOUR_RESTORE, sizeof COLOUR_RESTORE - 1);
    write_all(terminal_restore.out_fd, ATTRIBUTE_RESET, sizeof ATTRIBUTE_RESET - 1);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

// Ctrl-Z: the terminal is put back as the shell expects it (mode and
// colours) while the program is stopped; after fg the program's colours,
// its key mode and the current prompt come back.
extern "C" void stop_with_terminal_back(int) {
  int saved_errno = errno;
  TerminalRestore& t = terminal_restore;
  if (t.raw_active) ::tcsetattr(t.in_fd, TCSANOW, &t.saved);
  if (t.colours_changed) {
    write_all(t.out_fd, COLOUR_RESTORE, sizeof COLOUR_RESTORE - 1);
    write_all(t.out_fd, ATTRIBUTE_RESET, sizeof ATTRIBUTE_RESET - 1);
  }
  write_text(t.out_fd, "\r\n");
  ::signal(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  ::raise(SIGTSTP);
  // Going on after fg.
  ::sigprocmask(SIG_BLOCK, &tstp, nullptr);
  struct sigaction sa {};
  sa.sa_handler = stop_with_terminal_back;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTSTP, &sa, nullptr);
  if (t.colours_changed) {
    write_text(t.out_fd, t.palette[0]);
    write_text(t.out_fd, t.palette[1]);
  }
  if (t.raw_active) ::tcsetattr(t.in_fd, TCSANOW, &t.raw);
  write_all(t.out_fd, t.line, static_cast<std::size_t>(t.line_length));
  errno = saved_errno;
}

void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = restore_terminal_and_die;
  // A held signal returns to the work it came in: its reads and writes go on.
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : TERMINATING_SIGNALS) sigaddset(&sa.sa_mask, sig);
  for (int sig : TERMINATING_SIGNALS) {
    struct sigaction old {};
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
  struct sigaction old {};
  if (::sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction stop {};
  stop.sa_handler = stop_with_terminal_back;
  stop.sa_flags = SA_RESTART;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTSTP, &stop, nullptr);
}

// The ASCII stand-in for a box character or 0xAF, for a terminal that does
// not show code page 437.
char cp437_ascii(unsigned char c) {
  switch (c) {
    case 0xC9: case 0xBB: case 0xC8: case 0xBC: return '+';
    case 0xCD: return '=';
    case 0xBA: return '|';
    case 0xAF: return '>';
    default: return static_cast<char>(c);
  }
}

int next_key_byte(int fd);

// The keys the line editor is given whole: the cursor keys, Home, End and
// Delete in the forms terminals send them. Any other escape sequence (a
// function key) is dropped whole, so that none of it enters an answer.
constexpr const char* EDITING_KEYS[] = {
    "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1bOA", "\x1bOB", "\x1bOC", "\x1bOD", "\x1b[H", "\x1b[F",
    "\x1bOH", "\x1bOF", "\x1b[1~", "\x1b[4~", "\x1b[7~", "\x1b[8~", "\x1b[3~", "\x1b[1;5C", "\x1b[1;5D",
};

std::string key_queue;

// The editor changes the terminal's mode before its own signal handlers are
// in place and puts it back after they are gone: a signal in between must
// find the mode to restore, as at the key prompt.
sigset_t block_terminal_signals() {
  sigset_t held, old;
  sigemptyset(&held);
  for (int sig : TERMINATING_SIGNALS) sigaddset(&held, sig);
  sigaddset(&held, SIGTSTP);
  ::sigprocmask(SIG_BLOCK, &held, &old);
  return old;
}

// Waits until fd has a byte to read, first acting on a signal the editor
// caught. The editor's handlers only note a signal: one that came in just
// before the wait would otherwise be acted on at the next key. The signals
// stay held until the wait lets them in, in one step with the wait.
void wait_for_key(int fd) {
  sigset_t unheld = block_terminal_signals();
  for (;;) {
    if (rl_pending_signal() != 0) {
      ::sigprocmask(SIG_SETMASK, &unheld, nullptr);
      rl_check_signals();
      block_terminal_signals();
      continue;
    }
    struct pollfd p {fd, POLLIN, 0};
    if (::ppoll(&p, 1, nullptr, &unheld) >= 0 || errno != EINTR) break;
  }
  ::sigprocmask(SIG_SETMASK, &unheld, nullptr);
}

extern "C" int editor_getc(FILE* in) {
  int fd = fileno(in);
  for (;;) {
    if (!key_queue.empty()) {
      int c = static_cast<unsigned char>(key_queue[0]);
      key_queue.erase(0, 1);
      return c;
    }
    unsigned char c;
    wait_for_key(fd);
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) {
      // A signal the editor caught (Ctrl-C, a stop) is dealt with here, as
      // its own reader does.
      rl_check_signals();
      continue;
    }
    if (n != 1) return EOF;
    if (c != 0x1B) return c;
    std::string sequence(1, '\x1b');
    int d = next_key_byte(fd);
    if (d == '[') {
      sequence += '[';
      while ((d = next_key_byte(fd)) >= 0) {
        sequence += static_cast<char>(d);
        if (d >= 0x40 && d <= 0x7E) break;
      }
    } else if (d == 'O') {
      sequence += 'O';
      if ((d = next_key_byte(fd)) >= 0) sequence += static_cast<char>(d);
    }
    for (const char* key : EDITING_KEYS) {
      if (sequence == key) key_queue = sequence;
    }
  }
}

extern "C" void editor_prep_terminal(int meta) {
  TerminalRestore& t = terminal_restore;
  struct termios before;
  bool known = ::tcgetattr(t.in_fd, &before) == 0;
  sigset_t old = block_terminal_signals();
  rl_prep_terminal(meta);
  if (known && ::tcgetattr(t.in_fd, &t.raw) == 0) {
    t.saved = before;
    t.raw_active = 1;
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

extern "C" void editor_deprep_terminal() {
  sigset_t old = block_terminal_signals();
  rl_deprep_terminal();
  terminal_restore.raw_active = 0;
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Tab completion of PC file and directory names, at the prompts that take one.
bool complete_paths = false;

extern "C" char** complete_pc_path(const char*, int, int) {
  if (!complete_paths) rl_attempted_completion_over = 1;
  return nullptr;
}

// Characters a user cannot mean in an answer: what is left of a key that
// sends an escape sequence the line editor does not know.
std::string without_control_bytes(const char* line) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(line); *p; ++p) {
    if (*p == 0x1B) {
      // ESC [ ... final, ESC O x, or ESC and one character.
      if (p[1] == '[') {
        p += 2;
        while (*p && !(*p >= 0x40 && *p <= 0x7E)) ++p;
        if (!*p) break;
      } else if (p[1] != '\0') {
        ++p;
        if (*p == 'O' && p[1] != '\0') ++p;
      }
      continue;
    }
    if (*p < 0x20 || *p == 0x7F) continue;
    out += static_cast<char>(*p);
  }
  return out;
}

const char* cp437_utf8(unsigned char c) {
  switch (c) {
    case 0xC9: return "\u2554";
    case 0xBB: return "\u2557";
    case 0xC8: return "\u255A";
    case 0xBC: return "\u255D";
    case 0xCD: return "\u2550";
    case 0xBA: return "\u2551";
    case 0xAF: return "\u00BB";
    default: return nullptr;
  }
}

bool locale_is_utf8() {
  std::setlocale(LC_CTYPE, "");
  const char* cs = nl_langinfo(CODESET);
  bool utf8 = cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
  std::setlocale(LC_CTYPE, "C");
  return utf8;
}

// The next byte of a key that is already on its way, or -1 when none comes
// within a moment (a lone Escape key sends nothing after its byte).
int next_key_byte(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  if (::poll(&p, 1, 50) <= 0) return -1;
  unsigned char c;
  return ::read(fd, &c, 1) == 1 ? c : -1;
}

// The rest of an escape sequence: CSI (ESC [ ... final), SS3 (ESC O x), or
// an Alt combination (ESC and one character).
void take_escape_sequence(int fd) {
  int c = next_key_byte(fd);
  if (c == '[') {
    while ((c = next_key_byte(fd)) >= 0 && !(c >= 0x40 && c <= 0x7E)) {
    }
  } else if (c == 'O') {
    next_key_byte(fd);
  }
}

// The continuation bytes of a character typed in UTF-8.
void take_utf8_tail(int fd, unsigned char lead) {
  int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  while (more-- > 0 && next_key_byte(fd) >= 0) {
  }
}

}  // namespace

Console::Console(FILE* in, FILE* out) : in_(in), out_(out), out_tty_(::isatty(fileno(out)) == 1) {
  bool in_tty = ::isatty(fileno(in_)) == 1;
  // A key read in raw mode goes to the terminal itself, so no typed-ahead
  // characters may wait in a stream buffer.
  if (in_tty) std::setvbuf(in_, nullptr, _IONBF, 0);
  if (in_tty || out_is_terminal()) {
    terminal_restore.in_fd = fileno(in_);
    terminal_restore.out_fd = fileno(out_);
    install_signal_handlers();
  }
}

Console::~Console() {
  progress_view(nullptr);
  flush();
}

void Console::printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  if (!out_tty_) {
    std::vfprintf(out_, format, ap);
    va_end(ap);
    return;
  }
  char small[512];
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<std::size_t>(n) < sizeof small) {
    va_end(again);
    write(small, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(&big[0], big.size(), format, again);
  va_end(again);
  write(big.data(), static_cast<std::size_t>(n));
}

// On a terminal every text reaches the screen at once (a progress text before
// its work starts), and a byte below 0x20 or 0x7F, which can only come from a
// name, is shown as '?': a name cannot move the cursor or change the
// terminal. The dialogue's own texts use only line ends and the bell.
void Console::write(const char* text, std::size_t n) {
  if (!out_tty_) {
    std::fwrite(text, 1, n, out_);
    return;
  }
  end_work();
  std::string shown(text, n);
  for (char& c : shown) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n' && c != '\a') || u == 0x7F) c = '?';
  }
  std::fwrite(shown.data(), 1, shown.size(), out_);
  std::fflush(out_);
  note_line(shown.data(), shown.size());
}

// The text of the screen's last line, for a prompt shown again after a stop.
void Console::note_line(const char* text, std::size_t n) {
  TerminalRestore& t = terminal_restore;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == '\n') {
      t.line_length = 0;
    } else if (static_cast<std::size_t>(t.line_length) < sizeof t.line - 1) {
      t.line[t.line_length] = text[i];
      t.line_length = t.line_length + 1;
    }
  }
}

void Console::begin_work() {
  if (!out_tty_) return;
  working_ = true;
  work_start_ = std::chrono::steady_clock::now();
  shown_at_ = work_start_;
  progress_view(this);
}

void Console::progress(int64_t done, int64_t total) {
  if (!working_) return;
  auto now = std::chrono::steady_clock::now();
  if (now - work_start_ < std::chrono::milliseconds(500)) return;
  if (figure_length_ != 0 && now - shown_at_ < std::chrono::milliseconds(200)) return;
  shown_at_ = now;
  char figure[16];
  int n = std::snprintf(figure, sizeof figure, "%3d%%", static_cast<int>(done * 100 / total));
  std::string shown(figure_length_, '\b');
  shown.append(figure, static_cast<std::size_t>(n));
  figure_length_ = static_cast<std::size_t>(n);
  std::fwrite(shown.data(), 1, shown.size(), out_);
  std::fflush(out_);
}

// The figure goes before the next text: the completion text stands where the
// figure stood.
void Console::end_work() {
  working_ = false;
  if (figure_length_ == 0) return;
  std::string erase(figure_length_, '\b');
  erase.append(figure_length_, ' ');
  erase.append(figure_length_, '\b');
  figure_length_ = 0;
  std::fwrite(erase.data(), 1, erase.size(), out_);
}

// The locale is asked once, when the first character that it decides about
// is shown: a run that shows none (a one-shot command) loads none.
bool Console::utf8() {
  if (utf8_ < 0) utf8_ = locale_is_utf8() ? 1 : 0;
  return utf8_ == 1;
}

void Console::write_cp437(const char* text) {
  std::string shown;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    const char* u = *p >= 0x80 && utf8() ? cp437_utf8(*p) : nullptr;
    if (u) shown += u;
    else if (out_tty_) shown += cp437_ascii(*p);
    else shown += static_cast<char>(*p);
  }
  if (!out_tty_) {
    std::fwrite(shown.data(), 1, shown.size(), out_);
    return;
  }
  std::fwrite(shown.data(), 1, shown.size(), out_);
  std::fflush(out_);
  note_line(shown.data(), shown.size());
}

void Console::flush() { std::fflush(out_); }

bool Console::output_failed() const { return std::ferror(out_) != 0; }

void Console::set_line_editing(bool on) {
  editing_ = on && in_is_terminal() && out_tty_;
  if (!editing_ || editor_ready_) return;
  editor_ready_ = true;
  rl_instream = in_;
  rl_outstream = out_;
  rl_readline_name = "marlock";
  rl_attempted_completion_function = complete_pc_path;
  rl_getc_function = editor_getc;
  rl_prep_term_function = editor_prep_terminal;
  rl_deprep_term_function = editor_deprep_terminal;
  // A paste that answers several prompts is taken line by line, as typed.
  rl_variable_bind("enable-bracketed-paste", "off");
  using_history();
}

void Console::set_path_prompt(bool on) { complete_paths = on; }

// One answer from the line editor, the prompt on the screen its own.
bool Console::edit_line() {
  TerminalRestore& t = terminal_restore;
  std::string prompt(t.line, static_cast<std::size_t>(t.line_length));
  // The prompt is on the screen already; the editor redraws it when it must.
  std::fflush(out_);
  rl_already_prompted = 1;
  char* line = readline(prompt.c_str());
  t.line_length = 0;
  if (line == nullptr) return false;
  pending_ = without_control_bytes(line);
  std::free(line);
  if (!pending_.empty()) add_history(pending_.c_str());
  pending_ += '\n';
  pending_at_ = 0;
  return true;
}

int Console::read_char() {
  end_work();
  flush();
  if (editing_) {
    if (pending_at_ >= pending_.size() && !edit_line()) return EOF;
    return static_cast<unsigned char>(pending_[pending_at_++]);
  }
  int c = std::fgetc(in_);
  if (c == '\r') {
    int d = std::fgetc(in_);
    if (d == '\n') return '\n';
    if (d != EOF) std::ungetc(d, in_);
  }
  return c;
}

void Console::read_key() {
  end_work();
  flush();
  int fd = fileno(in_);
  struct termios saved;
  if (::isatty(fd) != 1 || ::tcgetattr(fd, &saved) != 0) {
    std::fgetc(in_);
    return;
  }
  struct termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Ctrl-Z stops the program here too: the handler puts the terminal's mode
  // back meanwhile. Keys typed while the operation worked are dropped, so
  // that no result is dismissed unseen.
  terminal_restore.saved = saved;
  terminal_restore.raw = raw;
  terminal_restore.raw_active = 1;
  ::tcsetattr(fd, TCSAFLUSH, &raw);
  unsigned char c;
  if (::read(fd, &c, 1) == 1) {
    if (c == 0x1B) take_escape_sequence(fd);
    else if (c >= 0xC0) take_utf8_tail(fd, c);
  }
  ::tcsetattr(fd, TCSANOW, &saved);
  terminal_restore.raw_active = 0;
}

bool Console::out_is_terminal() const { return out_tty_; }

void Console::warn_if_small() {
  struct winsize ws {};
  if (!out_tty_ || ::ioctl(fileno(out_), TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return;
  if (ws.ws_col >= 80 && ws.ws_row >= 25) return;
  std::fflush(out_);
  std::fprintf(stderr, "marlock: the terminal is %u by %u; the screens need 80 by 25\n", ws.ws_col, ws.ws_row);
}

bool Console::in_is_terminal() const { return ::isatty(fileno(in_)) == 1; }

void Console::clear_screen() {
  if (out_is_terminal()) std::fputs("\x1b[2J\x1b[H", out_);
}

void Console::set_palette(int entry, long value) {
  if (!out_is_terminal()) return;
  terminal_restore.colours_changed = 1;
  unsigned r = static_cast<unsigned>(value & 0xFF) * 255 / 63;
  unsigned g = static_cast<unsigned>((value >> 8) & 0xFF) * 255 / 63;
  unsigned b = static_cast<unsigned>((value >> 16) & 0xFF) * 255 / 63;
  char* kept = terminal_restore.palette[entry == 0 ? 1 : 0];
  std::snprintf(kept, sizeof terminal_restore.palette[0], "\x1b]4;%d;rgb:%02x/%02x/%02x\x1b\\\x1b[37;40m", entry, r, g, b);
  std::fputs(kept, out_);
}

void Console::reset_attributes() {
  if (!out_is_terminal()) return;
  std::fputs(ATTRIBUTE_RESET, out_);
  std::fflush(out_);
  terminal_restore.colours_changed = 0;
}

}  // namespace marlock
