// WRITE: a PC file onto the diskette, over several blank diskettes when it
// does not fit on one.
#include <cerrno>
#include <cstdio>
#include <string>

#include "frontend/dialogue.h"
#include "frontend/report.h"
#include "frontend/screen.h"
#include "names/names.h"
#include "operations/op_common.h"
#include "operations/operations.h"
#include "platform/dos_files.h"
#include "platform/report.h"
#include "tar/tar.h"

namespace marlock {

namespace {

// The volume number and count are single signed bytes in a header.
constexpr int32_t MAX_VOLUMES = 127;
// Both answer buffers in write_operation have this size, and ask_names passes it on to the reading
// calls. Its parameters are bare pointers, so a buffer of another size would not be noticed there.
constexpr std::size_t NAME_ANSWER_SIZE = 100;

// Filled in stages: write_pc_file sets the names and type_index, measure_file sets convert_text
// and size, and write_member forms member_name. The functions that write take it const and need
// all of it filled.
struct write_request {
  std::string pc_name;
  std::string disk_name;
  // Index in ft_table; -1 stores the file without a type.
  int type_index = -1;
  tar_text_choice convert_text = TAR_TEXT_AS_IS;
  int64_t size = 0;
  char member_name[128] = {};
};

void show_write_heading(Context& ctx) {
  ctx.con.printf("\n     Operation: WRITE a PC file to the ZOL 3300 Diskette in drive %s\n\n", ctx.settings.disk_drive);
}

void write_aborted(Context& ctx) { ctx.con.printf("     Operation aborted\n"); }

// Both buffers must hold NAME_ANSWER_SIZE characters. An empty PC name aborts, while an empty
// diskette name takes the last part of the PC path.
bool ask_names(Context& ctx, char* pc_name, char* disk_name) {
  ctx.con.printf("     PC File Name: ");
  read_path_line(ctx, pc_name, NAME_ANSWER_SIZE);
  if (pc_name[0] == '\0') {
    write_aborted(ctx);
    return false;
  }
  ctx.con.printf("     Diskette File Name: ");
  read_line(ctx, disk_name, NAME_ANSWER_SIZE);
  if (disk_name[0] == '\0') base_name(pc_name, disk_name, NAME_ANSWER_SIZE);
  return true;
}

// False also after an invalid type number; file_type_choice_ok has then printed its own message,
// so no abort line follows.
bool ask_type_and_confirm(Context& ctx, const char* pc_name, const char* disk_name, type_choice& type) {
  ask_file_type(ctx, type);
  if (!file_type_choice_ok(ctx, type)) return false;
  if (type.number == UNTYPED_CHOICE) {
    ctx.con.printf("     Write \"%s\" to diskette as \"%s\"? (y/n) ", pc_name, disk_name);
  } else {
    ctx.con.printf("     Write %s \"%s\" to diskette as \"%s\"? (y/n) ", chosen_display_name(ctx, type), pc_name,
                   disk_name);
  }
  if (ask_yes_no(ctx)) return true;
  write_aborted(ctx);
  return false;
}

// An empty diskette name comes only from a PC path that ends in a directory
// or drive separator; such a member could never be read back as a file.
bool check_disk_name(Context& ctx, const write_request& req) {
  // Tested ahead of is_valid_disk_name so that an empty name gets a message naming the PC path it
  // came from.
  if (req.disk_name.empty()) {
    report_line(ctx, "No Diskette File Name: \"%s\" names a directory or drive, not a file", req.pc_name.c_str());
    report_failure(ctx);
    return false;
  }
  if (is_valid_disk_name(req.disk_name.c_str())) return true;
  report_line(ctx, "Invalid Diskette File Name \"%s\"", req.disk_name.c_str());
  report_failure(ctx);
  return false;
}

// Why a PC file cannot be measured, when the measuring left no cause.
void note_pc_file_cause(const char* pc_name) {
  // A cause noted during the measuring is kept; the look at the file below only fills a gap.
  if (noted_cause()[0] != '\0') return;
  DosStat st;
  if (!dos_stat(pc_name, st)) note_file_cause(pc_name, errno);
  else if (st.kind != DosStat::REGULAR) note_cause("%s: is not a regular file", pc_name);
  else note_cause("%s: cannot be read", pc_name);
}

// Text is measured in the form it takes on the diskette.
bool measure_file(Context& ctx, write_request& req) {
  // A typed file follows its table entry whatever its bytes are. An untyped one is judged by its
  // content, and any answer but 1 stores it byte for byte.
  if (req.type_index >= 0) req.convert_text = type_converts_text(ctx, req.type_index);
  else req.convert_text = is_text_file(req.pc_name.c_str(), 0) == 1 ? TAR_TEXT_CONVERT : TAR_TEXT_AS_IS;
  bool ok;
  if (req.convert_text == TAR_TEXT_CONVERT) {
    // A negative size is the sign of failure here, so it must not reach the room and volume
    // calculations.
    req.size = text_file_size(req.pc_name.c_str());
    ok = req.size >= 0;
  } else {
    DosStat st;
    ok = dos_stat(req.pc_name.c_str(), st);
    req.size = st.size;
  }
  if (!ok) {
    report_line(ctx, "Unable to access \"%s\"", req.pc_name.c_str());
    note_pc_file_cause(req.pc_name.c_str());
    report_failure(ctx);
  }
  return ok;
}

bool write_one_diskette(Context& ctx, const write_request& req) {
  const int drive = ctx.settings.disk_drive_number;
  // A file small enough for one diskette can still be refused here. The answer has three cases: -1
  // is an engine failure, 0 is too little room, and anything else lets the append go ahead.
  int fits = ctx.engine.tar_fits(req.size, drive, nullptr);
  if (fits == -1) {
    report_engine_failure(ctx);
    return false;
  }
  if (fits == 0) {
    report_line(ctx, "Not enough room on diskette");
    report_failure(ctx);
    return false;
  }
  report_step(ctx, "Writing file");
  return complete_step(ctx, ctx.engine.tar_append(req.pc_name.c_str(), req.member_name, drive, req.convert_text, nullptr));
}

// An entry with a type but no name, which READ skips as a directory, still counts as a member.
// Only entries with both fields empty leave the diskette blank.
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
    report_line(ctx, "File requires %d blank diskettes.  Operation aborted because", volumes);
    report_line(ctx, "diskette must be blank to start multi-diskette write operation.");
    report_failure(ctx);
    return false;
  }
  // The command that asked for the write needs no second question.
  if (!dialogue_face(ctx)) return true;
  show_op_header(ctx);
  show_write_heading(ctx);
  ctx.con.printf("     %d blank diskettes are needed.   Continue? (y/n) ", volumes);
  if (ask_yes_no(ctx)) return true;
  write_aborted(ctx);
  return false;
}

