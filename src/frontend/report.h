// How an operation's work reports: on the dialogue's screen, or through the
// face of a one-shot command (ctx.command), which shows no progress texts.
#pragma once

#include "frontend/context.h"

namespace marlock {

// "     TEXT ... ", the start of a progress line (dialogue only).
void report_step(Context& ctx, const char* text);
// "Operation complete\n", the end of a progress line (dialogue only).
void report_complete(Context& ctx);
// A message on a line of its own: "     MESSAGE\n".
void report_line(Context& ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A message that ends a progress line: "MESSAGE\n".
void report_step_end(Context& ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A failure that ends a progress line: "error\n     MESSAGE\n".
void report_step_error(Context& ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
// True when the dialogue is the face (texts such as headings and prompts
// are shown).
inline bool dialogue_face(const Context& ctx) { return ctx.command == nullptr; }

}  // namespace marlock
