/*
 * Formats each message of an operation once and hands it to whichever face is active: the command
 * object in ctx.command gets the bare text, the console gets it with the caller's lead-in and a
 * line end. Progress texts go to the console alone.
 */
#include "frontend/report.h"

#include <cstdarg>
#include <cstdio>

namespace marlock {

namespace {

// Long enough for any message with two paths in it.
constexpr std::size_t MESSAGE_SIZE = 640;

void report(Context& ctx, const char* before, const char* format, va_list args) {
  char text[MESSAGE_SIZE];
  // A message longer than 639 characters is cut there and still terminated.
  std::vsnprintf(text, sizeof text, format, args);
  if (ctx.command != nullptr) ctx.command->message(text);
  else ctx.con.printf("%s%s\n", before, text);
}

}  // namespace

void report_step(Context& ctx, const char* text) {
  if (!dialogue_face(ctx)) return;
  ctx.con.printf("     %s ... ", text);
  ctx.con.begin_work();
}

void report_complete(Context& ctx) {
  if (dialogue_face(ctx)) ctx.con.printf("Operation complete\n");
}

void report_line(Context& ctx, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(ctx, "     ", format, args);
  va_end(args);
}

void report_step_end(Context& ctx, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(ctx, "", format, args);
  va_end(args);
}

void report_step_error(Context& ctx, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(ctx, "error\n     ", format, args);
  va_end(args);
}

}  // namespace marlock
