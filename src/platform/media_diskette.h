// The diskette service over real media: disk-image files and Linux block
// devices, found through the drive mapping.
#pragma once

#include <string>

#include "platform/diskette.h"

namespace marlock {

class MediaDiskette : public DisketteService {
 public:
  explicit MediaDiskette(std::string home_dir);
  ~MediaDiskette() override;
  uint16_t request(int service, int drive, int cylinder, int head, int sector, uint8_t* buffer) override;
  void release() override;

 private:
  std::string home_dir_;
};

}  // namespace marlock
