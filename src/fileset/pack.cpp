#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "fileset/fileset.h"
#include "fileset/mapfile.h"
#include "filetypes/filetypes.h"
#include "frontend/dialogue.h"
#include "frontend/report.h"
#include "frontend/screen.h"
#include "platform/dos_files.h"
#include "platform/dos_stream.h"
#include "platform/file_names.h"
#include "platform/report.h"

namespace marlock {

bool fileset_name_ok(Context& ctx, const char* fileset) {
  // An answer of blanks only names nothing: refused like a name that ends in
  // a separator, before any work is done.
  std::size_t n = std::strlen(fileset);
  if (n != 0 && std::strchr(".:/\\", fileset[n - 1]) == nullptr) return true;
  report_line(ctx, "Invalid Destination Fileset Name \"%s\"", fileset);
  report_failure(ctx);
  return false;
}

namespace {

constexpr int PACK_DRIVE = 99;  // names no diskette drive; the archive is a PC file

// Reads the two names; false when the operation ends here (message printed).
bool ask_pack_names(Context& ctx, char* dir, char* fileset) {
  ctx.con.printf("     PC Directory Name: ");
  read_path_line(ctx, dir, 100);
  if (dir[0] == '\0') {
    ctx.con.printf("     Operation aborted\n");
    return false;
  }
  ctx.con.printf("     Destination Fileset Name: ");
  read_path_line(ctx, fileset, 100);
  if (fileset[0] == '\0') std::strcpy(fileset, dir);
  trim_trailing_blanks(fileset);
  if (!fileset_name_ok(ctx, fileset)) return false;
  ctx.con.printf("     Pack directory \"%s\" into Fileset \"%s\"? (y/n) ", dir, fileset);
  if (!ask_yes_no(ctx)) {
    ctx.con.printf("     Operation aborted\n");
    return false;
  }
  return true;
}

// The new archive is the only copy of the data once the old destination is
// gone, so it is never deleted then: it moves to a name no operation deletes.
void keep_new_fileset(Context& ctx, const std::string& temp, const char* fileset) {
  std::string kept;
  if (keep_file(temp.c_str(), fileset, kept)) report_line(ctx, "New Fileset kept as %s", kept.c_str());
  else report_line(ctx, "New Fileset left as %s", temp.c_str());
}

bool place_fileset(Context& ctx, const std::string& temp, const char* fileset, bool replaces) {
  // What appeared at the name since it was found free is not replaced by a
  // fileset that was not made stable for it.
  placement p;
  if (replaces) p = place_new_fileset(temp.c_str(), fileset);
  else p.placed = dos_rename(temp.c_str(), fileset) == 0;
  if (p.placed) {
    report_complete(ctx);
    return true;
  }
  report_step_error(ctx, "Can't %s %s", p.cannot_overwrite ? "overwrite" : "create", fileset);
  report_failure(ctx);
  if (p.old_gone) keep_new_fileset(ctx, temp, fileset);
  else dos_remove(temp.c_str());
  return false;
}

// The temporary archive is made fresh: never through a link, never over a
// file that is already there (it may be a fileset left by an interrupted run).
bool create_temp_archive(const std::string& temp) {
  std::unique_ptr<DosFile> f = DosFile::create_new(temp.c_str(), "wb");
  return f != nullptr && f->close() == 0;
}

// Nothing of what the fileset replaces goes before the fileset's data are on
// stable storage. A fileset that replaces nothing is left to the system to
// write, as any new file: the directory it was made from stays, and placing
// it never replaces what appears there meanwhile.
bool fileset_made_stable(Context& ctx, const std::string& temp, const char* fileset, bool replaces) {
  ctx.engine.tar_release();
  if (!replaces || dos_sync_file(temp.c_str())) return true;
  report_step_error(ctx, "Can't create %s", fileset);
  return false;
}

// The member's file type, its name before the '/'; false when it has none.
bool member_type(const char* member_name, std::string& type) {
  const char* slash = std::strchr(member_name, '/');
  if (slash == nullptr) return false;
  type.assign(member_name, static_cast<std::size_t>(slash - member_name));
  return true;
}

}  // namespace

bool pack_directory(Context& ctx, const char* dir, const char* fileset) {
  FilesetExchange exchange(ctx, fileset);
  std::string temp = path_beside(fileset, TEMP_FILE_NAME);
  report_step(ctx, "Packing Fileset");
  // A fileset that takes no other's place needs its note only for an
  // interruption: after a power loss the directory is all there still.
  exchange.note_pack(FILESET_BUILDING, dir, replaces_something(fileset));
  if (!create_temp_archive(temp)) {
    note_file_cause(temp.c_str(), errno);
    report_step_error(ctx, "Can't create %s", temp.c_str());
    report_failure(ctx);
    return false;
  }
  ctx.engine.tar_folder_changed(directory_of(temp.c_str()).c_str());
  std::vector<std::string> unknown;
  int r = pack_fileset(ctx, dir, temp.c_str(), &unknown);
  if (r == 1) report_step_error(ctx, "Can't access %s/%s", dir, MAPFILE_NAME);
  if (r == 2) report_step_error(ctx, "%s", ctx.engine.tar_errmsg);
  bool replaces = replaces_something(fileset);
  if (r == 0 && !fileset_made_stable(ctx, temp, fileset, replaces)) r = 3;
  if (r != 0) {
    report_failure(ctx);
    dos_remove(temp.c_str());
    return false;
  }
  // From here on a run that is interrupted is finished by the next one. A
  // fileset that replaces nothing is not known to be stable: an interrupted
  // run is undone instead, and the directory stays as it is.
  if (replaces) exchange.note_pack(FILESET_BUILT, dir);
  bool placed = place_fileset(ctx, temp, fileset, replaces);
  if (replaces) dos_sync_dir(directory_of(fileset).c_str());
  if (!placed) return false;
  // After the completion text: the members whose file type this program does
  // not know, so that a mistyped prefix in the map file is seen.
  for (const std::string& text : unknown) report_line(ctx, "%s", text.c_str());
  return true;
}

void pack_operation(Context& ctx) {
  show_op_header(ctx);
  ctx.con.printf("\n     Operation: PACK a PC directory into a PC Fileset\n");
  char dir[100] = {};
  char fileset[100] = {};
  if (ask_pack_names(ctx, dir, fileset)) pack_directory(ctx, dir, fileset);
  ctx.con.printf("\n     ");
  press_any_key(ctx);
}

int pack_fileset(Context& ctx, const char* dir, const char* tarfile) {
  return pack_fileset(ctx, dir, tarfile, nullptr);
}

int pack_fileset(Context& ctx, const char* dir, const char* tarfile, std::vector<std::string>* unknown_types) {
  std::string map_path = std::string(dir) + "/" + MAPFILE_NAME;
  std::unique_ptr<DosFile> map = DosFile::open(map_path.c_str(), "rt");
  if (map == nullptr) {
    note_file_cause(map_path.c_str(), errno);
    return 1;
  }
  // A map file that cannot be read to its end names only some of the
  // members: a fileset of those would pass for the whole directory.
  map_reader entries(*map);
  map->close();
  if (!entries.read_whole()) {
    note_file_cause(map_path.c_str(), entries.errno_of_read());
    return 1;
  }
  if (ctx.engine.tar_init(PACK_DRIVE, tarfile) == -1) return 2;
  ctx.engine.tar_series_begin();
  ctx.engine.tar_series_own_archive();
  ctx.engine.tar_series_sources(dir, entries.lines());
  map_entry entry;
  int result = 0;
  while (result == 0 && entries.next(dir, entry)) {
    // Text is stored in the analyser's form whatever the member's file type;
    // the engine applies the text test to the file it has open for the copy.
    if (ctx.engine.tar_append(entry.pc_path, entry.member_name, PACK_DRIVE, TAR_TEXT_BY_CONTENT, tarfile) == -1) {
      result = 2;
    } else if (unknown_types != nullptr) {
      std::string type;
      if (member_type(entry.member_name, type) && !type_name_exists(ctx, type.c_str()))
        unknown_types->push_back("Unknown File Type " + type + ": " + entry.pc_path + " packed as " + entry.member_name);
    }
  }
  if (ctx.engine.tar_series_end() == -1 && result == 0) result = 2;
  return result;
}

}  // namespace marlock
