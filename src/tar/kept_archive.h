// The archive a call kept open and locked for the next one, when the engine
// is told to keep it (tar_keep_open): a fileset's stream with its lock, or a
// diskette medium the service holds. The next call goes on with it only when
// it names the same archive and finds it unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/diskette.h"
#include "platform/dos_files.h"
#include "platform/dos_stream.h"

namespace marlock {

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

  void keep_file(const std::string& path, std::unique_ptr<DosFile> file, const DosStat& status);
  void keep_diskette(int drive);
  // The kept fileset's stream when path names it still, unchanged since the
  // call that kept it (st is then its status); else null, and a kept fileset
  // is let go.
  std::unique_ptr<DosFile> take_file(const char* path, DosStat& st);
  // Whether a diskette was kept; it is this call's now, if the service finds
  // it unchanged.
  bool take_diskette();
  // A call on another archive than the kept one lets the kept one go first:
  // another path, another drive, a diskette after a fileset or the reverse.
  void release_other(int drive, const char* tarfile);
  // Lets go of the kept archive, if any. Nothing was written since its call
  // ended, so there is nothing left to report.
  void release();

 private:
  enum class kind_t { NONE, FILE, DISKETTE };
  DisketteService& disk_;
  bool on_ = false;
  kind_t kind_ = kind_t::NONE;
  int16_t drive_ = -1;            // the diskette's drive
  std::string path_;              // the fileset's path as the call named it
  std::unique_ptr<DosFile> file_; // the fileset's stream, with its lock
  DosStat status_;                // the fileset as the call left it
};

}  // namespace marlock
