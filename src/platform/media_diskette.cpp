#include "platform/media_diskette.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_files.h"
#include "platform/drives.h"
#include "platform/report.h"

namespace marlock {

namespace {

constexpr int SECTOR_BYTES = MEDIA_SECTOR_BYTES;

uint16_t ax_of(uint8_t status, int moved) { return static_cast<uint16_t>(status << 8 | (status == DISK_OK ? moved : 0)); }

// Size of a block device: a floppy drive says its geometry, any other block
// device its size in bytes.
bool block_device_geometry(int fd, MediaGeometry& out) {
  struct floppy_struct fp {};
  if (::ioctl(fd, FDGETPRM, &fp) == 0 && fp.sect > 0 && fp.head > 0) {
    int64_t bytes = static_cast<int64_t>(fp.track) * fp.head * fp.sect * SECTOR_BYTES;
    return media_geometry(bytes, out);
  }
  uint64_t bytes = 0;
  if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return false;
  return media_geometry(static_cast<int64_t>(bytes), out);
}

}  // namespace

bool media_geometry(int64_t bytes, MediaGeometry& out) {
  const media_kind* m = media_kind_of_bytes(bytes);
  out = m != nullptr ? MediaGeometry{m->cylinders, m->heads, m->sectors_per_track} : MediaGeometry{};
  return m != nullptr;
}

MediaDiskette::MediaDiskette(std::string home_dir) : home_dir_(std::move(home_dir)) {}

MediaDiskette::~MediaDiskette() { release(); }

uint8_t MediaDiskette::read_geometry() {
  struct stat& st = opened_;
  if (::fstat(fd_, &st) != 0) return DISK_NOT_READY;
  if (S_ISBLK(st.st_mode)) {
    if (!block_device_geometry(fd_, geometry_)) note_drive_cause(drive_, path_.c_str(), "holds no diskette of a known size");
  } else if (S_ISREG(st.st_mode)) {
    if (!media_geometry(static_cast<int64_t>(st.st_size), geometry_)) {
      char what[64];
      std::snprintf(what, sizeof what, "is %lld bytes, not a diskette size", static_cast<long long>(st.st_size));
      note_drive_cause(drive_, path_.c_str(), what);
    }
  } else {
    geometry_ = MediaGeometry{};
    note_drive_cause(drive_, path_.c_str(), "is neither an image file nor a block device");
  }
  return DISK_OK;
}

uint8_t MediaDiskette::open_medium(int drive) {
  if (fd_ >= 0 && drive_ == drive) return ended_ ? resume_medium() : static_cast<uint8_t>(DISK_OK);
  release();
  return open_fresh(drive);
}

// The path names the kept medium still: the same file, not written since the
// last call ended (size, times and permissions as then), or, for a block
// device, the same device.
bool MediaDiskette::still_there(const struct stat& now) const {
  const struct stat& then = ended_at_;
  if (S_ISBLK(then.st_mode)) return S_ISBLK(now.st_mode) && now.st_rdev == then.st_rdev;
  return S_ISREG(now.st_mode) && now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
         now.st_size == then.st_size && now.st_mode == then.st_mode &&
         now.st_mtim.tv_sec == then.st_mtim.tv_sec && now.st_mtim.tv_nsec == then.st_mtim.tv_nsec &&
         now.st_ctim.tv_sec == then.st_ctim.tv_sec && now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
}

// The first request after a call that kept the medium. A diskette in a real
// drive may have been swapped in the same device: its geometry is taken
// again and nothing read before is trusted.
//
// In a series an image is asked only its own status (the same names, size,
// times and permissions as when the last call ended): a file renamed onto
// the drive's path, or the image deleted, shows there; a folder on the path
// that another takes the place of does not take the image from the series.
uint8_t MediaDiskette::resume_medium() {
  ended_ = false;
  struct stat now;
  bool by_own_status = series_ && S_ISREG(ended_at_.st_mode);
  bool looked = by_own_status ? ::fstat(fd_, &now) == 0 && now.st_nlink == ended_at_.st_nlink
                              : ::stat(path_.c_str(), &now) == 0;
  if (!looked || !still_there(now)) {
    int drive = drive_;
    release();
    return open_fresh(drive);
  }
  kept_ = true;
  if (!S_ISBLK(now.st_mode)) {
    opened_ = now;
    return DISK_OK;
  }
  forget_tracks();
  uint8_t status = read_geometry();
  if (status != DISK_OK) release();
  return status;
}

// Opens the drive's medium read-write, or read-only when that is all it
// allows (a write then fails as write-protected).
uint8_t MediaDiskette::open_fresh(int drive) {
  DriveMedium medium;
  if (!resolve_drive(drive, home_dir_.c_str(), medium)) {
    if (drive >= 0 && drive < 26) note_cause("drive %c: no medium is named for it", static_cast<char>('A' + drive));
    else note_cause("no diskette drive was chosen");
    return DISK_NO_DRIVE;
  }
  // An image without its owner's write bit is a write-protected diskette,
  // whoever runs the program.
  struct stat st;
  bool protect = ::stat(medium.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
  int fd = protect ? -1 : ::open(medium.path.c_str(), O_RDWR | O_CLOEXEC);
  writable_ = fd >= 0;
  held_back_ = false;
  if (fd < 0 && (protect || errno == EACCES || errno == EROFS || errno == EPERM))
    fd = ::open(medium.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    note_drive_cause(drive, medium.path.c_str(), std::strerror(errno));
    return DISK_NOT_READY;
  }
  if (!take_lock(fd, medium.path)) {
    note_drive_cause(drive, medium.path.c_str(),
                     errno == EWOULDBLOCK ? "is locked by another run" : std::strerror(errno));
    ::close(fd);
    return DISK_NOT_READY;
  }
  fd_ = fd;
  drive_ = drive;
  written_ = false;
  unsynced_ = false;
  kept_ = false;
  ended_ = false;
  path_ = medium.path;
  uint8_t status = read_geometry();
  if (status != DISK_OK) {
    release();
    return status;
  }
  recover_journal();
  return status;
}

void MediaDiskette::wait_for_lock(int seconds, std::function<void(const std::string&)> waiting) {
  lock_wait_ms_ = seconds * 1000;
  lock_waiting_ = std::move(waiting);
}

// Each failed attempt uses up a part of the wait, so the retries of a
// diskette request never wait longer than the wait given.
bool MediaDiskette::take_lock(int fd, const std::string& path) {
  constexpr int STEP_MS = 50;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK || lock_wait_ms_ <= 0) return false;
    if (!lock_waited_ && lock_waiting_) lock_waiting_(path);
    lock_waited_ = true;
    ::usleep(STEP_MS * 1000);
    lock_wait_ms_ -= STEP_MS;
  }
}

