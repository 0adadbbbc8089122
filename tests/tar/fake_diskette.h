// An in-memory diskette for engine tests: a 360 KB (720 sectors) or 1.2 MB
// (2400 sectors) medium with the status rules of the real media service, that
// can fail chosen requests and counts what it is asked.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "platform/diskette.h"

namespace marlock::test {

class FakeDiskette : public DisketteService {
 public:
  // A request that fails: service at linear sector `sector` (counted from 0
  // over the medium, -1 for any sector) answers `status`; `times` < 0 fails
  // every such request, otherwise only that many of them.
  struct Failure {
    int service;
    long sector;
    uint8_t status;
    int times = -1;
  };

  explicit FakeDiskette(int sectors = 720, uint8_t fill = 0)
      : data_(static_cast<std::size_t>(sectors) * 512, fill) {
    if (sectors == 2400) {
      cylinders_ = 80;
      sectors_per_track_ = 15;
    } else {
      cylinders_ = 40;
      sectors_per_track_ = 9;
    }
  }

  // ---- set-up ----
  bool present = true;          // false: the drive is empty (0x80)
  bool write_protected = false; // writes answer 0x03
  // Putting written data on stable storage fails at the end of the call
  // (release or end_call report false after a write).
  bool sync_fails = false;
  int drive = 0;                // the one drive number that exists
  void fail(Failure f) { failures_.push_back(f); }
  // Called before each write request with its linear sector, e.g. to change
  // a source file while a copy is under way.
  std::function<void(long)> on_write;
  void clear_failures() { failures_.clear(); }

  // ---- the medium ----
  std::vector<uint8_t>& bytes() { return data_; }
  uint8_t* sector_data(long s) { return data_.data() + s * 512; }
  long sectors() const { return static_cast<long>(data_.size() / 512); }

  // ---- what was asked ----
  int count(int service) const {
    auto it = counts_.find(service);
    return it == counts_.end() ? 0 : it->second;
  }
  int total_requests() const {
    int n = 0;
    for (const auto& c : counts_) n += c.second;
    return n;
  }
  int releases = 0;
  int end_calls = 0;  // calls that ended keeping the medium
  // The medium is open: asked for since the last release.
  bool held = false;
  // Linear sectors written, in order.
  std::vector<long> writes;
  void reset_counts() {
    counts_.clear();
    writes.clear();
    releases = 0;
    end_calls = 0;
    runs = 0;
  }

  // True: a run of sectors is moved as one request, as a controller moves a
  // track (stopping at a failing sector); false: the service asks sector by
  // sector.
  bool moves_runs = false;
  int runs = 0;  // run requests moved as one

  uint16_t request(int service, int drv, int cylinder, int head, int sector, uint8_t* buffer) override {
    ++counts_[service];
    return one(service, drv, cylinder, head, sector, buffer);
  }

  uint16_t request_run(int service, int drv, int cylinder, int head, int sector, int count,
                       uint8_t* buffer) override {
    if (!moves_runs) return DisketteService::request_run(service, drv, cylinder, head, sector, count, buffer);
    ++counts_[service];
    ++runs;
    for (int i = 0; i < count; ++i) {
      uint16_t r = one(service, drv, cylinder, head, sector + i, buffer != nullptr ? buffer + i * 512 : nullptr);
      if ((r >> 8) != 0) return static_cast<uint16_t>((r & 0xFF00) | i);
    }
    return static_cast<uint16_t>(count > 0 ? count : 0);
  }

  // One sector's request, not counted.
  uint16_t one(int service, int drv, int cylinder, int head, int sector, uint8_t* buffer) {
    if (drv != drive) return ax(0x01);
    held = true;
    if (!present) return ax(0x80);
    if (service == DISK_RESET) return ax(0x00);
    if (head < 0 || head > 1 || sector < 1 || sector > sectors_per_track_) return ax(0x04);
    if (cylinder < 0 || cylinder >= cylinders_) return ax(0x02);
    long s = (static_cast<long>(cylinder) * 2 + head) * sectors_per_track_ + (sector - 1);
    if (uint8_t st = injected(service, s)) return ax(st);
    if (service == DISK_WRITE) {
      if (on_write) on_write(s);
      if (write_protected) return ax(0x03);
      std::memcpy(sector_data(s), buffer, 512);
      writes.push_back(s);
      unsynced_ = true;
    } else if (service == DISK_READ) {
      std::memcpy(buffer, sector_data(s), 512);
    } else if (service != DISK_VERIFY) {
      return ax(0x01);
    }
    return ax(0x00);
  }

  bool release() override {
    ++releases;
    held = false;
    return synced();
  }
  bool end_call() override {
    ++end_calls;
    return synced();
  }

 private:
  bool synced() {
    bool ok = !(sync_fails && unsynced_);
    unsynced_ = false;
    return ok;
  }

  static uint16_t ax(uint8_t status) { return static_cast<uint16_t>(status << 8 | (status == 0 ? 1 : 0)); }

  uint8_t injected(int service, long s) {
    for (Failure& f : failures_) {
      if (f.service != service || (f.sector >= 0 && f.sector != s) || f.times == 0) continue;
      if (f.times > 0) --f.times;
      return f.status;
    }
    return 0;
  }

  std::vector<uint8_t> data_;
  int cylinders_ = 40;
  int sectors_per_track_ = 9;
  std::vector<Failure> failures_;
  std::map<int, int> counts_;
  bool unsynced_ = false;  // written since the last release or end_call
};

}  // namespace marlock::test
