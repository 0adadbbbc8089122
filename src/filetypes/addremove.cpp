#include "filetypes/filetypes.h"

namespace marlock {

void add_operation(Context&) {}
void remove_operation(Context&) {}

}  // namespace marlock
