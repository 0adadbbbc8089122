// The diskette operations of the menu.
#pragma once

#include "frontend/context.h"

namespace marlock {

void list_operation(Context& ctx);
void write_operation(Context& ctx);
void read_operation(Context& ctx);
void delete_operation(Context& ctx);
void init_operation(Context& ctx);
void dir_operation(Context& ctx);
void format_operation(Context& ctx);

}  // namespace marlock
