// The write side: records and the end-of-archive mark, a PC file appended as
// a new member (undone when a write fails), and an empty archive.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/change_guard.h"
#include "platform/file_names.h"
#include "platform/progress.h"
#include "platform/report.h"
#include "tar/tar.h"
#include "tar/textconv.h"

namespace marlock {

namespace {

// The text test's bytes from the open PC file, counting what it took, so
// that the file is rewound for the copy only when something was read.
class counted_stream_source : public text_test_source {
 public:
  explicit counted_stream_source(DosFile& stream) : stream_(stream) {}
  std::size_t read(unsigned char* buffer, std::size_t n) override {
    std::size_t got = stream_.read(buffer, n);
    taken_ += got;
    return got;
  }
  std::size_t taken() const { return taken_; }

 private:
  DosFile& stream_;
  std::size_t taken_ = 0;
};

}  // namespace

void TarEngine::tar_write_failed() {
  // Only a diskette's service reports a status.
  bool eom = (tar_device.bios_status & BIOS_END_OF_MEDIA) != 0;
  if (eom) fail(tar_msg::EOM_DURING_WRITE);
  else fail(tar_msg::WRITE_FAILED);
}

void TarEngine::tar_write_eoa(int k) {
  if (k < 0 || k > RECORD_BLOCKS - 1) return;
  if (k <= RECORD_BLOCKS - 2) {
    // The block after an odd mark completes the pair.
    int pair_end = k % 2 != 0 ? k + 3 : k + 2;
    std::memset(tar_record + k * BLOCK_SIZE, 0, static_cast<std::size_t>(pair_end - k) * BLOCK_SIZE);
    std::size_t n = static_cast<std::size_t>(pair_end) * BLOCK_SIZE;
    if (tar_write_blocks(tar_record, n) < n) tar_write_failed();
    return;
  }
  // The mark starts in the record's last block and ends in the next record.
  std::memset(tar_record + k * BLOCK_SIZE, 0, BLOCK_SIZE);
  if (tar_write_blocks(tar_record, RECORD_SIZE) < RECORD_SIZE) {
    tar_write_failed();
    return;
  }
  std::memset(tar_record, 0, 2 * BLOCK_SIZE);
  if (tar_write_blocks(tar_record, 2 * BLOCK_SIZE) < 2 * BLOCK_SIZE) tar_write_failed();
}

// Fills tar_record from block `first` with the next bytes of tar_pc_file (no
// more than tar_copy_left allows); returns the blocks filled.
int TarEngine::copy_fill(int first) {
  std::size_t got = 0;
  if (pc_source_.on) {
    std::size_t room = static_cast<std::size_t>(RECORD_BLOCKS - first) * BLOCK_SIZE;
    std::size_t left = pc_source_.bytes.size() - pc_source_.at;
    if (tar_copy_left >= 0 && tar_copy_left < static_cast<int64_t>(left)) left = static_cast<std::size_t>(tar_copy_left);
    got = left < room ? left : room;
    if (got > 0) std::memcpy(tar_record + first * BLOCK_SIZE, pc_source_.bytes.data() + pc_source_.at, got);
    pc_source_.at += got;
    if (tar_copy_left >= 0) tar_copy_left -= static_cast<int64_t>(got);
  } else if (pc_source_.reader) {
    std::size_t room = static_cast<std::size_t>(RECORD_BLOCKS - first) * BLOCK_SIZE;
    std::size_t want = tar_copy_left >= 0 && tar_copy_left < static_cast<int64_t>(room)
                           ? static_cast<std::size_t>(tar_copy_left) : room;
    got = want > 0 ? pc_source_.reader->read(tar_record + first * BLOCK_SIZE, want) : 0;
    if (tar_copy_left >= 0) tar_copy_left -= static_cast<int64_t>(got);
  } else if (tar_copy_left < 0) {
    got = tar_fill_record(0, first, tar_pc_file.get());
  } else {
    std::size_t room = static_cast<std::size_t>(RECORD_BLOCKS - first) * BLOCK_SIZE;
    std::size_t want = tar_copy_left < static_cast<int64_t>(room) ? static_cast<std::size_t>(tar_copy_left) : room;
    got = want > 0 ? tar_pc_file->read(tar_record + first * BLOCK_SIZE, want) : 0;
    tar_copy_left -= static_cast<int64_t>(got);
  }
  // Filler behind the data is zero, so no older buffer content reaches the
  // archive.
  std::size_t tail = (BLOCK_SIZE - got % BLOCK_SIZE) % BLOCK_SIZE;
  std::memset(tar_record + first * BLOCK_SIZE + got, 0, tail);
  return static_cast<int>((got + BLOCK_SIZE - 1) / BLOCK_SIZE);
}

namespace {

// The status a converted copy of the PC file would have had: its size, the
// file's time for both times, and the bits, owner and group of a new file.
void take_copy_status(DosStat& st, int64_t size, const DosStat& made) {
  st.size = size;
  st.atime = st.mtime;
  st.mode = made.mode;
  st.uid = made.uid;
  st.gid = made.gid;
}

// The bytes a copy in will move: the header's size, or for a volume of a
// multi-volume file what is left of the file up to the diskette's end.
int64_t copy_expected(TarEngine& e, int hdr, int multi) {
  DosStat st;
  if (e.tar_copy_left >= 0 || multi != 1 || e.tar_pc_file == nullptr || !e.tar_pc_file->stat(st)) return e.tar_copy_left;
  int64_t left = st.size - e.tar_pc_file->tell();
  int64_t room = static_cast<int64_t>(e.tar_device.size) * BLOCK_SIZE - e.tar_device.pos - (hdr + 1) * BLOCK_SIZE;
  return std::min(left, room);
}

}  // namespace

void TarEngine::tar_copy_in(int hdr, int multi) {
  progress_expect(copy_expected(*this, hdr, multi));
  int room = RECORD_BLOCKS - 1 - hdr;
  int got = copy_fill(hdr + 1);
  int used = hdr + 1 + got;
  while (got == room && tar_errno == 0) {
    // A change that a signal came in is undone by the caller.
    if (ChangeGuard::interrupted()) {
      fail(tar_msg::WRITE_FAILED);
      break;
    }
    if (tar_write_blocks(tar_record, RECORD_SIZE) < RECORD_SIZE) {
      tar_write_failed();
      break;
    }
    progress_moved(RECORD_SIZE);
    room = RECORD_BLOCKS;
    got = copy_fill(0);
    used = got;
  }
  if (tar_errno != 0) return;
  if (multi == 0) {
    tar_write_eoa(used);
    return;
  }
  if (used == 0) return;
  std::memset(tar_record + used * BLOCK_SIZE, 0, static_cast<std::size_t>(RECORD_BLOCKS - used) * BLOCK_SIZE);
  if (used % 2 != 0) ++used;
  std::size_t n = static_cast<std::size_t>(used) * BLOCK_SIZE;
  if (tar_write_blocks(tar_record, n) < n) tar_write_failed();
}

int TarEngine::open_pc_source(const char* pc_path, DosStat& st, tar_msg cannot_open) {
  // A path that is there but no regular file is refused before it is opened:
  // opening a device may act on it. A series' listing of the file's folder
  // that showed it regular stands for that look (a pipe put in its place
  // since opens without waiting for a writer, and is refused as it is).
  // The status serves the member too: a file changed after it is looked at
  // is one changed during the copy.
  bool listed = series_ && series_sources_.listed(pc_path);
  bool known = !listed && dos_stat(pc_path, st);
  if (known && st.kind != DosStat::REGULAR) {
    fail(tar_msg::SOURCE_NOT_REGULAR, pc_path);
    return -1;
  }
  tar_pc_file = DosFile::open_direct(pc_path);
  if (!tar_pc_file) {
    note_file_cause(pc_path, errno);
    fail(cannot_open, pc_path);
    return -1;
  }
  tar_pc_file->set_buffer(RECORD_SIZE);
  if (!known && (!tar_pc_file->stat(st) || st.kind != DosStat::REGULAR)) {
    fail(tar_msg::SOURCE_NOT_REGULAR, pc_path);
    return -1;
  }
  return 0;
}

// A PC file held whole becomes its analyser form where it lies, and st the
// status the temporary copy would have had: the converted size, the PC
// file's time, and the owner and permission bits of a file made here now.
// Where the copy could come out otherwise, it is made as before: a name
// taken by anything, a folder whose status cannot tell what a new file gets,
// a file whose reading failed.
bool TarEngine::convert_in_memory(DosStat& st) {
  DosStat made;
  if (!convert_in_memory_ || !pc_source_.on || pc_source_.read_failed ||
      !new_file_status_.ask(".", made, TEXT_TEMP_NAME))
    return false;
  std::vector<uint8_t> converted;
  text_analyser_form(pc_source_.bytes.data(), pc_source_.bytes.size(), converted);
  pc_source_.bytes.swap(converted);
  pc_source_.at = 0;
  take_copy_status(st, static_cast<int64_t>(pc_source_.bytes.size()), made);
  return true;
}

namespace {

// Whether a converted member may get its size only once it is copied: into
// a PC-file archive, from a file whose length promises the most it can
// become, neither length too large for the header nor large enough to make
// the member one of several volumes there (the converted form is never
// longer than the file).
bool size_found_by_copy(bool pc_file_archive, int64_t pc_size) {
  return pc_file_archive && pc_size > 0 && pc_size <= TAR_OCTAL11_MAX &&
         1 + (pc_size + BLOCK_SIZE - 1) / BLOCK_SIZE < FILE_ARCHIVE_SECTORS - 1;
}

}  // namespace

// A PC file too large to hold is converted straight into the records, with
// st the status the copy would have had, as for a file held whole. Its
// converted length is found by the copy itself where size_by_copy allows
// (size_found_by_copy), else in a first pass over the file. A read that fails
// fails the conversion, as it would the copy's.
bool TarEngine::convert_while_copying(DosStat& st, bool size_by_copy) {
  DosStat made;
  if (!convert_in_memory_ || pc_source_.on || !new_file_status_.ask(".", made, TEXT_TEMP_NAME))
    return false;
  pc_source_.size_open = size_found_by_copy(size_by_copy, st.size);
  int64_t size = st.size;
  if (!pc_source_.size_open) {
    size = text_analyser_size(*tar_pc_file, st.size);
    if (size < 0) {
      fail(tar_msg::TEXT_CONVERSION_FAILED);
      return true;
    }
    if (tar_pc_file->seek(0, 0) != 0) {
      fail(tar_msg::TEMP_TEXT_UNOPENABLE);
      return true;
    }
  }
  pc_source_.reader.reset(new pc_text_reader(*tar_pc_file, st.size));
  take_copy_status(st, size, made);
  return true;
}

// After the copy of a member whose converted length the copy found: that
// length goes into the held header, and the member's blocks are those of
// that length. The file's own length in st bounded the copy, so what it
// left over is what the conversion took out.
void TarEngine::settle_open_size(held_header_t& header, const DosStat& st) {
  if (tar_errno != 0) return;
  // A write that fails comes first: the gathered data go out before a
  // failed read is said.
  if (pc_source_.reader->failed()) {
    if (tar_flush()) fail(tar_msg::TEXT_CONVERSION_FAILED);
    return;
  }
  int64_t size = st.size - tar_copy_left;
  tar_copy_left = 0;
  tar_put_header_size(header.bytes, size);
  appended_blocks_ = tar_size_blocks(size);
}

// Replaces tar_pc_file, the PC file just opened (still at its start), by its
// analyser text form in a temporary file, dated as the PC file and rewound;
// st is then the copy's: 0 or -1 (codes 28, 29). The text comes from memory
// when the file was read whole; a failed read of it fails the conversion.
int TarEngine::convert_pc_source(DosStat& st) {
  // The open copy is all the append needs: without a name, a run that is
  // killed leaves no copy behind.
  std::unique_ptr<DosFile> temp = text_scratch(TEXT_TEMP_NAME, *tar_pc_file);
  bool converted = false;
  if (temp != nullptr && pc_source_.on)
    converted = !pc_source_.read_failed && text_from_pc_bytes(pc_source_.bytes.data(), pc_source_.bytes.size(), *temp) == 1;
  else if (temp != nullptr)
    converted = text_from_pc_stream(*tar_pc_file, st.size, *temp) == 1;
  pc_source_.on = false;
  tar_pc_file = std::move(temp);
  if (!converted) {
    fail(tar_msg::TEXT_CONVERSION_FAILED);
    return -1;
  }
  // A time that cannot be set leaves the copy with its own, as a failed set
  // by name did.
  tar_pc_file->set_times(st.mtime, st.mtime);
  if (tar_pc_file->seek(0, 0) != 0 || !tar_pc_file->stat(st)) {
    fail(tar_msg::TEMP_TEXT_UNOPENABLE);
    return -1;
  }
  return 0;
}

// The text test on the PC file just opened, over its bytes read whole when
// it is small enough, else over the stream, which is then rewound: 1 text,
// 0 not, -1 failure (code 1). The copy then takes the very bytes tested.
int TarEngine::sniff_pc_source(const char* pc_path, const DosStat& st) {
  if (st.size <= 0 || st.size > TAR_PC_MEMORY_MAX) return sniff_pc_stream(pc_path, st);
  pc_source_.bytes.resize(static_cast<std::size_t>(st.size));
  std::size_t got = tar_pc_file->read(pc_source_.bytes.data(), pc_source_.bytes.size());
  // A file that came up short is copied as far as it could be read; the
  // copy then finds it short, as it would have on the stream.
  pc_source_.read_failed = tar_pc_file->error();
  pc_source_.bytes.resize(got);
  pc_source_.at = 0;
  pc_source_.on = true;
  return looks_like_text(pc_source_.bytes.data(), pc_source_.bytes.size(), 0);
}

// A file that reports no length (its length is then no guide) or one too
// large to hold is tested on the stream, as the text test reads any file.
int TarEngine::sniff_pc_stream(const char* pc_path, const DosStat& st) {
  counted_stream_source source(*tar_pc_file);
  int text = looks_like_text(source, st.size, 0);
  if (source.taken() > 0 && tar_pc_file->seek(0, 0) != 0) {
    fail(tar_msg::SOURCE_UNREADABLE, pc_path);
    return -1;
  }
  return text;
}

// The device is open: checks the name is new, finds the end and writes the
// member there. wrote tells whether the device may have been changed.
void TarEngine::append_to_device(const char* pc_path, const char* member_name, const DosStat& st, bool& wrote) {
  int32_t blocks = tar_size_blocks(st.size);
  if (blocks < 0) return;
  appended_blocks_ = blocks;
  int multi = (blocks == tar_device.size || blocks == tar_device.size - 1) ? 1 : 0;
  // The calls of a series that appends to a fileset take the end and the
  // names from the memory where the last append left them; else the walk.
  bool end_known = series_ && device_ == &pc_file_ && multi == 0 && memory_.usable() && !tar_device.written &&
                   memory_.end_at() >= 0;
  // A walk that passes every header to the end with the memory recording
  // leaves all their names remembered.
  bool names_known = end_known || (memory_.usable() && !tar_device.written && tar_device.pos == 0);
  int hdr;
  if (end_known) {
    if (memory_.names_member(member_name)) {
      fail(tar_msg::MEMBER_EXISTS, member_name);
      return;
    }
    int64_t end = memory_.end_at();
    hdr = static_cast<int>((end / BLOCK_SIZE) % 2);
    tar_seek(end - hdr * BLOCK_SIZE, 0);
  } else {
    if (tar_find(member_name) >= 0) {
      fail(tar_msg::MEMBER_EXISTS, member_name);
      return;
    }
    if (tar_errno != 0) return;
    hdr = tar_find_end();
    if (hdr < 0) return;
  }
  device_->gather();
  tar_put_header(member_name, st, hdr, multi, multi, multi);
  // The header goes last, after the data and the new end mark: until then a
  // zero block in its place ends the archive where it ended before.
  held_header_t header;
  tar_hold_header(hdr, header);
  // The pair where the header goes (and the blocks in front of it, which the
  // first record write puts back as they are) holds the end mark: it goes to
  // the journal. The header, once in place, tells the append complete,
  // unless it is settled only at the end or the member fills the diskette.
  change_outcome outcome;
  if (multi == 0 && !pc_source_.size_open) {
    outcome.first = header.at / BLOCK_SIZE;
    outcome.count = 1;
    outcome.bytes = header.bytes;
    outcome.written_last = true;
  }
  if (!tar_journal(tar_device.pos / BLOCK_SIZE, hdr + 2, outcome)) return;
  wrote = true;
  tar_copy_left = st.size;
  if (st.size == 0) tar_write_eoa(hdr + 1);
  else tar_copy_in(hdr, multi);
  if (pc_source_.size_open) settle_open_size(header, st);
  // A file that ended early, or could not be read to its end, would leave a
  // member shorter than its header says. A write that fails comes first: the
  // gathered data go out before that is said.
  if (tar_errno == 0 && tar_copy_left != 0 && tar_flush()) fail(tar_msg::SOURCE_UNREADABLE, pc_path);
  tar_copy_left = -1;
  if (tar_errno == 0) tar_put_held_header(header);
  if (tar_errno == 0 && names_known && multi == 0)
    memory_.note_appended(header.at + static_cast<int64_t>(appended_blocks_) * BLOCK_SIZE, member_name);
}

// Puts the end-of-archive mark where the half-written member's header stands.
// The write's error report is the one the caller keeps.
void TarEngine::recover_append(const char* member_name) {
  tar_report_guard write_failure(*this);
  tar_seek(0, 0);
  int hdr = tar_find(member_name);
  if (hdr >= 0) {
    tar_seek(tar_device.read_start, 0);
    tar_write_eoa(hdr);
  }
}

int TarEngine::tar_append(const char* pc_path, const char* member_name, int drive, tar_text_choice convert_text,
                          const char* tarfile) {
  tar_clear_error();
  tar_pc_file.reset();
  DosStat st;
  bool wrote = false;
  pc_source_.on = false;
  pc_source_.read_failed = false;
  pc_source_.size_open = false;
  if (open_pc_source(pc_path, st) == 0 && convert_text == TAR_TEXT_BY_CONTENT)
    convert_text = static_cast<tar_text_choice>(sniff_pc_source(pc_path, st));
  if (tar_errno == 0 && convert_text == TAR_TEXT_CONVERT && !convert_in_memory(st) &&
      !convert_while_copying(st, tarfile != nullptr))
    convert_pc_source(st);
  if (tar_errno == 0) tar_check_new_member(pc_path, member_name, st);
  if (tar_errno == 0 && tar_open(drive, tarfile) == 0) {
    // A signal during the append undoes it.
    ChangeGuard change(ChangeGuard::UNDO);
    append_to_device(pc_path, member_name, st, wrote);
    if (tar_errno == 0 && wrote) tar_flush();
    // Complete, the member stays unless a signal came meanwhile.
    if (tar_errno == 0 && wrote && !change.finish()) fail(tar_msg::WRITE_FAILED);
    if (tar_errno == 0 && wrote) tar_commit_change();
    if (tar_errno != 0 && wrote) {
      // A diskette takes its journal back; a fileset gets its end mark
      // where the member's header would have gone.
      tar_undo_change();
      recover_append(member_name);
    }
    appended_ = tar_errno == 0 && wrote;
    tar_close();
  }
  series_failure();
  pc_source_.reader.reset();
  tar_pc_file.reset();
  pc_source_.on = false;
  return tar_errno == 0 ? 0 : -1;
}

int TarEngine::tar_init(int drive, const char* tarfile) {
  tar_clear_error();
  if (tar_open(drive, tarfile) != 0) return -1;
  {
    ChangeGuard change(ChangeGuard::FINISH);
    // Complete, the diskette begins with the end mark.
    change_outcome outcome;
    outcome.count = 2;
    outcome.bytes = TAR_END_MARK;
    if (tar_journal(0, 2, outcome)) {
      tar_write_eoa(0);
      if (tar_errno == 0) tar_commit_change();
      else tar_undo_change();
    }
    tar_close();
  }
  return tar_errno == 0 ? 0 : -1;
}

}  // namespace marlock
