#include "fileset/fileset.h"

namespace marlock {

void unpack_operation(Context&) {}

}  // namespace marlock
