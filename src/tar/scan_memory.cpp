// The engine's memory of an archive's headers between calls, and the window
// of bytes it last read or wrote.
#include <chrono>
#include <cstring>

#include "tar/tar.h"

namespace marlock {

namespace {

// The remembered header is still there: its name and a checksum that adds up,
// tested without touching the error report.
bool header_intact(const uint8_t* block, const char* name) {
  const tar_header* h = reinterpret_cast<const tar_header*>(block);
  int64_t stored = 0;
  if (std::memcmp(h->name, name, sizeof h->name) != 0) return false;
  if (!tar_parse_octal(h->chksum, sizeof h->chksum, stored)) return false;
  return stored == tar_header_sum(block);
}

}  // namespace

// ---- memory of an archive's headers ----
//
// What the walks of a PC-file archive or of a diskette image found, kept
// between engine calls so that PACK, UNPACK and READ of all files, which look
// a member up once per member, go on from the last header they know instead
// of walking from the archive's start.
// The memory is used only while the file is provably the one walked: the
// same file, size and change times as at the end of the engine's last call,
// or changed since only by this engine putting one whole member at its end.
// (A writer that keeps the size and changes the file within one tick of the
// file system's clock after such a call is the one change this cannot see;
// while a call runs, the archive's lock keeps other runs out.) Every result,
// the record buffer and the device position come out exactly as from a walk
// from the start. A diskette image opened afresh is trusted only while its
// last change lies a clock tick in the past, so that a swap or rewrite after
// the call shows in its change time; one that stayed open and locked since
// the last call, and that the service found unchanged, is trusted as a
// fileset is. A diskette in a real drive is always walked from the start.

void TarEngine::tar_use_scan_memory(bool on) {
  scan_memory_on_ = on;
  forget_scan_memory();
}

void TarEngine::forget_scan_memory() {
  keep_headers(0);
  scan_memory_.valid = false;
  window_reset(false, 0);
}

// ---- the bytes last read or written, for reading them again ----

// At least this much is kept, and at most twice as much: the records around
// the end of a fileset that each call of PACK reads again, or the record
// UNPACK's next call starts in.
constexpr std::size_t WINDOW_BYTES = 4 * RECORD_SIZE;

void TarEngine::window_reset(bool valid, int64_t size) {
  window_.valid = valid;
  window_.from = 0;
  window_.size = size;
  window_.bytes.clear();
}

// Serves a read at the device position from the window, exactly as the
// unchanged file would: up to its end, nothing beyond. False when the window
// does not hold all of it.
bool TarEngine::window_read(uint8_t* buffer, std::size_t count, std::size_t& got) {
  if (!window_.valid) return false;
  int64_t pos = tar_device.pos;
  int64_t left = window_.size - pos;
  int64_t n = left < 0 ? 0 : left < static_cast<int64_t>(count) ? left : static_cast<int64_t>(count);
  int64_t end = window_.from + static_cast<int64_t>(window_.bytes.size());
  if (pos < window_.from || pos + n > end) return false;
  if (n > 0) std::memcpy(buffer, window_.bytes.data() + (pos - window_.from), static_cast<std::size_t>(n));
  got = static_cast<std::size_t>(n);
  stream_stale_ = true;
  return true;
}

// n bytes at `at` are now known to stand in the file (read from it, or
// written to it by this engine).
void TarEngine::window_note(int64_t at, const uint8_t* data, std::size_t n) {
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
  if (tar_device.written && at + static_cast<int64_t>(n) > window_.size) window_.size = at + static_cast<int64_t>(n);
  // Dropping the oldest bytes moves the rest; doing it only once the window
  // has grown to twice its size keeps that to about one move per byte kept.
  if (bytes.size() > 2 * WINDOW_BYTES) {
    std::size_t drop = bytes.size() - WINDOW_BYTES;
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(drop));
    window_.from += static_cast<int64_t>(drop);
  }
}