// The dialogue's question for the diskette of the next volume.
bool next_diskette_inserted(Context& ctx, int volume) {
  // Only the one-shot command's face is given the volume number; the dialogue's question does not
  // show it.
  if (!dialogue_face(ctx)) return ctx.command->next_volume(ctx, volume);
  ctx.con.printf("End of diskette\n");
  ctx.con.printf("     Insert next diskette\a   Continue? (y/n) ");
  if (ask_yes_no(ctx)) return true;
  write_aborted(ctx);
  return false;
}

// The first call hands the engine the file, the name and the volume count; the later calls take no
// arguments and continue from there, so no other engine write may come between them.
bool write_volumes(Context& ctx, const write_request& req, int32_t volumes) {
  if (!start_on_blank_diskette(ctx, volumes)) return false;
  report_step(ctx, "Writing file");
  if (ctx.engine.tar_write_first_volume(req.pc_name.c_str(), req.member_name, volumes, ctx.settings.disk_drive_number,
                                        req.convert_text) == -1) {
    report_step_end(ctx, "%s", ctx.engine.tar_errmsg);
    report_failure(ctx);
    return false;
  }
  for (int volume = 2;; ++volume) {
    if (!next_diskette_inserted(ctx, volume)) return false;
    report_step(ctx, "Writing file");
    int result = ctx.engine.tar_write_next_volume();
    // 0 means that more volumes follow; any other result ends the loop, -1 as a failure. With 3
    // volumes, volume 1 is written above, volume 2 returns 0 and asks for another diskette, and
    // volume 3 ends the job.
    if (result == 0) continue;
    return complete_step(ctx, result);
  }
}

bool write_member(Context& ctx, write_request& req) {
  form_member_name(ctx, req.type_index, req.disk_name.c_str(), req.member_name, sizeof req.member_name);
  int32_t volumes = ctx.engine.tar_volumes_needed(req.size, ctx.settings.disk_drive_number, nullptr);
  // Must come before the choice at the end: -1 is also <= 1 and would pass for a file that fits on
  // one diskette.
  if (volumes == -1) {
    report_engine_failure(ctx);
    return false;
  }
  // Refused before anything is written: 127 volumes pass, 128 do not.
  if (volumes > MAX_VOLUMES) {
    report_line(ctx, "File requires %d diskettes; a file can span at most %d", volumes, MAX_VOLUMES);
    report_failure(ctx);
    return false;
  }
  return volumes <= 1 ? write_one_diskette(ctx, req) : write_volumes(ctx, req, volumes);
}

}  // namespace

void write_operation(Context& ctx) {
  show_op_header(ctx);
  show_write_heading(ctx);
  char pc_name[NAME_ANSWER_SIZE] = {};
  char disk_name[NAME_ANSWER_SIZE] = {};
  type_choice type;
  // The && keeps the order of the questions and lets chosen_type_index see only a checked answer.
  // A refusal at either step still reaches end_operation.
  if (ask_names(ctx, pc_name, disk_name) && ask_type_and_confirm(ctx, pc_name, disk_name, type)) {
    write_pc_file(ctx, pc_name, disk_name, chosen_type_index(ctx, type));
  }
  end_operation(ctx);
}

bool write_pc_file(Context& ctx, const char* pc_name, const char* disk_name, int type_index) {
  write_request req;
  req.pc_name = pc_name;
  req.disk_name = disk_name;
  req.type_index = type_index;
  // The order matters: the name is checked before the PC file is looked at, and write_member needs
  // the size and convert_text that measure_file sets. The first step to fail has reported it, and
  // the rest are skipped.
  return check_disk_name(ctx, req) && measure_file(ctx, req) && write_member(ctx, req);
}

}  // namespace marlock
