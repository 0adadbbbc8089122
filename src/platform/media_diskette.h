// The diskette service over real media: disk-image files and Linux block
// devices, found through the drive mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "platform/diskette.h"
#include "platform/medium_journal.h"
#include "platform/media_kinds.h"

namespace marlock {

// A medium's layout; cylinders 0 means an unformatted medium.
struct MediaGeometry {
  int cylinders = 0;
  int heads = 0;
  int sectors_per_track = 0;
};

// The geometry of a medium of `bytes` bytes, as its row in MEDIA_KINDS
// says; false (unformatted) for other sizes.
bool media_geometry(int64_t bytes, MediaGeometry& out);

// The medium of a drive is opened at the first request after a release and
// closed (synced when written, lock released) by release(), so a medium
// swapped between engine calls is a changed diskette. end_call() keeps it
// open and locked instead; the first request after it looks at the drive's
// path again and goes on with the medium only when the path still names it
// and, for an image, the image is unchanged in size, times and permissions
// (in a series, the image's own status alone must be unchanged).
// While open it is locked exclusively: a medium that another run holds is not
// ready.
class MediaDiskette : public DisketteService {
 public:
  explicit MediaDiskette(std::string home_dir);
  ~MediaDiskette() override;
  MediaDiskette(const MediaDiskette&) = delete;
  MediaDiskette& operator=(const MediaDiskette&) = delete;
  uint16_t request(int service, int drive, int cylinder, int head, int sector, uint8_t* buffer) override;
  // A read or write of a run moves it with one read or write of the medium
  // (a read from the kept track); when that fails, or for any other run, it
  // asks sector by sector, so that the failing sector and its status are
  // the ones single requests meet.
  uint16_t request_run(int service, int drive, int cylinder, int head, int sector, int count,
                       uint8_t* buffer) override;
  // A span moves with one read or write of the medium when the medium is
  // laid out as `kind` says.
  bool request_span(int service, int drive, const media_kind& kind, int64_t first, int count,
                    uint8_t* buffer) override;
  bool release() override;
  bool end_call() override;
  bool medium_kept() const override { return fd_ >= 0 && kept_; }
  void use_memory(bool on) override;
  void series(bool on) override { series_ = on; }
  bool medium_identity(DosStat& out) override;
  bool journal_run(int drive, int cylinder, int head, int sector, int count) override;
  bool journal_outcome(int drive, const media_kind& kind, int64_t first, int64_t count, int64_t from,
                       const uint8_t* bytes) override;
  bool journal_stable(bool outcome_last = false) override;
  bool data_stable() override;
  bool commit_change() override;
  bool undo_change() override;
  // Where the line goes that an open which found a journal shows (a change
  // cut short undone, or one kept for another diskette).
  void on_journal_finding(std::function<void(const char*)> tell) { tell_ = std::move(tell); }

  // A medium that another run holds locked is waited for, up to `seconds`
  // in all, instead of being not ready at once; `waiting` is told once, with
  // the medium's path, when a wait begins.
  void wait_for_lock(int seconds, std::function<void(const std::string&)> waiting);

 private:
  uint8_t open_medium(int drive);
  uint8_t open_fresh(int drive);
  uint8_t resume_medium();
  bool still_there(const struct stat& now) const;
  uint8_t read_geometry();
  void recover_journal();
  bool laid_out_as(const media_kind& kind, int64_t first, int64_t count) const;
  bool offset_of(int cylinder, int head, int sector, off_t& at) const;
  uint8_t write_protected();
  uint8_t transfer(int service, int cylinder, int head, int sector, uint8_t* buffer);
  uint8_t transfer_run(int service, int cylinder, int head, int sector, int count, uint8_t* buffer);
  bool read_cached(std::size_t track, off_t at, uint8_t* buffer, std::size_t bytes);
  void forget_tracks();

  // The tracks used last, each read whole, kept while the medium stays open
  // and unchanged (this service's own writes go into them too), so that a
  // track costs one read of the medium however often the engine asks for its
  // sectors, in one call or in the calls that follow. A few are enough: a
  // call reads its records in order, and what the next call reads again is
  // the probe's track and the record the last one ended in. Few also keep
  // the memory small: every page the process touches first costs a fault,
  // which here costs more than reading the track.
  static constexpr int TRACK_SLOTS = 8;
  static constexpr int TRACK_BYTES_MAX = media_max_sectors_per_track() * MEDIA_SECTOR_BYTES;
  struct track_slot {
    std::size_t track = 0;
    bool valid = false;
    uint64_t used = 0;  // when it was last used, for replacing the oldest
    uint8_t bytes[TRACK_BYTES_MAX];
  };
  track_slot* cached_track(std::size_t track);
  std::unique_ptr<track_slot[]> slots_;
  // The span read last, when no longer than the engine's record, kept under
  // the same rules as the tracks until anything is written: a call reads
  // again the record its member's header stands in, which the call before
  // read last.
  static constexpr int SPAN_BYTES_MAX = 20 * MEDIA_SECTOR_BYTES;
  struct span_memory {
    bool valid = false;
    off_t at = 0;
    std::size_t bytes = 0;
    uint8_t data[SPAN_BYTES_MAX];
  };
  bool read_remembered_span(off_t at, uint8_t* buffer, std::size_t bytes) const;
  void remember_span(off_t at, const uint8_t* buffer, std::size_t bytes);
  void forget_span() {
    if (span_) span_->valid = false;
  }
  std::unique_ptr<span_memory> span_;
  bool track_memory_on_ = true;
  uint64_t use_count_ = 0;

  bool take_lock(int fd, const std::string& path);
  int lock_wait_ms_ = 0;     // what is left of the wait for a lock
  bool lock_waited_ = false; // the wait has been announced
  std::function<void(const std::string&)> lock_waiting_;

  std::string home_dir_;
  int fd_ = -1;
  int drive_ = -1;
  bool writable_ = false;
  // A change of the medium waits to be undone (its journal could not be
  // read, applied or marked done): nothing more is written to it until an
  // open undoes it, or a later change would be undone with it.
  bool held_back_ = false;
  void hold_back();
  bool written_ = false;
  bool unsynced_ = false;   // written since the data was last made stable
  // The spans written one behind the other since the data was last made
  // stable: [run_from_, run_end_) not yet handed to the disk.
  int64_t run_from_ = 0;
  int64_t run_end_ = -1;
  void hand_on(off_t at, std::size_t bytes);
  MediaGeometry geometry_;
  std::string path_;        // where the drive's medium was found when opened
  struct stat opened_ {};   // the medium's status at the start of this call
  bool ended_ = false;      // a call ended with end_call(): check before going on
  bool series_ = false;     // the kept image is checked by its own status only
  bool kept_ = false;       // this call goes on with the medium the last one kept
  struct stat ended_at_ {}; // the medium's status when that call ended
  MediumJournal journal_;   // the change in progress, if any
  std::function<void(const char*)> tell_;
};

}  // namespace marlock
