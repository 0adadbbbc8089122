// Helpers the engine tests share: a medium that counts the sector reads
// reaching it, and a view that hears the engine's progress.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/diskette.h"
#include "platform/dos_files.h"
#include "platform/media_diskette.h"
#include "platform/progress.h"
#include "support/peers.h"

namespace marlock::test {

// Every (done, total) the engine reports while it lives.
struct HeardProgress : ProgressView {
  HeardProgress() { progress_view(this); }
  ~HeardProgress() override { progress_view(nullptr); }
  void progress(int64_t done, int64_t total) override { heard.emplace_back(done, total); }
  std::vector<std::pair<int64_t, int64_t>> heard;
};

// The real image service, counting the read requests that reach the medium.
class CountingMedia : public DisketteService {
 public:
  explicit CountingMedia(const std::string& home) : media_(home) {}
  uint16_t request(int service, int drive, int cylinder, int head, int sector, uint8_t* buffer) override {
    if (service == DISK_READ) ++reads;
    return media_.request(service, drive, cylinder, head, sector, buffer);
  }
  bool release() override { return media_.release(); }
  bool end_call() override { return media_.end_call(); }
  bool medium_kept() const override { return media_.medium_kept(); }
  bool medium_identity(DosStat& out) override { return media_.medium_identity(out); }
  void use_memory(bool on) override { media_.use_memory(on); }
  long reads = 0;

 private:
  MediaDiskette media_;
};

}  // namespace marlock::test