bool TarEngine::scan_memory_usable() const {
  return scan_memory_on_ && tar_device.kind != DEV_CLOSED && scan_memory_.valid && !tar_device.written;
}

bool TarEngine::same_file(const DosStat& a, const DosStat& b) const {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.mtime_ns == b.mtime_ns &&
         a.ctime_ns == b.ctime_ns;
}

// The open archive's file, or the image file in the diskette drive.
bool TarEngine::device_identity(DosStat& out) {
  if (tar_device.kind == DEV_FILE) return tar_device.file->stat(out);
  if (tar_device.kind == DEV_360K || tar_device.kind == DEV_1200K) return disk_.medium_identity(out);
  return false;
}

// A file whose last change is older than the file system's clock tick, so
// that any later change gives it a new change time. A clock that keeps only
// whole seconds is taken to tick in two-second steps.
bool TarEngine::settled(const DosStat& st) const {
  constexpr int64_t FINE_TICK_NS = 50000000;
  constexpr int64_t COARSE_TICK_NS = 2500000000LL;
  int64_t tick = st.ctime_ns % 1000000000 == 0 ? COARSE_TICK_NS : FINE_TICK_NS;
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  return now - st.ctime_ns > tick;
}

// A status that any later change of the file would alter: a fileset's, as
// this engine made or saw its last change, or a settled image's.
bool TarEngine::sure_identity(const DosStat& st) const {
  return tar_device.kind == DEV_FILE || settled(st);
}

// A diskette image may be swapped or rewritten by anyone between two calls,
// so its status tells a change only when it is sure, or while the image
// stays locked from now until the next call.
bool TarEngine::trusted_identity(const DosStat& st) const {
  return sure_identity(st) || keep_open_;
}

// The archive is open and locked: the headers belong to it only when it is
// the file, unchanged, that the last call left; an identity that was not
// sure proves that only for an image kept locked since. known is the file's
// status as the open just took it, if it did.
void TarEngine::remember_at_open(const DosStat* known) {
  walk_count_ = -1;
  appended_ = false;
  if (!scan_memory_on_) return;
  DosStat now;
  if (known != nullptr) now = *known;
  if ((known == nullptr && !device_identity(now)) || !(trusted_identity(now) || reused_)) {
    forget_scan_memory();
    return;
  }
  bool sure = sure_identity(now);
  bool held = tar_device.kind == DEV_FILE || reused_ || (sure && scan_memory_.identity_sure);
  bool same = scan_memory_.valid && held && same_file(now, scan_memory_.identity);
  if (!same) keep_headers(0);
  // A window that knows nothing yet but the file's length is always right.
  if (!same || !window_.valid) window_reset(tar_device.kind == DEV_FILE, now.size);
  scan_memory_.identity = now;
  scan_memory_.identity_sure = sure;
  scan_memory_.valid = true;
}

// Called with everything written handed to the system. Writes other than
// one appended member may have moved any header. A call that only read
// keeps the status its open took: had someone else changed the file
// meanwhile, the next open finds it differs and forgets. A diskette image
// that this call wrote is not settled, so its headers go unless it stays
// locked for the next call. known is the archive's status after the writes,
// when the caller has taken it.
void TarEngine::remember_at_close(const DosStat* known_status) {
  if (!scan_memory_on_ || tar_device.kind == DEV_CLOSED || !scan_memory_.valid) return;
  if (!tar_device.written) return;
  DosStat now;
  if (known_status != nullptr) now = *known_status;
  bool known = (known_status != nullptr || device_identity(now)) && trusted_identity(now);
  if (!known || !appended_) {
    keep_headers(0);
    window_reset(false, 0);
  }
  // The window goes on only for the file as it now stands.
  if (known && window_.size != now.size) window_reset(false, 0);
  scan_memory_.valid = known;
  if (!known) return;
  scan_memory_.identity = now;
  scan_memory_.identity_sure = sure_identity(now);
}

