#include "platform/medium_journal.h"
#include "platform/dos_files.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace marlock {

namespace {

constexpr int SECTOR = 512;
constexpr char MAGIC[8] = {'M', 'L', 'J', 'R', 'N', 'L', '3', '\n'};
// The layout before: no outcome in the head, records checked word by word.
constexpr char MAGIC_SECOND[8] = {'M', 'L', 'J', 'R', 'N', 'L', '2', '\n'};
// The first layout: a file per change, removed once done, so one that is
// there holds a change not undone; its records carry no generation.
constexpr char MAGIC_FIRST[8] = {'M', 'L', 'J', 'R', 'N', 'L', '1', '\n'};
// Sectors in front of the change that name a block device's diskette.
constexpr int64_t FINGERPRINT_SECTORS = 16;
constexpr uint32_t KIND_IMAGE = 1;
constexpr uint32_t KIND_DEVICE = 2;
constexpr uint32_t STATE_OPEN = 1;  // the change may have written: undo it
constexpr uint32_t STATE_DONE = 2;  // committed or undone: nothing to do
constexpr std::size_t PATH_MAX_BYTES = 4096;
// Sectors read at once while the journal is written.
constexpr int64_t PIECE_SECTORS = 128;

// The same over whole 64-bit words, eight times as fast, for the records:
// any one word changed changes the result.
uint64_t fnv_words(const void* data, std::size_t n, uint64_t h) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    h = (h ^ w) * FNV_PRIME;
  }
  return fnv1a(p, n, h);
}

}  // namespace

uint64_t LaneHash::value() const { return fnv_words(lane_, sizeof lane_, seed_); }

namespace {

// The journal's head: which medium, what lies in front of the change, and
// which change it is. The medium's name follows it, then the records.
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
  uint64_t generation;  // the first layout ends here with its check
  uint32_t state;
  uint32_t unused;      // the second layout ends here with its check
  // What the complete change leaves: sectors [outcome_first, + count) whose
  // bytes hash to outcome_hash (count 0: not known).
  int64_t outcome_first;
  int64_t outcome_count;
  uint64_t outcome_hash;
  uint64_t check;    // of everything above and the path
};
constexpr std::size_t FIRST_CHECK_AT = offsetof(Head, generation);
constexpr std::size_t SECOND_CHECK_AT = offsetof(Head, outcome_first);
enum class Layout { FIRST, SECOND, THIRD };

// One saved sector.
struct Record {
  int64_t sector;
  uint64_t generation;
  uint64_t check;  // of the sector number, the generation and the bytes
  uint8_t bytes[SECTOR];
};
// In the first layout: sector, check, bytes.
constexpr std::size_t FIRST_RECORD_BYTES = 2 * sizeof(uint64_t) + SECTOR;

uint64_t record_check(const Record& r, Layout layout = Layout::THIRD) {
  uint64_t front = fnv1a(&r.sector, offsetof(Record, check));
  if (layout == Layout::SECOND) return fnv_words(r.bytes, SECTOR, front);
  LaneHash h(front);
  h.add(r.bytes, SECTOR);
  return h.value();
}
uint64_t head_check(const Head& h, const char* path, std::size_t check_at = offsetof(Head, check)) {
  return fnv1a(path, h.path_length, fnv1a(&h, check_at));
}

bool read_at(int fd, void* into, std::size_t n, off_t at) {
  return ::pread(fd, into, n, at) == static_cast<ssize_t>(n);
}

bool write_at(int fd, const void* from, std::size_t n, off_t at) {
  const auto* p = static_cast<const uint8_t*>(from);
  while (n > 0) {
    ssize_t k = ::pwrite(fd, p, n, at);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
    at += k;
  }
  return true;
}

bool make_directories(const std::string& path) {
  // Mostly it is there already.
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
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
  out = fnv1a(bytes.data(), bytes.size());
  return true;
}

