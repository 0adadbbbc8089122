#include "platform/console.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <unistd.h>

namespace marlock {

namespace {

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

}  // namespace

Console::Console(FILE* in, FILE* out) : in_(in), out_(out), utf8_(locale_is_utf8()) {}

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
  std::fgetc(in_);
}

bool Console::out_is_terminal() const { return ::isatty(fileno(out_)) == 1; }

void Console::clear_screen() {
  if (out_is_terminal()) std::fputs("\x1b[2J\x1b[H", out_);
}

void Console::set_palette(int entry, long value) {
  if (!out_is_terminal()) return;
  unsigned r = static_cast<unsigned>(value & 0xFF) * 255 / 63;
  unsigned g = static_cast<unsigned>((value >> 8) & 0xFF) * 255 / 63;
  unsigned b = static_cast<unsigned>((value >> 16) & 0xFF) * 255 / 63;
  std::fprintf(out_, "\x1b]4;%d;rgb:%02x/%02x/%02x\x1b\\\x1b[37;40m", entry, r, g, b);
}

void Console::reset_attributes() {
  if (out_is_terminal()) std::fputs("\x1b[0m", out_);
}

}  // namespace marlock
