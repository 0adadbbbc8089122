#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "fileset/fileset.h"
#include "fileset/mapfile.h"
#include "frontend/dialogue.h"
#include "frontend/report.h"
#include "frontend/screen.h"
#include "names/names.h"
#include "names/pc_names.h"
#include "platform/dos_files.h"
#include "platform/dos_stream.h"
#include "platform/file_names.h"
#include "platform/report.h"
#include "platform/standin.h"
#include "tar/tar.h"
#include "tar/textconv.h"

namespace marlock {

namespace {

constexpr int UNPACK_DRIVE = 99;  // names no diskette drive; the archive is a PC file

// Reads the two names; false when the operation ends here (message printed).
bool ask_unpack_names(Context& ctx, char* fileset, char* dir) {
  ctx.con.printf("     PC Fileset Name: ");
  read_path_line(ctx, fileset, 100);
  if (fileset[0] == '\0') {
    ctx.con.printf("     Operation aborted\n");
    return false;
  }
  ctx.con.printf("     Destination Directory Name: ");
  read_path_line(ctx, dir, 100);
  if (dir[0] == '\0') std::strcpy(dir, fileset);
  ctx.con.printf("     Unpack Fileset \"%s\" into directory \"%s\"? (y/n) ", fileset, dir);
  if (!ask_yes_no(ctx)) {
    ctx.con.printf("     Operation aborted\n");
    return false;
  }
  return true;
}

// Whether dir will be made by the unpack: it is not there, or it is the
// fileset itself, whose name the move frees.
bool directory_is_new(const char* fileset, const char* dir) {
  DosStat d;
  if (!dos_stat(dir, d)) return true;
  return dos_names_file(fileset, d);
}

// Whether the fileset may stay under its name while the unpack reads it
// through a second name: a plain file, unpacked into a directory other than
// its own folder, so that no member lands on its name and no directory takes
// its place. Whatever stops the run then, the fileset is where it was.
bool may_read_beside(const char* fileset, const char* dir) {
  DosStat f;
  if (dos_is_link(fileset) || !dos_stat(fileset, f) || f.kind != DosStat::REGULAR) return false;
  // A name not there is made by the unpack; one that leads through the
  // fileset's name (F/, F/sub) is not there either, but is no other place.
  DosStat d;
  if (!dos_stat(dir, d)) return errno == ENOENT;
  return d.kind == DosStat::DIRECTORY && !dos_names_file(directory_of(fileset).c_str(), d);
}

// Frees the fileset's name, or gives it the temporary name as a second one
// where it need not be freed; false (message printed) when neither is done.
bool move_fileset_aside(Context& ctx, FilesetExchange& exchange, const char* fileset, const char* dir,
                        const std::string& temp) {
  DosStat st;
  // Never moved over an existing file: that may be a fileset an interrupted
  // run of an older version left behind. A second name of the fileset itself
  // (a power failure took the note of the run that made it) holds nothing
  // else.
  if (dos_stat(temp.c_str(), st) && !remove_second_name(temp, fileset)) {
    report_line(ctx, "Temp file problem: %s already exists", temp.c_str());
    report_failure(ctx);
    return false;
  }
  bool dir_is_new = directory_is_new(fileset, dir);
  // Read through a second name, the fileset is never away from its own: the
  // note then only lets the next run tidy up, and needs no wait for the disk.
  if (may_read_beside(fileset, dir)) {
    exchange.note_unpack(FILESET_MOVED, dir, dir_is_new, false);
    if (dos_link(fileset, temp.c_str()) == 0) return true;
  }
  exchange.note_unpack(FILESET_MOVED, dir, dir_is_new);
  if (dos_rename(fileset, temp.c_str()) == 0) return true;
  int error = errno;
  note_file_cause(fileset, error);
  if (error == EACCES) report_line(ctx, "Temp file problem: %s is probably not a Fileset", fileset);
  else if (error == ENOENT) report_line(ctx, "%s was not found", fileset);
  else if (error == EXDEV) report_line(ctx, "Can't rename to a different device: %s", temp.c_str());
  else report_line(ctx, "Unknown rename error");
  report_failure(ctx);
  return false;
}

// The fileset must never stay under the temporary name, which DIR deletes.
void put_fileset_back(Context& ctx, const std::string& temp, const char* fileset) {
  if (remove_second_name(temp, fileset) || dos_rename(temp.c_str(), fileset) == 0) return;
  std::string kept;
  if (keep_file(temp.c_str(), fileset, kept))
    report_line(ctx, "Fileset %s could not be put back; it is kept as %s", fileset, kept.c_str());
  else
    report_line(ctx, "Fileset %s could not be put back; it is left as %s", fileset, temp.c_str());
  report_failure(ctx);
}

// false (message printed) when there is no directory to unpack into.
bool make_directory(Context& ctx, const char* dir, bool* made) {
  *made = dos_mkdir(dir) == 0;
  int error = errno;
  DosStat st;
  if (*made || dos_stat(dir, st)) return true;
  note_file_cause(dir, error);
  report_line(ctx, "Unable to make directory %s", dir);
  report_failure(ctx);
  return false;
}

bool list_and_map(Context& ctx, const char* fileset, const char* dir, const std::string& temp, dir_table& table) {
  if (ctx.engine.tar_list(table, UNPACK_DRIVE, temp.c_str()) == -1) {
    report_line(ctx, "%s is not a Fileset", fileset);
    report_failure(ctx);
    return false;
  }
  if (write_mapfile(dir, table) == 0) {
    report_line(ctx, "Unable to create %s/%s", dir, MAPFILE_NAME);
    report_failure(ctx);
    return false;
  }
  return true;
}

// After a complete unpack: the fileset goes only when the directory stands
// in its place and holds every member.
bool settle_fileset(Context& ctx, const char* fileset, const std::string& temp, bool in_place, bool every) {
  if (!in_place) {
    put_fileset_back(ctx, temp, fileset);
    return true;
  }
  if (!every) {
    std::string kept;
    if (keep_file(temp.c_str(), fileset, kept))
      report_line(ctx, "Not every member could be unpacked; Fileset %s kept as %s", fileset, kept.c_str());
    else
      report_line(ctx, "Not every member could be unpacked; Fileset %s left as %s", fileset, temp.c_str());
    report_failure(ctx);
    return false;
  }
  if (dos_remove(temp.c_str()) != 0) {
    note_file_cause(temp.c_str(), errno);
    report_line(ctx, "Can't delete %s", temp.c_str());
    report_failure(ctx);
  }
  return true;
}

// One member into its PC file; analyser text becomes PC text with the time
// the extraction gave it.
bool unpack_member(Context& ctx, const char* tarfile, const map_entry& entry) {
  // Writing a member over the map file being read or the fileset being
  // unpacked would destroy them, and the text conversion's own temporary
  // names beside the file would destroy the member: such a member fails the
  // unpack instead.
  char leaf[100];
  base_name(entry.pc_path, leaf, sizeof leaf);
  if (is_reserved_pc_name(leaf)) return false;
  int r = ctx.engine.tar_extract(entry.member_name, entry.pc_path, UNPACK_DRIVE, TAR_TEXT_BY_CONTENT, tarfile);
  if (r != 1) {
    // 0 is the first piece of a multi-volume file: the file is not complete.
    if (r == 0) dos_remove(entry.pc_path);
    return false;
  }
  // The engine applies the text test itself to a member it could hold whole.
  if (ctx.engine.tar_text_outcome != TAR_TEXT_NOT_EXAMINED) return true;
  if (!is_text_file(entry.pc_path, 1)) return true;
  if (text_to_pc_keeping_time(entry.pc_path) != 0) return true;
  // The file the conversion left alone gets its time back (reading it may
  // have moved its access time).
  DosStat st;
  if (dos_stat(entry.pc_path, st)) dos_set_times(entry.pc_path, st.mtime, st.mtime);
  return false;
}

}  // namespace

bool unpack_to_directory(Context& ctx, const char* fileset, const char* dir) {
  FilesetExchange exchange(ctx, fileset);
  std::string temp = path_beside(fileset, TEMP_FILE_NAME);
  if (!move_fileset_aside(ctx, exchange, fileset, dir, temp)) return false;
  bool made = false;
  dir_table table;
  // Unfinished copies that an interrupted run left there go first.
  remove_unfinished_outputs(dir);
  if (!make_directory(ctx, dir, &made) || !list_and_map(ctx, fileset, dir, temp, table)) {
    if (made) remove_tree(dir);
    put_fileset_back(ctx, temp, fileset);
    return false;
  }
  report_step(ctx, "Unpacking Fileset");
  int unpacked = 0;
  if (unpack_fileset(ctx, temp.c_str(), dir, &unpacked) == 0) {
    report_step_end(ctx, "Unpack error %d", ctx.engine.tar_errno);
    report_failure(ctx);
    if (made) remove_tree(dir);
    put_fileset_back(ctx, temp, fileset);
    return false;
  }
  report_complete(ctx);
  bool every = unpacked_every_member(table, unpacked);
  // The members are on stable storage before the fileset may go (the
  // directory stands in its place); from here on an interrupted run is
  // finished, and the complete directory stays. A fileset that is put back
  // needs no such wait: it keeps every member.
  bool in_place = stands_in_place(fileset, dir);
  if (every && in_place) every = dos_sync_dir_files(dir);
  // Elsewhere the fileset goes back at once: a run that stops before that
  // is undone, the directory it made removed, as before the unpack ended.
  if (every && in_place) exchange.note_unpack(FILESET_UNPACKED, dir, false);
  return settle_fileset(ctx, fileset, temp, in_place, every);
}

void unpack_operation(Context& ctx) {
  show_op_header(ctx);
  ctx.con.printf("\n     Operation: UNPACK a PC Fileset into a PC directory\n");
  char fileset[100] = {};
  char dir[100] = {};
  if (ask_unpack_names(ctx, fileset, dir)) unpack_to_directory(ctx, fileset, dir);
  ctx.con.printf("\n     ");
  press_any_key(ctx);
}

int unpack_fileset(Context& ctx, const char* tarfile, const char* dir) {
  int unpacked = 0;
  return unpack_fileset(ctx, tarfile, dir, &unpacked);
}

int unpack_fileset(Context& ctx, const char* tarfile, const char* dir, int* unpacked) {
  *unpacked = 0;
  std::string map_path = std::string(dir) + "/" + MAPFILE_NAME;
  std::unique_ptr<DosFile> map = DosFile::open(map_path.c_str(), "rt");
  if (map == nullptr) return 0;
  map_reader entries(*map);
  map->close();
  map_entry entry;
  bool ok = true;
  // The members come from the one fileset the series found at the name.
  ctx.engine.tar_series_begin();
  while (ok && entries.next(dir, entry)) {
    ok = unpack_member(ctx, tarfile, entry);
    if (ok) ++*unpacked;
  }
  // Nothing was written to the fileset: the end hands nothing on.
  ctx.engine.tar_series_end();
  return ok ? 1 : 0;
}

}  // namespace marlock
