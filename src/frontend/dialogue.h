// Line input, yes/no questions, the key prompt and the operation menu.
#pragma once

#include <cstddef>

#include "frontend/context.h"

namespace marlock {

constexpr char END_OF_INPUT = '\xFF';  // the one-byte line read_line gives at end of input

// Reads one answer line into buffer (size bytes with the terminator).
void read_line(Context& ctx, char* buffer, std::size_t size);
void trim_trailing_blanks(char* text);
// 1 when the answer begins with y or Y.
int ask_yes_no(Context& ctx);
void press_any_key(Context& ctx);
void show_menu(Context& ctx);
// Operation number 1 to 15, or -1 for an invalid choice.
int choose_operation(Context& ctx);

}  // namespace marlock
