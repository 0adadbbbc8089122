#include "platform/console.h"

#include "platform/change_guard.h"

#include <clocale>
#include <csignal>
#include <cstring>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace marlock {

namespace {

// What the signal handler needs to put the terminal back; plain values,
// because nothing else may be touched inside a handler.
struct TerminalRestore {
  int in_fd = -1;
  int out_fd = -1;
  struct termios saved {};
  volatile sig_atomic_t raw_active = 0;
  volatile sig_atomic_t colours_changed = 0;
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

void write_all(int fd, const char* text, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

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

Console::Console(FILE* in, FILE* out) : in_(in), out_(out), utf8_(locale_is_utf8()) {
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

Console::~Console() { flush(); }

void Console::printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vfprintf(out_, format, ap);
  va_end(ap);
}

void Console::write(const char* text, std::size_t n) { std::fwrite(text, 1, n, out_); }

void Console::write_cp437(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    const char* u = utf8_ ? cp437_utf8(*p) : nullptr;
    if (u) std::fputs(u, out_);
    else std::fputc(*p, out_);
  }
}

void Console::flush() { std::fflush(out_); }

bool Console::output_failed() const { return std::ferror(out_) != 0; }

int Console::read_char() {
  flush();
  int c = std::fgetc(in_);
  if (c == '\r') {
    int d = std::fgetc(in_);
    if (d == '\n') return '\n';
    if (d != EOF) std::ungetc(d, in_);
  }
  return c;
}

void Console::read_key() {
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
  // Ctrl-Z is a key like any other here: stopping the program in this mode
  // would hand the shell a terminal without echo. Ctrl-C still ends the run.
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  terminal_restore.saved = saved;
  terminal_restore.raw_active = 1;
  ::tcsetattr(fd, TCSANOW, &raw);
  unsigned char c;
  if (::read(fd, &c, 1) == 1) {
    if (c == 0x1B) take_escape_sequence(fd);
    else if (c >= 0xC0) take_utf8_tail(fd, c);
  }
  ::tcsetattr(fd, TCSANOW, &saved);
  terminal_restore.raw_active = 0;
}

bool Console::out_is_terminal() const { return ::isatty(fileno(out_)) == 1; }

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
  std::fprintf(out_, "\x1b]4;%d;rgb:%02x/%02x/%02x\x1b\\\x1b[37;40m", entry, r, g, b);
}

void Console::reset_attributes() {
  if (!out_is_terminal()) return;
  std::fputs(ATTRIBUTE_RESET, out_);
  std::fflush(out_);
  terminal_restore.colours_changed = 0;
}

}  // namespace marlock
