// How the engine uses its memory of an archive's headers: taken up at an
// open, brought up to date after writes, extended by walks from the start,
// and the place a walk may start from.
//
// Kept: the headers the walks from the start found, with the archive's
// status as the last call left it (and, for a fileset, the window of its
// latest bytes); after an append whose call knew every name before it, the
// end mark's place and the names appended since.
// Trusted: while the open archive is that file, unchanged, and its status
// would have shown any change (header_memory::trusted). One change cannot
// show: a writer that keeps the size and changes the file within one tick of
// the file system's clock after the call; while a call runs, the archive's
// lock keeps other runs out.
// Dropped: when the archive differs, when the status proves nothing, after
// writes other than one member put at the end, and when a header is not
// where it was remembered. A diskette in a real drive has no status: it is
// always walked from the start.
// Every result, the record buffer and the device position come out exactly
// as from a walk from the start; but an append in a series of appends to a
// fileset takes the end and the names from the memory, and leaves in the
// record buffer what it wrote (the same bytes as after a walk).
#include <cstring>

#include "tar/tar.h"

namespace marlock {

namespace {

// The remembered header is still there: its name and a checksum that adds up,
// tested without touching the error report.
bool header_intact(const uint8_t* block, const char* name) {
  const tar_header* h = reinterpret_cast<const tar_header*>(block);
  int64_t stored = 0;
  if (std::memcmp(h->name, name, sizeof h->name) != 0) return false;
  if (!tar_parse_octal(h->chksum, sizeof h->chksum, stored)) return false;
  return stored == tar_header_sum(block);
}

}  // namespace

void TarEngine::tar_use_scan_memory(bool on) {
  memory_.set_on(on);
  pc_file_.forget();
  diskette_.use_track_memory(on);
}

void TarEngine::forget_memory() {
  memory_.forget();
  pc_file_.forget();
}

void TarEngine::remember_at_open() {
  memory_.walk_elsewhere();
  appended_ = false;
  if (!memory_.on()) return;
  archive_identity now;
  bool known = device_->identity(now);
  bool trusted = memory_.resume(known ? &now : nullptr, device_->held(), kept_.on());
  if (memory_.recording()) device_->memory_at_open(trusted);
  else device_->forget();
}

// Called with everything written handed on. A call that only read keeps the
// status its open took: had someone else changed the file meanwhile, the
// next open finds it differs.
void TarEngine::remember_at_close() {
  if (!memory_.on() || !memory_.recording() || !tar_device.written) return;
  archive_identity now;
  bool known = device_->identity(now);
  bool kept = memory_.after_writes(known ? &now : nullptr, appended_, appended_blocks_);
  device_->memory_after_writes(kept, now.status.size);
}

// The walk from the start has just found its next header at block candidate
// of the record read at read_start.
void TarEngine::remember_header(int candidate) {
  if (!memory_.usable() || tar_device.written) return;
  memory_.note(tar_record + candidate * BLOCK_SIZE, tar_device.read_start, candidate);
}

// The first header of a member walk looking for name: the remembered header
// of that name, or else the last one remembered, with tar_record, the
// position and the record's length exactly as a walk from the start leaves
// them there. Without a usable memory, the walk's real first step.
int TarEngine::resume_walk(const char* name) {
  memory_.walk_elsewhere();
  const auto& headers = memory_.headers();
  if (!memory_.usable() || tar_device.written || tar_device.pos != 0 || headers.empty()) return tar_next_header(-1);
  std::size_t i = memory_.start_for(name);
  // A walk from the start last read, before this record, the record of an
  // earlier header; its blocks stay behind the end of a short last record,
  // so where this record comes short they are read from there.
  std::size_t j = i;
  while (j > 0 && headers[j - 1].read_start == headers[i].read_start) --j;
  bool same = true;
  tar_seek(headers[i].read_start, 0);
  std::size_t got = tar_fill_record(1, 0, nullptr);
  if (got < static_cast<std::size_t>(RECORD_SIZE) && j > 0) {
    std::size_t rest = static_cast<std::size_t>(RECORD_SIZE) - got;
    same = device_->read(headers[j - 1].read_start + static_cast<int64_t>(got), tar_record + got, rest) == rest;
  }
  if (same && headers[i].index < record_blocks_ &&
      header_intact(tar_record + headers[i].index * BLOCK_SIZE, headers[i].name)) {
    memory_.walk_from(i + 1);
    return headers[i].index;
  }
  // Not as remembered after all: forget it and walk from the start.
  memory_.keep_first(0);
  tar_seek(0, 0);
  return tar_next_header(-1);
}

// Where the pair walk may start: the pair that holds the last remembered
// header (k its block in the pair), which a walk from the start passes.
int64_t TarEngine::resume_pair(int& k) {
  k = 0;
  const auto& headers = memory_.headers();
  if (!memory_.usable() || tar_device.written || headers.empty()) return 0;
  const header_memory::header& last = headers.back();
  int64_t block = last.read_start / BLOCK_SIZE + last.index;
  k = static_cast<int>(block % 2);
  return (block - k) * BLOCK_SIZE;
}

}  // namespace marlock
