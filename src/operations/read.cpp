#include "operations/operations.h"

namespace marlock {

void read_operation(Context&) {}

}  // namespace marlock
