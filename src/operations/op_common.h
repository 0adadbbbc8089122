// Dialogue pieces that WRITE, READ and DELETE share: the file-type choice,
// the member name and the report of a failed diskette scan.
#pragma once

#include <cstddef>

#include "frontend/context.h"
#include "tar/tar.h"

namespace marlock {

// The answer that stores a file without a file type; the list never shows it.
constexpr int UNTYPED_CHOICE = 99;

// The file type answer, kept as typed for the messages.
struct type_choice {
  char answer[3] = {};
  int number = 0;
};

// Prints the numbered type list and the number prompt and reads the answer.
void ask_file_type(Context& ctx, type_choice& choice);
// True when the number picks a listed type or is the untyped choice;
// otherwise prints the invalid-number message.
bool file_type_choice_ok(Context& ctx, const type_choice& choice);
// Display name of a listed type (list number n is slot n - 1).
const char* chosen_display_name(const Context& ctx, const type_choice& choice);
// Index in ft_table of the chosen listed type, or -1 for the untyped choice.
int chosen_type_index(const Context& ctx, const type_choice& choice);
// "type/name" with the stored type name, or the name alone when untyped.
void form_member_name(const Context& ctx, int type_index, const char* disk_name, char* out, std::size_t size);
// 1 when a file of this type is stored in the analyser's text form.
tar_text_choice type_converts_text(const Context& ctx, int type_index);

// "     %s\n" with the engine's message, and the INIT hint after a header
// checksum error (the diskette is then most likely not initialised).
void report_engine_failure(Context& ctx);
// Completes a "     ... " progress line: the engine's message when the call
// failed (result -1), else "Operation complete". True when it succeeded.
bool complete_step(Context& ctx, int result);
// "     Initializing diskette ... " and an empty archive written on the
// diskette, the step INIT and FORMAT end with. True when it succeeded.
bool initialize_diskette(Context& ctx);
// "\n     " and the key prompt that end every operation.
void end_operation(Context& ctx);
// Has the engine let go of the archive it kept open before every wait for
// the user.
void let_archive_go_before_waits(Context& ctx);

}  // namespace marlock
