// DELETE and INIT: one engine call each, around a short dialogue.
#include "frontend/dialogue.h"
#include "frontend/report.h"
#include "frontend/screen.h"
#include "operations/op_common.h"
#include "operations/operations.h"
#include "tar/tar.h"

namespace marlock {

namespace {

// True when the user named a member and confirmed; member is then its
// stored name.
bool ask_member_to_delete(Context& ctx, char* member, std::size_t size) {
  char disk_name[100];
  ctx.con.printf("     Diskette File Name: ");
  read_line(ctx, disk_name, sizeof disk_name);
  // An empty answer cancels before the type question, so form_member_name never receives an empty
  // file name from here.
  if (disk_name[0] == '\0') {
    ctx.con.printf("     Operation aborted\n");
    return false;
  }
  type_choice type;
  ask_file_type(ctx, type);
  // This check has to come before chosen_display_name, which uses number - 1 as an index; past it
  // the number is either a listed one or UNTYPED_CHOICE.
  if (!file_type_choice_ok(ctx, type)) return false;
  if (type.number == UNTYPED_CHOICE) {
    ctx.con.printf("     Delete \"%s\" from diskette? (y/n) ", disk_name);
  } else {
    ctx.con.printf("     Delete %s \"%s\" from diskette? (y/n) ", chosen_display_name(ctx, type), disk_name);
  }
  if (!ask_yes_no(ctx)) {
    ctx.con.printf("     Operation aborted\n");
    return false;
  }
  // The stored name is the bare answer when chosen_type_index gives -1, otherwise TYPE/NAME with
  // the name from the type table, not the display name shown in the question.
  form_member_name(ctx, chosen_type_index(ctx, type), disk_name, member, size);
  return true;
}

}  // namespace

void delete_operation(Context& ctx) {
  show_op_header(ctx);
  ctx.con.printf("\n     Operation: DELETE a file from the ZOL 3300 Diskette in drive %s\n\n", ctx.settings.disk_drive);
  char member[128];
  if (ask_member_to_delete(ctx, member, sizeof member)) delete_member(ctx, member);
  end_operation(ctx);
}

// Takes the complete stored name, type prefix included, and asks nothing, so confirmation is the
// caller's business. An engine result of -1 becomes a reported failure and false.
bool delete_member(Context& ctx, const char* member) {
  report_step(ctx, "Deleting file");
  return complete_step(ctx, ctx.engine.tar_delete(member, ctx.settings.disk_drive_number, nullptr));
}

void init_operation(Context& ctx) {
  show_op_header(ctx);
  ctx.con.printf("\n     Operation: INIT the formatted ZOL 3300 Diskette in drive %s\n\n", ctx.settings.disk_drive);
  ctx.con.printf("     This will erase everything on the diskette.   Continue? (y/n) ");
  if (!ask_yes_no(ctx)) {
    ctx.con.printf("     Operation aborted\n");
  } else {
    // format_diskette ends with this same step, after the formatting itself.
    initialize_diskette(ctx);
  }
  end_operation(ctx);
}

}  // namespace marlock
