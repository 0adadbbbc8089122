/*
 * Holds the steps that several operations share: asking for a file type, building a member's
 * stored name, and reporting how an engine call ended. A type question runs in a fixed order:
 * ask_file_type fills the choice, file_type_choice_ok must accept it, and only then may the other
 * functions turn it into a display name or table index. An index of -1 stands for an untyped
 * member throughout.
 */
#include "operations/op_common.h"

#include <cstdio>
#include <cstdlib>

#include "filetypes/filetypes.h"
#include "frontend/dialogue.h"
#include "frontend/report.h"
#include "tar/tar.h"

namespace marlock {

namespace {

bool is_listed_number(const Context& ctx, int number) { return number >= 1 && number <= ctx.ft_table.count; }

}  // namespace

void ask_file_type(Context& ctx, type_choice& choice) {
  ctx.con.printf("     File Types:\n");
  choose_file_type(ctx);
  ctx.con.printf("\n");
  ctx.con.printf("     ZOL 3300 File Type Number: ");
  read_line(ctx, choice.answer, sizeof choice.answer);
  // Text without a leading number gives 0 and "3x" gives 3; the typed text stays in answer for the
  // error message.
  choice.number = std::atoi(choice.answer);
}

bool file_type_choice_ok(Context& ctx, const type_choice& choice) {
  if (is_listed_number(ctx, choice.number) || choice.number == UNTYPED_CHOICE) return true;
  ctx.con.printf("     Invalid File Type Number \"%s\"\n", choice.answer);
  report_failure(ctx);
  return false;
}

// Needs a listed number, as nothing here checks the range; UNTYPED_CHOICE must be sorted out by
// the caller.
const char* chosen_display_name(const Context& ctx, const type_choice& choice) {
  return ctx.ft_display[choice.number - 1];
}

int chosen_type_index(const Context& ctx, const type_choice& choice) {
  if (!is_listed_number(ctx, choice.number)) return -1;
  // The menu position is not used as a table index; the type is looked up by its display name.
  return find_file_type(ctx, chosen_display_name(ctx, choice));
}

void form_member_name(const Context& ctx, int type_index, const char* disk_name, char* out, std::size_t size) {
  if (type_index < 0) {
    std::snprintf(out, size, "%s", disk_name);
  } else {
    std::snprintf(out, size, "%s/%s", ctx.ft_table.entries[type_index].name, disk_name);
  }
}

tar_text_choice type_converts_text(const Context& ctx, int type_index) {
  if (type_index < 0) return TAR_TEXT_AS_IS;
  return (ctx.ft_table.entries[type_index].kind_flags & FT_BINARY) != 0 ? TAR_TEXT_AS_IS : TAR_TEXT_CONVERT;
}

void report_engine_failure(Context& ctx) {
  report_line(ctx, "%s", ctx.engine.tar_errmsg);
  if (ctx.engine.tar_errno == TAR_E_CHECKSUM) {
    report_line(ctx, "Uninitialized or non-ZOL diskette; see INIT Operation.");
  }
  report_failure(ctx);
}

// Ends the line that report_step began, with either the engine's message or the completion note.
bool complete_step(Context& ctx, int result) {
  if (result == -1) {
    report_step_end(ctx, "%s", ctx.engine.tar_errmsg);
    report_failure(ctx);
    return false;
  }
  report_complete(ctx);
  return true;
}

bool initialize_diskette(Context& ctx) {
  report_step(ctx, "Initializing diskette");
  return complete_step(ctx, ctx.engine.tar_init(ctx.settings.disk_drive_number, nullptr));
}

void let_archive_go_before_waits(Context& ctx) {
  TarEngine& engine = ctx.engine;
  // The callback keeps a reference to the engine, which must therefore outlive its use.
  ctx.before_wait = [&engine] { engine.tar_release(); };
}

void end_operation(Context& ctx) {
  ctx.con.printf("\n     ");
  press_any_key(ctx);
}

}  // namespace marlock
