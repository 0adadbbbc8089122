// Files spread over several diskettes: each volume is a diskette holding one
// member, the next run of the file's data behind a header that says which
// volume of how many it is. tar_mv_state carries a set from call to call.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/change_guard.h"
#include "platform/dos_files.h"
#include "platform/file_names.h"
#include "platform/report.h"
#include "tar/tar.h"
#include "tar/textconv.h"

namespace marlock {

namespace {

// Bytes 258 and 259 are read back as signed numbers.
constexpr int MAX_VOLUMES = 127;

// Each volume's place in the file is counted from the size of the diskette
// it is on, so a diskette of another size than volume 1's would skip or
// repeat data: such a diskette is refused before anything is written.
bool fits_the_set(const TarEngine& e) { return e.tar_device.size == e.tar_mv_state.disk_size; }

// Opens the set's source as tar_pc_file and takes its status.
bool open_source(TarEngine& e, DosStat& st) {
  return e.open_pc_source(e.tar_mv_state.pc_path, st, tar_msg::SOURCE_UNOPENABLE) == 0;
}

// A text file is written in its analyser form, made once before volume 1.
// The converted copy keeps its own time, so every volume carries the same.
bool convert_source(TarEngine& e, DosStat& st) {
  e.tar_pc_file.reset();
  if (text_from_pc(e.tar_mv_state.pc_path, TEXT_TEMP_NAME) == 0) {
    e.fail(tar_msg::TEXT_CONVERSION_FAILED);
    return false;
  }
  e.tar_pc_file = DosFile::open(TEXT_TEMP_NAME, "rb");
  if (e.tar_pc_file == nullptr || !e.tar_pc_file->stat(st)) {
    e.tar_pc_file.reset();
    e.fail(tar_msg::TEMP_TEXT_UNOPENABLE);
    return false;
  }
  e.tar_pc_file->set_buffer(RECORD_SIZE);
  std::snprintf(e.tar_mv_state.pc_path, sizeof e.tar_mv_state.pc_path, "%s", TEXT_TEMP_NAME);
  return true;
}

// The source of volume 1, after the checks a set's header needs.
bool prepare_first_source(TarEngine& e, DosStat& st) {
  tar_mv_state_t& mv = e.tar_mv_state;
  if (!open_source(e, st)) return false;
  if (st.size <= 0 || mv.num_volumes < 1 || mv.num_volumes > MAX_VOLUMES) {
    e.fail(tar_msg::SOURCE_BAD_SIZE, mv.pc_path);
    return false;
  }
  if (mv.convert_text == TAR_TEXT_CONVERT && !convert_source(e, st)) return false;
  return e.tar_check_new_member(mv.pc_path, mv.member_name, st) == 1;
}

// Blocks from the diskette's start that hold an archive now, its end mark
// included: a piece of a multi-volume file fills the diskette, and a
// diskette that holds no archive that can be walked has only its first pair
// to lose. The device is at 0 afterwards, the error report untouched.
int64_t archive_extent(TarEngine& e) {
  tar_report_guard untouched(e);
  e.tar_seek(0, 0);
  int k = e.tar_find_end();
  int64_t blocks = 2;
  if (k >= 0) blocks = e.tar_seek(0, 1) / BLOCK_SIZE + k + 2;
  else if (e.tar_errno == TAR_E_NO_EOA) blocks = e.tar_device.size;
  e.tar_seek(0, 0);
  return blocks;
}

// A volume is written over what the diskette held, whose blocks go to the
// journal first; its header goes last. False: nothing was written.
bool start_volume(TarEngine& e, const DosStat& st, int volume, TarEngine::held_header_t& header) {
  tar_mv_state_t& mv = e.tar_mv_state;
  if (!e.tar_journal(0, archive_extent(e))) return false;
  e.tar_put_header(mv.member_name, st, 0, 1, volume, mv.num_volumes);
  e.tar_hold_header(0, header);
  return true;
}

// A volume ended: its header is written and the change committed, or, when
// a signal came meanwhile, the diskette is given back its old contents.
void end_volume(TarEngine& e, ChangeGuard& change, bool complete, const TarEngine::held_header_t& header) {
  if (!change.finish()) {
    e.tar_undo_change();
    return;
  }
  if (complete && !e.tar_put_held_header(header)) return;
  e.tar_commit_change();
}

// Writes volume 1 from block 0. Running out of diskette is its normal end; a
// file that fits on one diskette, or any failure, leaves an empty archive.
void write_volume_one(TarEngine& e, ChangeGuard& change, const DosStat& st) {
  TarEngine::held_header_t header;
  if (!start_volume(e, st, 1, header)) return;
  e.tar_copy_in(0, 1);
  if (e.tar_errno == TAR_E_EOM_WRITE && at_diskette_end(e)) {
    e.tar_clear_error();
    end_volume(e, change, true, header);
    return;
  }
  if (e.tar_errno == TAR_NO_ERROR) e.fail(tar_msg::NEED_NOT_MULTI_VOLUME);
  {
    // The first failure is what the caller sees, even if emptying fails too.
    tar_report_guard first(e);
    e.tar_seek(0, 0);
    e.tar_write_eoa(0);
  }
  end_volume(e, change, false, header);
}

void close_source(TarEngine& e) {
  if (e.tar_pc_file != nullptr) e.tar_pc_file->close();
  e.tar_pc_file.reset();
}

// Keeps what a write set needs from call to call; names that do not fit
// are refused rather than cut.
bool start_write_set(TarEngine& e, const char* pc_path, const char* member_name, int num_volumes, int drive,
                     int convert_text) {
  tar_mv_state_t& mv = e.tar_mv_state;
  mv.num_volumes = static_cast<int16_t>(num_volumes);
  mv.drive = static_cast<int16_t>(drive);
  mv.convert_text = static_cast<int16_t>(convert_text);
  mv.volume = 1;
  if (std::strlen(member_name) > TAR_NAME_MAX) {
    e.fail(tar_msg::NAME_TOO_LONG, member_name);
    return false;
  }
  std::snprintf(mv.member_name, sizeof mv.member_name, "%s", member_name);
  if (std::snprintf(mv.pc_path, sizeof mv.pc_path, "%s", pc_path) >= static_cast<int>(sizeof mv.pc_path)) {
    e.fail(tar_msg::SOURCE_UNOPENABLE, pc_path);
    return false;
  }
  return true;
}

// The converted copy is removed once its set is complete or has failed.
void remove_converted_copy(TarEngine& e) {
  if (e.tar_mv_state.convert_text == TAR_TEXT_CONVERT && std::strcmp(e.tar_mv_state.pc_path, TEXT_TEMP_NAME) == 0)
    dos_remove(TEXT_TEMP_NAME);
}

// Volume k of a write set, from block 0 of the diskette now in the drive:
// 0 more volumes follow, 1 the file is complete, -1 failure.
int write_later_volume(TarEngine& e, ChangeGuard& change, const DosStat& st) {
  tar_mv_state_t& mv = e.tar_mv_state;
  // Nothing is written on a diskette of another size, and the set's volume
  // number stays where it was.
  if (!fits_the_set(e)) {
    e.fail(tar_msg::WRITE_DISKETTE_SIZE_DIFFERS);
    return -1;
  }
  TarEngine::held_header_t header;
  if (!start_volume(e, st, mv.volume, header)) return -1;
  int64_t per_volume = static_cast<int64_t>(e.tar_device.size - 1) * BLOCK_SIZE;
  e.tar_pc_file->seek((mv.volume - 1) * per_volume, 0);
  e.tar_copy_in(0, 1);
  int result = -1;
  if (e.tar_errno == TAR_E_EOM_WRITE && at_diskette_end(e)) {
    if (mv.volume >= mv.num_volumes) {
      e.fail(tar_msg::LAST_WRITTEN_WITHOUT_EOF);
    } else {
      e.tar_clear_error();
      result = 0;
    }
  } else if (e.tar_errno == 0) {
    if (mv.volume == mv.num_volumes) result = 1;
    else e.fail(tar_msg::EOF_BEFORE_LAST_WRITTEN);
  }
  // A volume that failed keeps what it wrote, header and all, as it did
  // before the header went last: reading the set tells what is missing.
  end_volume(e, change, true, header);
  if (ChangeGuard::interrupted()) result = -1;
  mv.volume += 1;
  return result;
}

// The data of volume k behind the header in block idx: the diskette ends
// before the file does on every volume but the last.
int copy_later_volume(TarEngine& e, int idx) {
  tar_mv_state_t& mv = e.tar_mv_state;
  int64_t skip = static_cast<int64_t>(e.tar_device.size - 1) * (mv.volume - 1);
  e.tar_copy_out(idx, skip);
  // A buffered write that fails only when flushed is a write error too.
  if (e.tar_pc_file->close() != 0 && (e.tar_errno == TAR_NO_ERROR || e.tar_errno == TAR_E_EOM_READ)) e.fail(tar_msg::OUTPUT_WRITE_FAILED);
  int result = -1;
  if (e.tar_errno == TAR_E_EOM_READ && at_diskette_end(e)) {
    if (mv.volume < mv.num_volumes) {
      e.tar_clear_error();
      result = 0;
    } else {
      e.fail(tar_msg::LAST_READ_WITHOUT_EOF);
    }
  } else if (e.tar_errno == 0) {
    if (mv.volume == mv.num_volumes) result = 1;
    else e.fail(tar_msg::EOF_BEFORE_LAST_READ);
  }
  mv.volume += 1;
  return result;
}

// Appends the data of the volume in the drive to the set's PC file: 0 more
// volumes follow, 1 the file is complete, -1 failure. A wrong volume writes
// nothing and can be retried.
int read_later_volume(TarEngine& e, int64_t& mtime) {
  tar_mv_state_t& mv = e.tar_mv_state;
  int idx = e.tar_find(mv.member_name);
  if (idx < 0 && e.tar_errno == 0) e.fail(tar_msg::MEMBER_NOT_FOUND, mv.member_name);
  if (e.tar_errno != 0) return -1;
  const tar_header* h = header_at(e.tar_record, idx);
  tar_parse_octal(h->mtime, sizeof h->mtime, mtime);
  e.tar_pc_file = DosFile::open(mv.pc_path, "ab");
  if (e.tar_pc_file == nullptr) {
    note_file_cause(mv.pc_path, errno);
    e.fail(tar_msg::OUTPUT_UNOPENABLE, mv.pc_path);
    return -1;
  }
  e.tar_pc_file->set_buffer(RECORD_SIZE);
  if (h->multi != 1) {
    e.fail(tar_msg::SINGLE_VOLUME_DISKETTE);
    return -1;
  }
  if (static_cast<int8_t>(h->volume) != mv.volume) {
    e.fail(tar_msg::WRONG_VOLUME, static_cast<int8_t>(h->volume), mv.volume);
    return -1;
  }
  // A wrong volume too: the set's own volumes lie on diskettes of volume 1's
  // size.
  if (!fits_the_set(e)) {
    e.fail(tar_msg::READ_DISKETTE_SIZE_DIFFERS);
    return -1;
  }
  return copy_later_volume(e, idx);
}

}  // namespace

int TarEngine::tar_write_first_volume(const char* pc_path, const char* member_name, int num_volumes, int drive,
                                      tar_text_choice convert_text) {
  tar_clear_error();
  tar_pc_file.reset();
  DosStat st;
  if (start_write_set(*this, pc_path, member_name, num_volumes, drive, convert_text) &&
      prepare_first_source(*this, st) && tar_open(drive, nullptr) == 0) {
    // A signal during the volume undoes it.
    ChangeGuard change(ChangeGuard::UNDO);
    tar_mv_state.disk_size = tar_device.size;
    write_volume_one(*this, change, st);
    if (tar_errno == 0) tar_mv_state.volume += 1;
    tar_close();
  }
  tar_close();
  close_source(*this);
  // The converted copy stays for the next volumes, unless there are none. A
  // source of the copy's own name is the user's file, which no conversion
  // can have replaced.
  if (tar_errno != 0 && std::strcmp(pc_path, TEXT_TEMP_NAME) != 0) remove_converted_copy(*this);
  return tar_errno == 0 ? 0 : -1;
}

int TarEngine::tar_write_next_volume() {
  tar_clear_error();
  tar_pc_file.reset();
  int result = -1;
  DosStat st;
  bool opened = open_source(*this, st);
  if (opened && tar_mv_state.volume > tar_mv_state.num_volumes)
    fail(tar_msg::VOLUME_BEYOND_SET);
  else if (opened && tar_open(tar_mv_state.drive, nullptr) == 0) {
    ChangeGuard change(ChangeGuard::UNDO);
    result = write_later_volume(*this, change, st);
    tar_close();
  }
  tar_close();
  bool was_open = tar_pc_file != nullptr;
  close_source(*this);
  if (was_open && result != 0) remove_converted_copy(*this);
  return tar_errno == 0 ? result : -1;
}

int TarEngine::tar_read_next_volume() {
  tar_clear_error();
  tar_pc_file.reset();
  int result = -1;
  int64_t mtime = 0;
  if (tar_open(tar_mv_state.drive, nullptr) == 0) result = read_later_volume(*this, mtime);
  tar_close();
  close_source(*this);
  tar_mv_state_t& mv = tar_mv_state;
  if (mv.convert_text == TAR_TEXT_CONVERT && result == 1 && text_to_pc(mv.pc_path) == 0) {
    fail(tar_msg::TEXT_CONVERSION_FAILED);
    result = -1;
  }
  // What earlier volumes delivered stays, also after a failure. The time is
  // a file's: a device or pipe named as the output keeps its own.
  DosStat out;
  if (tar_errno == 0 && dos_stat(mv.pc_path, out) && out.kind == DosStat::REGULAR)
    dos_set_times(mv.pc_path, mtime, mtime);
  return tar_errno == 0 ? result : -1;
}

}  // namespace marlock
