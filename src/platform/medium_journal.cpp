#include "platform/medium_journal.h"
#include "platform/dos_files.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace marlock {

namespace {

constexpr int SECTOR = 512;
constexpr char MAGIC[8] = {'M', 'L', 'J', 'R', 'N', 'L', '1', '\n'};
// Sectors in front of the change that name a block device's diskette.
constexpr int64_t FINGERPRINT_SECTORS = 16;
constexpr uint32_t KIND_IMAGE = 1;
constexpr uint32_t KIND_DEVICE = 2;

uint64_t fnv(const void* data, std::size_t n, uint64_t h = 14695981039346656037ull) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The journal's head: which medium, and what lies in front of the change.
struct Head {
  char magic[8];
  uint32_t kind;
  uint32_t path_length;
  uint64_t device;   // an image's file system, or a block device's number
  uint64_t inode;    // an image's inode; 0 for a block device
  int64_t born;      // an image's birth time in ns, 0 where the file system keeps none
  uint64_t size;     // the medium's bytes
  int64_t print_first;
  int64_t print_count;
  uint64_t print_hash;
  uint64_t check;    // of everything above and the path
};

// One saved sector.
struct Record {
  int64_t sector;
  uint64_t check;  // of the sector number and the bytes
  uint8_t bytes[SECTOR];
};

uint64_t record_check(const Record& r) { return fnv(r.bytes, SECTOR, fnv(&r.sector, sizeof r.sector)); }
uint64_t head_check(const Head& h, const std::string& path) {
  return fnv(path.data(), path.size(), fnv(&h, offsetof(Head, check)));
}

bool read_at(int fd, void* into, std::size_t n, off_t at) {
  return ::pread(fd, into, n, at) == static_cast<ssize_t>(n);
}

bool write_at(int fd, const void* from, std::size_t n, off_t at) {
  return ::pwrite(fd, from, n, at) == static_cast<ssize_t>(n);
}

bool sync_directory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool make_directories(const std::string& path) {
  std::string part;
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') {
      part = path.substr(0, at);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

std::string medium_name(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string out = real;
  std::free(real);
  return out;
}

// When the file on fd was made: an inode number is used again for a new file
// once the old one is gone, a birth time is not. 0 when unknown.
int64_t birth_of(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) != 0 || (sx.stx_mask & STATX_BTIME) == 0) return 0;
  return static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
}

uint32_t kind_of(const struct stat& st) { return S_ISBLK(st.st_mode) ? KIND_DEVICE : KIND_IMAGE; }

// A hash of the sectors [first, first + count) of fd; false when they cannot
// be read.
bool hash_sectors(int fd, int64_t first, int64_t count, uint64_t& out) {
  std::vector<uint8_t> bytes(static_cast<std::size_t>(count) * SECTOR);
  if (count > 0 && !read_at(fd, bytes.data(), bytes.size(), static_cast<off_t>(first) * SECTOR)) return false;
  out = fnv(bytes.data(), bytes.size());
  return true;
}

// A journal file as read back: its head, its medium's name and every
// complete record (a record cut short was never followed by a write).
struct Found {
  std::string file;
  Head head{};
  std::string path;
  std::vector<Record> records;
};

bool read_journal(const std::string& file, Found& out) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  out.file = file;
  bool ok = read_at(fd, &out.head, sizeof out.head, 0) && std::memcmp(out.head.magic, MAGIC, sizeof MAGIC) == 0 &&
            out.head.path_length < 4096;
  if (ok) {
    out.path.resize(out.head.path_length);
    ok = read_at(fd, &out.path[0], out.path.size(), sizeof out.head) && head_check(out.head, out.path) == out.head.check;
  }
  off_t at = static_cast<off_t>(sizeof out.head + out.head.path_length);
  Record r;
  while (ok && read_at(fd, &r, sizeof r, at) && record_check(r) == r.check) {
    out.records.push_back(r);
    at += static_cast<off_t>(sizeof r);
  }
  ::close(fd);
  return ok;
}

bool remove_journal(const std::string& file) {
  bool ok = ::unlink(file.c_str()) == 0 || errno == ENOENT;
  std::size_t slash = file.rfind('/');
  return sync_directory(file.substr(0, slash)) && ok;
}

