// Deleting a member in place: everything behind it, the end-of-archive mark
// included, is copied down so that the next member's header lands where the
// deleted one stood. Writes start and end on even blocks: a deleted header on
// an odd block has the block in front of it written back as it was.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/change_guard.h"
#include "platform/progress.h"
#include "tar/tar.h"

namespace marlock {

namespace {

// Blocks the move reads and then writes at a time: a piece that goes in one
// system call each way, where records would take two dozen, and that still
// fits the processor's cache.
constexpr int64_t WINDOW_BLOCKS = 256;

int64_t round_up_even(int64_t blocks) { return (blocks + 1) & ~static_cast<int64_t>(1); }

// The move to make: where the next header and the deleted one stand, and the
// block in front of a deleted header on an odd block.
struct mover {
  explicit mover(TarEngine& engine) : e(engine) {}

  TarEngine& e;
  int64_t src = 0;  // byte position of the even block at or in front of the next header
  int64_t dst = 0;  // byte position of the even block at or in front of the deleted header
  int64_t n = 0;    // blocks to move: from the next header to the end mark's second block
  int h = 0;        // the deleted header's block in its record
  int nx = -1;      // the next header's block in its record; -1: none
  uint8_t pair[BLOCK_SIZE] = {};  // the block in front of a deleted header on an odd block

  uint8_t* record_block(int k) { return e.tar_record + k * BLOCK_SIZE; }
  bool ok() const { return e.tar_errno == 0; }
};

// The member was the last one: the end mark takes its header's place, and a
// header on an odd block keeps the block in front of it.
void delete_last(mover& m) {
  m.e.tar_seek(m.dst, 0);
  if (m.h % 2 == 0) {
    m.e.tar_write_eoa(0);
  } else {
    std::memcpy(m.record_block(0), m.pair, BLOCK_SIZE);
    m.e.tar_write_eoa(1);
  }
}

// Block i from dst gets what block i from `from` holds: the next header's
// block, or the one in front of it where the deleted header stands on an odd
// block, whose place then takes the block kept in front of that header. A
// window of blocks at a time, each read whole before it is written; the
// source lies above the destination, so no read meets a block the move has
// written. A window that comes back short of the blocks it must move (a bad
// sector) fails before any of it is written; the block past the end mark
// that rounds the last write up to a pair need not be read.
void move_behind(mover& m) {
  TarEngine& e = m.e;
  int64_t lead = m.h % 2;
  int64_t data = lead + m.n;
  int64_t total = round_up_even(data);
  int64_t from = m.src + (m.nx % 2 - lead) * BLOCK_SIZE;
  std::vector<uint8_t> window(static_cast<std::size_t>(std::min(total, WINDOW_BLOCKS)) * BLOCK_SIZE);
  for (int64_t done = 0; done < total && m.ok(); done += WINDOW_BLOCKS) {
    int64_t blocks = std::min(WINDOW_BLOCKS, total - done);
    std::size_t bytes = static_cast<std::size_t>(blocks) * BLOCK_SIZE;
    e.tar_seek(from + done * BLOCK_SIZE, 0);
    int64_t got = static_cast<int64_t>(e.tar_read_blocks(window.data(), bytes)) / BLOCK_SIZE;
    if (got < std::min(blocks, data - done)) {
      e.fail(tar_msg::READ_FAILED);
      return;
    }
    if (done == 0 && lead == 1) std::memcpy(window.data(), m.pair, BLOCK_SIZE);
    e.tar_seek(m.dst + done * BLOCK_SIZE, 0);
    std::size_t put = e.tar_write_blocks(window.data(), bytes);
    progress_moved(static_cast<int64_t>(put));
    if (put < bytes) e.fail(tar_msg::WRITE_FAILED);
  }
}

// Blocks of every member of the open archive, headers included: as the last
// list found them while the memory holds for this open, else walked from its
// start; false when the walk fails (its error stands).
bool archive_blocks(TarEngine& e, int64_t& total) {
  if (e.tar_remembered_blocks(total)) {
    e.tar_seek(0, 0);
    return true;
  }
  total = 0;
  e.tar_seek(0, 0);
  for (int h = e.tar_next_header(-1); h >= 0; h = e.tar_next_header(h)) {
    dir_entry entry;
    e.tar_header_to_entry(h, entry);
    int32_t blocks = e.tar_size_blocks(entry.size);
    if (blocks < 0) return false;
    total += blocks;
  }
  e.tar_seek(0, 0);
  return e.tar_errno == 0;
}

// Finds the member and what lies behind it; false on an error.
bool prepare_move(mover& m, const char* member_name, int64_t total) {
  TarEngine& e = m.e;
  m.h = e.tar_find(member_name);
  if (m.h < 0) {
    if (e.tar_errno == 0) e.fail(tar_msg::MEMBER_NOT_FOUND, member_name);
    return false;
  }
  m.dst = e.tar_device.read_start + static_cast<int64_t>(m.h) * BLOCK_SIZE;
  if (m.h % 2 == 1) {
    std::memcpy(m.pair, m.record_block(m.h - 1), BLOCK_SIZE);
    m.dst -= BLOCK_SIZE;
  }
  // A volume of a multi-volume file is the last member of its diskette.
  if (header_at(e.tar_record, m.h)->multi == 1) return true;
  m.nx = e.tar_next_header(m.h);
  if (m.nx < 0) return e.tar_errno == 0;
  m.src = e.tar_device.read_start + static_cast<int64_t>(m.nx) * BLOCK_SIZE;
  // From the next header up to the end mark's second block.
  m.n = total + 2 - m.src / BLOCK_SIZE;
  if (m.nx % 2 == 1) m.src -= BLOCK_SIZE;
  return true;
}

// What the complete move leaves: from the deleted header on, what lay from
// the next header to the end mark's second block (n blocks, counted before
// any move), or the end mark alone where the member was the last.
change_outcome outcome_of(const mover& m) {
  change_outcome out;
  out.first = m.dst / BLOCK_SIZE + m.h % 2;
  if (m.nx < 0) {
    out.count = 2;
    out.bytes = TAR_END_MARK;
  } else {
    out.count = m.n;
    out.from = m.src / BLOCK_SIZE + m.nx % 2;
  }
  return out;
}

}  // namespace

int TarEngine::tar_delete(const char* member_name, int drive, const char* tarfile) {
  tar_clear_error();
  if (tar_open(drive, tarfile) != 0) return -1;
  {
    // The blocks to move are counted from a walk of every member in this
    // same open, under its lock: the count is this medium's.
    int64_t total = 0;
    mover m(*this);
    if (archive_blocks(*this, total) && prepare_move(m, member_name, total)) {
      // A signal waits until the move is complete; a kill is undone by the
      // journal of everything from the deleted header to the end mark.
      ChangeGuard change(ChangeGuard::FINISH);
      int64_t first = m.dst / BLOCK_SIZE;
      int64_t count = m.nx < 0 ? 3 : total + 3 - first;
      if (tar_journal(first, count, outcome_of(m))) {
        // The move writes what lies behind the member, rounded to whole pairs.
        progress_expect(round_up_even(m.n) * BLOCK_SIZE);
        if (m.nx < 0) delete_last(m);
        else move_behind(m);
        if (tar_errno == 0) tar_commit_change();
        else tar_undo_change();
      }
      tar_close();
    }
  }
  tar_close();
  return tar_errno == 0 ? 0 : -1;
}

}  // namespace marlock