// A change of this medium that a run did not finish is undone before
// anything reads it; the screen is told of any journal found.
void MediaDiskette::recover_journal() {
  JournalFinding found = MediumJournal::recover(fd_, path_, opened_, writable_);
  if (found == JournalFinding::NOT_UNDONE) hold_back();
  if (found == JournalFinding::NONE) return;
  if (found == JournalFinding::ROLLED_BACK) {
    forget_tracks();
    ::fstat(fd_, &opened_);
  }
  if (tell_) tell_(journal_finding_text(found));
}

bool MediaDiskette::offset_of(int cylinder, int head, int sector, off_t& at) const {
  const MediaGeometry& g = geometry_;
  if (g.cylinders == 0 || head < 0 || head >= g.heads || sector < 1 || sector > g.sectors_per_track ||
      cylinder < 0 || cylinder >= g.cylinders)
    return false;
  at = (static_cast<off_t>(cylinder * g.heads + head) * g.sectors_per_track + (sector - 1)) * SECTOR_BYTES;
  return true;
}

bool MediaDiskette::journal_run(int drive, int cylinder, int head, int sector, int count) {
  if (open_medium(drive) != DISK_OK) return false;
  if (!writable_) return true;  // nothing will be written
  off_t at = 0;
  if (count <= 0) return true;
  if (!offset_of(cylinder, head, sector, at) || sector + count - 1 > geometry_.sectors_per_track) return false;
  return journal_.save(fd_, path_, opened_, at / SECTOR_BYTES, count);
}