// The saved sectors back on fd, the earliest saved content last, made stable.
bool apply(int fd, const Found& j) {
  for (auto it = j.records.rbegin(); it != j.records.rend(); ++it) {
    if (!write_at(fd, it->bytes, SECTOR, static_cast<off_t>(it->sector) * SECTOR)) return false;
  }
  return ::fsync(fd) == 0;
}

// Every saved sector holds its old content already: the change wrote none.
bool nothing_written(int fd, const Found& j) {
  uint8_t now[SECTOR];
  for (const Record& r : j.records) {
    if (!read_at(fd, now, SECTOR, static_cast<off_t>(r.sector) * SECTOR) || std::memcmp(now, r.bytes, SECTOR) != 0)
      return false;
  }
  return true;
}

}  // namespace

std::string journal_directory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/marlock/journals";
  const char* home = std::getenv("HOME");
  std::string h = home != nullptr ? home : "";
  if (h.empty()) {
    struct passwd* pw = ::getpwuid(::getuid());
    if (pw != nullptr && pw->pw_dir != nullptr) h = pw->pw_dir;
  }
  if (h.empty()) return "";
  return h + "/.local/state/marlock/journals";
}

const char* journal_finding_text(JournalFinding f) {
  switch (f) {
    case JournalFinding::ROLLED_BACK: return "An interrupted change of this diskette was undone";
    case JournalFinding::OTHER_MEDIUM:
      return "Another diskette of this drive has an interrupted change: put it in to undo it";
    case JournalFinding::NOT_UNDONE: return "An interrupted change of this diskette could not be undone yet";
    case JournalFinding::NONE: break;
  }
  return "";
}

bool MediumJournal::save(int fd, const std::string& path, const struct stat& st, int64_t first, int64_t count) {
  int64_t sectors = static_cast<int64_t>(st.st_size) / SECTOR;
  if (S_ISBLK(st.st_mode)) {
    uint64_t bytes = 0;
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end > 0) bytes = static_cast<uint64_t>(end);
    sectors = static_cast<int64_t>(bytes / SECTOR);
  }
  if (first < 0) first = 0;
  if (first + count > sectors) count = sectors - first;
  if (count <= 0) return true;
  if (fd_ < 0) {
    std::string dir = journal_directory();
    if (dir.empty() || !make_directories(dir)) return false;
    Head h{};
    std::memcpy(h.magic, MAGIC, sizeof MAGIC);
    h.kind = kind_of(st);
    h.device = h.kind == KIND_DEVICE ? static_cast<uint64_t>(st.st_rdev) : static_cast<uint64_t>(st.st_dev);
    h.inode = h.kind == KIND_DEVICE ? 0 : static_cast<uint64_t>(st.st_ino);
    h.born = h.kind == KIND_DEVICE ? 0 : birth_of(fd);
    h.size = static_cast<uint64_t>(sectors) * SECTOR;
    h.print_first = first > FINGERPRINT_SECTORS ? first - FINGERPRINT_SECTORS : 0;
    h.print_count = first - h.print_first;
    if (!hash_sectors(fd, h.print_first, h.print_count, h.print_hash)) return false;
    std::string name = medium_name(path);
    h.path_length = static_cast<uint32_t>(name.size());
    h.check = head_check(h, name);
    char file[160];
    std::snprintf(file, sizeof file, "/%c-%llx-%llx-%ld-%ld.journal", h.kind == KIND_DEVICE ? 'b' : 'i',
                  static_cast<unsigned long long>(h.device), static_cast<unsigned long long>(h.inode),
                  static_cast<long>(::getpid()), static_cast<long>(std::time(nullptr)));
    std::string full = dir + file;
    int j = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (j < 0) return false;
    bool ok = dos_write_fd(j, &h, sizeof h) && dos_write_fd(j, name.data(), name.size()) && ::fsync(j) == 0 &&
              sync_directory(dir);
    if (!ok) {
      ::close(j);
      ::unlink(full.c_str());
      return false;
    }
    fd_ = j;
    file_ = full;
    saved_.clear();
  }
  // The records wait in memory and go to the journal in one write.
  Record r;
  for (int64_t s = first; s < first + count; ++s) {
    if (saved_.count(s) != 0) continue;
    r.sector = s;
    if (!read_at(fd, r.bytes, SECTOR, static_cast<off_t>(s) * SECTOR)) return false;
    r.check = record_check(r);
    saved_.insert(s);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
    pending_.insert(pending_.end(), bytes, bytes + sizeof r);
  }
  return true;
}

