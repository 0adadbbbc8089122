// Screen presentation: title and header boxes, new screens, colours.
#pragma once

#include "frontend/context.h"

namespace marlock {

constexpr long COLOUR_NONE = -1;

void new_screen(Context& ctx);
// Writes text centred into an 80-column box row (no terminator written).
void centre_in_row(const char* text, char* row);
void show_title(Context& ctx);
void show_op_header(Context& ctx);
void set_screen_colours(Context& ctx);
void restore_screen_colours(Context& ctx);
long colour_letter_value(char c);

}  // namespace marlock
