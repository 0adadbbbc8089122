// Deleting a member in place: everything behind it, the end-of-archive mark
// included, is copied down a record at a time so that the next member's
// header lands where the deleted one stood. Reads and writes start on even
// blocks; when the gap is an odd number of blocks, a pair buffer stitches the
// last block of one record to the first of the next.
#include <algorithm>
#include <cstring>

#include "platform/change_guard.h"
#include "platform/progress.h"
#include "tar/tar.h"

namespace marlock {

namespace {

constexpr int LAST_BLOCK = RECORD_BLOCKS - 1;

int64_t round_up_even(int64_t blocks) { return (blocks + 1) & ~static_cast<int64_t>(1); }

// The move in progress: where the next read and write go, the blocks still
// to move, and the pair buffer.
struct mover {
  explicit mover(TarEngine& engine) : e(engine) {}

  TarEngine& e;
  int64_t src = 0;  // byte position of the next read
  int64_t dst = 0;  // byte position of the next write
  int64_t n = 0;    // blocks still to move
  int h = 0;        // the deleted header's block in its record
  int nx = -1;      // the next header's block in its record; -1: none
  uint8_t pair[2 * BLOCK_SIZE] = {};

  uint8_t* record_block(int k) { return e.tar_record + k * BLOCK_SIZE; }
  bool ok() const { return e.tar_errno == 0; }

  // One record from src: its blocks, or 0 with code 23. needed is how many
  // of its blocks the pass writes: a record that came back shorter (a bad
  // sector) fails too, since the pass would otherwise write what the buffer
  // held before in place of the blocks not read.
  int read_record(int64_t needed) {
    e.tar_seek(src, 0);
    std::size_t bytes = e.tar_fill_record(1, 0, nullptr);
    int got = static_cast<int>(bytes / BLOCK_SIZE);
    if (got <= 0 || got < std::min<int64_t>(needed, RECORD_BLOCKS)) {
      e.fail(tar_msg::READ_FAILED);
      return 0;
    }
    src += static_cast<int64_t>(got) * BLOCK_SIZE;
    return got;
  }

  void write_at_dst(const uint8_t* from, int64_t blocks) {
    std::size_t bytes = static_cast<std::size_t>(blocks) * BLOCK_SIZE;
    e.tar_seek(dst, 0);
    std::size_t put = e.tar_write_blocks(from, bytes);
    dst += static_cast<int64_t>(put);
    progress_moved(static_cast<int64_t>(put));
    if (put < bytes) e.fail(tar_msg::WRITE_FAILED);
  }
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

// Both headers start pairs: whole records move. With the deleted header on
// an odd block, the first record read begins with the deleted member's last
// block, which gives way to the block in front of the deleted header.
void move_even_shift(mover& m) {
  bool first = true;
  while (m.n > 0 && m.ok()) {
    int64_t lead = first && m.h % 2 == 1 ? 1 : 0;  // a leading block that is not part of n
    int got = m.read_record(m.n + lead);
    if (!m.ok()) return;
    if (lead == 1) std::memcpy(m.record_block(0), m.pair, BLOCK_SIZE);
    first = false;
    if (m.n > got - lead) {
      m.write_at_dst(m.record_block(0), RECORD_BLOCKS);
      m.n -= RECORD_BLOCKS - lead;
    } else {
      m.write_at_dst(m.record_block(0), round_up_even(m.n + lead));
      m.n = 0;
    }
  }
}

// The data move by an odd number of blocks: each record's block 0 completes
// the pair begun by the previous record's block 19.
void move_odd_shift(mover& m) {
  bool first = true;
  while (m.n > 0 && m.ok()) {
    int got = 1;  // only the kept block is left: nothing to read
    // The blocks of n begin at block 1 of the first record when its block 0
    // is dropped, at its block 0 when that completes the front pair, and in
    // the pair buffer (the previous record's block 19) in later passes.
    int64_t lead = first ? (m.h % 2 == 0 ? 1 : 0) : -1;
    if (m.n != 1) got = m.read_record(m.n + lead);
    if (!m.ok()) return;
    // With the deleted header on an even block, the first record begins with
    // the deleted member's last block, which is dropped.
    if (!(first && m.h % 2 == 0)) {
      std::memcpy(m.pair + BLOCK_SIZE, m.record_block(0), BLOCK_SIZE);
      m.write_at_dst(m.pair, 2);
      m.n -= first ? 1 : 2;
      if (!m.ok()) return;
    }
    first = false;
    if (m.n > 0) {
      if (got - 2 < m.n) {
        m.write_at_dst(m.record_block(1), LAST_BLOCK - 1);
        m.n -= LAST_BLOCK - 1;
      } else {
        m.write_at_dst(m.record_block(1), round_up_even(m.n));
        m.n = 0;
      }
    }
    std::memcpy(m.pair, m.record_block(LAST_BLOCK), BLOCK_SIZE);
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
        else if (m.h % 2 == m.nx % 2) move_even_shift(m);
        else move_odd_shift(m);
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
