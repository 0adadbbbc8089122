// The archive device: a diskette moved sector by sector through the diskette
// service, or a PC file standing in for one. Nothing above this file knows
// which of the two is open.
#include <cerrno>
#include <iterator>

#include "tar/tar.h"

namespace marlock {

namespace {

constexpr int ATTEMPTS = 3;

bool is_diskette(int kind) { return media_kind_of_device(kind) != nullptr; }

}  // namespace

bool sector_to_chs(int kind, int64_t s, chs_t& out) {
  const media_kind* g = media_kind_of_device(kind);
  if (g == nullptr) return false;
  if (s < 0) {
    // No such sector: a cylinder the service refuses.
    out = chs_t{-1, 0, 1};
    return true;
  }
  int per_cylinder = g->heads * g->sectors_per_track;
  out.cylinder = static_cast<int>(s / per_cylinder);
  int r = static_cast<int>(s % per_cylinder);
  out.head = r / g->sectors_per_track;
  out.sector = r % g->sectors_per_track + 1;
  return true;
}

uint16_t TarEngine::disk_call(int service, int drive, int head, int cylinder, int sector, uint8_t* buffer) {
  uint16_t ax = 0;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    ax = disk_.request(service, drive, cylinder, head, sector, buffer);
    if ((ax >> 8) == 0) break;
  }
  return ax;
}

int TarEngine::open_file_archive(int drive, const char* tarfile) {
  if (resume_file_archive(drive, tarfile)) return 0;
  std::unique_ptr<DosFile> f = DosFile::open(tarfile, "r+b");
  // Only a file that is not there is made; any other failure (no permission, a
  // directory) must leave what is there untouched.
  bool made = !f && errno == ENOENT;
  if (made) f = DosFile::create_new(tarfile, "w+b");
  if (!f || !f->lock_exclusive()) {
    fail(tar_msg::TARFILE_UNOPENABLE);
    return -1;
  }
  // The status is taken under the lock, so that it is the file this call
  // works on. A read-only file cannot be opened for update, whoever runs the
  // program.
  DosStat st;
  bool known = f->stat(st);
  if (known && !made && (st.mode & 0200) == 0) {
    fail(tar_msg::TARFILE_UNOPENABLE);
    return -1;
  }
  // The engine moves whole blocks, and the bytes it reads again come from
  // its own window: a stream buffer of one block lets every seek and write
  // go straight to the file, where a larger one first reads what lies around
  // the new position.
  f->set_buffer(BLOCK_SIZE);
  if (!known || st.kind != DosStat::REGULAR) {
    fail(tar_msg::ARCHIVE_NOT_REGULAR, tarfile);
    return -1;
  }
  take_file_archive(std::move(f), drive, tarfile, st);
  return 0;
}

// Goes on with the fileset the last call kept when the path still names it,
// unchanged since that call left it: the same file, size and times (so also
// the same permissions). Otherwise it is let go and the path opened afresh,
// as a fresh engine would.
bool TarEngine::resume_file_archive(int drive, const char* tarfile) {
  if (kept_.kind != KEPT_FILE) return false;
  DosStat st;
  if (kept_.path != tarfile || !dos_stat(tarfile, st) || !same_file(st, kept_.status)) {
    tar_release();
    return false;
  }
  std::unique_ptr<DosFile> f = std::move(kept_.file);
  kept_ = kept_archive_t{};
  reused_ = true;
  // The stream stands wherever the last call left it.
  stream_stale_ = true;
  take_file_archive(std::move(f), drive, tarfile, st);
  return true;
}

void TarEngine::take_file_archive(std::unique_ptr<DosFile> f, int drive, const char* tarfile, const DosStat& st) {
  tar_device.file = std::move(f);
  tar_device.kind = DEV_FILE;
  tar_device.drive = static_cast<int16_t>(drive);
  tar_device.size = FILE_ARCHIVE_SECTORS;
  open_path_ = tarfile;
  open_status_ = st;
  remember_at_open(&st);
}

