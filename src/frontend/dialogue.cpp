// Every answer of the dialogue comes through read_line; batch mode turns the
// dialogue into a log of a prepared answer file.
#include "frontend/dialogue.h"

#include <cstdio>
#include <cstring>

#include "frontend/screen.h"
#include "platform/report.h"

namespace marlock {

namespace {

constexpr std::size_t MENU_ANSWER_SIZE = 10;
constexpr std::size_t YES_NO_ANSWER_SIZE = 4;

// One line as typed: the first size - 1 characters are kept and the rest of
// the line is consumed, so it never becomes the next answer.
void read_raw_line(Context& ctx, char* buffer, std::size_t size) {
  std::memset(buffer, 0, size);
  std::size_t pos = 0;
  bool stored = false;
  int c;
  while ((c = ctx.con.read_char()) != EOF && c != '\n') {
    buffer[pos] = static_cast<char>(c);
    stored = true;
    if (pos < size - 1) ++pos;
  }
  if (c == EOF && !stored) {
    buffer[0] = END_OF_INPUT;
    pos = 1;
  }
  buffer[pos] = '\0';
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when answer is a beginning (one character up to all) of word.
bool is_prefix_of(const char* answer, const char* word) {
  std::size_t n = std::strlen(answer);
  if (n == 0 || n > std::strlen(word)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (upper(answer[i]) != word[i]) return false;
  }
  return true;
}

// The item numbered by the digits answer begins with, or null.
const menu_item* item_by_number(const menu_table& menu, const char* answer) {
  long value = 0;
  const long last = static_cast<long>(menu.count);
  for (const char* p = answer; *p >= '0' && *p <= '9' && value <= last; ++p) value = value * 10 + (*p - '0');
  return value >= 1 && value <= last ? &menu.items[value - 1] : nullptr;
}

// The first item, in table order, whose word the answer begins: so d is
// DELETE and di is DIR.
const menu_item* item_by_word(const menu_table& menu, const char* answer) {
  for (std::size_t k = 0; k < menu.count; ++k) {
    if (is_prefix_of(answer, menu.items[k].word)) return &menu.items[k];
  }
  return nullptr;
}

const menu_item* quitting_item(const menu_table& menu) {
  for (std::size_t k = 0; k < menu.count; ++k) {
    if (menu.items[k].quits) return &menu.items[k];
  }
  return nullptr;
}

void before_wait(Context& ctx) {
  if (ctx.before_wait) ctx.before_wait();
}

}  // namespace

// Before every wait for the user the program lets go of what it kept open:
// the user may change the diskette now, and another program may use the
// image or fileset while this one waits.
void read_line(Context& ctx, char* buffer, std::size_t size) {
  before_wait(ctx);
  // A cause noted before this answer belongs to a step that is over.
  clear_cause();
  bool batch = ctx.settings.batch_mode != 0;
  do {
    read_raw_line(ctx, buffer, size);
  } while (batch && buffer[0] == '#');
  if (batch && !(buffer[0] == END_OF_INPUT && buffer[1] == '\0')) ctx.con.printf("%s\n", buffer);
}

void read_path_line(Context& ctx, char* buffer, std::size_t size) {
  ctx.con.set_path_prompt(true);
  read_line(ctx, buffer, size);
  ctx.con.set_path_prompt(false);
}

void trim_trailing_blanks(char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

int ask_yes_no(Context& ctx) {
  char answer[YES_NO_ANSWER_SIZE];
  read_line(ctx, answer, sizeof answer);
  return answer[0] == 'y' || answer[0] == 'Y' ? 1 : 0;
}

void press_any_key(Context& ctx) {
  before_wait(ctx);
  if (ctx.settings.batch_mode != 0) return;
  ctx.con.printf("Press any key to continue ... ");
  ctx.con.read_key();
}

void report_failure(Context& ctx) {
  ctx.failed = true;
  // A one-shot command tells its failures on standard error itself; the
  // cause stays noted for it (noted_cause).
  if (ctx.command == nullptr) report_cause();
}

void show_menu(Context& ctx, const menu_table& menu) {
  ctx.con.printf("\n\n");
  ctx.con.printf("          %s Operations:\n\n", "MARLOCK");
  for (std::size_t k = 0; k < menu.count; ++k) {
    const menu_item& item = menu.items[k];
    if (item.text == nullptr) continue;
    char number[8];
    std::snprintf(number, sizeof number, "%d)", item.number);
    ctx.con.printf("%20s%-4s%-8s%s\n", "", number, item.word, item.text);
  }
}

const menu_item* choose_operation(Context& ctx, const menu_table& menu) {
  show_op_header(ctx);
  show_menu(ctx, menu);
  ctx.con.printf("\n          Enter Desired Operation Number: ");
  char answer[MENU_ANSWER_SIZE];
  read_line(ctx, answer, sizeof answer);
  trim_trailing_blanks(answer);
  if (answer[0] >= '0' && answer[0] <= '9') return item_by_number(menu, answer);
  if (answer[0] == END_OF_INPUT && answer[1] == '\0') {
    ctx.con.printf("End-of-File encountered\n");
    return quitting_item(menu);
  }
  if (answer[0] == '\0') return nullptr;
  return item_by_word(menu, answer);
}

}  // namespace marlock
