#include "operations/operations.h"

namespace marlock {

void delete_operation(Context&) {}
void init_operation(Context&) {}

}  // namespace marlock