// Probes the engine's diskette kinds from the last row of the media table
// up, each by verifying the last sector of its track on head 1: a medium with
// more sectors per track has the smaller one's last sector too.
int TarEngine::open_diskette(int drive) {
  // The medium the last call kept is this call's only when the service
  // found it unchanged at the first request.
  reused_ = kept_.kind == KEPT_DISKETTE;
  kept_ = kept_archive_t{};
  disk_call(DISK_RESET, drive, 0, 0, 0, nullptr);
  reused_ = reused_ && disk_.medium_kept();
  uint16_t last = 0;
  const media_kind* found = nullptr;
  for (std::size_t i = std::size(MEDIA_KINDS); i-- > 0;) {
    const media_kind& m = MEDIA_KINDS[i];
    if (m.archive_kind == DEV_CLOSED) continue;
    if (found == nullptr) {
      last = disk_call(DISK_VERIFY, drive, 1, 0, m.sectors_per_track, nullptr);
      if ((last >> 8) == 0) found = &m;
    }
    disk_call(DISK_RESET, drive, 0, 0, 0, nullptr);
  }
  if (found == nullptr) {
    reused_ = false;
    disk_.release();
    if (tar_errno == 0) fail(tar_msg::DISKETTE_INACCESSIBLE);
    tar_device.bios_status = last;
    return -1;
  }
  tar_device.kind = found->archive_kind;
  tar_device.drive = static_cast<int16_t>(drive);
  tar_device.size = found->sectors();
  remember_at_open(nullptr);
  return 0;
}

int TarEngine::tar_open(int drive, const char* tarfile) {
  tar_close();
  tar_device.read_start = 0;
  reused_ = false;
  release_other(drive, tarfile);
  int result = tarfile != nullptr ? open_file_archive(drive, tarfile) : open_diskette(drive);
  if (result == 0) dos_set_gmt();
  return result;
}

// A call on another archive than the kept one lets the kept one go first:
// another path, another drive, a diskette after a fileset or the reverse.
void TarEngine::release_other(int drive, const char* tarfile) {
  bool other = tarfile != nullptr ? kept_.kind == KEPT_DISKETTE || (kept_.kind == KEPT_FILE && kept_.path != tarfile)
                                  : kept_.kind == KEPT_FILE || (kept_.kind == KEPT_DISKETTE && kept_.drive != drive);
  if (other) tar_release();
}

void TarEngine::tar_close() {
  if (tar_device.file) close_file_archive();
  if (is_diskette(tar_device.kind)) close_diskette();
  tar_device.kind = DEV_CLOSED;
  tar_device.drive = -1;
  tar_device.pos = 0;
  tar_device.size = 0;
  tar_device.bios_status = 0;
  tar_device.written = false;
  tar_device.last_io = 0;
  reused_ = false;
}

// A buffered write that fails only when flushed must not pass for success.
// A fileset is an ordinary PC file: handing its data to the system finds such
// a failure; forcing it onto the disk at every call of a PACK cost more than
// all the rest of the work. A kept stream keeps its lock; the status it is
// left with is what the next call must find at the path.
void TarEngine::close_file_archive() {
  bool ok = !tar_device.written || tar_device.file->flush();
  DosStat now = open_status_;
  bool known = ok && (!tar_device.written || tar_device.file->stat(now));
  if (ok) remember_at_close(keep_open_ && known ? &now : nullptr);
  if (ok && known && keep_open_) {
    kept_.kind = KEPT_FILE;
    kept_.path = open_path_;
    kept_.status = now;
    kept_.file = std::move(tar_device.file);
  } else if (tar_device.file->close() != 0) {
    ok = false;
  }
  if (!ok) forget_scan_memory();
  if (!ok && tar_errno == 0) fail(tar_msg::WRITE_FAILED);
  tar_device.file.reset();
}

// The diskette's written data goes onto stable storage either way; a medium
// that could not take it is let go, and the call fails.
void TarEngine::close_diskette() {
  remember_at_close(nullptr);
  bool ok = keep_open_ ? disk_.end_call() : disk_.release();
  if (ok && keep_open_) {
    kept_.kind = KEPT_DISKETTE;
    kept_.drive = tar_device.drive;
  }
  if (ok) return;
  if (keep_open_) disk_.release();
  forget_scan_memory();
  if (tar_errno == 0) fail(tar_msg::WRITE_FAILED);
}

void TarEngine::tar_keep_open(bool on) {
  keep_open_ = on;
  if (!on) tar_release();
}

// Nothing was written since the kept archive's call ended, so letting it go
// has nothing left to report.
void TarEngine::tar_release() {
  if (kept_.file) kept_.file->close();
  if (kept_.kind == KEPT_DISKETTE) disk_.release();
  kept_ = kept_archive_t{};
}

TarEngine::~TarEngine() { tar_release(); }

bool TarEngine::tar_flush() {
  if (tar_device.kind != DEV_FILE || !tar_device.written) return true;
  if (tar_device.file->flush()) return true;
  fail(tar_msg::WRITE_FAILED);
  return false;
}

