#include "platform/process.h"

#include <cerrno>

namespace marlock {

int dos_spawn(const char*, const std::vector<std::string>&, const std::vector<std::string>&, int* error) {
  *error = ENOSYS;
  return -1;
}

}  // namespace marlock
