#include "tar/kept_archive.h"

#include <algorithm>

#include "tar/archive_device.h"

namespace marlock {

void kept_archive::set_on(bool on) {
  on_ = on;
  if (!on) release();
}

bool gathered_run::put(DosFile& file) {
  if (bytes.empty()) return true;
  std::size_t put = file.write_at(bytes.data(), bytes.size(), at);
  bool ok = put == bytes.size();
  int64_t reached = at + static_cast<int64_t>(put);
  for (const held_block& h : headers) {
    if (ok || h.at >= reached) continue;
    std::size_t back = std::min(h.before.size(), static_cast<std::size_t>(reached - h.at));
    file.write_at(h.before.data(), back, h.at);
  }
  clear();
  return ok;
}

void gathered_run::clear() {
  bytes.clear();
  headers.clear();
}

void kept_archive::keep_file(const std::string& path, std::unique_ptr<DosFile> file, const DosStat& status,
                             gathered_run& run) {
  kind_ = kind_t::FILE;
  path_ = path;
  file_ = std::move(file);
  status_ = status;
  std::swap(run_, run);
  run.clear();
}

void kept_archive::keep_diskette(int drive) {
  kind_ = kind_t::DISKETTE;
  drive_ = static_cast<int16_t>(drive);
}

// The same file, size and times as the kept call left it means also the
// same permissions: otherwise the path is opened afresh, as a fresh engine
// would.
std::unique_ptr<DosFile> kept_archive::take_file(const char* path, DosStat& st, gathered_run& run) {
  if (kind_ != kind_t::FILE) return nullptr;
  if (path_ != path) {
    release();
    return nullptr;
  }
  if (!dos_stat(path, st) || !same_file(st, status_)) {
    // Changed behind the engine since its last write: what it gathered
    // would have gone to the file before that change, which stands.
    run_.clear();
    release();
    return nullptr;
  }
  std::unique_ptr<DosFile> f = std::move(file_);
  kind_ = kind_t::NONE;
  path_.clear();
  std::swap(run, run_);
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
