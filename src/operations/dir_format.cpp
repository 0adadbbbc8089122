#include "operations/operations.h"

namespace marlock {

void dir_operation(Context&) {}
void format_operation(Context&) {}

}  // namespace marlock
