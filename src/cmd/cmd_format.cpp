// marlock-cmd's format: formats the medium of a drive letter. An image file
// is replaced by a fresh one of the drive's size filled with 0xF6, written
// beside it and renamed over it only when complete, so a failure leaves the
// old image as it was. A block device goes to the system's floppy formatter.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmd/marlock_cmd.h"
#include "platform/drives.h"
#include "platform/media_kinds.h"
#include "platform/process.h"

namespace marlock::cmd {

namespace {

constexpr unsigned char FORMAT_FILL = 0xF6;

bool standard_size(int64_t size) { return media_kind_of_bytes(size) != nullptr; }

// One keyboard answer; false at the end of input before any character.
bool read_answer() {
  int c = std::getchar();
  if (c == EOF) return false;
  while (c != EOF && c != '\n') c = std::getchar();
  return true;
}

int fail(const char* what, const std::string& path, int error) {
  std::fprintf(stderr, "%s %s: %s\n", what, path.c_str(), std::strerror(error));
  return 1;
}

bool write_fill(int fd, int64_t size) {
  static unsigned char chunk[65536];
  std::memset(chunk, FORMAT_FILL, sizeof chunk);
  while (size > 0) {
    std::size_t n = size < static_cast<int64_t>(sizeof chunk) ? static_cast<std::size_t>(size) : sizeof chunk;
    ssize_t w = ::write(fd, chunk, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    size -= w;
  }
  return true;
}

std::string dir_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void sync_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

mode_t new_file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Writes the fresh image beside target and renames it over target. The
// image that was there (old, or nullptr) hands on its permissions and, where
// this user may do so, its owner, so that formatting as another user does
// not take the diskette away from the one it belongs to.
int replace_image(const std::string& target, int64_t size, const struct stat* old) {
  std::string temp = dir_of(target) + "/.marlock-format-XXXXXX";
  int fd = ::mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return fail("Cannot create an image beside", target, errno);
  if (old != nullptr) {
    int given = ::fchown(fd, old->st_uid, old->st_gid);  // refused unless allowed; then the image is ours
    (void)given;
  }
  mode_t mode = old != nullptr ? (old->st_mode & 07777) : new_file_mode();
  bool ok = ::fchmod(fd, mode) == 0 && write_fill(fd, size) && ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return fail("Cannot format", target, error);
  }
  sync_dir(dir_of(target));
  return 0;
}

bool is_device_path(const std::string& path) { return path.compare(0, 5, "/dev/") == 0; }

// An existing image keeps its standard size, permissions and owner; a new one (or
// one of no standard size) gets the drive's format size. A read-only image
// is a write-protected diskette and is left alone.
int format_image(const DriveMedium& medium) {
  std::string target = medium.path;
  struct stat st;
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && ::lstat(target.c_str(), &st) == 0) return fail("Cannot format", target, ENOENT);
  if (!exists && is_device_path(target)) {
    // A floppy drive that is not there; making an image in its place would
    // leave a plain file where the device belongs.
    std::fprintf(stderr, "Drive not ready: %s is not there\n", target.c_str());
    return 1;
  }
  if (exists) {
    char real[PATH_MAX];
    if (::realpath(target.c_str(), real) == nullptr) return fail("Cannot format", target, errno);
    target = real;  // a symbolic link keeps pointing at the image
    if (!S_ISREG(st.st_mode)) return fail("Cannot format", target, EINVAL);
    if ((st.st_mode & S_IWUSR) == 0 || ::access(target.c_str(), W_OK) != 0) {
      std::fprintf(stderr, "Write protect error writing drive %s\n", target.c_str());
      return 1;
    }
  }
  int64_t size = exists && standard_size(st.st_size) ? static_cast<int64_t>(st.st_size) : medium.format_size;
  int lock_fd = exists ? ::open(target.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (lock_fd >= 0 && ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    std::fprintf(stderr, "Drive not ready: %s is in use\n", target.c_str());
    return 1;
  }
  int result = replace_image(target, size, exists ? &st : nullptr);
  if (lock_fd >= 0) ::close(lock_fd);
  return result;
}

// The formatter runs while this holds the drive's lock, as an engine call
// does, so it never formats under another run's writes. A device that
// cannot be opened without a diskette is left to the formatter to report.
int format_device(const std::string& path) {
  int lock_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (lock_fd >= 0 && ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    std::fprintf(stderr, "Drive not ready: %s is in use\n", path.c_str());
    return 1;
  }
  int error = 0;
  int status = dos_spawn("fdformat", {"fdformat", path}, {}, &error);
  if (lock_fd >= 0) ::close(lock_fd);
  if (status == -1) {
    std::fprintf(stderr, "Cannot run fdformat: %s\n", std::strerror(error == 2 ? ENOENT : error == 8 ? EACCES : error));
    return 1;
  }
  if (status != 0) std::fprintf(stderr, "fdformat failed on %s\n", path.c_str());
  return status == 0 ? 0 : 1;
}

bool parse_drive(const std::vector<std::string>& args, int& drive) {
  if (args.size() != 1 || args[0].size() != 2 || args[0][1] != ':') return false;
  unsigned char letter = static_cast<unsigned char>(args[0][0]);
  if (!std::isalpha(letter)) return false;
  drive = std::toupper(letter) - 'A';
  return true;
}

}  // namespace

int run_format(const std::vector<std::string>& args) {
  int drive = -1;
  const char* home = std::getenv("MARLOCK_HOME");
  DriveMedium medium;
  if (!parse_drive(args, drive) || !resolve_drive(drive, home && *home ? home : MARLOCK_DEFAULT_HOME, medium)) {
    std::fprintf(stderr, "Invalid drive name\n");
    return 1;
  }
  std::printf("Insert new diskette for drive %c:\nand press ENTER when ready...", 'A' + drive);
  std::fflush(stdout);
  if (!read_answer()) {
    std::fprintf(stderr, "Format terminated\n");
    return 1;
  }
  struct stat st;
  bool device = ::stat(medium.path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
  int status = device ? format_device(medium.path) : format_image(medium);
  if (status != 0) return status;
  std::printf("\nFormat complete\nFormat another (Y/N)?");
  std::fflush(stdout);
  read_answer();
  std::printf("\n");
  return 0;
}

}  // namespace marlock::cmd
