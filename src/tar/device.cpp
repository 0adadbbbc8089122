// The engine's face of the archive device: opening and closing, the
// position, and block transfers. Which device holds the archive, a diskette
// or a PC file, only the two archive_device kinds know.
#include <cstring>

#include "tar/tar.h"

namespace marlock {

TarEngine::TarEngine(DisketteService& disk) : diskette_(disk, tar_device), kept_(disk) {}

TarEngine::~TarEngine() { tar_release(); }

int TarEngine::open_diskette(int drive) {
  const media_kind* found = diskette_.open(drive, kept_);
  if (found == nullptr) {
    uint16_t status = tar_device.bios_status;
    if (tar_errno == 0) fail(tar_msg::DISKETTE_INACCESSIBLE);
    tar_device.bios_status = status;
    return -1;
  }
  tar_device.kind = found->archive_kind;
  tar_device.drive = static_cast<int16_t>(drive);
  tar_device.size = found->sectors();
  device_ = &diskette_;
  return 0;
}

int TarEngine::tar_open(int drive, const char* tarfile) {
  tar_close();
  tar_device.read_start = 0;
  kept_.release_other(drive, tarfile);
  int result = 0;
  if (tarfile == nullptr) {
    result = open_diskette(drive);
  } else {
    tar_msg failure;
    if (pc_file_.open(tarfile, kept_, failure)) {
      tar_device.kind = DEV_FILE;
      tar_device.drive = static_cast<int16_t>(drive);
      tar_device.size = FILE_ARCHIVE_SECTORS;
      device_ = &pc_file_;
    } else {
      if (failure == tar_msg::ARCHIVE_NOT_REGULAR) fail(failure, tarfile);
      else fail(failure);
      result = -1;
    }
  }
  if (result == 0) {
    remember_at_open();
    dos_set_gmt();
  }
  return result;
}

// The written data is handed on first; the memory of the archive follows it
// as it now stands; then the archive is closed or kept. A device that could
// not make its data stable fails the call and leaves nothing remembered.
void TarEngine::tar_close() {
  if (device_ != nullptr) {
    bool ok = device_->sync();
    if (ok) remember_at_close();
    ok = device_->close(kept_.on() && ok, kept_) && ok;
    if (!ok) forget_memory();
    if (!ok && tar_errno == 0) fail(tar_msg::WRITE_FAILED);
  }
  device_ = nullptr;
  tar_device.kind = DEV_CLOSED;
  tar_device.drive = -1;
  tar_device.pos = 0;
  tar_device.size = 0;
  tar_device.bios_status = 0;
  tar_device.written = false;
}

void TarEngine::tar_keep_open(bool on) { kept_.set_on(on); }

void TarEngine::tar_release() { kept_.release(); }

void TarEngine::tar_series_begin() {
  series_ = true;
  pc_file_.series(true);
  diskette_.series(true);
}

int TarEngine::tar_series_end() {
  series_ = false;
  series_sources_.clear();
  pc_file_.series(false);
  diskette_.series(false);
  bool lost = pc_file_.take_put_failure();
  if (kept_.hand_on() && !lost) return 0;
  fail(tar_msg::WRITE_FAILED);
  return -1;
}

// In a series a failed call hands on what was gathered: a write that fails
// then is the call's failure, as it would have been had it gone out at once.
void TarEngine::series_failure() {
  if (!series_ || tar_errno == 0) return;
  bool lost = pc_file_.take_put_failure();
  if (!kept_.hand_on() || lost) fail(tar_msg::WRITE_FAILED);
}

bool TarEngine::tar_flush() {
  if (device_ == nullptr || !tar_device.written || device_->sync()) return true;
  fail(tar_msg::WRITE_FAILED);
  return false;
}

bool TarEngine::tar_journal(int64_t first, int64_t count, const change_outcome& outcome) {
  if (device_ == nullptr || count <= 0 || device_->journal(first, count, outcome)) return true;
  fail(tar_msg::WRITE_FAILED);
  return false;
}

bool TarEngine::tar_commit_change() {
  if (device_ == nullptr || device_->commit()) return true;
  fail(tar_msg::WRITE_FAILED);
  return false;
}

bool TarEngine::tar_undo_change() {
  // What the device remembered of the archive's bytes is no longer there.
  forget_memory();
  return device_ == nullptr || device_->undo();
}

void TarEngine::tar_hold_header(int hdr, held_header_t& held) {
  held.at = tar_device.pos + static_cast<int64_t>(hdr) * BLOCK_SIZE;
  std::memcpy(held.bytes, tar_record + hdr * BLOCK_SIZE, BLOCK_SIZE);
  std::memset(tar_record + hdr * BLOCK_SIZE, 0, BLOCK_SIZE);
}

bool TarEngine::tar_put_held_header(const held_header_t& held) {
  if (held.at < 0 || device_ == nullptr) return held.at < 0;
  tar_seek(held.at, 0);
  tar_device.written = true;
  std::size_t put = device_->write_last(held.at, held.bytes, BLOCK_SIZE);
  tar_device.pos += static_cast<int64_t>(put);
  if (put == BLOCK_SIZE) return true;
  tar_write_failed();
  return false;
}

int64_t TarEngine::tar_seek(int64_t offset, int whence) {
  if (whence == 0) tar_device.pos = offset;
  else if (whence == 1) tar_device.pos += offset;
  else return tar_device.pos;
  if (device_ != nullptr) device_->seek(tar_device.pos);
  tar_device.bios_status = 0;
  return tar_device.pos;
}

std::size_t TarEngine::tar_read_blocks(uint8_t* buffer, std::size_t count) {
  tar_device.bios_status = 0;
  tar_device.read_start = tar_device.pos;
  std::size_t got = device_ != nullptr ? device_->read(tar_device.pos, buffer, count) : 0;
  tar_device.pos += static_cast<int64_t>(got);
  // The scan must know where the record's fresh blocks end: the blocks behind
  // them still hold older data.
  if (buffer >= tar_record && buffer < tar_record + RECORD_SIZE) {
    std::size_t end = static_cast<std::size_t>(buffer - tar_record) + got;
    record_blocks_ = static_cast<int>((end + BLOCK_SIZE - 1) / BLOCK_SIZE);
  }
  return got;
}

std::size_t TarEngine::tar_write_blocks(const uint8_t* buffer, std::size_t count) {
  if (device_ == nullptr) return 0;
  tar_device.bios_status = 0;
  if (count > 0) tar_device.written = true;
  std::size_t put = device_->write(tar_device.pos, buffer, count);
  tar_device.pos += static_cast<int64_t>(put);
  return put;
}

std::size_t TarEngine::tar_fill_record(int source, int first, DosFile* stream) {
  if (first < 0 || first >= RECORD_BLOCKS) return 0;
  uint8_t* at = tar_record + first * BLOCK_SIZE;
  std::size_t want = static_cast<std::size_t>(RECORD_BLOCKS - first) * BLOCK_SIZE;
  if (source == 0) return stream != nullptr ? stream->read(at, want) : 0;
  if (source != 1) return 0;
  return tar_read_blocks(at, want);
}

}  // namespace marlock
