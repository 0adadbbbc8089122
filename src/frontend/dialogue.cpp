// Every answer of the dialogue comes through read_line; batch mode turns the
// dialogue into a log of a prepared answer file.
#include "frontend/dialogue.h"

#include <cstdio>
#include <cstring>

#include "frontend/screen.h"
#include "tar/tar.h"

namespace marlock {

namespace {

constexpr std::size_t MENU_ANSWER_SIZE = 10;
constexpr std::size_t YES_NO_ANSWER_SIZE = 4;

// Menu words in the order they are searched: the first that the answer begins
// wins, so d is DELETE and di is DIR.
constexpr const char* OPERATION_WORDS[] = {"LIST", "WRITE", "READ",   "DELETE", "INIT",
                                           "DIR",  "FORMAT", "CHANGE", "PACK",   "UNPACK",
                                           "ADD",  "REMOVE", "QUIT",   "CREDITS", "ECHO"};
constexpr int OPERATION_COUNT = static_cast<int>(sizeof OPERATION_WORDS / sizeof OPERATION_WORDS[0]);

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

int operation_by_number(const char* answer) {
  long value = 0;
  for (const char* p = answer; *p >= '0' && *p <= '9' && value <= OPERATION_COUNT; ++p) value = value * 10 + (*p - '0');
  return value >= 1 && value <= OPERATION_COUNT ? static_cast<int>(value) : -1;
}

int operation_by_word(const char* answer) {
  for (int k = 0; k < OPERATION_COUNT; ++k) {
    if (is_prefix_of(answer, OPERATION_WORDS[k])) return k + 1;
  }
  return -1;
}

}  // namespace

// Before every wait for the user the engine lets go of the archive it kept
// open: the user may change the diskette now, and another program may use
// the image or fileset while this one waits.
void read_line(Context& ctx, char* buffer, std::size_t size) {
  ctx.engine.tar_release();
  bool batch = ctx.settings.batch_mode != 0;
  do {
    read_raw_line(ctx, buffer, size);
  } while (batch && buffer[0] == '#');
  if (batch && !(buffer[0] == END_OF_INPUT && buffer[1] == '\0')) ctx.con.printf("%s\n", buffer);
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
  ctx.engine.tar_release();
  if (ctx.settings.batch_mode != 0) return;
  ctx.con.printf("Press any key to continue ... ");
  ctx.con.read_key();
}

void show_menu(Context& ctx) {
  static constexpr const char* MENU_LINES[] = {
      "                    1)  LIST    ZOL 3300 Diskette contents\n",
      "                    2)  WRITE   file to ZOL 3300 Diskette\n",
      "                    3)  READ    file from ZOL 3300 Diskette\n",
      "                    4)  DELETE  file from ZOL 3300 Diskette\n",
      "                    5)  INIT    formatted ZOL 3300 Diskette\n",
      "                    6)  DIR     PC directory contents\n",
      "                    7)  FORMAT  and Init ZOL 3300 Diskette\n",
      "                    8)  CHANGE  drive for ZOL 3300 Diskette\n",
      "                    9)  PACK    PC directory into PC Fileset\n",
      "                    10) UNPACK  PC Fileset into PC directory\n",
      "                    11) ADD     support for new File Type\n",
      "                    12) REMOVE  support for existing File Type\n",
      "                    13) QUIT    \n",
  };
  ctx.con.printf("\n\n");
  ctx.con.printf("          %s Operations:\n\n", "MARLOCK");
  for (const char* line : MENU_LINES) ctx.con.printf("%s", line);
}

int choose_operation(Context& ctx) {
  show_op_header(ctx);
  show_menu(ctx);
  ctx.con.printf("\n          Enter Desired Operation Number: ");
  char answer[MENU_ANSWER_SIZE];
  read_line(ctx, answer, sizeof answer);
  trim_trailing_blanks(answer);
  if (answer[0] >= '0' && answer[0] <= '9') return operation_by_number(answer);
  if (answer[0] == END_OF_INPUT && answer[1] == '\0') {
    ctx.con.printf("End-of-File encountered\n");
    return 13;
  }
  if (answer[0] == '\0') return -1;
  return operation_by_word(answer);
}

}  // namespace marlock
