// DOS file, directory, environment and time services on Linux. Results keep
// what the callers rely on: 0 / -1 with errno, and the DOS error numbers for
// rename (EACCES, ENOENT, EXDEV).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace marlock {

struct DosStat {
  enum Kind { REGULAR, DIRECTORY, CHARDEV, OTHER };
  Kind kind = OTHER;
  int64_t size = 0;   // bytes
  int64_t mtime = 0;  // seconds since 1970 GMT
  int64_t atime = 0;
  unsigned mode = 0;  // permission bits
  unsigned uid = 0;
  unsigned gid = 0;
  // Which file this is and when it last changed, to the nanosecond: a file
  // whose five values are all the same has not been written in between.
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 0;  // the names it has (hard links)
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
};

// Status by path (symbolic links followed); false when it cannot be read.
bool dos_stat(const char* path, DosStat& st);
bool dos_fstat(int fd, DosStat& st);
// Writes all n bytes to the open descriptor, again after a write a signal
// interrupted; safe in a signal handler. False when a write fails.
bool dos_write_fd(int fd, const void* data, std::size_t n);
// Whether path (links followed) names the very file whose status st is.
bool dos_names_file(const char* path, const DosStat& st);
// Whether path itself, no symbolic link, is a name of that very file.
bool dos_own_name(const char* path, const DosStat& st);

// Deletes a file (not a directory): 0 or -1.
int dos_remove(const char* path);
// Renames a file: 0, or -1 with errno EACCES (source is a directory, or the
// target exists: an existing target is never replaced), ENOENT (no source),
// EXDEV (other file system), or another number.
int dos_rename(const char* from, const char* to);
// Puts the file from in the place of the file to in one step: to, when it
// exists, is replaced, and until then it stays as it was; on failure (-1,
// errno set) neither name changes. For a finished copy that takes the place
// of the file it was made from (both in one directory).
int dos_replace(const char* from, const char* to);
// Gives the file from the second name to (a hard link): 0, or -1 with errno
// (EEXIST when to is taken: it is never replaced).
int dos_link(const char* from, const char* to);
// Whether anything stands under path, a symbolic link (dangling or not)
// counting as itself.
bool dos_exists(const char* path);
// Whether path is a symbolic link (dangling or not).
bool dos_is_link(const char* path);
// The file's data on stable storage (fsync): true, or false when the file
// cannot be opened or synced.
bool dos_sync_file(const char* path);
// The directory's entries (names made, renamed or removed in it) on stable
// storage.
bool dos_sync_dir(const char* path);
// The files written into dir and dir's own entries on stable storage (the
// whole file system that holds dir is synced at once): true, or false when
// the sync failed.
bool dos_sync_dir_files(const char* dir);
// The whole pages of bytes [from, to) of the open file fd handed to the disk
// without waiting for them (a later sync then waits for less); from moves to
// where the next call begins.
void dos_start_writeback(int fd, int64_t& from, int64_t to);
// What a writer that hands its data on as it goes lets gather first: in
// smaller runs the kernel's work of queueing them costs more than the disk's
// time they overlap.
constexpr int64_t WRITEBACK_RUN_BYTES = 256 * 1024;
// path from the root: the current directory in front of a relative path.
// False when the current directory cannot be read.
bool dos_full_path(const char* path, std::string& out);
// Gives the file from the name to in place of what stands there, in one
// step: a second name made beside to is renamed over it. 0, or -1 with to as
// it was.
int dos_link_replacing(const char* from, const char* to);
// Whether a change time (ns since 1970) lies further back than the file
// system's clock tick, so that any later change gives a new one. A clock
// that keeps only whole seconds is taken to tick in two-second steps.
bool dos_change_settled(int64_t ctime_ns);
// The status a file made in a folder gets, with what cannot have changed
// since the last ask kept: a folder's default ACL is asked again when the
// folder's change time moved or had not settled; the process's mask, user
// and group are asked once where the process keeps them fixed.
class NewFileStatus {
 public:
  // On: the process changes its mask, user and group no more (a run of the
  // program leaves them as it found them). Off asks them every time.
  void process_fixed(bool on);
  // The owner and permission bits that a file made now in folder gets (mode,
  // uid and gid filled in): 0666 less the umask, the effective user, and the
  // folder's group where the folder hands its group on (set-group-ID), else
  // the effective group. False where the folder's status cannot tell: no
  // file can be made there, or a default ACL sets the bits instead of the
  // umask. free_name, when given, must name nothing in the folder.
  bool ask(const char* folder, DosStat& out, const char* free_name = nullptr);
  // The caller has just changed folder itself (made a file there): while the
  // folder keeps the change time it has now, what is found of it holds at
  // once, without waiting for that time to settle (any later change gives
  // it another).
  void own_change(const char* folder);

