// ftinit is only ever replaced whole: a new copy is written beside it and
// renamed over it, after the old file has been kept as ftinit.bak. A file
// that is cut short or missing all the same (an older version's ADD on a
// full disk, a REMOVE stopped between its renames) is put back from a
// complete backup at the next start.
#include <memory>
#include <string>

#include "filetypes/filetypes.h"
#include "platform/dos_files.h"
#include "platform/dos_stream.h"
#include "platform/standin.h"

namespace marlock {

namespace {

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.size() > prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Whether the init file is what a change cut short of the backup's state:
// the backup with the start of one more line, or the backup's first part.
bool cut_short_of(const std::string& file, const std::string& backup) {
  if (starts_with(file, backup)) return file.find('\n', backup.size()) == std::string::npos;
  return starts_with(backup, file) || file.empty();
}

}  // namespace

bool write_ftinit_copy(const Settings& s, const std::string& bytes) {
  // A copy left behind by an interrupted run is ours to replace.
  dos_remove(s.ftinit_tmp_path);
  auto out = DosFile::create_new(s.ftinit_tmp_path, "wb");
  bool ok = out != nullptr && out->write(bytes.data(), bytes.size()) == bytes.size() && out->sync();
  if (out != nullptr && out->close() != 0) ok = false;
  if (!ok) dos_remove(s.ftinit_tmp_path);
  return ok;
}

// ftinit.bak takes the old file in one step: its second name when the file
// system has them, a copy otherwise.
bool back_up_ftinit(const Settings& s) {
  if (dos_link_replacing(s.ftinit_path, s.ftinit_bak_path) == 0) return true;
  std::string old;
  if (!dos_read_whole(s.ftinit_path, old)) return false;
  auto bak = DosFile::open_output(s.ftinit_bak_path, "wb");
  if (bak == nullptr) return false;
  if (bak->write(old.data(), old.size()) != old.size()) bak->abandon();
  return bak->close() == 0;
}

bool put_ftinit_copy_in_place(const Settings& s) {
  if (!back_up_ftinit(s) || dos_replace(s.ftinit_tmp_path, s.ftinit_path) != 0) return false;
  dos_sync_dir(s.home_dir);
  return true;
}

const char* recover_ftinit(const Settings& s) {
  DosDirLock home;
  // A run that changes ftinit now settles its own change.
  if (!home.lock(s.home_dir, false)) return nullptr;
  // A copy that an interrupted change did not put in place is of no use.
  if (dos_exists(s.ftinit_tmp_path)) dos_remove(s.ftinit_tmp_path);
  remove_unfinished_outputs(s.home_dir);
  std::string backup;
  if (!dos_read_whole(s.ftinit_bak_path, backup) || backup.empty() || backup.back() != '\n') return nullptr;
  std::string file;
  const char* why = nullptr;
  if (!dos_exists(s.ftinit_path)) why = "it was missing";
  else if (dos_read_whole(s.ftinit_path, file) && cut_short_of(file, backup)) why = "it was cut short";
  if (why == nullptr) return nullptr;
  // The backup stays: it is copied, never moved.
  if (!write_ftinit_copy(s, backup) || dos_replace(s.ftinit_tmp_path, s.ftinit_path) != 0) {
    dos_remove(s.ftinit_tmp_path);
    return nullptr;
  }
  dos_sync_dir(s.home_dir);
  return why;
}

}  // namespace marlock
