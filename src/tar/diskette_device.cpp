// A diskette moved sector by sector through the diskette service.
#include <algorithm>
#include <iterator>

#include "tar/archive_device.h"
#include "tar/kept_archive.h"
#include "tar/tar.h"

namespace marlock {

namespace {

constexpr int ATTEMPTS = 3;

}  // namespace

bool sector_to_chs(int kind, int64_t s, chs_t& out) {
  const media_kind* g = media_kind_of_device(kind);
  if (g == nullptr) return false;
  if (s < 0) {
    // No such sector: a cylinder the service refuses.
    out = chs_t{-1, 0, 1};
    return true;
  }
  int per_cylinder = g->heads * g->sectors_per_track;
  out.cylinder = static_cast<int>(s / per_cylinder);
  int r = static_cast<int>(s % per_cylinder);
  out.head = r / g->sectors_per_track;
  out.sector = r % g->sectors_per_track + 1;
  return true;
}

uint16_t diskette_device::call(int service, int drive, int head, int cylinder, int sector, uint8_t* buffer) {
  uint16_t ax = 0;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    ax = disk_.request(service, drive, cylinder, head, sector, buffer);
    if ((ax >> 8) == 0) break;
  }
  return ax;
}

// Probes the engine's diskette kinds from the last row of the media table
// up, each by verifying the last sector of its track on head 1: a medium with
// more sectors per track has the smaller one's last sector too.
const media_kind* diskette_device::open(int drive, kept_archive& kept) {
  // The medium the last call kept is this call's only when the service
  // found it unchanged at the first request.
  held_ = kept.take_diskette();
  call(DISK_RESET, drive, 0, 0, 0, nullptr);
  held_ = held_ && disk_.medium_kept();
  uint16_t last = 0;
  const media_kind* found = nullptr;
  for (std::size_t i = std::size(MEDIA_KINDS); i-- > 0;) {
    const media_kind& m = MEDIA_KINDS[i];
    if (m.archive_kind == DEV_CLOSED) continue;
    if (found == nullptr) {
      last = call(DISK_VERIFY, drive, 1, 0, m.sectors_per_track, nullptr);
      if ((last >> 8) == 0) found = &m;
    }
    call(DISK_RESET, drive, 0, 0, 0, nullptr);
  }
  if (found == nullptr) {
    held_ = false;
    disk_.release();
    record_.bios_status = last;
  }
  return found;
}

// Only an image file has an identity: a diskette in a real drive can be
// swapped without a trace.
bool diskette_device::identity(archive_identity& out) {
  if (!disk_.medium_identity(out.status)) return false;
  out.sure = dos_change_settled(out.status.ctime_ns);
  return true;
}

bool diskette_device::holds(const char* path) {
  DosStat image;
  return disk_.medium_identity(image) && dos_names_file(path, image);
}

// The blocks go to the journal a track's run at a time, in the sectors
// the engine's kind maps them to.
bool diskette_device::journal(int64_t first, int64_t count, const change_outcome& outcome) {
  if (first < 0) first = 0;
  if (first + count > record_.size) count = record_.size - first;
  int64_t s = first;
  while (s < first + count) {
    chs_t at;
    if (!sector_to_chs(record_.kind, s, at)) return false;
    const media_kind* g = media_kind_of_device(record_.kind);
    int run = static_cast<int>(std::min<int64_t>(g->sectors_per_track - at.sector + 1, first + count - s));
    if (!disk_.journal_run(record_.drive, at.cylinder, at.head, at.sector, run)) return false;
    s += run;
  }
  const media_kind* kind = media_kind_of_device(record_.kind);
  written_last_ = outcome.count > 0 && kind != nullptr &&
                  disk_.journal_outcome(record_.drive, *kind, outcome.first, outcome.count, outcome.from,
                                        outcome.bytes) &&
                  outcome.written_last;
  return disk_.journal_stable(written_last_);
}

std::size_t diskette_device::write_last(int64_t at, const uint8_t* buffer, std::size_t count) {
  if (written_last_ && !disk_.data_stable()) return 0;
  return write(at, buffer, count);
}

// The written data goes onto stable storage either way; a medium that could
// not take it is let go.
bool diskette_device::close(bool keep, kept_archive& kept) {
  bool ok = keep ? disk_.end_call() : disk_.release();
  if (ok && keep) kept.keep_diskette(record_.drive);
  if (!ok && keep) disk_.release();
  held_ = false;
  written_last_ = false;
  return ok;
}

// The sectors of one track go in one request of the service. A sector that
// fails in it is asked for alone, as often as its first try leaves of the
// three, so that each sector is tried as a request of its own would be.
// Stops at the first sector that still fails, so the count covers exactly
// the sectors moved.
std::size_t diskette_device::transfer(int service, int64_t at, uint8_t* buffer, std::size_t count) {
  std::size_t n = count / BLOCK_SIZE;
  std::size_t done = 0;
  const media_kind* kind = media_kind_of_device(record_.kind);
  call(DISK_RESET, record_.drive, 0, 0, 0, nullptr);
  // Over more than one track the service may move it all at once.
  chs_t start;
  if (kind != nullptr && sector_to_chs(record_.kind, at / BLOCK_SIZE, start) && start.cylinder >= 0 &&
      n > static_cast<std::size_t>(kind->sectors_per_track - start.sector + 1) &&
      disk_.request_span(service, record_.drive, *kind, at / BLOCK_SIZE, static_cast<int>(n), buffer))
    return n * BLOCK_SIZE;
  while (n > 0) {
    chs_t chs;
    sector_to_chs(record_.kind, at / BLOCK_SIZE + static_cast<int64_t>(done), chs);
    uint8_t* into = buffer + done * BLOCK_SIZE;
    std::size_t run = kind != nullptr && chs.cylinder >= 0 ? static_cast<std::size_t>(kind->sectors_per_track - chs.sector + 1) : 1;
    if (run > n) run = n;
    uint16_t ax = disk_.request_run(service, record_.drive, chs.cylinder, chs.head, chs.sector, static_cast<int>(run), into);
    std::size_t moved = (ax >> 8) == 0 ? run : std::min(static_cast<std::size_t>(ax & 0xFF), run - 1);
    n -= moved;
    done += moved;
    if ((ax >> 8) == 0) continue;
    sector_to_chs(record_.kind, at / BLOCK_SIZE + static_cast<int64_t>(done), chs);
    for (int attempt = 1; attempt < ATTEMPTS && (ax >> 8) != 0; ++attempt)
      ax = disk_.request(service, record_.drive, chs.cylinder, chs.head, chs.sector, buffer + done * BLOCK_SIZE);
    if ((ax >> 8) != 0) {
      record_.bios_status = ax;
      break;
    }
    --n;
    ++done;
  }
  return done * BLOCK_SIZE;
}

// A read that would pass the end of the diskette (a record near it, a
// DELETE's piece) stops at its last sector.
std::size_t diskette_device::read(int64_t at, uint8_t* buffer, std::size_t count) {
  int64_t s = at / BLOCK_SIZE;
  if (s < record_.size) {
    std::size_t left = static_cast<std::size_t>(record_.size - s) * BLOCK_SIZE;
    if (left < count) count = left;
  }
  return transfer(DISK_READ, at, buffer, count);
}

// The service's request takes a writable buffer; a write does not change it.
std::size_t diskette_device::write(int64_t at, const uint8_t* buffer, std::size_t count) {
  return transfer(DISK_WRITE, at, const_cast<uint8_t*>(buffer), count);
}

}  // namespace marlock