bool MediaDiskette::journal_outcome(int drive, const media_kind& kind, int64_t first, int64_t count, int64_t from,
                                    const uint8_t* bytes) {
  // A diskette in a real drive keeps the plain way: its journal stable first
  // and its mark of done on the disk (a sector whose power fails while it is
  // written may be lost, even one written again as it was), which an
  // outcome would not save it a flush of.
  if (open_medium(drive) != DISK_OK || !journal_.active() || !S_ISREG(opened_.st_mode)) return false;
  if (!laid_out_as(kind, first, count) || (bytes == nullptr && !laid_out_as(kind, from, count))) return false;
  journal_.expect(first, count, from, bytes);
  return true;
}

bool MediaDiskette::journal_stable(bool outcome_last) { return journal_.make_stable(!outcome_last); }

// Spans written one behind the other (a DELETE's move, a WRITE's data) go to
// the disk a run at a time while they are written, so that the sync that
// ends the change waits for the last of them only.
void MediaDiskette::hand_on(off_t at, std::size_t bytes) {
  if (at != run_end_) run_from_ = at;
  run_end_ = at + static_cast<off_t>(bytes);
  if (run_end_ - run_from_ >= WRITEBACK_RUN_BYTES) dos_start_writeback(fd_, run_from_, run_end_);
}

// The medium's size never changes here (every write lies within its
// geometry), so its data alone needs the sync: its times may follow later.
// A failure names its cause; the data stay to be made stable.
bool MediaDiskette::data_stable() {
  run_end_ = -1;
  if (fd_ < 0) return false;
  if (!unsynced_) return true;
  if (::fdatasync(fd_) != 0) {
    note_drive_cause(drive_, path_.c_str(), std::strerror(errno));
    return false;
  }
  unsynced_ = false;
  return true;
}

bool MediaDiskette::commit_change() {
  if (!journal_.active()) return true;
  if (!data_stable()) return false;
  if (journal_.discard()) return true;
  // The journal may still say the change is to be undone: a later change
  // would be undone with it at the next open.
  hold_back();
  return false;
}

bool MediaDiskette::undo_change() {
  if (!journal_.active()) return true;
  if (fd_ < 0) return false;
  forget_tracks();
  if (journal_.roll_back(fd_)) return true;
  hold_back();
  return false;
}

