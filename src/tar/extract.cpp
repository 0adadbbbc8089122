// Extracting a member into a PC file: the data loop shared with the
// multi-volume read, and the member's time, text form and directory.
#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/dos_files.h"
#include "platform/progress.h"
#include "platform/report.h"
#include "tar/tar.h"
#include "tar/textconv.h"

namespace marlock {

namespace {

int64_t header_number(const char* field, std::size_t width) {
  int64_t value = 0;
  tar_parse_octal(field, width, value);
  return value;
}

// A record that came back short before the member's end ends the copy: at
// the end of the diskette (end of media), or as a failed read.
void short_record(TarEngine& e) {
  if (e.tar_device.bios_status & BIOS_END_OF_MEDIA) e.fail(tar_msg::EOM_DURING_READ);
  else e.fail(tar_msg::READ_FAILED);
}

// Reads the record that continues the member: its blocks, -1 when nothing
// came. needed is what the member still lacks, in blocks.
int next_data_record(TarEngine& e, int64_t needed) {
  std::size_t got = e.tar_fill_record(1, 0, nullptr);
  int64_t blocks = static_cast<int64_t>(got / BLOCK_SIZE);
  if (got < RECORD_SIZE && needed > 0 && blocks < needed) short_record(e);
  return got == 0 ? -1 : static_cast<int>(blocks);
}

void decide_text_form(TarEngine& e);
void write_pc_text(TarEngine& e, const uint8_t* from, std::size_t n);

// A member read into memory keeps its bytes and where each write would have
// ended, so that they can be written later exactly as here.
void write_out(TarEngine& e, int block, int64_t bytes) {
  std::size_t n = static_cast<std::size_t>(bytes);
  const uint8_t* from = e.tar_record + block * BLOCK_SIZE;
  TarEngine::member_memory_t& m = e.tar_member_memory;
  if (m.on) {
    m.bytes.insert(m.bytes.end(), from, from + n);
    m.write_ends.push_back(m.bytes.size());
    if (m.stream == TarEngine::STREAM_HELD && m.bytes.size() >= TEXT_TEST_BYTES) decide_text_form(e);
  } else if (m.stream == TarEngine::STREAM_CONVERTING) {
    write_pc_text(e, from, n);
  } else if (e.tar_pc_file->write(from, n) != n) {
    e.fail(tar_msg::OUTPUT_WRITE_FAILED);
  }
}

// The name of a directory member becomes a path: it must stay below the
// current directory.
bool is_unsafe_name(const char* name) {
  if (name[0] == '/' || name[0] == '\\') return true;
  for (const char* p = name; *p;) {
    std::size_t n = std::strcspn(p, "/\\");
    if (n == 2 && p[0] == '.' && p[1] == '.') return true;
    p += n;
    if (*p) ++p;
  }
  return false;
}

// The member's name as a text (the field need not hold a NUL).
void stored_name(const tar_header* h, char (&out)[sizeof(tar_header::name) + 1]) {
  std::memcpy(out, h->name, sizeof h->name);
  out[sizeof h->name] = '\0';
}

}  // namespace

void TarEngine::tar_copy_out(int hdr, int64_t skip) {
  const tar_header* h = header_at(tar_record, hdr);
  int64_t size = tar_header_size(h);
  int64_t whole = size / BLOCK_SIZE - skip;
  int64_t tail = size % BLOCK_SIZE;
  auto needed = [&] { return whole + (tail != 0 ? 1 : 0); };
  progress_expect(whole * BLOCK_SIZE + tail);
  int64_t avail;
  int cur;
  if (hdr == RECORD_BLOCKS - 1) {
    avail = next_data_record(*this, needed());
    cur = 0;
  } else {
    // Only the blocks that the finding read delivered belong to the archive.
    int64_t fresh = (tar_device.pos - tar_device.read_start) / BLOCK_SIZE;
    avail = std::min<int64_t>(RECORD_BLOCKS - 1 - hdr, fresh - hdr - 1);
    if (avail < 0) avail = 0;
    if (fresh < RECORD_BLOCKS && avail < needed()) short_record(*this);
    cur = hdr + 1;
  }
  while (whole > 0 && avail > 0 && tar_errno == 0) {
    if (whole < avail) {
      write_out(*this, cur, whole * BLOCK_SIZE);
      avail -= whole;
      cur += static_cast<int>(whole);
      whole = 0;
    } else {
      write_out(*this, cur, avail * BLOCK_SIZE);
      progress_moved(avail * BLOCK_SIZE);
      whole -= avail;
      avail = next_data_record(*this, needed());
      cur = 0;
    }
  }
  if (tar_errno == 0 && whole == 0 && avail != -1 && tail != 0) write_out(*this, cur, tail);
}

namespace {

// A directory member (its name ends in '/'): the directory is made below the
// current directory; one that exists already is no failure.
int make_member_directory(TarEngine& e, const char* name) {
  char dir[sizeof(tar_header::name) + 1];
  std::snprintf(dir, sizeof dir, "%s", name);
  dir[std::strlen(dir) - 1] = '\0';
  if (is_unsafe_name(dir)) {
    e.fail(tar_msg::UNSAFE_NAME, name);
    return -1;
  }
  dos_mkdir(dir);
  return 1;
}

// Volume 1 of a multi-volume member: what the following volumes need.
void start_multi_volume(TarEngine& e, const tar_header* h, const char* member_name, const char* out_path, int drive,
                        int convert_text) {
  tar_mv_state_t& mv = e.tar_mv_state;
  mv.num_volumes = static_cast<int8_t>(h->volumes);
  mv.volume = static_cast<int8_t>(h->volume);
  mv.drive = static_cast<int16_t>(drive);
  // Text by content is the caller's test once the last volume is in.
  mv.convert_text = static_cast<int16_t>(convert_text == TAR_TEXT_BY_CONTENT ? 0 : convert_text);
  mv.disk_size = e.tar_device.size;
  std::snprintf(mv.member_name, sizeof mv.member_name, "%s", member_name);
  // A cut path would send the later volumes into another file.
  if (std::snprintf(mv.pc_path, sizeof mv.pc_path, "%s", out_path) >= static_cast<int>(sizeof mv.pc_path))
    e.fail(tar_msg::OUTPUT_UNOPENABLE, out_path);
  else if (mv.volume != 1)
    e.fail(tar_msg::START_WITH_VOLUME_ONE);
}

// Copies the found member into the open output: 1 complete, 0 volume 1 of a
// multi-volume file read, -1 failure.
int copy_member(TarEngine& e, int idx, bool multi) {
  e.tar_copy_out(idx, 0);
  if (!multi) return e.tar_errno == 0 ? 1 : -1;
  int result = -1;
  // Volume 1 runs to the end of its diskette.
  if (e.tar_errno == TAR_NO_ERROR) e.fail(tar_msg::UNEXPECTED_EOF_READING_SET);
  else if (e.tar_errno == TAR_E_EOM_READ && at_diskette_end(e)) {
    e.tar_clear_error();
    result = 0;
  }
  e.tar_mv_state.volume += 1;
  return result;
}

// What one extraction has done so far.
struct extract_run {
  int result = -1;
  bool opened = false;  // out_path was opened (created or emptied) by this call
  bool regular = false; // ... and is a regular file, which a failure removes
  bool created = false; // ... made new by this call
  bool final_form = false;  // written once in its PC text form, dated and closed
  bool replacing = false;   // written beside the file there, which stays until the copy is complete
  std::string beside;       // that copy, complete, while it waits for its PC text form
  int64_t mtime = 0;
};

// Whether out_path names the PC-file archive being read: opening that for
// writing would empty the archive.
bool is_the_archive(TarEngine& e, const char* out_path) { return e.tar_holds(out_path); }

// Opens the output (created, or emptied): a file the open creates is a new
// regular file, which cannot be the archive; only a name that is there
// already needs the tests.
void open_output(TarEngine& e, extract_run& run, const char* out_path) {
  e.tar_pc_file = DosFile::create_new(out_path, "wb");
  if (e.tar_pc_file != nullptr) {
    run.regular = true;
    run.created = true;
  } else {
    if (!is_the_archive(e, out_path)) e.tar_pc_file = DosFile::open_output(out_path, "wb");
    DosStat st;
    run.regular = e.tar_pc_file != nullptr && e.tar_pc_file->stat(st) && st.kind == DosStat::REGULAR;
    run.replacing = e.tar_pc_file != nullptr && e.tar_pc_file->replacing();
  }
  if (e.tar_pc_file == nullptr) {
    note_file_cause(out_path, errno);
    e.fail(tar_msg::OUTPUT_UNOPENABLE, out_path);
    return;
  }
  e.tar_pc_file->set_buffer(RECORD_SIZE);
  run.opened = true;
}

// Whether the member is read whole into memory before its PC file is
// written: a complete file, small enough, going into a PC file this call has
// just made, with text to convert or to test. Anything else is copied as it
// is read.
bool goes_through_memory(const extract_run& run, const tar_header* h, bool multi, int convert_text) {
  if (multi || !run.created || (convert_text != TAR_TEXT_CONVERT && convert_text != TAR_TEXT_BY_CONTENT)) return false;
  int64_t size = tar_header_size(h);
  return size >= 0 && size <= TAR_MEMBER_MEMORY_MAX;
}

// Hands the bytes read into memory to the output in the very writes the copy
// would have made while reading. The copy writes a run of blocks before it
// reads the next record, so a read that failed came after the last write: a
// short write before the last one ends the copy with code 7, but a short
// last write is followed by that read, whose failure the report then shows.
// read_failure is the report of the read that stopped the copy, if one did.
void replay_writes(TarEngine& e, const tar_report* read_failure) {
  const TarEngine::member_memory_t& m = e.tar_member_memory;
  std::size_t from = 0;
  for (std::size_t i = 0; i < m.write_ends.size(); ++i) {
    std::size_t n = m.write_ends[i] - from;
    if (e.tar_pc_file->write(m.bytes.data() + from, n) != n) {
      if (read_failure != nullptr && i + 1 == m.write_ends.size()) e.restore_report(*read_failure);
      else e.fail(tar_msg::OUTPUT_WRITE_FAILED);
      return;
    }
    from = m.write_ends[i];
  }
  if (read_failure != nullptr) e.restore_report(*read_failure);
}

// Bytes held in memory when a failed read stopped the copy go out as the
// copy would have written them before that read.
void replay_after_failed_read(TarEngine& e) {
  tar_report read_failure = e.saved_report();
  e.tar_clear_error();
  replay_writes(e, &read_failure);
}

void hold_from_start(TarEngine::member_memory_t& m, TarEngine::text_stream_t stream) {
  m.bytes.clear();
  m.write_ends.clear();
  m.on = true;
  m.stream = stream;
}

// The member's data into memory; a failed read leaves the output as the
// copy would have left it.
bool read_into_memory(TarEngine& e, int idx) {
  TarEngine::member_memory_t& m = e.tar_member_memory;
  hold_from_start(m, TarEngine::STREAM_OFF);
  e.tar_copy_out(idx, 0);
  m.on = false;
  if (e.tar_errno == TAR_NO_ERROR) return true;
  replay_after_failed_read(e);
  return false;
}

// Bytes in PC text form to the output; the first write that fails stops the
// copy.
void write_pc_text(TarEngine& e, const uint8_t* from, std::size_t n) {
  TarEngine::member_memory_t& m = e.tar_member_memory;
  text_pc_form(from, n, m.pc_form);
  if (!m.pc_form.empty() && e.tar_pc_file->write(m.pc_form.data(), m.pc_form.size()) != m.pc_form.size())
    e.fail(tar_msg::OUTPUT_WRITE_FAILED);
}

// Fewer and larger writes for a file written in its PC text form: nothing
// has gone to the output yet.
constexpr std::size_t PC_TEXT_BUFFER = 65536;

void start_converting(TarEngine& e) {
  e.tar_member_memory.stream = TarEngine::STREAM_CONVERTING;
  e.tar_pc_file->set_buffer(PC_TEXT_BUFFER);
}

// The held first bytes settle the text test: text goes on in its PC form,
// anything else is written as copied and goes on so.
void decide_text_form(TarEngine& e) {
  TarEngine::member_memory_t& m = e.tar_member_memory;
  m.on = false;
  if (looks_like_text(m.bytes.data(), m.bytes.size(), 1) == 0) {
    m.stream = TarEngine::STREAM_OFF;
    e.tar_text_outcome = TAR_TEXT_KEPT;
    replay_writes(e, nullptr);
    return;
  }
  start_converting(e);
  write_pc_text(e, m.bytes.data(), m.bytes.size());
}

// Writes the PC text form into the new output, dates it with the member's
// time and closes it: true when all of it is on the PC.
bool write_pc_form(TarEngine& e, const extract_run& run) {
  TarEngine::member_memory_t& m = e.tar_member_memory;
  text_pc_form(m.bytes.data(), m.bytes.size(), m.pc_form);
  DosFile& f = *e.tar_pc_file;
  bool ok = m.pc_form.empty() || f.write(m.pc_form.data(), m.pc_form.size()) == m.pc_form.size();
  // As for a converted copy: times that cannot be set are no failure, data
  // that cannot be written are.
  if (ok && f.set_times(run.mtime, run.mtime) != 0 && f.error()) ok = false;
  if (f.close() != 0) ok = false;
  e.tar_pc_file.reset();
  return ok;
}

// After a PC form that could not be written (a full disk): the output is
// made again from its start, to be written with the bytes as they are and
// converted afterwards as if this had been the only way. False when it
// cannot be opened.
bool reopen_output(TarEngine& e, const char* out_path) {
  e.tar_pc_file = DosFile::open(out_path, "wb");
  if (e.tar_pc_file == nullptr) {
    note_file_cause(out_path, errno);
    e.fail(tar_msg::OUTPUT_UNOPENABLE, out_path);
    return false;
  }
  e.tar_pc_file->set_buffer(RECORD_SIZE);
  return true;
}

void rewrite_as_copied(TarEngine& e, const char* out_path) {
  if (reopen_output(e, out_path)) replay_writes(e, nullptr);
}

// A member read whole into memory, then written once: as it is when it is
// no text, in its PC form otherwise. When the conversion in place would meet
// its names taken, or the PC form cannot be written, the output is written as
// copied, and the conversion (or, by content, the caller's test) follows as
// it would after any copy.
int extract_in_memory(TarEngine& e, extract_run& run, int idx, const char* out_path, int convert_text) {
  if (!read_into_memory(e, idx)) return -1;
  const TarEngine::member_memory_t& m = e.tar_member_memory;
  bool by_content = convert_text == TAR_TEXT_BY_CONTENT;
  if (by_content && looks_like_text(m.bytes.data(), m.bytes.size(), 1) == 0) {
    replay_writes(e, nullptr);
    e.tar_text_outcome = TAR_TEXT_KEPT;
  } else if (text_conversion_names_taken(out_path)) {
    replay_writes(e, nullptr);
  } else if (write_pc_form(e, run)) {
    run.final_form = true;
    if (by_content) e.tar_text_outcome = TAR_TEXT_CONVERTED;
  } else {
    rewrite_as_copied(e, out_path);
  }
  return e.tar_errno == 0 ? 1 : -1;
}

// Whether a member too large to hold goes into the PC file this call has
// just made in its PC text form while it is read, in place of a copy that is
// converted afterwards: text to convert, or to test on its first bytes, with
// the names the conversion in place works with free beside the file. Where a
// file has one of them, copy and conversion go as they always went.
bool converts_while_copying(const extract_run& run, const tar_header* h, bool multi, int convert_text,
                            const char* out_path) {
  if (multi || !run.created || (convert_text != TAR_TEXT_CONVERT && convert_text != TAR_TEXT_BY_CONTENT)) return false;
  return tar_header_size(h) > TAR_MEMBER_MEMORY_MAX && !text_conversion_names_taken(out_path);
}

// The member again from its start into the emptied output, as it is.
int copy_again(TarEngine& e, const char* member_name, const char* out_path) {
  e.tar_clear_error();
  e.tar_text_outcome = TAR_TEXT_NOT_EXAMINED;
  e.tar_pc_file.reset();
  if (!reopen_output(e, out_path)) return -1;
  e.tar_seek(0, 0);
  int idx = e.tar_find(member_name);
  if (idx < 0 && e.tar_errno == 0) e.fail(tar_msg::MEMBER_NOT_FOUND, member_name);
  if (idx < 0) return -1;
  return copy_member(e, idx, false);
}

// The member written in its PC text form as it is read, dated with its time
// and closed; text by content is tested on the first bytes, held until
// then. Where a write of that form fails (a full disk), the member is copied
// again as it is, so that it ends exactly as that copy ends, and the
// conversion (or, by content, the caller's test) follows as it would after
// any copy: the larger writes of the PC form fail at other places than the
// copy's would.
int extract_converting(TarEngine& e, extract_run& run, int idx, const char* member_name, const char* out_path,
                       int convert_text) {
  TarEngine::member_memory_t& m = e.tar_member_memory;
  bool by_content = convert_text == TAR_TEXT_BY_CONTENT;
  if (by_content) hold_from_start(m, TarEngine::STREAM_HELD);
  else start_converting(e);
  e.tar_copy_out(idx, 0);
  m.on = false;
  TarEngine::text_stream_t stream = m.stream;
  m.stream = TarEngine::STREAM_OFF;
  if (stream == TarEngine::STREAM_HELD) {
    // Only a failed read stops a member this large before the test has
    // its bytes.
    replay_after_failed_read(e);
    return -1;
  }
  if (stream == TarEngine::STREAM_OFF) return e.tar_errno == 0 ? 1 : -1;
  // A read that failed while all of the PC form written so far went to the
  // PC: the copy, whose writes come to no more than these, would have ended
  // at that read too, with no need to read it again.
  if (e.tar_errno != 0 && !e.tar_pc_file->error() && e.tar_pc_file->flush()) return -1;
  if (e.tar_errno == 0) {
    DosFile& f = *e.tar_pc_file;
    // As for a converted copy: times that cannot be set are no failure, data
    // that cannot be written are.
    bool ok = !(f.set_times(run.mtime, run.mtime) != 0 && f.error());
    if (f.close() != 0) ok = false;
    e.tar_pc_file.reset();
    if (ok) {
      run.final_form = true;
      if (by_content) e.tar_text_outcome = TAR_TEXT_CONVERTED;
      return 1;
    }
  }
  return copy_again(e, member_name, out_path);
}

// Opens the output, notes a multi-volume start and copies the member.
void extract_to_file(TarEngine& e, extract_run& run, int idx, const char* member_name, const char* out_path,
                     int drive, int convert_text) {
  open_output(e, run, out_path);
  if (!run.opened) return;
  const tar_header* h = header_at(e.tar_record, idx);
  bool multi = h->multi == 1 && static_cast<int8_t>(h->volumes) > 1;
  if (multi) start_multi_volume(e, h, member_name, out_path, drive, convert_text);
  if (e.tar_errno != 0) return;
  if (goes_through_memory(run, h, multi, convert_text))
    run.result = extract_in_memory(e, run, idx, out_path, convert_text);
  else if (converts_while_copying(run, h, multi, convert_text, out_path))
    run.result = extract_converting(e, run, idx, member_name, out_path, convert_text);
  else
    run.result = copy_member(e, idx, multi);
}

void find_and_extract(TarEngine& e, extract_run& run, const char* member_name, const char* out_path, int drive,
                      int convert_text) {
  int idx = e.tar_find(member_name);
  if (idx < 0 && e.tar_errno == 0) e.fail(tar_msg::MEMBER_NOT_FOUND, member_name);
  if (e.tar_errno != 0) return;
  const tar_header* h = header_at(e.tar_record, idx);
  run.mtime = header_number(h->mtime, sizeof h->mtime);
  char name[sizeof h->name + 1];
  stored_name(h, name);
  if (name[0] != '\0' && name[std::strlen(name) - 1] == '/') run.result = make_member_directory(e, name);
  else extract_to_file(e, run, idx, member_name, out_path, drive, convert_text);
}

// Whether the complete output is turned into PC text, which then carries the
// member's time.
bool converts(const extract_run& run, int convert_text) {
  return convert_text == TAR_TEXT_CONVERT && run.result == 1 && !run.final_form;
}

// Closes the output; a buffered write that fails only now is a write error.
// An output that stays as written gets the member's time through the open
// file, after its last write.
void close_output(TarEngine& e, extract_run& run, int convert_text) {
  if (e.tar_pc_file == nullptr) return;
  if (e.tar_errno == 0 && run.regular && !converts(run, convert_text))
    e.tar_pc_file->set_times(run.mtime, run.mtime);
  if (e.tar_errno != 0) e.tar_pc_file->abandon();
  // A copy that is still to become PC text stays beside the file it
  // replaces until it is converted, so the old content outlives a failure.
  int closed = run.replacing && converts(run, convert_text) ? e.tar_pc_file->close_beside(run.beside)
                                                             : e.tar_pc_file->close();
  if (closed != 0 && e.tar_errno == 0) e.fail(tar_msg::OUTPUT_WRITE_FAILED);
  e.tar_pc_file.reset();
}

// Puts the converted copy in place of the file it replaces once it is on
// stable storage; a copy that failed is removed.
void place_converted(TarEngine& e, extract_run& run, const char* out_path) {
  if (e.tar_errno == 0 && (!dos_sync_file(run.beside.c_str()) || dos_replace(run.beside.c_str(), out_path) != 0)) {
    note_file_cause(out_path, errno);
    e.fail(tar_msg::OUTPUT_WRITE_FAILED);
    run.result = -1;
  }
  if (e.tar_errno != 0) dos_remove(run.beside.c_str());
}

// Text form and time of a complete file; a failed output never survives. An
// output that is no regular file (a device such as the null device, a pipe)
// is written to, but neither removed nor given the member's time.
void finish_output(TarEngine& e, extract_run& run, const char* out_path, int convert_text) {
  if (!run.opened) return;
  if (e.tar_errno != 0) run.result = -1;
  const char* converted = run.beside.empty() ? out_path : run.beside.c_str();
  bool conversion_failed = converts(run, convert_text) && text_to_pc_dated(converted, run.mtime) == 0;
  if (conversion_failed) {
    e.fail(tar_msg::TEXT_CONVERSION_FAILED);
    run.result = -1;
  }
  if (!run.beside.empty()) place_converted(e, run, out_path);
  // A copy that failed beside the file it was to replace is gone already,
  // and the file there keeps its content.
  if (e.tar_errno != 0 && run.regular && !run.replacing) dos_remove(out_path);
}

}  // namespace

int TarEngine::tar_extract(const char* member_name, const char* out_path, int drive, tar_text_choice convert_text,
                           const char* tarfile) {
  tar_clear_error();
  tar_pc_file.reset();
  tar_text_outcome = TAR_TEXT_NOT_EXAMINED;
  extract_run run;
  if (tar_open(drive, tarfile) == 0) find_and_extract(*this, run, member_name, out_path, drive, convert_text);
  tar_close();
  close_output(*this, run, convert_text);
  finish_output(*this, run, out_path, convert_text);
  return run.result;
}

}  // namespace marlock