// The name of the one journal file a medium keeps.
std::string kept_name(uint32_t kind, uint64_t device, uint64_t inode) {
  char name[96];
  if (kind == KIND_DEVICE) std::snprintf(name, sizeof name, "b-%llx.journal", static_cast<unsigned long long>(device));
  else
    std::snprintf(name, sizeof name, "i-%llx-%llx.journal", static_cast<unsigned long long>(device),
                  static_cast<unsigned long long>(inode));
  return name;
}

std::string base_of(const std::string& file) { return file.substr(file.rfind('/') + 1); }

// A journal file as read back: its head, its medium's name and, for a change
// not done, every record of this change (a record cut short, or one of an
// earlier change, was never followed by a write).
struct Found {
  std::string file;
  Layout layout = Layout::THIRD;
  Head head{};
  std::string path;
  std::vector<uint8_t> bytes;                       // the file, once read whole
  std::vector<std::pair<int64_t, std::size_t>> records;  // sector, where its bytes are
  bool unreadable = false;  // reading the head failed, as opposed to finding no whole head
  bool first_layout() const { return layout == Layout::FIRST; }
  bool done() const { return !first_layout() && head.state == STATE_DONE; }
  bool kept() const { return !first_layout() && base_of(file) == kept_name(head.kind, head.device, head.inode); }
  // Where the head's check is, and so where the medium's name follows it.
  std::size_t check_at() const {
    return layout == Layout::FIRST ? FIRST_CHECK_AT : layout == Layout::SECOND ? SECOND_CHECK_AT : offsetof(Head, check);
  }
  std::size_t head_bytes() const { return check_at() + sizeof(uint64_t); }
};

// The head of the journal on fd; false when it is not one, or cut short.
bool read_head(int fd, Found& out) {
  std::vector<uint8_t> b(sizeof(Head) + PATH_MAX_BYTES);
  ssize_t n = ::pread(fd, b.data(), b.size(), 0);
  out.unreadable = n < 0;
  if (n < static_cast<ssize_t>(FIRST_CHECK_AT + sizeof(uint64_t))) return false;
  if (std::memcmp(b.data(), MAGIC_FIRST, sizeof MAGIC_FIRST) == 0) out.layout = Layout::FIRST;
  else if (std::memcmp(b.data(), MAGIC_SECOND, sizeof MAGIC_SECOND) == 0) out.layout = Layout::SECOND;
  else if (std::memcmp(b.data(), MAGIC, sizeof MAGIC) == 0) out.layout = Layout::THIRD;
  else return false;
  std::size_t head_bytes = out.head_bytes();
  if (n < static_cast<ssize_t>(head_bytes)) return false;
  // The older layouts end their heads early: what they lack stays 0 (no
  // outcome), and their check comes from where they keep it.
  Head& h = out.head;
  h = Head{};
  std::memcpy(&h, b.data(), out.check_at());
  std::memcpy(&h.check, b.data() + out.check_at(), sizeof h.check);
  if (h.path_length >= PATH_MAX_BYTES || static_cast<std::size_t>(n) < head_bytes + h.path_length) return false;
  const char* path = reinterpret_cast<const char*>(b.data() + head_bytes);
  if (head_check(h, path, out.check_at()) != h.check) return false;
  if (out.first_layout()) {
    h.generation = 0;
    h.state = STATE_OPEN;
  } else if (h.state != STATE_OPEN && h.state != STATE_DONE) {
    return false;
  }
  out.path.assign(path, h.path_length);
  return true;
}

// The records of the change the head names.
bool read_records(int fd, Found& j) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  j.bytes.resize(static_cast<std::size_t>(st.st_size));
  if (!j.bytes.empty() && !read_at(fd, j.bytes.data(), j.bytes.size(), 0)) return false;
  std::size_t at = j.head_bytes() + j.head.path_length;
  std::size_t size = j.first_layout() ? FIRST_RECORD_BYTES : sizeof(Record);
  Record r;
  for (; at + size <= j.bytes.size(); at += size) {
    const uint8_t* p = j.bytes.data() + at;
    std::memcpy(&r.sector, p, sizeof r.sector);
    if (j.first_layout()) {
      uint64_t check = 0;
      std::memcpy(&check, p + 8, sizeof check);
      if (fnv1a(p + 16, SECTOR, fnv1a(&r.sector, sizeof r.sector)) != check) break;
      j.records.emplace_back(r.sector, at + 16);
      continue;
    }
    std::memcpy(&r, p, sizeof r);
    if (r.generation != j.head.generation || record_check(r, j.layout) != r.check) break;
    j.records.emplace_back(r.sector, at + offsetof(Record, bytes));
  }
  return true;
}

