/*
 * Sends a printf-style message to standard error, between a fixed prefix and a newline.
 */
#include "cli/say.h"

#include <cstdarg>
#include <cstdio>

namespace marlock {

void say(const char* format, ...) {
  std::fputs("marlock: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

}  // namespace marlock
