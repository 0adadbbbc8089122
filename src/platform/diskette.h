// The BIOS diskette service as the engine sees it: reset, read, write and
// verify of one sector, or of a run of sectors of one track, at cylinder,
// head, sector of a drive, each returning AX = status << 8 | sectors moved.
#pragma once

#include <cstdint>

#include "platform/dos_files.h"
#include "platform/media_kinds.h"

namespace marlock {

enum DiskService : int { DISK_RESET = 0, DISK_READ = 2, DISK_WRITE = 3, DISK_VERIFY = 4 };

// BIOS status codes of this system's stand-in.
enum DiskStatus : uint8_t {
  DISK_OK = 0x00,
  DISK_NO_DRIVE = 0x01,
  DISK_ADDRESS_MARK = 0x02,  // cylinder beyond the medium; unformatted medium
  DISK_WRITE_PROTECT = 0x03,
  DISK_NO_SECTOR = 0x04,
  DISK_READ_FAIL = 0x10,
  DISK_WRITE_FAIL = 0x20,
  DISK_NOT_READY = 0x80,
};

class DisketteService {
 public:
  virtual ~DisketteService() = default;
  // One request of one sector. buffer holds 512 bytes for read and write and
  // may be null for reset and verify.
  virtual uint16_t request(int service, int drive, int cylinder, int head, int sector, uint8_t* buffer) = 0;
  // A run of `count` consecutive sectors of one track, from `sector` on, in
  // one request: the same as that many requests of one sector in order,
  // stopping at the first that fails. buffer holds count * 512 bytes. The
  // result is that request's status << 8 | the sectors moved before it, or
  // DISK_OK << 8 | count. This one asks sector by sector; a service that
  // can move a run at once does so.
  virtual uint16_t request_run(int service, int drive, int cylinder, int head, int sector, int count,
                               uint8_t* buffer);
  // Sectors [first, first + count) of the medium, numbered across tracks as
  // `kind` lays them out, read or written in one transfer where the service
  // can move them so. False when it cannot, or the transfer failed: the
  // caller then asks track by track, which finds the failing sector (a write
  // asked so again puts back whatever a failed one wrote).
  virtual bool request_span(int service, int drive, const media_kind& kind, int64_t first, int count,
                            uint8_t* buffer) {
    (void)service, (void)drive, (void)kind, (void)first, (void)count, (void)buffer;
    return false;
  }
  // End of an engine call that lets the medium go: it is closed (data on
  // stable storage, lock released), so the next call opens it anew. Also lets
  // go of a medium kept by end_call. False when written data could not be
  // put on stable storage.
  virtual bool release() = 0;
  // End of an engine call that keeps the medium for the next one: written
  // data on stable storage, the medium still open and locked. The next
  // request first makes sure that the drive still names the same, unchanged
  // medium, and opens it anew otherwise. False as for release().
  virtual bool end_call() = 0;
  // The service's memory of what it read (tracks kept between requests and
  // calls), on by default; off, every read goes to the medium.
  virtual void use_memory(bool on) { (void)on; }
  // On for the calls of one operation that reads member after member: a
  // kept image goes on being the medium while it stays unchanged, without a
  // look at what the drive's path names now.
  virtual void series(bool on) { (void)on; }
  // True while the medium of this call has been held open and locked, and
  // found unchanged, since the call before it ended with end_call().
  virtual bool medium_kept() const { return false; }
  // Which medium the drive of the last request holds, while it is open: the
  // file's device, inode, size and change times, so that the engine can tell
  // an unchanged image from a swapped or rewritten one. A medium that can be
  // changed without a trace (a diskette in a real drive) has none: false.
  virtual bool medium_identity(DosStat& out) {
    (void)out;
    return false;
  }

  // ---- the journal of a change of the medium ----
  // Before a change overwrites a run of sectors of one track that hold
  // archive data or the end of the archive: their contents go to the
  // change's journal (sectors already there stay as first saved). False:
  // the change must not write them.
  virtual bool journal_run(int drive, int cylinder, int head, int sector, int count) {
    (void)drive, (void)cylinder, (void)head, (void)sector, (void)count;
    return true;
  }
  // What sectors [first, first + count) of the medium, numbered across
  // tracks as `kind` lays them out, hold once the change is complete: what
  // sectors [from, from + count) hold now (from >= 0), or count sectors of
  // `bytes`. A later open then tells a complete change from one cut short
  // by the medium itself. False when the medium is not laid out so, or
  // keeps no outcome (a diskette in a real drive); the change goes on as
  // without it.
  virtual bool journal_outcome(int drive, const media_kind& kind, int64_t first, int64_t count, int64_t from,
                               const uint8_t* bytes) {
    (void)drive, (void)kind, (void)first, (void)count, (void)from, (void)bytes;
    return false;
  }
  // What the journal took is on stable storage: the change may write now.
  // outcome_last: the sectors of the outcome are the change's last write,
  // made once all it wrote before is stable (data_stable), and nothing it
  // writes before them is data a reader takes (only the end of the archive,
  // free sectors, and sectors written again as they are): then the journal
  // need not wait for the disk, only the ordering matters.
  virtual bool journal_stable(bool outcome_last = false) {
    (void)outcome_last;
    return true;
  }
  // All the change wrote so far is on stable storage.
  virtual bool data_stable() { return true; }
  // The change is complete: the medium's data goes to stable storage, then
  // the journal goes. False when the data could not be made stable (the
  // journal stays for the next open).
  virtual bool commit_change() { return true; }
  // The change is undone: the journaled sectors are put back and made
  // stable, and the journal goes. A medium let go with a change neither
  // committed nor undone is undone too.
  virtual bool undo_change() { return true; }
};

}  // namespace marlock