 private:
  bool process_fixed_ = false;
  bool process_known_ = false;
  unsigned mask_ = 0;
  unsigned uid_ = 0;
  unsigned gid_ = 0;
  // The folder last found without a default ACL, open to the process, and
  // the name last found free in it.
  bool folder_known_ = false;
  bool access_known_ = false;
  std::string free_name_;
  // Which folder, and its change time.
  struct folder_state {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t ctime_ns = -1;  // -1: none known
    bool operator==(const folder_state& o) const {
      return ctime_ns >= 0 && device == o.device && inode == o.inode && ctime_ns == o.ctime_ns;
    }
  };
  folder_state found_;
  // The folder as the caller's own last change of it left it.
  folder_state own_;
};
int dos_mkdir(const char* path);
int dos_rmdir(const char* path);
// Gives a read-only file its owner's write bit back: 0 or -1.
int dos_make_writable(const char* path);
// "Read-only" is a file without the owner's write bit.
bool dos_is_read_only(const char* path);
// Sets access and modification times (seconds since 1970): 0 or -1.
int dos_set_times(const char* path, int64_t atime, int64_t mtime);

// The regular files of one folder, as one listing of it found them: the
// folder's entries say their kind, without a look at each file. A name
// listed was a regular file's when the folder was read; anything may stand
// there by now.
class DosRegularNames {
 public:
  // Lists folder afresh: false when it cannot be read, or holds more than
  // most entries (nothing is listed then: reading a folder of many more
  // names than the caller will look up costs more than the looks it saves).
  bool list(const char* folder, std::size_t most);
  void clear();
  // Whether path is folder/name for the folder listed and a name the listing
  // showed as a regular file. Names are told apart by a 64-bit hash of
  // theirs, so another name is taken for a listed one about once in 2^64
  // lookups (the caller then finds its kind as it would for any name).
  bool listed(const char* path) const;

 private:
  // Never 0.
  static uint64_t name_hash(const char* name, std::size_t length);
  std::size_t slot_of(uint64_t hash) const { return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ULL) >> shift_); }
  std::string folder_;
  // The names' hashes (0: a free slot); none while nothing is listed.
  std::vector<uint64_t> slots_;
  int shift_ = 0;
};

struct DosDirEntry {
  std::string name;
  bool directory = false;
  bool read_only = false;
};
// Lists a directory's entries (names beginning with "." count as hidden and
// are left out), in the order the file system returns them. False when the
// directory cannot be read.
bool dos_list_dir(const char* dir, std::vector<DosDirEntry>& out);

// An exclusive lock (flock) on a directory, held until the object goes: runs
// that exchange files in one directory take their turns.
class DosDirLock {
 public:
  DosDirLock() = default;
  ~DosDirLock();
  DosDirLock(const DosDirLock&) = delete;
  DosDirLock& operator=(const DosDirLock&) = delete;
  // wait: until the lock is free; otherwise false at once when another run
  // holds it. A directory that cannot be opened or locked at all (a file
  // system without locks) counts as locked by this run: true.
  bool lock(const char* dir, bool wait);

 private:
  int fd_ = -1;
};

// The current working directory as a full path in buf (size bytes with the
// terminator); false when it does not fit.
bool dos_getcwd(char* buf, std::size_t size);

// The blanks of the C library's isspace in its own locale, the only one the
// program reads files in: blank, tab, line feed, vertical tab, form feed,
// carriage return.
constexpr bool dos_isspace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Environment.
const char* dos_getenv(const char* name);
// Puts "TZ=GMT0" into the environment and re-reads the time-zone setting.
void dos_set_gmt();

struct DosCalendar {
  int year, month, day, hour, minute, second;  // month 1..12
};
// Calendar conversion in the process's time zone; false for times before
// 1 January 1980 00:00:00 (negative times included).
bool dos_calendar(int64_t t, DosCalendar& cal);

}  // namespace marlock
