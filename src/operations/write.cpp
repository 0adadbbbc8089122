// WRITE: a PC file onto the diskette, over several blank diskettes when it
// does not fit on one.
#include <cstdio>

#include "frontend/dialogue.h"
#include "frontend/screen.h"
#include "names/names.h"
#include "operations/op_common.h"
#include "operations/operations.h"
#include "platform/dos_files.h"
#include "tar/tar.h"

namespace marlock {

namespace {

// The volume number and count are single signed bytes in a header.
constexpr int32_t MAX_VOLUMES = 127;

struct write_request {
  char pc_name[100] = {};
  char disk_name[100] = {};
  type_choice type;
  int type_index = -1;
  int convert_text = 0;
  int64_t size = 0;
  char member_name[128] = {};
};

void show_write_heading(Context& ctx) {
  ctx.con.printf("\n     Operation: WRITE a PC file to the ZOL 3300 Diskette in drive %s\n\n", ctx.settings.disk_drive);
}

void write_aborted(Context& ctx) { ctx.con.printf("     Operation aborted\n"); }

bool ask_names(Context& ctx, write_request& req) {
  ctx.con.printf("     PC File Name: ");
  read_line(ctx, req.pc_name, sizeof req.pc_name);
  if (req.pc_name[0] == '\0') {
    write_aborted(ctx);
    return false;
  }
  ctx.con.printf("     Diskette File Name: ");
  read_line(ctx, req.disk_name, sizeof req.disk_name);
  if (req.disk_name[0] == '\0') base_name(req.pc_name, req.disk_name, sizeof req.disk_name);
  return true;
}

bool ask_type_and_confirm(Context& ctx, write_request& req) {
  ask_file_type(ctx, req.type);
  if (!file_type_choice_ok(ctx, req.type)) return false;
  if (req.type.number == UNTYPED_CHOICE) {
    ctx.con.printf("     Write \"%s\" to diskette as \"%s\"? (y/n) ", req.pc_name, req.disk_name);
  } else {
    ctx.con.printf("     Write %s \"%s\" to diskette as \"%s\"? (y/n) ", chosen_display_name(ctx, req.type),
                   req.pc_name, req.disk_name);
  }
  if (ask_yes_no(ctx)) return true;
  write_aborted(ctx);
  return false;
}

// An empty diskette name comes only from a PC path that ends in a directory
// or drive separator; such a member could never be read back as a file.
bool check_disk_name(Context& ctx, const write_request& req) {
  if (req.disk_name[0] == '\0') {
    ctx.con.printf("     No Diskette File Name: \"%s\" names a directory or drive, not a file\n", req.pc_name);
    return false;
  }
  if (is_valid_disk_name(req.disk_name)) return true;
  ctx.con.printf("     Invalid Diskette File Name \"%s\"\n", req.disk_name);
  return false;
}

// Text is measured in the form it takes on the diskette.
bool measure_file(Context& ctx, write_request& req) {
  req.type_index = chosen_type_index(ctx, req.type);
  req.convert_text = req.type_index >= 0 ? type_converts_text(ctx, req.type_index) : is_text_file(req.pc_name, 0);
  bool ok;
  if (req.convert_text == 1) {
    req.size = text_file_size(req.pc_name);
    ok = req.size >= 0;
  } else {
    DosStat st;
    ok = dos_stat(req.pc_name, st);
    req.size = st.size;
  }
  if (!ok) ctx.con.printf("     Unable to access \"%s\"\n", req.pc_name);
  return ok;
}

void write_one_diskette(Context& ctx, const write_request& req) {
  const int drive = ctx.settings.disk_drive_number;
  int fits = ctx.engine.tar_fits(req.size, drive, nullptr);
  if (fits == -1) {
    report_engine_failure(ctx);
    return;
  }
  if (fits == 0) {
    ctx.con.printf("     Not enough room on diskette\n");
    return;
  }
  ctx.con.printf("     Writing file ... ");
  complete_step(ctx, ctx.engine.tar_append(req.pc_name, req.member_name, drive, req.convert_text, nullptr));
}

bool diskette_has_members(const dir_table& table) {
  for (const dir_entry& entry : table) {
    if (entry.type[0] != '\0' || entry.name[0] != '\0') return true;
  }
  return false;
}

// A multi-volume set starts only on a blank diskette, since volume 1 is
// written from the diskette's first block whatever it held.
bool start_on_blank_diskette(Context& ctx, int32_t volumes) {
  dir_table table;
  ctx.engine.tar_list(table, ctx.settings.disk_drive_number, nullptr);
  if (diskette_has_members(table)) {
    ctx.con.printf("     File requires %d blank diskettes.  Operation aborted because\n", volumes);
    ctx.con.printf("     diskette must be blank to start multi-diskette write operation.\n");
    return false;
  }
  show_op_header(ctx);
  show_write_heading(ctx);
  ctx.con.printf("     %d blank diskettes are needed.   Continue? (y/n) ", volumes);
  if (ask_yes_no(ctx)) return true;
  write_aborted(ctx);
  return false;
}

void write_volumes(Context& ctx, const write_request& req, int32_t volumes) {
  if (!start_on_blank_diskette(ctx, volumes)) return;
  ctx.con.printf("     Writing file ... ");
  if (ctx.engine.tar_write_first_volume(req.pc_name, req.member_name, volumes, ctx.settings.disk_drive_number,
                                        req.convert_text) == -1) {
    ctx.con.printf("%s\n", ctx.engine.tar_errmsg);
    return;
  }
  for (;;) {
    ctx.con.printf("End of diskette\n");
    ctx.con.printf("     Insert next diskette\a   Continue? (y/n) ");
    if (!ask_yes_no(ctx)) {
      write_aborted(ctx);
      return;
    }
    ctx.con.printf("     Writing file ... ");
    int result = ctx.engine.tar_write_next_volume();
    if (result == 0) continue;
    complete_step(ctx, result);
    return;
  }
}

void write_member(Context& ctx, write_request& req) {
  form_member_name(ctx, req.type_index, req.disk_name, req.member_name, sizeof req.member_name);
  int32_t volumes = ctx.engine.tar_volumes_needed(req.size, ctx.settings.disk_drive_number, nullptr);
  if (volumes == -1) {
    report_engine_failure(ctx);
  } else if (volumes > MAX_VOLUMES) {
    ctx.con.printf("     File requires %d diskettes; a file can span at most %d\n", volumes, MAX_VOLUMES);
  } else if (volumes <= 1) {
    write_one_diskette(ctx, req);
  } else {
    write_volumes(ctx, req, volumes);
  }
}

}  // namespace

void write_operation(Context& ctx) {
  show_op_header(ctx);
  show_write_heading(ctx);
  write_request req;
  if (ask_names(ctx, req) && ask_type_and_confirm(ctx, req) && check_disk_name(ctx, req) && measure_file(ctx, req)) {
    write_member(ctx, req);
  }
  end_operation(ctx);
}

}  // namespace marlock