// The journal files in dir, by their paths.
std::vector<std::string> journal_files(const std::string& dir) {
  std::vector<std::string> files;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return files;
  while (struct dirent* e = ::readdir(d)) {
    std::size_t n = std::strlen(e->d_name);
    if (n > 8 && std::strcmp(e->d_name + n - 8, ".journal") == 0) files.push_back(dir + "/" + e->d_name);
  }
  ::closedir(d);
  return files;
}

// Opens a journal file for writing and takes its lock (a run that removes a
// journal it finds done takes it too); create makes it when it is not there.
// -1 when it cannot be had.
int open_locked(const std::string& file, bool create, bool& created) {
  for (int tries = 0; tries < 3; ++tries) {
    created = false;
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && create) {
      fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      created = fd >= 0;
    }
    if (fd < 0) return -1;
    struct stat st;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return -1;
    }
    // A file removed, or renamed to another medium's name, before the lock
    // was had is not this name's any more: look again.
    struct stat named;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 0 && ::lstat(file.c_str(), &named) == 0 &&
        named.st_dev == st.st_dev && named.st_ino == st.st_ino)
      return fd;
    ::close(fd);
  }
  return -1;
}

// The head of the journal on fd rewritten as done, in this layout (with the
// medium's name behind it, so one of the layout before is done too), and
// made stable unless the change's outcome tells a complete change without
// it.
bool mark_done(int fd, const Head& head, const std::string& path, bool stable = true) {
  std::vector<uint8_t> out(sizeof(Head) + path.size());
  Head h = head;
  std::memcpy(h.magic, MAGIC, sizeof MAGIC);
  h.state = STATE_DONE;
  h.check = head_check(h, path.data());
  std::memcpy(out.data(), &h, sizeof h);
  std::memcpy(out.data() + sizeof h, path.data(), path.size());
  return write_at(fd, out.data(), out.size(), 0) && (!stable || ::fdatasync(fd) == 0);
}

// A journal found done, or cut short, that nothing needs: removed, unless a
// run has it in use. done_only: only while its head still says done.
void remove_unneeded(const std::string& file, bool done_only) {
  bool created = false;
  int fd = open_locked(file, false, created);
  if (fd < 0) return;
  Found again;
  if (!done_only || (read_head(fd, again) && again.done())) ::unlink(file.c_str());
  ::close(fd);
}

// A journal of a change undone at an open: marked done (and removed when it
// is not the medium's kept one).
bool retire(const Found& j) {
  if (j.first_layout()) {
    bool ok = ::unlink(j.file.c_str()) == 0 || errno == ENOENT;
    return dos_sync_dir(j.file.substr(0, j.file.rfind('/')).c_str()) && ok;
  }
  bool created = false;
  int fd = open_locked(j.file, false, created);
  if (fd < 0) return false;
  bool ok = mark_done(fd, j.head, j.path);
  // The change that wrote it may have stopped before its folder was synced:
  // a kept file marked done is one whose name is stable.
  if (ok && !j.kept()) ::unlink(j.file.c_str());
  else if (ok) ok = dos_sync_dir(j.file.substr(0, j.file.rfind('/')).c_str());
  ::close(fd);
  return ok;
}

// The saved sectors back on fd, the earliest saved content last, made stable.
bool apply(int fd, const Found& j) {
  for (auto it = j.records.rbegin(); it != j.records.rend(); ++it) {
    if (!write_at(fd, j.bytes.data() + it->second, SECTOR, static_cast<off_t>(it->first) * SECTOR)) return false;
  }
  return ::fdatasync(fd) == 0;
}

