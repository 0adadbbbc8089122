// What a command tells its user: one line on standard error, "marlock: ...".
#pragma once

namespace marlock {

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace marlock
