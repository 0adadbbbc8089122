// The diskette service over real media: disk-image files and Linux block
// devices, found through the drive mapping.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "platform/diskette.h"

namespace marlock {

// A medium's layout; cylinders 0 means an unformatted medium.
struct MediaGeometry {
  int cylinders = 0;
  int heads = 0;
  int sectors_per_track = 0;
};

// The geometry of a medium of `bytes` bytes: 368640 (40/2/9), 737280 (80/2/9),
// 1228800 (80/2/15), 1474560 (80/2/18); false (unformatted) for other sizes.
bool media_geometry(int64_t bytes, MediaGeometry& out);

// The medium of a drive is opened at the first request after a release and
// closed (synced when written, lock released) by release(), so a medium
// swapped between engine calls is a changed diskette. While open it is locked
// exclusively: a medium that another run holds is not ready.
class MediaDiskette : public DisketteService {
 public:
  explicit MediaDiskette(std::string home_dir);
  ~MediaDiskette() override;
  MediaDiskette(const MediaDiskette&) = delete;
  MediaDiskette& operator=(const MediaDiskette&) = delete;
  uint16_t request(int service, int drive, int cylinder, int head, int sector, uint8_t* buffer) override;
  void release() override;
  bool medium_identity(DosStat& out) override;

 private:
  uint8_t open_medium(int drive);
  uint8_t read_geometry();
  uint8_t transfer(int service, int cylinder, int head, int sector, uint8_t* buffer);
  bool read_cached(off_t track, off_t at, uint8_t* buffer);

  // The track last read whole, kept until the medium is released, so that
  // sector requests along a track cost one read of the medium.
  uint8_t track_[18 * 512];
  off_t track_at_ = -1;

  std::string home_dir_;
  int fd_ = -1;
  int drive_ = -1;
  bool writable_ = false;
  bool written_ = false;
  MediaGeometry geometry_;
  struct stat opened_ {};  // the medium's status as the open took it
};

}  // namespace marlock
