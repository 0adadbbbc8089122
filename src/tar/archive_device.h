// The archive device inside the engine: what an open archive offers the
// format code, whatever holds it. Two kinds implement it: a diskette moved
// sector by sector through the diskette service, and a PC file standing in
// for one. The engine keeps its own record of the open device
// (tar_device_t: kind, drive, size, position); a device moves bytes at the
// position it is given and never changes the record's position itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/diskette.h"
#include "platform/dos_files.h"
#include "platform/dos_stream.h"
#include "platform/media_kinds.h"
#include "tar/errors.h"
#include "tar/kept_archive.h"

namespace marlock {

struct tar_device_t;
class kept_archive;

// The same file, unchanged: device, inode, size and both change times.
bool same_file(const DosStat& a, const DosStat& b);

// Which file an open archive is, for telling whether it changed between
// calls: its status, and whether that status would show any later change.
struct archive_identity {
  DosStat status;
  // True for a fileset (this engine made or saw its last change) and for an
  // image whose last change lies more than a clock tick back; an image
  // changed within the tick may change again without a trace.
  bool sure = false;
};

// What blocks [first, first + count) hold once a change is complete: what
// the blocks from `from` on hold before it, or `bytes` (count 0: not said).
// A medium that a change left neither committed nor undone is then found
// complete or not by itself.
struct change_outcome {
  int64_t first = 0;
  int64_t count = 0;
  int64_t from = -1;
  const uint8_t* bytes = nullptr;
  // The outcome is the change's last write (write_last), and what it writes
  // before is no data a reader takes (the end of the archive, free blocks,
  // blocks written again as they are).
  bool written_last = false;
};

class archive_device {
 public:
  virtual ~archive_device() = default;
  // Up to count bytes at byte position at: what moved, fewer at the end of
  // the device or at a failure.
  virtual std::size_t read(int64_t at, uint8_t* buffer, std::size_t count) = 0;
  virtual std::size_t write(int64_t at, const uint8_t* buffer, std::size_t count) = 0;
  // The engine's position moved without a transfer.
  virtual void seek(int64_t at) = 0;
  // The writes of one member from here to the next sync() may be held back
  // and handed on together (a diskette writes each at once).
  virtual void gather() {}
  // Bytes that must reach the archive only after everything written before
  // them (a member's header): all that is written goes first.
  virtual std::size_t write_last(int64_t at, const uint8_t* buffer, std::size_t count) {
    return sync() ? write(at, buffer, count) : 0;
  }
  // The archive's identity now; false when it has none (a real drive).
  virtual bool identity(archive_identity& out) = 0;
  // Written data handed on to where a failure shows: false when it could
  // not be.
  virtual bool sync() = 0;
  // Ends the call: the archive closed, or kept open and locked in kept when
  // keep is true and it can be. False when written data could not be made
  // stable.
  virtual bool close(bool keep, kept_archive& kept) = 0;
  // Whether this call goes on with the archive the last call kept.
  virtual bool held() const = 0;
  // Whether a member can be no larger than the device (a diskette), or the
  // device grows (a PC file).
  virtual bool bounded() const = 0;
  // Whether the PC file at path is the archive itself, which an extraction
  // must not open for writing.
  virtual bool holds(const char* path) = 0;
  // The device's memory of the archive's bytes: right for the file as the
  // open found it when trusted (the header memory trusts it); after this
  // call's writes, kept when trusted and the file is size bytes long.
  virtual void memory_at_open(bool trusted) { (void)trusted; }
  virtual void memory_after_writes(bool trusted, int64_t size) {
    (void)trusted;
    (void)size;
  }
  // The device lets go of what it remembers of the archive's bytes.
  virtual void forget() {}

  // ---- the journal of a change (a diskette's; a PC file keeps none) ----
  // Before the blocks [first, first + count) that hold archive data or the
  // end of the archive are overwritten: their contents go to the change's
  // journal, on stable storage when this returns unless the outcome is
  // written last. False: nothing may be written.
  virtual bool journal(int64_t first, int64_t count, const change_outcome& outcome) {
    (void)first;
    (void)count;
    (void)outcome;
    return true;
  }
  // The change's data is on stable storage, then its journal goes.
  virtual bool commit() { return true; }
  // The journaled blocks are put back: the change is undone.
  virtual bool undo() { return true; }
};

// A diskette in a drive of the diskette service.
class diskette_device : public archive_device {
 public:
  diskette_device(DisketteService& disk, tar_device_t& record) : disk_(disk), record_(record) {}
  // Probes the drive's medium for one of the engine's kinds: its row of the
  // media table, or null (the record's bios_status then says why).
  const media_kind* open(int drive, kept_archive& kept);
  std::size_t read(int64_t at, uint8_t* buffer, std::size_t count) override;
  std::size_t write(int64_t at, const uint8_t* buffer, std::size_t count) override;
  void seek(int64_t) override {}
  bool identity(archive_identity& out) override;
  bool sync() override { return true; }
  bool close(bool keep, kept_archive& kept) override;
  bool held() const override { return held_; }
  bool bounded() const override { return true; }
  bool holds(const char* path) override;
  bool journal(int64_t first, int64_t count, const change_outcome& outcome) override;
  // The change's last write waits for all it wrote before to be stable.
  std::size_t write_last(int64_t at, const uint8_t* buffer, std::size_t count) override;
  bool commit() override {
    written_last_ = false;
    return disk_.commit_change();
  }
  bool undo() override {
    written_last_ = false;
    return disk_.undo_change();
  }
  // The diskette service's memory of tracks, on or off.
  void use_track_memory(bool on) { disk_.use_memory(on); }
  void series(bool on) { disk_.series(on); }

