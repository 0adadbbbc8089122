// The journal of a change of a medium: before a change overwrites sectors
// that hold archive data or the end of the archive, their old contents go to
// a journal file, made stable before the first of them is written; the
// journal is removed once the medium's new data is stable. The next open of
// the medium, in any run, rolls a journal that is still there back.
//
// Journals live in a per-user state directory, $XDG_STATE_HOME/marlock/
// journals (default ~/.local/state/marlock/journals), not beside the medium:
// a block device has no folder of its own. A journal names its medium: an
// image by its file (device and inode, so a renamed image keeps it and an
// image put in its place does not get it), a block device by its device
// number and the sectors in front of the change, which the change leaves as
// they are. A journal whose medium is not in the drive is kept, and the drive's
// next open says so.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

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

class MediumJournal {
 public:
  MediumJournal() = default;
  ~MediumJournal();
  MediumJournal(const MediumJournal&) = delete;
  MediumJournal& operator=(const MediumJournal&) = delete;

  // Saves sectors [first, first + count) of the medium open on fd (path as
  // the drive names it, st its status) before they are overwritten: the
  // first call of a change creates the journal, later ones add to it;
  // sectors saved before are kept as they were. False: nothing may be
  // written.
  bool save(int fd, const std::string& path, const struct stat& st, int64_t first, int64_t count);
  // What save took is on stable storage: the sectors may be written now.
  bool make_stable();
  // A change is recorded (save was called since the last discard).
  bool active() const { return !file_.empty(); }
  // The change's new data is on stable storage: the journal goes.
  bool discard();
  // Lets go of the change's journal without removing it (the next open of
  // the medium deals with it).
  void forget();
  // Undoes the change on fd: the saved sectors go back, are made stable,
  // and the journal goes. False leaves the journal for the next open.
  bool roll_back(int fd);

  // At the open of a medium (fd, path, st; writable when it was opened for
  // writing): rolls back a journal of this medium and looks for one kept
  // for another medium at this path.
  static JournalFinding recover(int fd, const std::string& path, const struct stat& st, bool writable);

 private:
  std::string file_;             // the journal file of the change in progress
  int fd_ = -1;                  // open while the change goes on
  std::set<int64_t> saved_;      // sectors already in it
  std::vector<uint8_t> pending_; // records not yet written
};

}  // namespace marlock