// The walk from the start has just found its next header at block candidate
// of the record read at read_start.
void TarEngine::remember_header(int candidate) {
  if (walk_count_ < 0 || !scan_memory_usable()) return;
  auto& headers = scan_memory_.headers;
  std::size_t n = static_cast<std::size_t>(walk_count_);
  const uint8_t* block = tar_record + candidate * BLOCK_SIZE;
  if (n < headers.size() && headers[n].read_start == tar_device.read_start && headers[n].index == candidate &&
      std::memcmp(headers[n].name, block, 100) == 0) {
    ++walk_count_;
    return;
  }
  keep_headers(n);
  walked_header h;
  std::memcpy(h.name, block, sizeof h.name);
  h.read_start = tar_device.read_start;
  h.index = candidate;
  headers.push_back(h);
  const void* end = std::memchr(h.name, '\0', sizeof h.name);
  std::size_t length = end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - h.name) : sizeof h.name;
  scan_memory_.first_of.emplace(std::string(h.name, length), n);
  ++walk_count_;
}

// Keeps the first n remembered headers and forgets the rest.
void TarEngine::keep_headers(std::size_t n) {
  auto& headers = scan_memory_.headers;
  if (n >= headers.size()) return;
  headers.resize(n);
  auto& first_of = scan_memory_.first_of;
  if (n == 0) {
    first_of.clear();
    return;
  }
  for (auto it = first_of.begin(); it != first_of.end();) {
    if (it->second >= n) it = first_of.erase(it);
    else ++it;
  }
}

// The first header of a member walk looking for name: the remembered header
// of that name, or else the last one remembered, with tar_record, the
// position and the record's length exactly as a walk from the start leaves
// them there. Without a usable memory, the walk's real first step.
int TarEngine::resume_walk(const char* name) {
  walk_count_ = -1;
  auto& headers = scan_memory_.headers;
  if (!scan_memory_usable() || tar_device.pos != 0 || headers.empty()) return tar_next_header(-1);
  std::size_t i = headers.size() - 1;
  if (std::strlen(name) < sizeof tar_header::name) {
    auto found = scan_memory_.first_of.find(name);
    if (found != scan_memory_.first_of.end()) i = found->second;
  }
  // A walk from the start last read, before this record, the record of an
  // earlier header; its blocks stay behind the end of a short last record,
  // so it is read first only when this record comes short.
  std::size_t j = i;
  while (j > 0 && headers[j - 1].read_start == headers[i].read_start) --j;
  bool same = true;
  tar_seek(headers[i].read_start, 0);
  if (tar_fill_record(1, 0, nullptr) != static_cast<std::size_t>(RECORD_SIZE) && j > 0) {
    tar_seek(headers[j - 1].read_start, 0);
    same = tar_fill_record(1, 0, nullptr) == static_cast<std::size_t>(RECORD_SIZE);
    tar_seek(headers[i].read_start, 0);
    tar_fill_record(1, 0, nullptr);
  }
  if (same && headers[i].index < record_blocks_ &&
      header_intact(tar_record + headers[i].index * BLOCK_SIZE, headers[i].name)) {
    walk_count_ = static_cast<int>(i) + 1;
    return headers[i].index;
  }
  // Not as remembered after all: forget it and walk from the start.
  keep_headers(0);
  tar_seek(0, 0);
  return tar_next_header(-1);
}

// Where the pair walk may start: the pair that holds the last remembered
// header (k its block in the pair), which a walk from the start passes.
int64_t TarEngine::resume_pair(int& k) {
  k = 0;
  if (!scan_memory_usable() || scan_memory_.headers.empty()) return 0;
  const walked_header& last = scan_memory_.headers.back();
  int64_t block = last.read_start / BLOCK_SIZE + last.index;
  k = static_cast<int>(block % 2);
  return (block - k) * BLOCK_SIZE;
}

}  // namespace marlock
