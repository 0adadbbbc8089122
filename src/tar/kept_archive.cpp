#include "tar/kept_archive.h"

#include <algorithm>

#include "tar/archive_device.h"

namespace marlock {

void kept_archive::set_on(bool on) {
  on_ = on;
  if (!on) release();
}

bool gathered_run::put(DosFile& file, std::vector<uint8_t>* keep) {
  if (bytes.empty()) return true;
  std::size_t put = file.write_at(bytes.data(), bytes.size(), at);
  bool ok = put == bytes.size();
  int64_t reached = at + static_cast<int64_t>(put);
  for (const held_block& h : headers) {
    if (ok || h.at >= reached) continue;
    std::size_t back = std::min(h.length, static_cast<std::size_t>(reached - h.at));
    file.write_at(before.data() + h.from, back, h.at);
  }
  if (ok && keep != nullptr) bytes.swap(*keep);
  clear();
  return ok;
}

void gathered_run::clear() {
  bytes.clear();
  headers.clear();
  before.clear();
  held_end = 0;
}

void kept_archive::keep_file(const std::string& path, std::unique_ptr<DosFile> file, const DosStat& status,
                             gathered_run& run, bool own_name) {
  kind_ = kind_t::FILE;
  path_ = path;
  file_ = std::move(file);
  status_ = status;
  own_name_ = own_name;
  run_.swap(run);
  run.clear();
}

void kept_archive::keep_diskette(int drive) {
  kind_ = kind_t::DISKETTE;
  drive_ = static_cast<int16_t>(drive);
}

// The same file, size and times as the kept call left it means also the
// same permissions: otherwise the path is opened afresh, as a fresh engine
// would.
//
// The program never leaves the working directory it starts in, so a name of
// the file's own there leads to another file, or to none, only once it has
// been taken from this file (removed, or another file renamed onto it), and
// that shows in this file's change time and count of names: the kept
// stream's own status then answers for the path, without a lookup of it.
// A series asks only that status for any path: a folder on the path that
// another takes the place of during the series does not take the series'
// file away from it.
std::unique_ptr<DosFile> kept_archive::take_file(const char* path, DosStat& st, gathered_run& run, bool& own_name,
                                                 bool series, bool own_archive) {
  if (kind_ != kind_t::FILE) return nullptr;
  if (path_ != path) {
    release();
    return nullptr;
  }
  bool looked;
  if (series && own_archive) {
    st = status_;  // no other writer has it
    looked = true;
  } else if (own_name_ || series) {
    looked = file_->stat(st) && st.links == status_.links;
  } else {
    looked = dos_stat(path, st);
  }
  if (!looked || !same_file(st, status_)) {
    // Changed behind the engine since its last write: what it gathered
    // would have gone to the file before that change, which stands.
    run_.clear();
    release();
    return nullptr;
  }
  std::unique_ptr<DosFile> f = std::move(file_);
  own_name = own_name_;
  kind_ = kind_t::NONE;
  run.swap(run_);
  run_.clear();
  return f;
}

// The medium itself stays open in the service, which looks at it again at
// the first request.
bool kept_archive::take_diskette() {
  bool was = kind_ == kind_t::DISKETTE;
  kind_ = kind_t::NONE;
  drive_ = -1;
  file_.reset();
  path_.clear();
  return was;
}

void kept_archive::release_other(int drive, const char* tarfile) {
  bool other = tarfile != nullptr ? kind_ == kind_t::DISKETTE || (kind_ == kind_t::FILE && path_ != tarfile)
                                  : kind_ == kind_t::FILE || (kind_ == kind_t::DISKETTE && drive_ != drive);
  if (other) release();
}

void kept_archive::release() {
  if (file_ && !run_.put(*file_)) lost_ = true;
  run_.clear();
  if (file_) file_->close();
  if (kind_ == kind_t::DISKETTE) disk_.release();
  file_.reset();
  kind_ = kind_t::NONE;
  drive_ = -1;
  path_.clear();
}

bool kept_archive::hand_on() {
  bool ok = file_ == nullptr || run_.put(*file_);
  run_.clear();
  ok = ok && !lost_;
  lost_ = false;
  return ok;
}

}  // namespace marlock