uint8_t MediaDiskette::transfer(int service, int cylinder, int head, int sector, uint8_t* buffer) {
  const MediaGeometry& g = geometry_;
  if (g.cylinders == 0) return DISK_ADDRESS_MARK;
  if (head < 0 || head >= g.heads || sector < 1 || sector > g.sectors_per_track) return DISK_NO_SECTOR;
  if (cylinder < 0 || cylinder >= g.cylinders) return DISK_ADDRESS_MARK;
  std::size_t track = static_cast<std::size_t>(cylinder * g.heads + head);
  off_t at = (static_cast<off_t>(track) * g.sectors_per_track + (sector - 1)) * SECTOR_BYTES;
  off_t in_track = at - static_cast<off_t>(track) * g.sectors_per_track * SECTOR_BYTES;
  if (service == DISK_WRITE) {
    if (!writable_) return write_protected();
    forget_span();
    track_slot* slot = cached_track(track);
    ssize_t n = ::pwrite(fd_, buffer, SECTOR_BYTES, at);
    if (n < 0 && (errno == EROFS || errno == EPERM || errno == EACCES || errno == EBADF)) return write_protected();
    if (n != SECTOR_BYTES) {
      note_drive_cause(drive_, path_.c_str(), n < 0 ? std::strerror(errno) : "a write was cut short");
      if (slot != nullptr) slot->valid = false;
      return DISK_WRITE_FAIL;
    }
    if (slot != nullptr) std::memcpy(slot->bytes + in_track, buffer, SECTOR_BYTES);
    written_ = true;
    unsynced_ = true;
    return DISK_OK;
  }
  uint8_t scratch[SECTOR_BYTES];
  uint8_t* into = service == DISK_READ && buffer != nullptr ? buffer : scratch;
  if (read_cached(track, at, into, SECTOR_BYTES)) return DISK_OK;
  ssize_t n = ::pread(fd_, into, SECTOR_BYTES, at);
  if (n == SECTOR_BYTES) return DISK_OK;
  note_drive_cause(drive_, path_.c_str(), n < 0 ? std::strerror(errno) : "a read was cut short");
  return DISK_READ_FAIL;
}

// A medium that cannot be written: an image file or device without write
// permission, or a diskette whose write-protect tab is set.
uint8_t MediaDiskette::write_protected() {
  bool image = S_ISREG(opened_.st_mode);
  note_drive_cause(drive_, path_.c_str(),
                   held_back_ ? "an interrupted change of it could not be undone yet"
                   : image    ? "the image is read-only"
                              : "the diskette is write-protected");
  return DISK_WRITE_PROTECT;
}

void MediaDiskette::hold_back() {
  held_back_ = held_back_ || writable_;
  writable_ = false;
}

// A track that cannot be read whole is read sector by sector, so a failing
// sector fails only its own request.
bool MediaDiskette::read_cached(std::size_t track, off_t at, uint8_t* buffer, std::size_t count) {
  std::size_t bytes = static_cast<std::size_t>(geometry_.sectors_per_track) * SECTOR_BYTES;
  if (!track_memory_on_ || bytes > TRACK_BYTES_MAX) return false;
  track_slot* slot = cached_track(track);
  if (slot == nullptr) {
    if (!slots_) slots_.reset(new track_slot[TRACK_SLOTS]);
    slot = &slots_[0];
    for (int i = 1; i < TRACK_SLOTS; ++i) {
      if (slots_[i].used < slot->used) slot = &slots_[i];
    }
    slot->valid = false;
    if (::pread(fd_, slot->bytes, bytes, static_cast<off_t>(track * bytes)) != static_cast<ssize_t>(bytes)) return false;
    slot->track = track;
    slot->valid = true;
    slot->used = ++use_count_;
  }
  std::memcpy(buffer, slot->bytes + (at - static_cast<off_t>(track * bytes)), count);
  return true;
}

// Sectors sector to sector + count - 1 of one track, all there. A write
// that stops short may have moved part of the run: the kept track is
// dropped, and the caller asks sector by sector, which writes them again.
uint8_t MediaDiskette::transfer_run(int service, int cylinder, int head, int sector, int count, uint8_t* buffer) {
  const MediaGeometry& g = geometry_;
  std::size_t track = static_cast<std::size_t>(cylinder * g.heads + head);
  std::size_t in_track = static_cast<std::size_t>(sector - 1) * SECTOR_BYTES;
  off_t at = static_cast<off_t>(track * static_cast<std::size_t>(g.sectors_per_track) * SECTOR_BYTES + in_track);
  std::size_t bytes = static_cast<std::size_t>(count) * SECTOR_BYTES;
  if (service == DISK_WRITE) {
    if (!writable_) return DISK_WRITE_PROTECT;
    forget_span();
    track_slot* slot = cached_track(track);
    if (::pwrite(fd_, buffer, bytes, at) != static_cast<ssize_t>(bytes)) {
      if (slot != nullptr) slot->valid = false;
      return DISK_WRITE_FAIL;
    }
    if (slot != nullptr) std::memcpy(slot->bytes + in_track, buffer, bytes);
    written_ = true;
    unsynced_ = true;
    return DISK_OK;
  }
  if (read_cached(track, at, buffer, bytes)) return DISK_OK;
  return ::pread(fd_, buffer, bytes, at) == static_cast<ssize_t>(bytes) ? DISK_OK : DISK_READ_FAIL;
}

