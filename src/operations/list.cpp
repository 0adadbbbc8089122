#include "operations/operations.h"

namespace marlock {

void list_operation(Context&) {}

}  // namespace marlock
