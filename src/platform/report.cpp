#include "platform/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace marlock {

namespace {

// Long enough for two full paths and a reason.
char cause[640];

}  // namespace

void say_error(const char* format, ...) {
  char text[sizeof cause];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // One write, so that the line is never torn apart by other output.
  std::fflush(stdout);
  std::fprintf(stderr, "marlock: %s\n", text);
  std::fflush(stderr);
}

void note_cause(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(cause, sizeof cause, format, ap);
  va_end(ap);
}

void note_file_cause(const char* path, int error) { note_cause("%s: %s", path, std::strerror(error)); }

void note_drive_cause(int drive, const char* path, const char* what) {
  char letter = drive >= 0 && drive < 26 ? static_cast<char>('A' + drive) : '?';
  note_cause("drive %c (%s): %s", letter, path, what);
}

void clear_cause() { cause[0] = '\0'; }

const char* noted_cause() { return cause; }

bool report_cause() {
  if (cause[0] == '\0') return false;
  say_error("%s", cause);
  clear_cause();
  return true;
}

}  // namespace marlock