// Whether a head names the file of this kind, device and inode.
bool names_file(const Head& h, uint32_t kind, uint64_t device, uint64_t inode) {
  return h.kind == kind && h.device == device && h.inode == inode;
}

// Whether a journal whose head names this image's device and inode is of
// this image, not of a removed one whose inode it got: the birth time tells
// them apart, or, where there is none, the path.
bool same_medium(const Found& j, int64_t born, const std::string& name) {
  return born != 0 && j.head.born != 0 ? born == j.head.born : j.path == name;
}

// Sectors [first, first + count) of fd into hash, a piece at a time; false
// when they cannot be read.
bool hash_medium(int fd, int64_t first, int64_t count, LaneHash& hash) {
  std::vector<uint8_t> piece(static_cast<std::size_t>(std::min<int64_t>(PIECE_SECTORS, count)) * SECTOR);
  for (int64_t s = first; s < first + count; s += PIECE_SECTORS) {
    std::size_t n = static_cast<std::size_t>(std::min<int64_t>(PIECE_SECTORS, first + count - s)) * SECTOR;
    if (!read_at(fd, piece.data(), n, static_cast<off_t>(s) * SECTOR)) return false;
    hash.add(piece.data(), n);
  }
  return true;
}

// The medium holds what a complete change leaves.
bool outcome_reached(int fd, int64_t first, int64_t count, uint64_t expected) {
  LaneHash hash;
  return count > 0 && hash_medium(fd, first, count, hash) && hash.value() == expected;
}

// Every saved sector holds its old content already: the change wrote none.
bool nothing_written(int fd, const Found& j) {
  uint8_t now[SECTOR];
  for (const auto& r : j.records) {
    if (!read_at(fd, now, SECTOR, static_cast<off_t>(r.first) * SECTOR) ||
        std::memcmp(now, j.bytes.data() + r.second, SECTOR) != 0)
      return false;
  }
  return true;
}

// A done journal of another medium in dir (one an open kept as the spare),
// renamed to kept, the name of a medium that has no file of its own yet, and
// open and locked: its blocks are already the file's, so the change writes
// over them as over a kept file instead of freeing one file's blocks and
// giving a new one its own. Its name need not be stable before the medium is
// written: an open finds a journal by its head, under either name. -1 when
// there is none, or kept was made meanwhile.
int take_spare(const std::string& dir, const std::string& kept) {
  for (const std::string& file : journal_files(dir)) {
    if (file == kept) continue;
    bool created = false;
    int fd = open_locked(file, false, created);
    if (fd < 0) continue;
    Found spare;
    if (read_head(fd, spare) && spare.done() && spare.layout == Layout::THIRD) {
      if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return fd;
      if (errno == EEXIST) {
        ::close(fd);
        return -1;
      }
    }
    ::close(fd);
  }
  return -1;
}

// A change's generation: above the last one the file held, and above any it
// may have held before its head was cut short.
uint64_t next_generation(uint64_t last) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  uint64_t clock = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
  return std::max(last + 1, clock);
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

