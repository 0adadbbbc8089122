#include "fileset/fileset.h"

namespace marlock {

void pack_operation(Context&) {}

}  // namespace marlock
