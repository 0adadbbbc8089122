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
  gathered_run run;
  bool own_name = false;
  std::unique_ptr<DosFile> f = kept.take_file(path, st, run, own_name, series_, own_archive_);
  if (f != nullptr) {
    // The kept file is the one this device's last call kept, under path.
    take(std::move(f), st);
    own_name_ = own_name;
    run_.swap(run);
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
  path_ = path;
  take(std::move(f), st);
  // Looked at after the status: a name taken from the file since shows in it.
  own_name_ = std::strchr(path, '/') == nullptr && dos_own_name(path, st);
  held_ = false;
  return true;
}

void pc_file_device::take(std::unique_ptr<DosFile> f, const DosStat& st) {
  file_ = std::move(f);
  status_ = st;
  status_known_ = true;
  written_ = false;
  gathering_ = false;
  run_.clear();
}

// Until it is written, the file is as the open found it under the lock; after
// a write, as the first look after it found it. Bytes still gathered have
// not changed it.
bool pc_file_device::identity(archive_identity& out) {
  if (!status_known_) status_known_ = file_->stat(status_);
  out.status = status_;
  out.sure = true;
  return status_known_;
}

// The gathered writes go to the file, so that a failure only that finds does
// not pass for success; a series keeps its run for its next call. Every write
// goes to the file at its place, past the stream's buffer: nothing waits
// there. A fileset is an ordinary PC file: forcing it onto the disk at every
// call of a PACK cost more than all the rest of the work.
bool pc_file_device::sync() {
  bool ok = series_ || put_gathered();
  gathering_ = false;
  return ok;
}

// A kept stream keeps its lock, and in a series its gathered run; the status
// it is left with, that of its last real write, is what the next call must
// find at the path.
bool pc_file_device::close(bool keep, kept_archive& kept) {
  bool ok = (series_ && keep) || put_gathered();
  gathering_ = false;
  archive_identity now;
  if (keep && ok && identity(now)) kept.keep_file(path_, std::move(file_), now.status, run_, own_name_);
  else ok = put_gathered() && ok;
  if (file_ != nullptr) ok = file_->close() == 0 && ok;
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
  // Newer bytes over a header: nothing of it is put back. Writes mostly go
  // behind every header held.
  auto& headers = run_.headers;
  int64_t end = at + static_cast<int64_t>(count);
  if (at < run_.held_end) {
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [&](const gathered_run::held_block& h) {
                                   return at < h.at + static_cast<int64_t>(h.length) && h.at < end;
                                 }),
                  headers.end());
  }
  return put(at, buffer, count) ? count : 0;
}

// A header inside the run with bytes behind it is one a cut-short write
// must take back.
std::size_t pc_file_device::write_last(int64_t at, const uint8_t* buffer, std::size_t count) {
  if (gathering_ && !run_.empty() && at >= run_.at && at + static_cast<int64_t>(count) < run_.end()) {
    run_.hold(at, run_.bytes.data() + (at - run_.at), count);
  }
  return put(at, buffer, count) ? count : 0;
}

namespace {

// n bytes at off of bytes (off at most its size): over what it holds, then
// behind it, with nothing zeroed first.
void place_bytes(std::vector<uint8_t>& bytes, std::size_t off, const uint8_t* data, std::size_t n) {
  std::size_t over = std::min(n, bytes.size() - off);
  if (over > 0) std::memcpy(bytes.data() + off, data, over);
  bytes.insert(bytes.end(), data + over, data + n);
}

}  // namespace

// Writes are handed on in runs of this many bytes at most; a run grows past
// it by one write, of a record at most.
constexpr std::size_t GATHERED_MAX = 16 * RECORD_SIZE;

// Gathered bytes go to the window only once they are handed on: until then
// the run serves what is read of them.
bool pc_file_device::put(int64_t at, const uint8_t* data, std::size_t n) {
  written_ = true;
  bool ok = true;
  if (gathering_) {
    ok = gather_bytes(at, data, n);
    if (ok) window_lengthen(at + static_cast<int64_t>(n));
    if (ok && run_.bytes.size() >= GATHERED_MAX) ok = put_gathered();
  } else {
    status_known_ = false;
    ok = put_gathered() && file_->write_at(data, n, at) == n;
    if (ok) window_note(at, data, n);
  }
  if (!ok) window_reset(false, 0);
  return ok;
}

