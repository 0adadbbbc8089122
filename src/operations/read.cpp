// READ: one member, or every member, from the diskette into PC files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filetypes/filetypes.h"
#include "frontend/dialogue.h"
#include "frontend/report.h"
#include "frontend/screen.h"
#include "names/names.h"
#include "names/pc_names.h"
#include "operations/op_common.h"
#include "operations/operations.h"
#include "platform/dos_files.h"
#include "platform/drives.h"
#include "tar/tar.h"
#include "tar/textconv.h"

namespace marlock {

namespace {

constexpr std::size_t PROGRESS_WIDTH = 34;
constexpr std::size_t PROGRESS_MARK_COLUMN = 31;
constexpr char PROGRESS_MARK = '\xAF';  // a right-pointing double angle in code page 437

void show_read_heading(Context& ctx) {
  ctx.con.printf("\n     Operation: READ a file from the ZOL 3300 Diskette in drive %s\n\n", ctx.settings.disk_drive);
}

void read_aborted(Context& ctx) { ctx.con.printf("     Operation aborted\n"); }

// The dialogue's question for the diskette of a further volume.
bool volume_inserted(Context& ctx, int volume) {
  if (!dialogue_face(ctx)) return ctx.command->next_volume(ctx, volume);
  ctx.con.printf("     Insert volume %d\a   Continue? (y/n) ", volume);
  if (ask_yes_no(ctx)) return true;
  read_aborted(ctx);
  return false;
}

// Asks for each further volume until the last is read: true when the file is
// complete. A wrong diskette is asked for again.
bool read_more_volumes(Context& ctx, const char* member) {
  if (dialogue_face(ctx)) {
    show_op_header(ctx);
    show_read_heading(ctx);
    ctx.con.printf("     %s is a multi-volume file\n", member);
  }
  int volume = 2;
  for (;;) {
    if (!volume_inserted(ctx, volume)) return false;
    report_step(ctx, "Reading file");
    int result = ctx.engine.tar_read_next_volume();
    if (result == 1) return true;
    if (result == 0) {
      ++volume;
      continue;
    }
    report_step_end(ctx, "%s", ctx.engine.tar_errmsg);
    if (ctx.engine.tar_errno != TAR_E_WRONG_VOLUME) {
      report_failure(ctx);
      return false;
    }
  }
}

// An untyped member that looks like analyser text is given PC line ends,
// keeping the time the extraction gave it.
bool convert_untyped_text(Context& ctx, const char* pc_name) {
  if (!is_text_file(pc_name, 1)) return true;
  if (text_to_pc_keeping_time(pc_name) != 0) return true;
  report_line(ctx, "Text Conversion Error");
  report_failure(ctx);
  // The file the conversion left alone gets its time back (reading it may
  // have moved its access time).
  DosStat st;
  if (dos_stat(pc_name, st)) dos_set_times(pc_name, st.mtime, st.mtime);
  return false;
}

// Whether the PC name leads to the medium in the drive itself: writing it
// would destroy the diskette being read. A name that is not there yet (the
// usual case) needs no look at the drive.
bool is_the_drive_medium(const Context& ctx, const char* pc_name) {
  DriveMedium medium;
  DosStat out;
  return dos_stat(pc_name, out) && resolve_drive(ctx.settings.disk_drive_number, ctx.settings.home_dir, medium) &&
         dos_names_file(medium.path.c_str(), out);
}

}  // namespace

bool read_member(Context& ctx, const char* member, const char* pc_name, const read_flags& flags) {
  if (flags.announce) report_step(ctx, "Reading file");
  if (is_the_drive_medium(ctx, pc_name)) {
    const char* drive = ctx.settings.disk_drive;
    if (flags.announce) report_step_end(ctx, "Cannot open %s: it is the diskette in drive %s", pc_name, drive);
    else report_line(ctx, "Cannot open %s: it is the diskette in drive %s", pc_name, drive);
    return false;
  }
  // An untyped member is tested for text by the engine when it can hold it
  // whole; otherwise the test follows here.
  tar_text_choice convert_text = flags.untyped ? TAR_TEXT_BY_CONTENT : flags.convert_text;
  int result = ctx.engine.tar_extract(member, pc_name, ctx.settings.disk_drive_number, convert_text, nullptr);
  bool examined = ctx.engine.tar_text_outcome != TAR_TEXT_NOT_EXAMINED;
  if (result == -1) {
    if (flags.announce) report_step_end(ctx, "%s", ctx.engine.tar_errmsg);
    else report_line(ctx, "%s", ctx.engine.tar_errmsg);
    report_failure(ctx);
    return false;
  }
  if (result == 0 && !read_more_volumes(ctx, member)) return false;
  if (flags.untyped && !examined && !convert_untyped_text(ctx, pc_name)) return false;
  if (flags.announce) report_complete(ctx);
  return true;
}

namespace {

void read_one_file(Context& ctx, const char* disk_name) {
  char pc_name[100];
  ctx.con.printf("     PC File Name: ");
  read_path_line(ctx, pc_name, sizeof pc_name);
  if (pc_name[0] == '\0') base_name(disk_name, pc_name, sizeof pc_name);
  type_choice type;
  ask_file_type(ctx, type);
  if (!file_type_choice_ok(ctx, type)) return;
  if (type.number == UNTYPED_CHOICE) {
    ctx.con.printf("     Read \"%s\" from diskette as \"%s\"? (y/n) ", disk_name, pc_name);
  } else {
    ctx.con.printf("     Read %s \"%s\" from diskette as \"%s\"? (y/n) ", chosen_display_name(ctx, type), disk_name,
                   pc_name);
  }
  if (!ask_yes_no(ctx)) {
    read_aborted(ctx);
    return;
  }
  read_flags flags;
  int type_index = chosen_type_index(ctx, type);
  flags.untyped = type_index < 0;
  flags.convert_text = flags.untyped ? TAR_TEXT_AS_IS : type_converts_text(ctx, type_index);
  flags.announce = true;
  char member[128];
  form_member_name(ctx, type_index, disk_name, member, sizeof member);
  read_member(ctx, member, pc_name, flags);
}

// "     Reading  " with the member name in a 34-column field marked at its
// 32nd column, then the PC name.
void show_read_progress(Context& ctx, const char* member, const char* pc_name) {
  char field[PROGRESS_WIDTH + 1];
  std::memset(field, ' ', PROGRESS_WIDTH);
  field[PROGRESS_WIDTH] = '\0';
  std::memcpy(field, member, std::min(std::strlen(member), PROGRESS_WIDTH));
  field[PROGRESS_MARK_COLUMN] = PROGRESS_MARK;
  ctx.con.printf("     Reading  ");
  ctx.con.write_cp437(field);
  ctx.con.printf("%s\n", pc_name);
}

void read_all_files(Context& ctx) {
  ctx.con.printf("     Read all files from diskette? (y/n) ");
  if (!ask_yes_no(ctx)) {
    read_aborted(ctx);
    return;
  }
  ctx.con.printf("\n");
  read_all_members(ctx, "", false);
}

}  // namespace

void entry_member_name(const dir_entry& entry, char* out, std::size_t size) {
  if (entry.type[0] != '\0') {
    std::snprintf(out, size, "%s/%s", entry.type, entry.name);
  } else {
    std::snprintf(out, size, "%s", entry.name);
  }
}

// A member of a type this table does not know is copied byte for byte: with
// no binary flag to consult, keeping the bytes loses nothing.
read_flags member_read_flags(const Context& ctx, const dir_entry& entry) {
  read_flags flags;
  flags.untyped = entry.type[0] == '\0';
  if (!flags.untyped) flags.convert_text = type_converts_text(ctx, find_file_type(ctx, entry.type));
  return flags;
}

bool read_all_members(Context& ctx, const char* dir, bool keep_lf) {
  dir_table table;
  if (ctx.engine.tar_list(table, ctx.settings.disk_drive_number, nullptr) == -1) {
    report_engine_failure(ctx);
    return false;
  }
  std::vector<std::string> pc_names = table_pc_names(table);
  bool any = false;
  bool read = true;
  // The members come from the one medium the series found in the drive.
  ctx.engine.tar_series_begin();
  for (std::size_t i = 0; read && i < table.size(); ++i) {
    const dir_entry& entry = table[i];
    if (entry.name[0] == '\0') continue;  // a directory entry holds no file
    any = true;
    char member[128];
    entry_member_name(entry, member, sizeof member);
    std::string pc_path = dir[0] != '\0' ? std::string(dir) + "/" + pc_names[i] : pc_names[i];
    if (dialogue_face(ctx)) show_read_progress(ctx, member, pc_path.c_str());
    read_flags flags = keep_lf ? read_flags{} : member_read_flags(ctx, entry);
    read = read_member(ctx, member, pc_path.c_str(), flags);
  }
  // Nothing was written to a fileset: the end hands nothing on.
  ctx.engine.tar_series_end();
  if (!read) return false;
  if (!any) report_line(ctx, "The diskette contains no files");
  else if (dialogue_face(ctx)) ctx.con.printf("     Operation complete\n");
  return true;
}

void read_operation(Context& ctx) {
  show_op_header(ctx);
  show_read_heading(ctx);
  char disk_name[100];
  ctx.con.printf("     Diskette File Name: ");
  read_line(ctx, disk_name, sizeof disk_name);
  if (disk_name[0] == '\0') {
    read_aborted(ctx);
  } else if (std::strcmp(disk_name, "*") == 0 || std::strcmp(disk_name, "*.*") == 0) {
    read_all_files(ctx);
  } else {
    read_one_file(ctx, disk_name);
  }
  end_operation(ctx);
}

}  // namespace marlock