  // One request, tried up to three times.
  uint16_t call(int service, int drive, int head, int cylinder, int sector, uint8_t* buffer);

 private:
  std::size_t transfer(int service, int64_t at, uint8_t* buffer, std::size_t count);

  DisketteService& disk_;
  tar_device_t& record_;
  bool held_ = false;
  bool written_last_ = false;  // the change's journal counts on its last write coming last
};

// A PC file standing in for a diskette (a fileset). The latest bytes it read
// or wrote are kept in a window while the file is provably unchanged, so
// that reading them again costs no system call. A member's writes are
// gathered and reach the file together, its header in place among them; in
// a series of appends the run goes on across calls while the file is kept.
class pc_file_device : public archive_device {
 public:
  // Opens path for update, made when it is not there, and locks it; takes
  // the stream the last call kept when the path still names it unchanged
  // (kept_archive::take_file tells how that is known).
  // False with failure set to what to report (the path fills it in).
  bool open(const char* path, kept_archive& kept, tar_msg& failure);
  std::size_t read(int64_t at, uint8_t* buffer, std::size_t count) override;
  std::size_t write(int64_t at, const uint8_t* buffer, std::size_t count) override;
  void seek(int64_t) override {}
  void gather() override { gathering_ = true; }
  std::size_t write_last(int64_t at, const uint8_t* buffer, std::size_t count) override;
  bool identity(archive_identity& out) override;
  bool sync() override;
  bool close(bool keep, kept_archive& kept) override;
  bool held() const override { return held_; }
  bool bounded() const override { return false; }
  bool holds(const char* path) override;
  // Untrusted, the window starts empty but for the file's length.
  void memory_at_open(bool trusted) override;
  void memory_after_writes(bool trusted, int64_t size) override;
  void forget() override { window_reset(false, 0); }
  // On: the end of a call keeps what it gathered with the kept file, and
  // only a full run, a read the window cannot serve or the file's release
  // hands it on.
  // own_archive: the series' fileset is the run's own (see
  // kept_archive::take_file).
  void series(bool on, bool own_archive = false) {
    series_ = on;
    own_archive_ = on && own_archive;
  }
  // Whether handing on a run failed since the last ask (a failure that a
  // read, not a write, came upon).
  bool take_put_failure() {
    bool failed = put_failed_;
    put_failed_ = false;
    return failed;
  }

 private:
  void take(std::unique_ptr<DosFile> f, const DosStat& st);
  // The bytes go to the file now, or into the gathered run.
  bool put(int64_t at, const uint8_t* data, std::size_t n);
  bool gather_bytes(int64_t at, const uint8_t* data, std::size_t n);
  // The gathered run to the file in one write; false when it failed.
  bool put_gathered();
  bool window_read(int64_t at, uint8_t* buffer, std::size_t count, std::size_t& got);
  void window_note(int64_t at, const uint8_t* data, std::size_t n);
  // The file now reaches at least to end.
  void window_lengthen(int64_t end);
  void window_reset(bool valid, int64_t size);

  std::unique_ptr<DosFile> file_;
  std::string path_;     // as the call named it
  bool own_name_ = false;  // path_ is the file's own name in the working directory
  DosStat status_;       // as the open found it, or as identity last took it
  bool status_known_ = false;  // status_ is the file's now
  bool written_ = false;
  bool held_ = false;
  bool gathering_ = false;
  bool series_ = false;
  bool own_archive_ = false;
  bool put_failed_ = false;
  gathered_run run_;  // written bytes not yet handed to the file
  struct file_window_t {
    bool valid = false;
    int64_t from = 0;
    int64_t size = 0;  // the file's length
    std::vector<uint8_t> bytes;
  };
  file_window_t window_;
};

}  // namespace marlock