bool MediumJournal::make_stable() {
  if (fd_ < 0 || pending_.empty()) return true;
  bool ok = ::lseek(fd_, 0, SEEK_END) >= 0 && dos_write_fd(fd_, pending_.data(), pending_.size()) && ::fsync(fd_) == 0;
  pending_.clear();
  return ok;
}

MediumJournal::~MediumJournal() {
  if (fd_ >= 0) ::close(fd_);
}

bool MediumJournal::discard() {
  if (fd_ < 0) return true;
  ::close(fd_);
  fd_ = -1;
  bool ok = remove_journal(file_);
  file_.clear();
  saved_.clear();
  pending_.clear();
  return ok;
}

void MediumJournal::forget() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  file_.clear();
  saved_.clear();
  pending_.clear();
}

bool MediumJournal::roll_back(int fd) {
  if (fd_ < 0) return true;
  Found j;
  if (!read_journal(file_, j) || !apply(fd, j)) return false;
  return discard();
}

JournalFinding MediumJournal::recover(int fd, const std::string& path, const struct stat& st, bool writable) {
  std::string dir = journal_directory();
  if (dir.empty()) return JournalFinding::NONE;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return JournalFinding::NONE;
  std::vector<std::string> files;
  while (struct dirent* e = ::readdir(d)) {
    std::size_t n = std::strlen(e->d_name);
    if (n > 8 && std::strcmp(e->d_name + n - 8, ".journal") == 0) files.push_back(dir + "/" + e->d_name);
  }
  ::closedir(d);
  if (files.empty()) return JournalFinding::NONE;
  std::string name = medium_name(path);
  uint32_t kind = kind_of(st);
  uint64_t device = kind == KIND_DEVICE ? static_cast<uint64_t>(st.st_rdev) : static_cast<uint64_t>(st.st_dev);
  uint64_t inode = kind == KIND_DEVICE ? 0 : static_cast<uint64_t>(st.st_ino);
  JournalFinding finding = JournalFinding::NONE;
  for (const std::string& file : files) {
    Found j;
    if (!read_journal(file, j)) {
      // A head cut short: the change never got to its first write.
      Head probe{};
      int fd_probe = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      bool ours = false;
      if (fd_probe >= 0) {
        ours = !read_at(fd_probe, &probe, sizeof probe, 0) || (probe.kind == kind && probe.device == device &&
                                                                 probe.inode == inode);
        ::close(fd_probe);
      }
      if (ours) remove_journal(file);
      continue;
    }
    bool same_device = j.head.kind == kind && j.head.device == device && j.head.inode == inode;
    if (same_device && kind == KIND_IMAGE) {
      // The inode of an image removed since may be a new image's: the birth
      // time tells them apart, or, where there is none, the path.
      int64_t born = birth_of(fd);
      same_device = born != 0 && j.head.born != 0 ? born == j.head.born : j.path == name;
    }
    bool this_medium = same_device;
    if (same_device && kind == KIND_DEVICE) {
      // A drive holds whichever diskette was put in: the sectors in front of
      // the change must be the ones the journal found.
      uint64_t h = 0;
      this_medium = j.head.print_count > 0 && hash_sectors(fd, j.head.print_first, j.head.print_count, h) &&
                    h == j.head.print_hash;
      if (!this_medium && j.head.print_count == 0 && nothing_written(fd, j)) {
        remove_journal(file);
        continue;
      }
    }
    if (this_medium) {
      if (!writable || !apply(fd, j) || !remove_journal(file)) {
        finding = JournalFinding::NOT_UNDONE;
      } else if (finding == JournalFinding::NONE || finding == JournalFinding::OTHER_MEDIUM) {
        finding = JournalFinding::ROLLED_BACK;
      }
    } else if (j.path == name && finding == JournalFinding::NONE) {
      finding = JournalFinding::OTHER_MEDIUM;
    }
  }
  return finding;
}

}  // namespace marlock
