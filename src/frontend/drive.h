// Drive selection and the minor operations.
#pragma once

#include "frontend/context.h"

namespace marlock {

void choose_drive(Context& ctx);
void change_operation(Context& ctx);
void echo_operation(Context& ctx);
void credits_operation(Context& ctx);

}  // namespace marlock
