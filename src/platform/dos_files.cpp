#include "platform/dos_files.h"
#include "platform/file_names.h"
#include "platform/fnv_hash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace marlock {

namespace {

void fill_stat(const struct stat& s, DosStat& st) {
  if (S_ISREG(s.st_mode)) st.kind = DosStat::REGULAR;
  else if (S_ISDIR(s.st_mode)) st.kind = DosStat::DIRECTORY;
  else if (S_ISCHR(s.st_mode)) st.kind = DosStat::CHARDEV;
  else st.kind = DosStat::OTHER;
  st.size = static_cast<int64_t>(s.st_size);
  st.mtime = static_cast<int64_t>(s.st_mtime);
  st.atime = static_cast<int64_t>(s.st_atime);
  st.mode = static_cast<unsigned>(s.st_mode & 07777);
  st.uid = static_cast<unsigned>(s.st_uid);
  st.gid = static_cast<unsigned>(s.st_gid);
  st.device = static_cast<uint64_t>(s.st_dev);
  st.inode = static_cast<uint64_t>(s.st_ino);
  st.links = static_cast<uint64_t>(s.st_nlink);
  st.mtime_ns = static_cast<int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
  st.ctime_ns = static_cast<int64_t>(s.st_ctim.tv_sec) * 1000000000 + s.st_ctim.tv_nsec;
}

}  // namespace

bool dos_stat(const char* path, DosStat& st) {
  struct stat s;
  if (::stat(path, &s) != 0) return false;
  fill_stat(s, st);
  return true;
}

bool dos_fstat(int fd, DosStat& st) {
  struct stat s;
  if (::fstat(fd, &s) != 0) return false;
  fill_stat(s, st);
  return true;
}

bool dos_write_fd(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool dos_names_file(const char* path, const DosStat& st) {
  DosStat at;
  return dos_stat(path, at) && at.device == st.device && at.inode == st.inode;
}

bool dos_own_name(const char* path, const DosStat& st) {
  struct stat s;
  return ::lstat(path, &s) == 0 && S_ISREG(s.st_mode) && static_cast<uint64_t>(s.st_dev) == st.device &&
         static_cast<uint64_t>(s.st_ino) == st.inode;
}

int dos_remove(const char* path) {
  return ::unlink(path) == 0 ? 0 : -1;
}

int dos_rename(const char* from, const char* to) {
  struct stat s;
  if (::lstat(from, &s) != 0) return -1;  // errno ENOENT for a missing source
  if (S_ISDIR(s.st_mode)) {
    errno = EACCES;
    return -1;
  }
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST) errno = EACCES;
  else if (errno == EINVAL || errno == ENOSYS) {
    // A file system without RENAME_NOREPLACE: test, then rename.
    if (::lstat(to, &s) == 0) {
      errno = EACCES;
      return -1;
    }
    return ::rename(from, to) == 0 ? 0 : -1;
  }
  return -1;
}

int dos_replace(const char* from, const char* to) {
  return ::rename(from, to) == 0 ? 0 : -1;
}

int dos_link(const char* from, const char* to) {
  return ::link(from, to) == 0 ? 0 : -1;
}

