// The PC file that stands in for a diskette, and the window of its bytes
// that the engine last read or wrote.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/report.h"
#include "tar/archive_device.h"
#include "tar/kept_archive.h"
#include "tar/tar.h"

namespace marlock {

bool same_file(const DosStat& a, const DosStat& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.mtime_ns == b.mtime_ns &&
         a.ctime_ns == b.ctime_ns;
}

bool pc_file_device::open(const char* path, kept_archive& kept, tar_msg& failure) {
  DosStat st;
  std::unique_ptr<DosFile> f = kept.take_file(path, st);
  if (f != nullptr) {
    take(std::move(f), path, st);
    held_ = true;
    return true;
  }
  f = DosFile::open(path, "r+b");
  // Only a file that is not there is made; any other failure (no permission, a
  // directory) must leave what is there untouched.
  bool made = !f && errno == ENOENT;
  if (made) f = DosFile::create_new(path, "w+b");
  failure = tar_msg::TARFILE_UNOPENABLE;
  if (!f) {
    note_file_cause(path, errno);
    return false;
  }
  if (!f->lock_exclusive()) {
    note_cause("%s: is locked by another run", path);
    return false;
  }
  // The status is taken under the lock, so that it is the file this call
  // works on. A read-only file cannot be opened for update, whoever runs the
  // program.
  bool known = f->stat(st);
  if (known && !made && (st.mode & 0200) == 0) {
    note_cause("%s: is read-only", path);
    return false;
  }
  failure = tar_msg::ARCHIVE_NOT_REGULAR;
  if (!known || st.kind != DosStat::REGULAR) return false;
  take(std::move(f), path, st);
  held_ = false;
  return true;
}

void pc_file_device::take(std::unique_ptr<DosFile> f, const char* path, const DosStat& st) {
  file_ = std::move(f);
  path_ = path;
  status_ = st;
  status_known_ = true;
  written_ = false;
  gathering_ = false;
  gathered_.clear();
  last_at_ = -1;
}

// Until it is written, the file is as the open found it under the lock; after
// a write, as the first look after it found it.
bool pc_file_device::identity(archive_identity& out) {
  if (!status_known_) status_known_ = put_gathered() && file_->stat(status_);
  out.status = status_;
  out.sure = true;
  return status_known_;
}

// A buffered write that fails only when flushed must not pass for success.
// A fileset is an ordinary PC file: handing its data to the system finds such
// a failure; forcing it onto the disk at every call of a PACK cost more than
// all the rest of the work.
bool pc_file_device::sync() {
  bool ok = put_gathered();
  gathering_ = false;
  return (!written_ || file_->flush()) && ok;
}

// A kept stream keeps its lock; the status it is left with is what the next
// call must find at the path.
bool pc_file_device::close(bool keep, kept_archive& kept) {
  bool ok = put_gathered();
  gathering_ = false;
  archive_identity now;
  if (keep && ok && identity(now)) kept.keep_file(path_, std::move(file_), now.status);
  else ok = file_->close() == 0 && ok;
  file_.reset();
  written_ = false;
  held_ = false;
  return ok;
}

bool pc_file_device::holds(const char* path) {
  DosStat archive;
  return file_ != nullptr && file_->stat(archive) && dos_names_file(path, archive);
}

std::size_t pc_file_device::read(int64_t at, uint8_t* buffer, std::size_t count) {
  std::size_t got = 0;
  if (window_read(at, buffer, count, got)) return got;
  if (!put_gathered()) return 0;
  got = file_->read_at(buffer, count, at);
  window_note(at, buffer, got);
  return got;
}

std::size_t pc_file_device::write(int64_t at, const uint8_t* buffer, std::size_t count) {
  // Newer bytes over the block written last: nothing of it is put back.
  if (last_at_ >= 0 && at < last_at_ + static_cast<int64_t>(last_before_.size()) &&
      last_at_ < at + static_cast<int64_t>(count))
    last_at_ = -1;
  return put(at, buffer, count) ? count : 0;
}

std::size_t pc_file_device::write_last(int64_t at, const uint8_t* buffer, std::size_t count) {
  int64_t end = gathered_at_ + static_cast<int64_t>(gathered_.size());
  bool inside = gathering_ && !gathered_.empty() && at >= gathered_at_ && at + static_cast<int64_t>(count) < end;
  if (inside) {
    const uint8_t* before = gathered_.data() + (at - gathered_at_);
    last_before_.assign(before, before + count);
    last_at_ = at;
  }
  return put(at, buffer, count) ? count : 0;
}

bool pc_file_device::put(int64_t at, const uint8_t* data, std::size_t n) {
  written_ = true;
  status_known_ = false;
  bool ok = true;
  if (gathering_) ok = gather_bytes(at, data, n);
  else ok = put_gathered() && file_->write_at(data, n, at) == n;
  // A member's writes are handed on in runs of this many bytes at most.
  constexpr std::size_t GATHERED_MAX = 16 * RECORD_SIZE;
  if (ok && gathered_.size() >= GATHERED_MAX) ok = put_gathered();
  if (ok) window_note(at, data, n);
  else window_reset(false, 0);
  return ok;
}

// A write that does not continue the run or fall inside it hands the run on
// first.
bool pc_file_device::gather_bytes(int64_t at, const uint8_t* data, std::size_t n) {
  int64_t end = gathered_at_ + static_cast<int64_t>(gathered_.size());
  if (!gathered_.empty() && (at < gathered_at_ || at > end) && !put_gathered()) return false;
  if (gathered_.empty()) gathered_at_ = at;
  std::size_t off = static_cast<std::size_t>(at - gathered_at_);
  if (off + n > gathered_.size()) gathered_.resize(off + n);
  std::memcpy(gathered_.data() + off, data, n);
  return true;
}

bool pc_file_device::put_gathered() {
  if (gathered_.empty()) return true;
  std::size_t put = file_->write_at(gathered_.data(), gathered_.size(), gathered_at_);
  bool ok = put == gathered_.size();
  int64_t reached = gathered_at_ + static_cast<int64_t>(put);
  if (!ok && last_at_ >= 0 && last_at_ < reached) {
    std::size_t back = std::min(last_before_.size(), static_cast<std::size_t>(reached - last_at_));
    file_->write_at(last_before_.data(), back, last_at_);
  }
  gathered_.clear();
  last_at_ = -1;
  return ok;
}

// ---- the window ----

// At least this much is kept, and at most twice as much: the records around
// the end of a fileset that each call of PACK reads again, or the record
// UNPACK's next call starts in.
constexpr std::size_t WINDOW_BYTES = 4 * RECORD_SIZE;

void pc_file_device::memory_at_open(bool trusted) {
  if (!trusted || !window_.valid) window_reset(true, status_.size);
}

void pc_file_device::memory_after_writes(bool trusted, int64_t size) {
  if (!trusted || window_.size != size) window_reset(false, 0);
}

void pc_file_device::window_reset(bool valid, int64_t size) {
  window_.valid = valid;
  window_.from = 0;
  window_.size = size;
  window_.bytes.clear();
}

// Serves a read from the window exactly as the unchanged file would: up to
// its end, nothing beyond. False when the window does not hold all of it.
bool pc_file_device::window_read(int64_t at, uint8_t* buffer, std::size_t count, std::size_t& got) {
  if (!window_.valid) return false;
  int64_t left = window_.size - at;
  int64_t n = left < 0 ? 0 : left < static_cast<int64_t>(count) ? left : static_cast<int64_t>(count);
  int64_t end = window_.from + static_cast<int64_t>(window_.bytes.size());
  if (at < window_.from || at + n > end) return false;
  if (n > 0) std::memcpy(buffer, window_.bytes.data() + (at - window_.from), static_cast<std::size_t>(n));
  got = static_cast<std::size_t>(n);
  return true;
}

// n bytes at `at` are now known to stand in the file (read from it, or
// written to it by this engine).
void pc_file_device::window_note(int64_t at, const uint8_t* data, std::size_t n) {
  if (!window_.valid) return;
  auto& bytes = window_.bytes;
  int64_t end = window_.from + static_cast<int64_t>(bytes.size());
  if (at < window_.from || at > end) {
    window_.from = at;
    bytes.assign(data, data + n);
  } else {
    std::size_t off = static_cast<std::size_t>(at - window_.from);
    if (off + n > bytes.size()) bytes.resize(off + n);
    std::memcpy(bytes.data() + off, data, n);
  }
  if (written_ && at + static_cast<int64_t>(n) > window_.size) window_.size = at + static_cast<int64_t>(n);
  // Dropping the oldest bytes moves the rest; doing it only once the window
  // has grown to twice its size keeps that to about one move per byte kept.
  if (bytes.size() > 2 * WINDOW_BYTES) {
    std::size_t drop = bytes.size() - WINDOW_BYTES;
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(drop));
    window_.from += static_cast<int64_t>(drop);
  }
}

}  // namespace marlock
