#include "app/app.h"

namespace marlock {

int marlock_main(int, char**) { return 0; }

}  // namespace marlock
