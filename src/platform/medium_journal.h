// The journal of a change of a medium: before a change overwrites sectors
// that hold archive data or the end of the archive, their old contents go to
// a journal file, made stable before the first of them is written; once the
// medium's new data is stable the journal is marked done. The next open of
// the medium, in any run, rolls back a journal that is not done, unless the
// medium holds what the journal says the complete change leaves: then only
// the mark had not reached the disk, which is why a change that says so
// marks it done without waiting for the disk. Until that mark is on the
// disk, the next change of the medium must not disturb that outcome before
// its own journal, written over the head, is stable. A change whose outcome
// is its last write, made once all else it wrote is stable, needs no stable
// journal at all (an append: the header where the end mark stood); the
// journal then serves to undo a change that a kill cut short.
//
// Journals live in a per-user state directory, $XDG_STATE_HOME/marlock/
// journals (default ~/.local/state/marlock/journals), not beside the medium:
// a block device has no folder of its own. A journal names its medium: an
// image by its file (device and inode, so a renamed image keeps it and an
// image put in its place does not get it), a block device by its device
// number and the sectors in front of the change, which the change leaves as
// they are. A journal whose medium is not in the drive is kept, and the drive's
// next open says so.
//
// Each medium has one journal file, named by its device (and inode), that
// stays once done and is overwritten in place by the next change: a change
// costs a write and a data sync of a file whose blocks are already there (and
// a change without an outcome one more small write and sync to mark it done),
// where creating and removing a file costs two syncs of the folder as well. Every change has a new
// generation number, and every record carries it in its check, so records of
// an earlier, longer change left behind in the file are never taken for this
// change's. A head that does not check was cut short while it was written:
// before the change wrote anything, after its new data was stable, or in a
// change whose journal need not be stable (its commit is its last write), so
// there is nothing to undo. Where the medium's file holds a change not yet
// undone (another diskette of the drive, or a medium that got the inode of a
// removed one) a file of a name of its own is used, and removed when done. The
// done journals of other media are removed by any open that finds them, all
// but the largest: the first change of a medium without a file takes that one
// over under its own name, which spares the freeing of one file's blocks and
// the making of another's (an image replaced by a copy is a new medium).
// Journals of the layouts before this one (a file per change, removed once
// done; records checked word by word, with no outcome) are still rolled back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "platform/fnv_hash.h"

namespace marlock {

// The folder that holds the journals ("" when there is no home directory).
std::string journal_directory();

// What an open found in the journal folder for its medium.
enum class JournalFinding {
  NONE,
  ROLLED_BACK,    // a change cut short was undone
  OTHER_MEDIUM,   // a journal for a medium last seen at this path is kept
  NOT_UNDONE,     // this medium's journal could not be applied (read-only, I/O)
};
// The line the screen shows for a finding (empty for NONE).
const char* journal_finding_text(JournalFinding f);

// The hash of a journal's records and of a change's outcome: 64-bit FNV-1a
// over whole words in four lanes side by side (each lane over every fourth
// word), the lanes hashed together at the end, so any one word changed
// changes the result. Taken a piece at a time, each a multiple of 32 bytes.
class LaneHash {
 public:
  explicit LaneHash(uint64_t h = FNV_BASIS)
      : seed_(h), lane_{h, h ^ 0x9e3779b97f4a7c15ull, h ^ 0xc2b2ae3d27d4eb4full, h ^ 0x165667b19e3779f9ull} {}
  void add(const void* data, std::size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    // The lanes in registers while the loop runs: four multiplications that
    // do not wait for each other.
    uint64_t a = lane_[0], b = lane_[1], c = lane_[2], d = lane_[3];
    for (; n >= sizeof lane_; n -= sizeof lane_, p += sizeof lane_) {
      uint64_t w[4];
      std::memcpy(w, p, sizeof w);
      a = (a ^ w[0]) * FNV_PRIME;
      b = (b ^ w[1]) * FNV_PRIME;
      c = (c ^ w[2]) * FNV_PRIME;
      d = (d ^ w[3]) * FNV_PRIME;
    }
    lane_[0] = a;
    lane_[1] = b;
    lane_[2] = c;
    lane_[3] = d;
  }
  uint64_t value() const;

