#include "platform/media_diskette.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/drives.h"

namespace marlock {

namespace {

constexpr int SECTOR_BYTES = 512;

struct StandardMedium {
  int64_t bytes;
  MediaGeometry geometry;
};

constexpr StandardMedium STANDARD_MEDIA[] = {
    {368640, {40, 2, 9}},
    {737280, {80, 2, 9}},
    {1228800, {80, 2, 15}},
    {1474560, {80, 2, 18}},
};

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
  for (const StandardMedium& m : STANDARD_MEDIA) {
    if (m.bytes == bytes) {
      out = m.geometry;
      return true;
    }
  }
  out = MediaGeometry{};
  return false;
}

MediaDiskette::MediaDiskette(std::string home_dir) : home_dir_(std::move(home_dir)) {}

MediaDiskette::~MediaDiskette() { release(); }

uint8_t MediaDiskette::read_geometry() {
  struct stat& st = opened_;
  if (::fstat(fd_, &st) != 0) return DISK_NOT_READY;
  if (S_ISBLK(st.st_mode)) block_device_geometry(fd_, geometry_);
  else if (S_ISREG(st.st_mode)) media_geometry(static_cast<int64_t>(st.st_size), geometry_);
  else geometry_ = MediaGeometry{};
  return DISK_OK;
}

// Opens the drive's medium read-write, or read-only when that is all it
// allows (a write then fails as write-protected).
uint8_t MediaDiskette::open_medium(int drive) {
  if (fd_ >= 0 && drive_ == drive) return DISK_OK;
  release();
  DriveMedium medium;
  if (!resolve_drive(drive, home_dir_.c_str(), medium)) return DISK_NO_DRIVE;
  // An image without its owner's write bit is a write-protected diskette,
  // whoever runs the program.
  struct stat st;
  bool protect = ::stat(medium.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
  int fd = protect ? -1 : ::open(medium.path.c_str(), O_RDWR | O_CLOEXEC);
  writable_ = fd >= 0;
  if (fd < 0 && (protect || errno == EACCES || errno == EROFS || errno == EPERM))
    fd = ::open(medium.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return DISK_NOT_READY;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return DISK_NOT_READY;
  }
  fd_ = fd;
  drive_ = drive;
  written_ = false;
  uint8_t status = read_geometry();
  if (status != DISK_OK) release();
  return status;
}

uint8_t MediaDiskette::transfer(int service, int cylinder, int head, int sector, uint8_t* buffer) {
  const MediaGeometry& g = geometry_;
  if (g.cylinders == 0) return DISK_ADDRESS_MARK;
  if (head < 0 || head >= g.heads || sector < 1 || sector > g.sectors_per_track) return DISK_NO_SECTOR;
  if (cylinder < 0 || cylinder >= g.cylinders) return DISK_ADDRESS_MARK;
  off_t at = (static_cast<off_t>(cylinder * g.heads + head) * g.sectors_per_track + (sector - 1)) * SECTOR_BYTES;
  if (service == DISK_WRITE) {
    if (!writable_) return DISK_WRITE_PROTECT;
    ssize_t n = ::pwrite(fd_, buffer, SECTOR_BYTES, at);
    if (n < 0 && (errno == EROFS || errno == EPERM || errno == EACCES || errno == EBADF)) return DISK_WRITE_PROTECT;
    if (n != SECTOR_BYTES) {
      track_at_ = -1;
      return DISK_WRITE_FAIL;
    }
    off_t track = static_cast<off_t>(cylinder * g.heads + head) * g.sectors_per_track * SECTOR_BYTES;
    if (track_at_ == track) std::memcpy(track_ + (at - track), buffer, SECTOR_BYTES);
    written_ = true;
    return DISK_OK;
  }
  uint8_t scratch[SECTOR_BYTES];
  uint8_t* into = service == DISK_READ && buffer != nullptr ? buffer : scratch;
  off_t track = static_cast<off_t>(cylinder * g.heads + head) * g.sectors_per_track * SECTOR_BYTES;
  if (read_cached(track, at, into)) return DISK_OK;
  ssize_t n = ::pread(fd_, into, SECTOR_BYTES, at);
  return n == SECTOR_BYTES ? DISK_OK : DISK_READ_FAIL;
}

// A track that cannot be read whole is read sector by sector, so a failing
// sector fails only its own request.
bool MediaDiskette::read_cached(off_t track, off_t at, uint8_t* buffer) {
  std::size_t bytes = static_cast<std::size_t>(geometry_.sectors_per_track) * SECTOR_BYTES;
  if (bytes > sizeof track_) return false;
  if (track_at_ != track) {
    track_at_ = -1;
    if (::pread(fd_, track_, bytes, track) != static_cast<ssize_t>(bytes)) return false;
    track_at_ = track;
  }
  std::memcpy(buffer, track_ + (at - track), SECTOR_BYTES);
  return true;
}

uint16_t MediaDiskette::request(int service, int drive, int cylinder, int head, int sector, uint8_t* buffer) {
  uint8_t status = open_medium(drive);
  if (status != DISK_OK) return ax_of(status, 0);
  if (service == DISK_RESET) return ax_of(DISK_OK, 0);
  if (service != DISK_READ && service != DISK_WRITE && service != DISK_VERIFY) return ax_of(DISK_NO_SECTOR, 0);
  if (service != DISK_VERIFY && buffer == nullptr) return ax_of(DISK_NO_SECTOR, 0);
  return ax_of(transfer(service, cylinder, head, sector, buffer), 1);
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

void MediaDiskette::release() {
  if (fd_ < 0) return;
  if (written_) ::fsync(fd_);
  ::close(fd_);
  fd_ = -1;
  drive_ = -1;
  written_ = false;
  track_at_ = -1;
  geometry_ = MediaGeometry{};
}

}  // namespace marlock
