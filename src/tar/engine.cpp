#include <cstdarg>
#include <cstdio>

#include "tar/tar.h"

namespace marlock {

TarEngine::TarEngine(DisketteService& disk) : disk_(disk) {}

void TarEngine::tar_set_error(int code, const char* format, ...) {
  tar_errno = static_cast<int16_t>(code);
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(tar_errmsg, sizeof tar_errmsg, format, ap);
  va_end(ap);
}

void TarEngine::tar_clear_error() {
  tar_errno = 0;
  tar_errmsg[0] = '\0';
}

}  // namespace marlock
