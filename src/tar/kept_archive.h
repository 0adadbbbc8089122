// The archive a call kept open and locked for the next one, when the engine
// is told to keep it (tar_keep_open): a fileset's stream with its lock, or a
// diskette medium the service holds. The next call goes on with it only when
// it names the same archive and finds it unchanged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/diskette.h"
#include "platform/dos_files.h"
#include "platform/dos_stream.h"

namespace marlock {

// Bytes written to a PC file and not yet handed to it: one run of them from
// at, and the headers inside it with what the run held in their places
// before. A write of the run cut short puts those back where it reached, so
// that no header stands in front of data that is not there.
struct gathered_run {
  // A header's place: what stood there before is bytes [from, from + length)
  // of `before`, which holds them one after another (one buffer for all:
  // PACK holds a header for every member).
  struct held_block {
    int64_t at;
    std::size_t from;
    std::size_t length;
  };
  int64_t at = 0;
  std::vector<uint8_t> bytes;
  std::vector<held_block> headers;
  std::vector<uint8_t> before;
  int64_t held_end = 0;  // no header held reaches beyond it

  void hold(int64_t place, const uint8_t* old, std::size_t n) {
    headers.push_back({place, before.size(), n});
    before.insert(before.end(), old, old + n);
    held_end = std::max(held_end, place + static_cast<int64_t>(n));
  }

  bool empty() const { return bytes.empty(); }
  // Hands the buffers over as they are: a call of a series takes the run
  // the last one left, and gives it back at its end.
  void swap(gathered_run& other) noexcept {
    std::swap(at, other.at);
    bytes.swap(other.bytes);
    headers.swap(other.headers);
    before.swap(other.before);
    std::swap(held_end, other.held_end);
  }
  int64_t end() const { return at + static_cast<int64_t>(bytes.size()); }
  // To file in one write: false when it failed. Empty afterwards either way;
  // after a write that went out whole, keep (when given) holds its bytes.
  bool put(DosFile& file, std::vector<uint8_t>* keep = nullptr);
  void clear();
};

class kept_archive {
 public:
  explicit kept_archive(DisketteService& disk) : disk_(disk) {}
  ~kept_archive() { release(); }
  kept_archive(const kept_archive&) = delete;
  kept_archive& operator=(const kept_archive&) = delete;

  // Whether a call's end keeps its archive.
  bool on() const { return on_; }
  // Off lets go of what is kept.
  void set_on(bool on);

  // run: what the call gathered and did not hand on (a series of appends),
  // taken over; the kept file's status is as the file stands without it.
  // own_name: the path is a name of the file's own in the working directory
  // (no folder in it, no symbolic link), as the open found it.
  void keep_file(const std::string& path, std::unique_ptr<DosFile> file, const DosStat& status, gathered_run& run,
                 bool own_name);
  void keep_diskette(int drive);
  // The kept fileset's stream when path names it still, unchanged since the
  // call that kept it (st is then its status, run what it had gathered, and
  // own_name as it was kept); else null, and a kept fileset is let go: its
  // run handed on, or dropped when the file changed behind the engine (the
  // change came after it). In a series (the calls of one PACK or UNPACK)
  // the file found at the path goes on being the series' file while it stays
  // unchanged: the path is not looked up again. A series on a fileset of
  // the run's own (own_archive: made by it, under a name no other writer
  // uses while it runs) takes the file as it kept it, without a look.
  std::unique_ptr<DosFile> take_file(const char* path, DosStat& st, gathered_run& run, bool& own_name,
                                     bool series, bool own_archive);
  // Whether a diskette was kept; it is this call's now, if the service finds
  // it unchanged.
  bool take_diskette();
  // A call on another archive than the kept one lets the kept one go first:
  // another path, another drive, a diskette after a fileset or the reverse.
  void release_other(int drive, const char* tarfile);
  // Lets go of the kept archive, if any, its gathered run handed on first.
  void release();
  // The kept fileset's gathered run handed on now: false when that write, or
  // one of a run handed on as a kept fileset was let go, failed since the
  // last time this was asked.
  bool hand_on();

 private:
  enum class kind_t { NONE, FILE, DISKETTE };
  DisketteService& disk_;
  bool on_ = false;
  kind_t kind_ = kind_t::NONE;
  int16_t drive_ = -1;            // the diskette's drive
  std::string path_;              // the kept fileset's path as the call named it (else stale)
  std::unique_ptr<DosFile> file_; // the fileset's stream, with its lock
  DosStat status_;                // the fileset as the call left it
  bool own_name_ = false;         // path_ is its own name in the working directory
  gathered_run run_;              // written to it, not yet handed on
  bool lost_ = false;             // a run's write failed as the fileset went
};

}  // namespace marlock