// The medium's kept file (where it has none yet, a spare renamed to its
// name, else a new one), unless it holds a change not undone; then a file of
// the change's own. The head is this change's, with a new generation.
bool MediumJournal::open_file() {
  Head& h = *reinterpret_cast<Head*>(head_.data());
  bool created = false;
  bool unsure = false;  // its name may not be stable yet
  uint64_t last = 0;
  std::string kept = dir_ + "/" + kept_name(h.kind, h.device, h.inode);
  int fd = open_locked(kept, false, created);
  if (fd < 0) fd = take_spare(dir_, kept);
  if (fd < 0) fd = open_locked(kept, true, created);
  if (fd >= 0 && !created) {
    // A head that does not check may be a file made by a change that
    // stopped before its folder was synced.
    Found old;
    bool whole = read_head(fd, old);
    unsure = !whole;
    if (whole && !old.done()) {
      ::close(fd);
      fd = -1;
    } else if (whole) {
      last = old.head.generation;
      // Its mark of done may not have reached the disk yet: what it says the
      // change left must stay found, or this journal reach the disk first.
      // (A journal of a removed image whose inode this one got is never
      // applied to it.)
      if (names_file(old.head, h.kind, h.device, h.inode) &&
          same_medium(old, h.born, std::string(head_.begin() + sizeof(Head), head_.end())))
        earlier_ = Outcome{old.head.outcome_first, old.head.outcome_count, old.head.outcome_hash};
      // The mark's writing, started when that change ended, has ended before
      // this change's first sync, which so makes it stable.
      if (earlier_.count > 0)
        ::sync_file_range(fd, 0, static_cast<off_t>(old.head_bytes() + old.head.path_length),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
  }
  own_name_ = fd < 0;
  if (own_name_) {
    char file[160];
    std::snprintf(file, sizeof file, "/%c-%llx-%llx-%ld-%ld.journal", h.kind == KIND_DEVICE ? 'b' : 'i',
                  static_cast<unsigned long long>(h.device), static_cast<unsigned long long>(h.inode),
                  static_cast<long>(::getpid()), static_cast<long>(std::time(nullptr)));
    file_ = dir_ + file;
    fd = open_locked(file_, true, created);
    if (fd >= 0 && !created) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) return false;
  } else {
    file_ = kept;
  }
  fd_ = fd;
  new_file_ = created || unsure;
  generation_ = next_generation(last);
  h.generation = generation_;
  h.state = STATE_OPEN;
  h.check = head_check(h, reinterpret_cast<const char*>(head_.data() + sizeof(Head)));
  return true;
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
  if (!begun_) {
    dir_ = journal_directory();
    if (dir_.empty() || !make_directories(dir_)) return false;
    Head h{};
    std::memcpy(h.magic, MAGIC, sizeof MAGIC);
    h.kind = kind_of(st);
    h.device = h.kind == KIND_DEVICE ? static_cast<uint64_t>(st.st_rdev) : static_cast<uint64_t>(st.st_dev);
    h.inode = h.kind == KIND_DEVICE ? 0 : static_cast<uint64_t>(st.st_ino);
    h.born = h.kind == KIND_DEVICE ? 0 : birth_of(fd);
    h.size = static_cast<uint64_t>(sectors) * SECTOR;
    // Only a block device's diskette is told by the sectors in front.
    h.print_first = first > FINGERPRINT_SECTORS ? first - FINGERPRINT_SECTORS : 0;
    h.print_count = h.kind == KIND_DEVICE ? first - h.print_first : 0;
    if (!hash_sectors(fd, h.print_first, h.print_count, h.print_hash)) return false;
    std::string name = medium_name(path);
    if (name.size() >= PATH_MAX_BYTES) return false;
    h.path_length = static_cast<uint32_t>(name.size());
    head_.resize(sizeof h);
    std::memcpy(head_.data(), &h, sizeof h);
    head_.insert(head_.end(), name.begin(), name.end());
    if (!open_file()) {
      clear();
      return false;
    }
    begun_ = true;
    saved_.assign(static_cast<std::size_t>(sectors), false);
    // The head goes with the first records, in one write.
    pending_.reserve(head_.size() + PIECE_SECTORS * sizeof(Record));
    pending_.assign(head_.begin(), head_.end());
    end_ = 0;
    handed_on_ = 0;
  }
  if (static_cast<std::size_t>(first + count) > saved_.size()) return false;
  // Runs that follow one another are read together by make_stable, before
  // anything may be written.
  medium_fd_ = fd;
  if (!runs_.empty() && runs_.back().first + runs_.back().second == first) runs_.back().second += count;
  else runs_.emplace_back(first, count);
  return true;
}

// The saved runs read a piece at a time, and each piece's records written
// behind what the journal holds (the head in front of the first), so that
// little memory is touched however long the change. A journal that is to be
// stable goes to the disk a run of pieces at a time while the rest is read
// and written, so that its sync waits for the last pieces only.
bool MediumJournal::write_runs(bool stable) {
  Record r;
  r.generation = generation_;
  old_.resize(static_cast<std::size_t>(PIECE_SECTORS) * SECTOR);
  for (const auto& run : runs_) {
    for (int64_t from = run.first; from < run.first + run.second; from += PIECE_SECTORS) {
      int64_t n = std::min<int64_t>(PIECE_SECTORS, run.first + run.second - from);
      if (!read_at(medium_fd_, old_.data(), static_cast<std::size_t>(n) * SECTOR, static_cast<off_t>(from) * SECTOR))
        return false;
      feed_outcome(from, n);
      for (int64_t s = from; s < from + n; ++s) {
        if (saved_[static_cast<std::size_t>(s)]) continue;
        r.sector = s;
        std::memcpy(r.bytes, old_.data() + (s - from) * SECTOR, SECTOR);
        r.check = record_check(r);
        saved_[static_cast<std::size_t>(s)] = true;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
        pending_.insert(pending_.end(), bytes, bytes + sizeof r);
      }
      if (pending_.size() <= (end_ == 0 ? head_.size() : 0)) continue;
      written_ = true;
      if (!write_at(fd_, pending_.data(), pending_.size(), static_cast<off_t>(end_))) return false;
      end_ += static_cast<int64_t>(pending_.size());
      if (stable && end_ - handed_on_ >= WRITEBACK_RUN_BYTES) dos_start_writeback(fd_, handed_on_, end_);
      pending_.clear();
    }
  }
  runs_.clear();
  return true;
}

void MediumJournal::expect(int64_t first, int64_t count, int64_t from, const uint8_t* bytes) {
  outcome_first_ = first;
  outcome_count_ = count;
  outcome_from_ = from;
  outcome_bytes_.clear();
  if (bytes != nullptr) outcome_bytes_.assign(bytes, bytes + count * SECTOR);
}

// The part of the outcome's sectors (as they are now) that a piece of the
// journal's reading holds, when it is the next part: the outcome is hashed on
// the way, without reading the sectors again.
void MediumJournal::feed_outcome(int64_t from, int64_t n) {
  if (outcome_count_ == 0 || !outcome_bytes_.empty()) return;
  int64_t next = outcome_from_ + outcome_fed_;
  int64_t a = std::max(from, next);
  int64_t b = std::min(from + n, outcome_from_ + outcome_count_);
  if (a != next || a >= b) return;
  outcome_hash_.add(old_.data() + (a - from) * SECTOR, static_cast<std::size_t>(b - a) * SECTOR);
  outcome_fed_ += b - a;
}

// The rest of the outcome hashed, and the hash into the head: with the first
// records when they are still to be written, or written over the head.
bool MediumJournal::finish_outcome() {
  if (!outcome_bytes_.empty()) {
    outcome_hash_.add(outcome_bytes_.data(), outcome_bytes_.size());
    outcome_fed_ = outcome_count_;
  }
  // What the saved sectors did not hold comes from the medium.
  if (outcome_fed_ < outcome_count_ &&
      !hash_medium(medium_fd_, outcome_from_ + outcome_fed_, outcome_count_ - outcome_fed_, outcome_hash_))
    return false;
  Head& h = *reinterpret_cast<Head*>(head_.data());
  h.outcome_first = outcome_first_;
  h.outcome_count = outcome_count_;
  h.outcome_hash = outcome_hash_.value();
  h.check = head_check(h, reinterpret_cast<const char*>(head_.data() + sizeof(Head)));
  if (end_ == 0) {
    std::copy(head_.begin(), head_.end(), pending_.begin());
    return true;
  }
  return write_at(fd_, head_.data(), head_.size(), 0);
}

// Whether the journal must reach the disk before the change writes, though
// the change's commit is its last write: the medium's earlier change may
// still have its head, not marked done, on the disk, and an open after a
// power failure would undo it unless the medium still shows its outcome.
// This change must not be what takes that outcome away before the earlier
// mark is stable (its first sync makes it so): the outcome must lie wholly
// before this change's (a WRITE after a WRITE), or the journal waits (a WRITE
// after a DELETE). An outcome the medium no longer shows was taken away by a
// program that rewrote the image: no wait of this change can bring it back,
// and its first sync ends the time in which that earlier mark is not stable.
bool MediumJournal::earlier_disturbed() const {
  if (earlier_.count <= 0 || !outcome_reached(medium_fd_, earlier_.first, earlier_.count, earlier_.hash))
    return false;
  return outcome_count_ <= 0 || earlier_.first + earlier_.count > outcome_first_;
}

bool MediumJournal::make_stable(bool needed) {
  waited_ = false;
  if (fd_ < 0 || runs_.empty()) return true;
  // Without an outcome only a stable journal can tell what to undo.
  if (!needed && (outcome_count_ == 0 || earlier_disturbed())) needed = true;
  int64_t before = end_;
  outcome_hash_ = LaneHash();
  outcome_fed_ = 0;
  // Bytes given go with the first records; an outcome read from the medium
  // is hashed while the saved sectors are read.
  bool ok = outcome_count_ == 0 || outcome_bytes_.empty() || finish_outcome();
  ok = ok && write_runs(needed);
  if (ok && outcome_count_ > 0 && outcome_bytes_.empty()) ok = finish_outcome();
  runs_.clear();
  if (!ok) return false;
  bool head_again = outcome_count_ > 0 && (before > 0 || outcome_bytes_.empty());
  if ((end_ == before && !head_again) || !needed) return true;  // nothing new, or no need to wait
  waited_ = true;
  ok = ::fdatasync(fd_) == 0;
  // A file just made is found by its name only once its folder is stable.
  if (ok && new_file_) ok = dos_sync_dir(dir_.c_str());
  if (ok) new_file_ = false;
  return ok;
}

MediumJournal::~MediumJournal() {
  if (fd_ >= 0) ::close(fd_);
}

void MediumJournal::clear() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  begun_ = false;
  written_ = false;
  new_file_ = false;
  head_.clear();
  file_.clear();
  saved_.clear();
  runs_.clear();
  pending_.clear();
  end_ = 0;
  handed_on_ = 0;
  outcome_count_ = 0;
  outcome_bytes_.clear();
  earlier_ = Outcome{};
}

