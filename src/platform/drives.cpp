#include "platform/drives.h"

namespace marlock {

bool resolve_drive(int, const char*, DriveMedium&) { return false; }

}  // namespace marlock