// A PC-file archive's stream is moved only when it next moves bytes: a walk
// seeks far more often than it reads.
int64_t TarEngine::tar_seek(int64_t offset, int whence) {
  if (whence == 0) tar_device.pos = offset;
  else if (whence == 1) tar_device.pos += offset;
  else return tar_device.pos;
  if (tar_device.kind == DEV_FILE) {
    stream_stale_ = true;
    tar_device.last_io = 0;
  } else {
    tar_device.bios_status = 0;
  }
  return tar_device.pos;
}

// Puts the stream at the device position before it reads (io 1) or writes
// (io 2); a stream also needs a repositioning between a write and a read.
void TarEngine::stream_sync(int io) {
  if (stream_stale_ || (tar_device.last_io != 0 && tar_device.last_io != io)) tar_device.file->seek(tar_device.pos, 0);
  stream_stale_ = false;
  tar_device.last_io = io;
}

std::size_t TarEngine::file_read(uint8_t* buffer, std::size_t count) {
  std::size_t got = 0;
  if (!window_read(buffer, count, got)) {
    stream_sync(1);
    got = tar_device.file->read(buffer, count);
    window_note(tar_device.pos, buffer, got);
  }
  tar_device.pos += static_cast<int64_t>(got);
  return got;
}

std::size_t TarEngine::file_write(const uint8_t* buffer, std::size_t count) {
  stream_sync(2);
  tar_device.written = true;
  std::size_t put = tar_device.file->write(buffer, count);
  if (put == count) window_note(tar_device.pos, buffer, put);
  else window_reset(false, 0);
  tar_device.pos += static_cast<int64_t>(put);
  return put;
}

// One sector per request; stops at the first request that fails, so pos and
// the count cover exactly the sectors moved.
std::size_t TarEngine::disk_transfer(int service, uint8_t* buffer, std::size_t count) {
  std::size_t n = count / BLOCK_SIZE;
  std::size_t done = 0;
  disk_call(DISK_RESET, tar_device.drive, 0, 0, 0, nullptr);
  if (service == DISK_WRITE && n > 0) tar_device.written = true;
  while (n > 0) {
    chs_t chs;
    sector_to_chs(tar_device.kind, tar_device.pos / BLOCK_SIZE, chs);
    uint16_t ax = disk_call(service, tar_device.drive, chs.head, chs.cylinder, chs.sector, buffer + done * BLOCK_SIZE);
    if ((ax >> 8) != 0) {
      tar_device.bios_status = ax;
      break;
    }
    --n;
    ++done;
    tar_device.pos += BLOCK_SIZE;
  }
  return done * BLOCK_SIZE;
}

std::size_t TarEngine::device_read(uint8_t* buffer, std::size_t count) {
  if (tar_device.kind == DEV_FILE) return file_read(buffer, count);
  if (!is_diskette(tar_device.kind)) return 0;
  // A record read near the end of the diskette stops at its last sector.
  int64_t s = tar_device.read_start / BLOCK_SIZE;
  if (s > tar_device.size - RECORD_BLOCKS && s < tar_device.size) {
    std::size_t left = static_cast<std::size_t>(tar_device.size - s) * BLOCK_SIZE;
    if (left < count) count = left;
  }
  return disk_transfer(DISK_READ, buffer, count);
}

std::size_t TarEngine::tar_read_blocks(uint8_t* buffer, std::size_t count) {
  tar_device.bios_status = 0;
  tar_device.read_start = tar_device.pos;
  std::size_t got = device_read(buffer, count);
  // The scan must know where the record's fresh blocks end: the blocks behind
  // them still hold older data.
  if (buffer >= tar_record && buffer < tar_record + RECORD_SIZE) {
    std::size_t end = static_cast<std::size_t>(buffer - tar_record) + got;
    record_blocks_ = static_cast<int>((end + BLOCK_SIZE - 1) / BLOCK_SIZE);
  }
  return got;
}

std::size_t TarEngine::tar_write_blocks(const uint8_t* buffer, std::size_t count) {
  if (tar_device.kind == DEV_FILE) return file_write(buffer, count);
  if (!is_diskette(tar_device.kind)) return 0;
  tar_device.bios_status = 0;
  // The service's request takes a writable buffer; a write does not change it.
  return disk_transfer(DISK_WRITE, const_cast<uint8_t*>(buffer), count);
}

std::size_t TarEngine::tar_fill_record(int source, int first, DosFile* stream) {
  if (first < 0 || first >= RECORD_BLOCKS) return 0;
  uint8_t* at = tar_record + first * BLOCK_SIZE;
  std::size_t want = static_cast<std::size_t>(RECORD_BLOCKS - first) * BLOCK_SIZE;
  if (source == 0) return stream != nullptr ? stream->read(at, want) : 0;
  if (source != 1) return 0;
  return tar_read_blocks(at, want);
}

}  // namespace marlock