int dos_link_replacing(const char* from, const char* to) {
  const char* slash = std::strrchr(to, '/');
  std::string second = slash == nullptr ? std::string() : std::string(to, static_cast<std::size_t>(slash - to + 1));
  second += OUTPUT_COPY_PREFIX;
  // A name of the form the start-up clean-up knows, which no file holds now.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char unique[8];
    std::snprintf(unique, sizeof unique, "%06x", static_cast<unsigned>(::getpid() * 64 + attempt) & 0xFFFFFFu);
    std::string name = second + unique;
    if (::link(from, name.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (::rename(name.c_str(), to) == 0) return 0;
    int error = errno;
    ::unlink(name.c_str());
    errno = error;
    return -1;
  }
  errno = EEXIST;
  return -1;
}

bool dos_exists(const char* path) {
  struct stat s;
  return ::lstat(path, &s) == 0;
}

bool dos_is_link(const char* path) {
  struct stat s;
  return ::lstat(path, &s) == 0 && S_ISLNK(s.st_mode);
}

namespace {

// No default ACL sets the bits of a file made in the folder.
bool without_default_acl(const char* folder) {
  if (::getxattr(folder, "system.posix_acl_default", nullptr, 0) >= 0) return false;
  return errno == ENODATA || errno == ENOTSUP;
}

int64_t change_ns(const struct stat& s) {
  return static_cast<int64_t>(s.st_ctim.tv_sec) * 1000000000 + s.st_ctim.tv_nsec;
}

}  // namespace

bool dos_change_settled(int64_t ctime_ns) {
  constexpr int64_t FINE_TICK_NS = 50000000;
  constexpr int64_t COARSE_TICK_NS = 2500000000LL;
  int64_t tick = ctime_ns % 1000000000 == 0 ? COARSE_TICK_NS : FINE_TICK_NS;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec - ctime_ns > tick;
}

void NewFileStatus::process_fixed(bool on) {
  process_fixed_ = on;
  process_known_ = false;
}

bool NewFileStatus::ask(const char* folder, DosStat& out, const char* free_name) {
  struct stat d;
  if (::stat(folder, &d) != 0 || !S_ISDIR(d.st_mode)) return false;
  // A folder whose settled change time is as it was has the entries, bits
  // and ACL it had: what was found of it holds, and the access found too
  // while the process keeps its user and groups.
  folder_state now{d.st_dev, d.st_ino, change_ns(d)};
  bool same = folder_known_ && found_ == now;
  if (!same || !process_fixed_ || !access_known_) {
    access_known_ = false;
    if (::faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) != 0) return false;
    access_known_ = true;
  }
  if (!same) {
    folder_known_ = false;
    free_name_.clear();
    if (!without_default_acl(folder)) return false;
    folder_known_ = dos_change_settled(now.ctime_ns) || own_ == now;
    found_ = now;
  }
  if (free_name != nullptr && !(folder_known_ && free_name_ == free_name)) {
    if (dos_exists((std::string(folder) + "/" + free_name).c_str())) return false;
    if (folder_known_) free_name_ = free_name;
  }
  if (!process_known_) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mask_ = mask;
    uid_ = ::geteuid();
    gid_ = ::getegid();
    process_known_ = process_fixed_;
  }
  out.mode = 0666 & ~mask_;
  out.uid = uid_;
  out.gid = (d.st_mode & S_ISGID) != 0 ? d.st_gid : gid_;
  return true;
}

void NewFileStatus::own_change(const char* folder) {
  struct stat d;
  own_ = ::stat(folder, &d) == 0 ? folder_state{d.st_dev, d.st_ino, change_ns(d)} : folder_state{};
}

