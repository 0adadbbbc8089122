// The drive that holds the ZOL 3300 diskette, and the small operations that
// need nothing else of the system.
#include "frontend/drive.h"

#include <cstdio>
#include <cstring>

#include "frontend/dialogue.h"
#include "frontend/screen.h"

namespace marlock {

namespace {

constexpr std::size_t DRIVE_ANSWER_SIZE = 3;
constexpr std::size_t ECHO_ANSWER_SIZE = 133;
constexpr int CREDIT_LINE_LENGTH = 62;
constexpr int CREDIT_INDENT = 15;

struct Credit {
  const char* name;
  const char* role;
};

constexpr Credit CREDITS[] = {
    {"Tamsin Hollowell", "Design & Implementation"},
    {"Oskar Brandvik", "Advice & Counsel"},
    {"Imre Castellane", "Management"},
};

// A drive answer's first character: a letter gives its drive, anything else
// (the end-of-input mark included) gives no drive.
void take_drive_answer(Settings& s, char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') {
    s.disk_drive_number = static_cast<int16_t>(c - 'A');
    s.disk_drive[0] = c;
  } else {
    s.disk_drive_number = -1;
    s.disk_drive[0] = '?';
  }
  s.disk_drive[1] = '\0';
}

// The dots fill so that every role ends in the same column.
void print_credit(Context& ctx, const Credit& credit) {
  int dots = CREDIT_LINE_LENGTH - CREDIT_INDENT - static_cast<int>(std::strlen(credit.name)) - 2 -
             static_cast<int>(std::strlen(credit.role));
  ctx.con.printf("%*s%s ", CREDIT_INDENT, "", credit.name);
  for (int i = 0; i < dots; ++i) ctx.con.printf(".");
  ctx.con.printf(" %s\n", credit.role);
}

}  // namespace

void choose_drive(Context& ctx) {
  Settings& s = ctx.settings;
  char answer[DRIVE_ANSWER_SIZE];
  if (s.disk_drive[0] != '\0') {
    answer[0] = s.disk_drive[0];
  } else {
    ctx.con.printf("          Which PC drive will be used to hold\n");
    ctx.con.printf("          the ZOL 3300 Diskette? (A,B,C,D ...) ");
    read_line(ctx, answer, sizeof answer);
  }
  take_drive_answer(s, answer[0]);
  if (s.disk_drive_number < 0) {
    ctx.con.printf("          Unknown diskette drive name, but proceeding.\n");
    ctx.con.printf("          ");
    press_any_key(ctx);
  }
}

void change_operation(Context& ctx) {
  show_op_header(ctx);
  ctx.con.printf("\n     Operation: CHANGE the PC drive for the ZOL 3300 Diskette\n");
  ctx.con.printf("\n     Drive %s is the current ZOL 3300 Diskette drive\n\n", ctx.settings.disk_drive);
  ctx.settings.disk_drive[0] = '\0';
  choose_drive(ctx);
  ctx.con.printf("\n     Operation complete\n");
  ctx.con.printf("\n     ");
  press_any_key(ctx);
}

void echo_operation(Context& ctx) {
  show_op_header(ctx);
  ctx.con.printf("\n     Operation: ECHO a message to standard output\n\n");
  ctx.con.printf("     Message: ");
  char message[ECHO_ANSWER_SIZE];
  read_line(ctx, message, sizeof message);
  // At the end of input there is no message: the mark itself is not text.
  if (message[0] == END_OF_INPUT && message[1] == '\0') message[0] = '\0';
  ctx.con.printf("%s\n", message);
  ctx.con.printf("\n     ");
  press_any_key(ctx);
}

void credits_operation(Context& ctx) {
  show_op_header(ctx);
  ctx.con.printf("\n\n\n\n");
  ctx.con.printf("     %s was brought to you by:\n\n", "MARLOCK");
  for (const Credit& credit : CREDITS) print_credit(ctx, credit);
  ctx.con.printf("\n\n\n\n\n\n\n     ");
  press_any_key(ctx);
}

}  // namespace marlock