// A write that does not continue the run or fall inside it hands the run on
// first.
bool pc_file_device::gather_bytes(int64_t at, const uint8_t* data, std::size_t n) {
  if (!run_.empty() && (at < run_.at || at > run_.end()) && !put_gathered()) return false;
  if (run_.empty()) run_.at = at;
  // Room for a whole run at once: growing it step by step copies it again
  // and touches new memory at every step.
  run_.bytes.reserve(GATHERED_MAX + RECORD_SIZE);
  place_bytes(run_.bytes, static_cast<std::size_t>(at - run_.at), data, n);
  return true;
}

// The run handed on is the newest part of the file: it becomes the window,
// by an exchange of buffers. After a failed write nothing is known of the
// file's bytes.
bool pc_file_device::put_gathered() {
  if (run_.empty()) return true;
  status_known_ = false;
  int64_t from = run_.at;
  bool ok = run_.put(*file_, window_.valid ? &window_.bytes : nullptr);
  if (ok) window_.from = from;
  if (!ok) {
    put_failed_ = true;
    window_reset(false, 0);
  }
  return ok;
}

// ---- the window ----

// At least this much is kept, and at most four times as much: the records
// around the end of a fileset that each call of PACK reads again, or the
// record UNPACK's next call starts in.
constexpr std::size_t WINDOW_BYTES = 4 * RECORD_SIZE;
constexpr std::size_t WINDOW_MAX = 4 * WINDOW_BYTES;

void pc_file_device::memory_at_open(bool trusted) {
  // Bytes still gathered lengthen the file to come.
  int64_t size = !run_.empty() && run_.end() > status_.size ? run_.end() : status_.size;
  if (!trusted || !window_.valid) window_reset(true, size);
}

void pc_file_device::memory_after_writes(bool trusted, int64_t size) {
  if (!run_.empty() && run_.end() > size) size = run_.end();
  if (!trusted || window_.size != size) window_reset(false, 0);
}

void pc_file_device::window_reset(bool valid, int64_t size) {
  window_.valid = valid;
  window_.from = 0;
  window_.size = size;
  window_.bytes.clear();
}

// Serves a read from the window, or from the run gathered since, exactly as
// the file would: up to its end, nothing beyond. False when they do not
// hold all of it. Where the run lies, the window's bytes may be older.
bool pc_file_device::window_read(int64_t at, uint8_t* buffer, std::size_t count, std::size_t& got) {
  if (!window_.valid) return false;
  int64_t left = window_.size - at;
  int64_t n = left < 0 ? 0 : left < static_cast<int64_t>(count) ? left : static_cast<int64_t>(count);
  const uint8_t* from;
  if (!run_.empty() && at < run_.end() && at + n > run_.at) {
    if (at < run_.at || at + n > run_.end()) return false;
    from = run_.bytes.data() + (at - run_.at);
  } else {
    int64_t end = window_.from + static_cast<int64_t>(window_.bytes.size());
    if (at < window_.from || at + n > end) return false;
    from = window_.bytes.data() + (at - window_.from);
  }
  if (n > 0) std::memcpy(buffer, from, static_cast<std::size_t>(n));
  got = static_cast<std::size_t>(n);
  return true;
}

void pc_file_device::window_lengthen(int64_t end) {
  if (window_.valid && end > window_.size) window_.size = end;
}

// n bytes at `at` are now known to stand in the file (read from it, or
// written to it by this engine).
void pc_file_device::window_note(int64_t at, const uint8_t* data, std::size_t n) {
  if (!window_.valid) return;
  auto& bytes = window_.bytes;
  bytes.reserve(WINDOW_MAX + RECORD_SIZE);
  int64_t end = window_.from + static_cast<int64_t>(bytes.size());
  if (at < window_.from || at > end) {
    window_.from = at;
    bytes.assign(data, data + n);
  } else {
    place_bytes(bytes, static_cast<std::size_t>(at - window_.from), data, n);
  }
  if (written_) window_lengthen(at + static_cast<int64_t>(n));
  // Dropping the oldest bytes moves the rest; doing it only once the window
  // has grown to four times its size keeps that to a byte moved for every
  // three noted.
  if (bytes.size() > WINDOW_MAX) {
    std::size_t drop = bytes.size() - WINDOW_BYTES;
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(drop));
    window_.from += static_cast<int64_t>(drop);
  }
}

}  // namespace marlock