// The kept copy of a track, marked as just used; null when none is kept.
MediaDiskette::track_slot* MediaDiskette::cached_track(std::size_t track) {
  if (!slots_) return nullptr;
  for (int i = 0; i < TRACK_SLOTS; ++i) {
    if (slots_[i].valid && slots_[i].track == track) {
      slots_[i].used = ++use_count_;
      return &slots_[i];
    }
  }
  return nullptr;
}

void MediaDiskette::use_memory(bool on) {
  track_memory_on_ = on;
  forget_tracks();
}

bool MediaDiskette::read_remembered_span(off_t at, uint8_t* buffer, std::size_t bytes) const {
  if (!span_ || !span_->valid || at < span_->at ||
      at + static_cast<off_t>(bytes) > span_->at + static_cast<off_t>(span_->bytes))
    return false;
  std::memcpy(buffer, span_->data + (at - span_->at), bytes);
  return true;
}

void MediaDiskette::remember_span(off_t at, const uint8_t* buffer, std::size_t bytes) {
  if (!track_memory_on_ || bytes > SPAN_BYTES_MAX) return;
  if (!span_) span_.reset(new span_memory);
  std::memcpy(span_->data, buffer, bytes);
  span_->at = at;
  span_->bytes = bytes;
  span_->valid = true;
}

void MediaDiskette::forget_tracks() {
  forget_span();
  if (!slots_) return;
  for (int i = 0; i < TRACK_SLOTS; ++i) slots_[i].valid = false;
}

uint16_t MediaDiskette::request(int service, int drive, int cylinder, int head, int sector, uint8_t* buffer) {
  uint8_t status = open_medium(drive);
  if (status != DISK_OK) return ax_of(status, 0);
  if (service == DISK_RESET) return ax_of(DISK_OK, 0);
  if (service != DISK_READ && service != DISK_WRITE && service != DISK_VERIFY) return ax_of(DISK_NO_SECTOR, 0);
  if (service != DISK_VERIFY && buffer == nullptr) return ax_of(DISK_NO_SECTOR, 0);
  return ax_of(transfer(service, cylinder, head, sector, buffer), 1);
}

uint16_t MediaDiskette::request_run(int service, int drive, int cylinder, int head, int sector, int count,
                                    uint8_t* buffer) {
  if (count <= 0) return ax_of(DISK_OK, 0);
  uint8_t status = open_medium(drive);
  if (status != DISK_OK) return ax_of(status, 0);
  const MediaGeometry& g = geometry_;
  bool whole = (service == DISK_READ || service == DISK_WRITE) && buffer != nullptr && g.cylinders > 0 &&
               cylinder >= 0 && cylinder < g.cylinders && head >= 0 && head < g.heads && sector >= 1 &&
               count <= g.sectors_per_track - sector + 1;
  if (whole && transfer_run(service, cylinder, head, sector, count, buffer) == DISK_OK)
    return static_cast<uint16_t>(DISK_OK << 8 | count);
  return DisketteService::request_run(service, drive, cylinder, head, sector, count, buffer);
}