namespace {

bool sync_opened(const char* path, int flags) {
  int fd = ::open(path, flags | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool dos_sync_file(const char* path) { return sync_opened(path, O_RDONLY); }

bool dos_sync_dir(const char* path) { return sync_opened(path, O_RDONLY | O_DIRECTORY); }

void dos_start_writeback(int fd, int64_t& from, int64_t to) {
  static const int64_t page = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096;
  int64_t first = from / page * page;
  int64_t end = to / page * page;
  if (end <= first) return;
  ::sync_file_range(fd, first, end - first, SYNC_FILE_RANGE_WRITE);
  from = end;
}

bool dos_sync_dir_files(const char* dir) {
  // One syncfs of the folder's file system makes every file written into it
  // and its entries stable at once, where an fsync per file would force a
  // journal commit per file.  The kernel reports a write-back error of any
  // of them to this call.
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::syncfs(fd) == 0;
  ::close(fd);
  return ok;
}

bool dos_full_path(const char* path, std::string& out) {
  if (path[0] == '/') {
    out = path;
    return true;
  }
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
  out = std::string(cwd) + "/" + path;
  return true;
}

int dos_mkdir(const char* path) {
  return ::mkdir(path, 0777) == 0 ? 0 : -1;
}

int dos_rmdir(const char* path) {
  return ::rmdir(path) == 0 ? 0 : -1;
}

DosDirLock::~DosDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool DosDirLock::lock(const char* dir, bool wait) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return true;
  int r;
  do {
    r = ::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (r != 0 && errno == EINTR);
  if (r == 0 || errno != EWOULDBLOCK) return true;
  ::close(fd_);
  fd_ = -1;
  return false;
}

int dos_make_writable(const char* path) {
  struct stat s;
  if (::stat(path, &s) != 0) return -1;
  return ::chmod(path, (s.st_mode & 07777) | S_IWUSR) == 0 ? 0 : -1;
}

bool dos_is_read_only(const char* path) {
  struct stat s;
  return ::stat(path, &s) == 0 && (s.st_mode & S_IWUSR) == 0;
}

int dos_set_times(const char* path, int64_t atime, int64_t mtime) {
  struct timespec ts[2];
  ts[0].tv_sec = static_cast<time_t>(atime);
  ts[0].tv_nsec = 0;
  ts[1].tv_sec = static_cast<time_t>(mtime);
  ts[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, path, ts, 0) == 0 ? 0 : -1;
}

bool dos_list_dir(const char* dir, std::vector<DosDirEntry>& out) {
  out.clear();
  DIR* d = ::opendir(dir);
  if (d == nullptr) return false;
  while (struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    DosDirEntry entry;
    entry.name = e->d_name;
    std::string child = std::string(dir) + "/" + e->d_name;
    struct stat s;
    if (::stat(child.c_str(), &s) == 0) {
      entry.directory = S_ISDIR(s.st_mode);
      entry.read_only = (s.st_mode & S_IWUSR) == 0;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return true;
}

bool DosRegularNames::list(const char* folder, std::size_t most) {
  clear();
  DIR* d = ::opendir(folder);
  if (d == nullptr) return false;
  std::vector<uint64_t> found;
  std::size_t entries = 0;
  while (struct dirent* e = ::readdir(d)) {
    if (++entries > most) {
      ::closedir(d);
      return false;
    }
    if (e->d_type == DT_REG) found.push_back(name_hash(e->d_name, std::strlen(e->d_name)));
  }
  ::closedir(d);
  // A table of open addressing, at least twice as large as the names: a
  // lookup mostly reads one slot, where the hash's top bits point.
  int bits = 4;
  while ((std::size_t{1} << bits) < 2 * found.size()) ++bits;
  slots_.assign(std::size_t{1} << bits, 0);
  shift_ = 64 - bits;
  for (uint64_t h : found) {
    std::size_t s = slot_of(h);
    while (slots_[s] != 0 && slots_[s] != h) s = (s + 1) & (slots_.size() - 1);
    slots_[s] = h;
  }
  folder_ = folder;
  return true;
}

void DosRegularNames::clear() {
  folder_.clear();
  slots_.clear();
}

bool DosRegularNames::listed(const char* path) const {
  if (slots_.empty() || std::strncmp(path, folder_.c_str(), folder_.size()) != 0 || path[folder_.size()] != '/')
    return false;
  // No entry's name is empty or holds a slash: such a rest matches none.
  const char* name = path + folder_.size() + 1;
  uint64_t h = name_hash(name, std::strlen(name));
  for (std::size_t s = slot_of(h);; s = (s + 1) & (slots_.size() - 1)) {
    if (slots_[s] == h) return true;
    if (slots_[s] == 0) return false;
  }
}

uint64_t DosRegularNames::name_hash(const char* name, std::size_t length) {
  uint64_t h = fnv1a(name, length);
  return h != 0 ? h : 1;  // 0 marks a free slot
}

bool dos_getcwd(char* buf, std::size_t size) { return ::getcwd(buf, size) != nullptr; }

const char* dos_getenv(const char* name) { return std::getenv(name); }

// Every open of an archive asks for it: the environment is set, and the
// setting read again, only when the environment said otherwise since the
// last time. The entry put there last is looked at in its place: a change of
// TZ puts another entry there (or moves the entries), which a search of the
// environment, at every call, would find too.
void dos_set_gmt() {
  static char** entries = nullptr;
  static std::size_t slot = 0;
  static const char* entry = nullptr;
  if (entry != nullptr && environ == entries && environ[slot] == entry && std::strcmp(entry, "TZ=GMT0") == 0) return;
  entry = nullptr;
  ::setenv("TZ", "GMT0", 1);
  ::tzset();
  for (std::size_t k = 0; environ != nullptr && environ[k] != nullptr; ++k) {
    if (std::strncmp(environ[k], "TZ=", 3) == 0) {
      entries = environ;
      slot = k;
      entry = environ[k];
      break;
    }
  }
}

bool dos_calendar(int64_t t, DosCalendar& cal) {
  struct tm out;
  time_t tt = static_cast<time_t>(t);
  if (t < 0 || ::localtime_r(&tt, &out) == nullptr || out.tm_year < 80) return false;
  cal = {out.tm_year + 1900, out.tm_mon + 1, out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec};
  return true;
}

}  // namespace marlock
