// The fileset's directory while PACK or UNPACK changes it: its lock, and the
// note of what stands in for what, by which the next run finishes or undoes
// an exchange that was interrupted.
#include <cstring>
#include <string>
#include <vector>

#include "fileset/fileset.h"
#include "frontend/report.h"
#include "platform/dos_files.h"
#include "platform/file_names.h"
#include "platform/standin.h"

namespace marlock {

namespace {

constexpr const char* UNPACK_NOTE = "UNPACK";
constexpr const char* PACK_NOTE = "PACK";
constexpr const char* NEW_DIRECTORY = "new";

// What a note says, by line.
enum NoteLine { OPERATION, STEP, FILESET_LEAF, OTHER_PATH, DIRECTORY_IS_NEW, CONVERTED_COPY, NOTE_LINES };

std::string leaf_of(const char* path) {
  std::string p = path;
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A path in dir as the user would write it.
std::string shown_in(const std::string& dir, const std::string& leaf) {
  if (dir == ".") return leaf;
  return dir.back() == '/' ? dir + leaf : dir + "/" + leaf;
}

// What temp holds (what says it) goes to a name no operation deletes, when
// the fileset's own name cannot be had.
void keep_aside(Context& ctx, const std::string& temp, const std::string& fileset, const char* what) {
  std::string kept;
  if (keep_file(temp.c_str(), fileset.c_str(), kept))
    report_line(ctx, "%s: %s is kept as %s", fileset.c_str(), what, kept.c_str());
  else
    report_line(ctx, "%s: %s is left as %s", fileset.c_str(), what, temp.c_str());
}

// The moved-aside fileset goes back under its name (or, when that is taken,
// to a name no operation deletes).
void put_back(Context& ctx, const std::string& temp, const std::string& fileset) {
  if (dos_rename(temp.c_str(), fileset.c_str()) == 0) {
    report_line(ctx, "%s: put back after an interrupted UNPACK", fileset.c_str());
    return;
  }
  keep_aside(ctx, temp, fileset, "the Fileset of an interrupted UNPACK");
}

// The empty file by which the unpack tells whether the directory stands in
// the fileset's place (stands_in_place) may have been left there.
void remove_probe_left(const std::string& dir, const std::string& temp) {
  std::string probe = shown_in(dir, TEMP_FILE_NAME);
  DosStat p;
  if (!dos_stat(probe.c_str(), p) || p.kind != DosStat::REGULAR || p.size != 0) return;
  if (dos_names_file(temp.c_str(), p)) return;
  dos_remove(probe.c_str());
}

void recover_unpack(Context& ctx, const std::vector<std::string>& note, const std::string& temp,
                    const std::string& fileset) {
  const std::string& dir = note[OTHER_PATH];
  remove_probe_left(dir, temp);
  if (note[STEP] == FILESET_UNPACKED && stands_in_place(fileset.c_str(), dir.c_str())) {
    if (dos_remove(temp.c_str()) == 0)
      report_line(ctx, "%s: the interrupted UNPACK into %s is finished", fileset.c_str(), dir.c_str());
    return;
  }
  // Undone: a directory the unpack made goes again, with what it holds.
  if (note[DIRECTORY_IS_NEW] == NEW_DIRECTORY && exists_as(dir, DosStat::DIRECTORY)) remove_tree(dir.c_str());
  // A fileset read through a second name never left its own.
  if (remove_second_name(temp, fileset.c_str())) {
    report_line(ctx, "%s: the interrupted UNPACK into %s is undone", fileset.c_str(), dir.c_str());
    return;
  }
  put_back(ctx, temp, fileset);
}

// A complete new fileset takes its place, as the PACK would have done.
void recover_pack(Context& ctx, const std::vector<std::string>& note, const std::string& temp,
                  const std::string& fileset) {
  // The text copy the append was converting into is of no use now.
  if (left_behind(note[CONVERTED_COPY])) dos_remove(note[CONVERTED_COPY].c_str());
  if (!dos_exists(temp.c_str())) return;
  if (note[STEP] != FILESET_BUILT) {
    if (dos_remove(temp.c_str()) == 0)
      report_line(ctx, "%s: the unfinished Fileset of an interrupted PACK is removed", fileset.c_str());
    return;
  }
  if (place_new_fileset(temp.c_str(), fileset.c_str()).placed) {
    report_line(ctx, "%s: the interrupted PACK is finished", fileset.c_str());
    return;
  }
  keep_aside(ctx, temp, fileset, "the new Fileset of an interrupted PACK");
}

}  // namespace

std::string directory_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<std::size_t>(slash - path));
}

void recover_fileset_directory(Context& ctx, const char* dir) {
  std::vector<std::string> note;
  if (!read_standin_note(dir, note)) {
    // A note begun and never put in place said nothing yet.
    remove_standin_note(dir);
    return;
  }
  if (note.size() >= NOTE_LINES) {
    std::string temp = shown_in(dir, TEMP_FILE_NAME);
    std::string fileset = shown_in(dir, note[FILESET_LEAF]);
    if (note[OPERATION] == PACK_NOTE) recover_pack(ctx, note, temp, fileset);
    else if (note[OPERATION] == UNPACK_NOTE && dos_exists(temp.c_str())) recover_unpack(ctx, note, temp, fileset);
  }
  remove_standin_note(dir);
  dos_sync_dir(dir);
}

FilesetExchange::FilesetExchange(Context& ctx, const char* fileset)
    : dir_(directory_of(fileset)), leaf_(leaf_of(fileset)) {
  lock_.lock(dir_.c_str(), true);
  hold_.reset(new ChangeGuard(ChangeGuard::FINISH));
  recover_fileset_directory(ctx, dir_.c_str());
}

FilesetExchange::~FilesetExchange() {
  if (noted_) remove_standin_note(dir_.c_str(), synced_);
}

void FilesetExchange::write_note(const std::vector<std::string>& lines, bool stable) {
  // A stable note that a later one replaced may still be what the disk
  // holds: the removal then waits for the disk too.
  if (stable) synced_ = true;
  noted_ = write_standin_note(dir_.c_str(), lines, stable) || noted_;
}

void FilesetExchange::note_unpack(const char* step, const char* dir, bool dir_is_new, bool stable) {
  std::string full;
  if (!dos_full_path(dir, full)) full = dir;
  write_note({UNPACK_NOTE, step, leaf_, full, dir_is_new ? NEW_DIRECTORY : "old", "-"}, stable);
}

void FilesetExchange::note_pack(const char* step, const char* dir, bool stable) {
  std::string full;
  if (!dos_full_path(dir, full)) full = dir;
  // Text files are converted into a copy in the current directory.
  std::string copy;
  if (!dos_full_path(TEXT_TEMP_NAME, copy)) copy = "-";
  write_note({PACK_NOTE, step, leaf_, full, "-", copy}, stable);
}

}  // namespace marlock