bool MediaDiskette::request_span(int service, int drive, const media_kind& kind, int64_t first, int count,
                                 uint8_t* buffer) {
  if ((service != DISK_READ && service != DISK_WRITE) || buffer == nullptr || count <= 0) return false;
  if (open_medium(drive) != DISK_OK || !laid_out_as(kind, first, count) || (service == DISK_WRITE && !writable_))
    return false;
  const MediaGeometry& g = geometry_;
  off_t at = static_cast<off_t>(first) * SECTOR_BYTES;
  std::size_t bytes = static_cast<std::size_t>(count) * SECTOR_BYTES;
  if (service == DISK_READ) {
    if (read_remembered_span(at, buffer, bytes)) return true;
    if (::pread(fd_, buffer, bytes, at) != static_cast<ssize_t>(bytes)) return false;
    remember_span(at, buffer, bytes);
    return true;
  }
  forget_span();
  written_ = true;
  unsynced_ = true;
  bool ok = ::pwrite(fd_, buffer, bytes, at) == static_cast<ssize_t>(bytes);
  if (ok) hand_on(at, bytes);
  // The kept tracks it covers take its bytes, or go when it failed.
  if (slots_) {
    off_t track_bytes = static_cast<off_t>(g.sectors_per_track) * SECTOR_BYTES;
    for (int i = 0; i < TRACK_SLOTS; ++i) {
      track_slot& slot = slots_[i];
      off_t from = std::max(at, static_cast<off_t>(slot.track) * track_bytes);
      off_t to = std::min(at + static_cast<off_t>(bytes), static_cast<off_t>(slot.track + 1) * track_bytes);
      if (!slot.valid || from >= to) continue;
      if (!ok) slot.valid = false;
      else std::memcpy(slot.bytes + (from - static_cast<off_t>(slot.track) * track_bytes), buffer + (from - at),
                       static_cast<std::size_t>(to - from));
    }
  }
  return ok;
}

// Sectors [first, first + count) lie on the medium, numbered across tracks
// as the medium itself numbers them.
bool MediaDiskette::laid_out_as(const media_kind& kind, int64_t first, int64_t count) const {
  const MediaGeometry& g = geometry_;
  int64_t sectors = static_cast<int64_t>(g.cylinders) * g.heads * g.sectors_per_track;
  return g.cylinders != 0 && kind.heads == g.heads && kind.sectors_per_track == g.sectors_per_track && first >= 0 &&
         count > 0 && first + count <= sectors;
}

// Only an image file has an identity: a block device keeps its inode while
// the diskette in it is swapped.
bool MediaDiskette::medium_identity(DosStat& out) {
  // Until it is written, the medium is as the open found it under the lock.
  struct stat st = opened_;
  if (fd_ < 0 || (written_ && ::fstat(fd_, &st) != 0) || !S_ISREG(st.st_mode)) return false;
  out = DosStat{};
  out.kind = DosStat::REGULAR;
  out.size = static_cast<int64_t>(st.st_size);
  out.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  out.device = static_cast<uint64_t>(st.st_dev);
  out.inode = static_cast<uint64_t>(st.st_ino);
  out.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

// A failed fsync means the data written may not be on the medium: the call
// that wrote it must not pass for a success.
bool MediaDiskette::release() {
  if (fd_ < 0) return true;
  // A change left neither complete nor undone (a call that failed half way)
  // is undone; a journal that cannot be applied waits for the next open.
  if (journal_.active() && !undo_change()) journal_.forget();
  bool stable = data_stable();
  unsynced_ = false;
  ::close(fd_);
  fd_ = -1;
  drive_ = -1;
  written_ = false;
  kept_ = false;
  ended_ = false;
  forget_tracks();
  geometry_ = MediaGeometry{};
  return stable;
}

bool MediaDiskette::end_call() {
  if (fd_ < 0) return true;
  if (journal_.active() && !undo_change()) journal_.forget();
  bool stable = data_stable();
  unsynced_ = false;
  // The status the next call must find: after this call's own writes.
  ended_at_ = opened_;
  if (written_ && ::fstat(fd_, &ended_at_) != 0) ended_at_ = {};
  written_ = false;
  kept_ = false;
  ended_ = true;
  return stable;
}

}  // namespace marlock