bool MediumJournal::discard() {
  if (!begun_) return true;
  bool ok = true;
  // A journal never written holds what it held before: nothing of this change.
  if (written_) {
    const Head& h = *reinterpret_cast<const Head*>(head_.data());
    // A change whose outcome the journal knows is found complete by a later
    // open without the mark, so the mark need not wait for the disk; its
    // writing starts at once, for the next flush to make it stable.
    bool wait = outcome_count_ == 0;
    ok = mark_done(fd_, h, std::string(head_.begin() + sizeof(Head), head_.end()), wait);
    if (ok && !wait) ::sync_file_range(fd_, 0, static_cast<off_t>(head_.size()), SYNC_FILE_RANGE_WRITE);
  }
  if (ok && own_name_) ::unlink(file_.c_str());
  clear();
  return ok;
}

void MediumJournal::forget() { clear(); }

bool MediumJournal::roll_back(int fd) {
  if (!begun_) return true;
  if (written_) {
    Found j;
    j.file = file_;
    if (!read_head(fd_, j) || j.head.generation != generation_ || !read_records(fd_, j) || !apply(fd, j))
      return false;
  }
  return discard();
}

JournalFinding MediumJournal::recover(int fd, const std::string& path, const struct stat& st, bool writable) {
  std::string dir = journal_directory();
  if (dir.empty()) return JournalFinding::NONE;
  std::vector<std::string> files = journal_files(dir);
  if (files.empty()) return JournalFinding::NONE;
  std::string name = medium_name(path);
  uint32_t kind = kind_of(st);
  uint64_t device = kind == KIND_DEVICE ? static_cast<uint64_t>(st.st_rdev) : static_cast<uint64_t>(st.st_dev);
  uint64_t inode = kind == KIND_DEVICE ? 0 : static_cast<uint64_t>(st.st_ino);
  std::string mine = kept_name(kind, device, inode);
  char prefix[64];  // of the files of a change's own of this medium
  std::snprintf(prefix, sizeof prefix, "%s-", mine.substr(0, mine.size() - 8).c_str());
  auto names_this_medium = [&](const std::string& base) {
    return base == mine || base.compare(0, std::strlen(prefix), prefix) == 0;
  };
  JournalFinding finding = JournalFinding::NONE;
  std::string spare;  // the done journal of another medium kept, and its size
  off_t spare_size = -1;
  for (const std::string& file : files) {
    Found j;
    j.file = file;
    int jfd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    bool gone = jfd < 0 && errno == ENOENT;
    bool whole = jfd >= 0 && read_head(jfd, j);
    if ((jfd < 0 && !gone) || j.unreadable) {
      // A journal of this medium that cannot be read now may hold a change
      // to undo: it stays for a later open, and nothing is written meanwhile.
      if (jfd >= 0) ::close(jfd);
      if (names_this_medium(base_of(file))) finding = JournalFinding::NOT_UNDONE;
      continue;
    }
    if (jfd < 0) continue;
    bool same_device = whole && names_file(j.head, kind, device, inode);
    bool unread = whole && !j.done() && same_device && !read_records(jfd, j);
    // A done journal of another medium, of this layout, may stay as the
    // spare: its size, else -1.
    off_t spare_candidate = -1;
    struct stat jst;
    if (whole && j.done() && j.layout == Layout::THIRD && base_of(file) != mine && ::fstat(jfd, &jst) == 0)
      spare_candidate = jst.st_size;
    ::close(jfd);
    if (unread) {
      // A change not done whose records could not be read now: it stays for
      // a later open, and nothing is written meanwhile.
      finding = JournalFinding::NOT_UNDONE;
      continue;
    }
    if (!whole) {
      // A head cut short: the change never got to its first write, had its
      // new data stable, or needed no stable journal. A medium's kept file is
      // written over by its next change; a file of a change's own of this
      // medium goes.
      std::string base = base_of(file);
      if (base != mine && names_this_medium(base)) remove_unneeded(file, false);
      continue;
    }
    if (j.done()) {
      // Nothing to do. Every done journal but this medium's own kept file
      // and one spare goes: a file of a change's own is left over from a
      // removal that did not reach the disk, and another medium's kept file is
      // made again by its next change. So an open reads the journals of the
      // media changed since the last open, not of every medium ever changed.
      // The largest of them stays, for the first change of a medium without
      // a file to take over (see take_spare).
      if (base_of(file) == mine) continue;
      std::string unneeded = file;
      if (spare_candidate > spare_size) {
        unneeded = spare;
        spare = file;
        spare_size = spare_candidate;
      }
      if (!unneeded.empty()) remove_unneeded(unneeded, true);
      continue;
    }
    if (same_device && kind == KIND_IMAGE) same_device = same_medium(j, birth_of(fd), name);
    bool this_medium = same_device;
    if (same_device && kind == KIND_DEVICE) {
      // A drive holds whichever diskette was put in: the sectors in front of
      // the change must be the ones the journal found.
      uint64_t h = 0;
      this_medium = j.head.print_count > 0 && hash_sectors(fd, j.head.print_first, j.head.print_count, h) &&
                    h == j.head.print_hash;
      if (!this_medium && j.head.print_count == 0 && nothing_written(fd, j)) {
        retire(j);
        continue;
      }
    }
    if (this_medium && outcome_reached(fd, j.head.outcome_first, j.head.outcome_count, j.head.outcome_hash)) {
      // Complete, only its mark of done had not reached the disk: there is
      // nothing to undo, and nothing to tell.
      if (!retire(j)) finding = JournalFinding::NOT_UNDONE;
    } else if (this_medium) {
      if (!writable || !apply(fd, j) || !retire(j)) {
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
