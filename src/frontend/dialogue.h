// Line input, yes/no questions, the key prompt and the operation menu.
#pragma once

#include <cstddef>

#include "frontend/context.h"

namespace marlock {

constexpr char END_OF_INPUT = '\xFF';  // the one-byte line read_line gives at end of input

// Reads one answer line into buffer (size bytes with the terminator).
void read_line(Context& ctx, char* buffer, std::size_t size);
// read_line for an answer that is a PC file or directory name: on a terminal
// Tab completes it.
void read_path_line(Context& ctx, char* buffer, std::size_t size);
void trim_trailing_blanks(char* text);
// 1 when the answer begins with y or Y.
int ask_yes_no(Context& ctx);
void press_any_key(Context& ctx);
// The dialogue has just told the user of a failure: the run now ends with
// exit status 1 in batch mode, and the cause noted for the failure, if any,
// goes to standard error (under a one-shot command the cause stays noted
// for the command's own message).
void report_failure(Context& ctx);

// One operation of the menu. The items of a table are numbered 1, 2, ... in
// table order; a user picks one by its number or by a beginning of its word.
struct menu_item {
  int number;
  const char* word;
  const char* text;  // what the menu shows after the word; null: not shown
  void (*run)(Context& ctx);
  bool quits;        // the choice that ends the session, also taken at end of input
};
struct menu_table {
  const menu_item* items;
  std::size_t count;
};

// The items the menu shows, one line each.
void show_menu(Context& ctx, const menu_table& menu);
// Shows the menu and reads a choice: its item, or null for an invalid one.
const menu_item* choose_operation(Context& ctx, const menu_table& menu);

}  // namespace marlock
