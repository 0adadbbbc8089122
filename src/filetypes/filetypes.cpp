#include "filetypes/filetypes.h"

namespace marlock {

int load_file_types(Context&) { return 0; }
void choose_file_type(Context&) {}
int find_file_type(const Context&, const char*) { return -1; }

}  // namespace marlock
