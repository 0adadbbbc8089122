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
  // Registers itself for as long as it lives. The destructor hands over nullptr rather than the
  // view that was set before, so two of these alive at once do not restore each other.
  HeardProgress() { progress_view(this); }
  ~HeardProgress() override { progress_view(nullptr); }
  void progress(int64_t done, int64_t total) override { heard.emplace_back(done, total); }
  // Reports in the order they came, repeats included.
  std::vector<std::pair<int64_t, int64_t>> heard;
};

// Hands every request on to another service: the base of the services that
// watch or disturb a real one.
class ForwardingService : public DisketteService {
 public:
  // Keeps a reference only, so the real service must outlive this object.
  explicit ForwardingService(DisketteService& real) : real_(real) {}
  uint16_t request(int service, int drive, int cylinder, int head, int sector, uint8_t* buffer) override {
    return real_.request(service, drive, cylinder, head, sector, buffer);
  }
  // A run is handed on whole, not split into calls of request. A derived service that overrides
  // request alone therefore does not see sectors that arrive here or through request_span, and
  // must override those two as well.
  uint16_t request_run(int service, int drive, int cylinder, int head, int sector, int count,
                       uint8_t* buffer) override {
    return real_.request_run(service, drive, cylinder, head, sector, count, buffer);
  }
  bool request_span(int service, int drive, const media_kind& kind, int64_t first, int count,
                    uint8_t* buffer) override {
    return real_.request_span(service, drive, kind, first, count, buffer);
  }
  bool release() override { return real_.release(); }
  bool end_call() override { return real_.end_call(); }
  void use_memory(bool on) override { real_.use_memory(on); }
  void series(bool on) override { real_.series(on); }
  bool medium_kept() const override { return real_.medium_kept(); }
  bool medium_identity(DosStat& out) override { return real_.medium_identity(out); }
  bool journal_run(int drive, int cylinder, int head, int sector, int count) override {
    return real_.journal_run(drive, cylinder, head, sector, count);
  }
  bool journal_outcome(int drive, const media_kind& kind, int64_t first, int64_t count, int64_t from,
                       const uint8_t* bytes) override {
    return real_.journal_outcome(drive, kind, first, count, from, bytes);
  }
  bool journal_stable(bool outcome_last) override { return real_.journal_stable(outcome_last); }
  bool data_stable() override { return real_.data_stable(); }
  bool commit_change() override { return real_.commit_change(); }
  bool undo_change() override { return real_.undo_change(); }

 protected:
  // Protected so that a derived service can reach the real one directly, past its own overrides.
  DisketteService& real_;
};

// The real image service, counting the read requests that reach the medium.
class CountingMedia : public DisketteService {
 public:
  explicit CountingMedia(const std::string& home) : media_(home) {}
  // Counts before handing on, so a read that fails counts too; writes and other services do not.
  // The overrides cover request but not request_run or request_span, so those two get the base
  // class's behaviour instead of going straight to media_.
  uint16_t request(int service, int drive, int cylinder, int head, int sector, uint8_t* buffer) override {
    if (service == DISK_READ) ++reads;
    return media_.request(service, drive, cylinder, head, sector, buffer);
  }
  bool release() override { return media_.release(); }
  bool end_call() override { return media_.end_call(); }
  bool medium_kept() const override { return media_.medium_kept(); }
  bool medium_identity(DosStat& out) override { return media_.medium_identity(out); }
  void use_memory(bool on) override { media_.use_memory(on); }
  void series(bool on) override { media_.series(on); }
  // Runs on for the life of the object. To measure one call, a test sets it to zero or takes the
  // difference around that call.
  long reads = 0;

 private:
  MediaDiskette media_;
};

}  // namespace marlock::test