 private:
  uint64_t seed_;
  uint64_t lane_[4];
};

class MediumJournal {
 public:
  MediumJournal() = default;
  ~MediumJournal();
  MediumJournal(const MediumJournal&) = delete;
  MediumJournal& operator=(const MediumJournal&) = delete;

  // Saves sectors [first, first + count) of the medium open on fd (path as
  // the drive names it, st its status) before they are overwritten: the
  // first call of a change begins it, later ones add to it; sectors saved
  // before are kept as they were. Their contents are read by make_stable,
  // which comes before any of them is written. False: nothing may be
  // written.
  bool save(int fd, const std::string& path, const struct stat& st, int64_t first, int64_t count);
  // What sectors [first, first + count) hold once the change is complete:
  // what sectors [from, from + count) hold now (read by make_stable), or
  // count sectors of bytes. A journal that knows it lets a later open tell a
  // complete change, so its mark of done need not wait for the disk.
  void expect(int64_t first, int64_t count, int64_t from, const uint8_t* bytes);
  // What save took is in the journal and, when needed, on stable storage:
  // the sectors may be written now. A change whose outcome is the commit
  // (written last, once all else is stable, over sectors no reader takes
  // for data) needs no stable journal to be safe.
  bool make_stable(bool needed = true);
  // Whether the last make_stable waited for the disk.
  bool waited() const { return waited_; }
  // A change is recorded (save was called since the last discard).
  bool active() const { return begun_; }
  // The change's new data is on stable storage: the journal is marked done.
  bool discard();
  // Lets go of the change's journal as it is (the next open of the medium
  // deals with it).
  void forget();
  // Undoes the change on fd: the saved sectors go back, are made stable,
  // and the journal is marked done. False leaves it for the next open.
  bool roll_back(int fd);

  // At the open of a medium (fd, path, st; writable when it was opened for
  // writing): rolls back a journal of this medium and looks for one kept
  // for another medium at this path.
  static JournalFinding recover(int fd, const std::string& path, const struct stat& st, bool writable);

 private:
  bool open_file();
  bool write_runs(bool stable);
  void feed_outcome(int64_t from, int64_t n);
  bool finish_outcome();
  bool earlier_disturbed() const;
  void clear();

  bool begun_ = false;
  std::vector<uint8_t> head_;    // the head and the medium's name, as written
  std::string dir_;
  std::string file_;             // the journal file, once chosen
  bool own_name_ = false;        // a file of the change's own, removed when done
  bool new_file_ = false;        // made by this change: its folder is synced
  bool written_ = false;         // make_stable wrote to it
  int fd_ = -1;                  // open (and locked) while the change goes on
  uint64_t generation_ = 0;
  int64_t end_ = 0;              // where the next records go
  int64_t handed_on_ = 0;        // the journal's bytes up to here are on their way to the disk
  std::vector<bool> saved_;      // by sector: already in it
  std::vector<uint8_t> pending_; // what goes to the journal next
  std::vector<uint8_t> old_;     // a run of sectors as read
  std::vector<std::pair<int64_t, int64_t>> runs_;  // first, count: to be read
  int medium_fd_ = -1;
  int64_t outcome_first_ = 0;    // what expect was told (count 0: nothing)
  int64_t outcome_count_ = 0;
  int64_t outcome_from_ = 0;
  std::vector<uint8_t> outcome_bytes_;
  LaneHash outcome_hash_;        // of the outcome's sectors taken so far
  int64_t outcome_fed_ = 0;      // how many
  // The outcome of the earlier change whose done head the medium's file held.
  struct Outcome {
    int64_t first = 0;
    int64_t count = 0;
    uint64_t hash = 0;
  };
  Outcome earlier_;
  bool waited_ = false;
};

}  // namespace marlock
