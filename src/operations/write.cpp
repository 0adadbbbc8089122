#include "operations/operations.h"

namespace marlock {

void write_operation(Context&) {}

}  // namespace marlock
