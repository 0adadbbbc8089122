// The archive engine: a V7-style tar archive on a ZOL 3300 diskette (raw
// sectors through the diskette service) or in a PC file (a fileset).
//
// Every public call clears the error report, opens the device, works, closes
// the device and returns its result; on -1 `tar_errno` and `tar_errmsg` say
// why. No device is open between public calls, unless the engine was told to
// keep the archive open (tar_keep_open): then the end of a call hands the
// written data on as a close would but keeps the archive open and locked, and
// the next call on the same archive goes on with it.
//
// Where things are: error codes and messages in errors.h (their table in
// engine.cpp); the device in archive_device.h, with diskette_device.cpp and
// pc_file_device.cpp (the fileset's byte window) behind it and device.cpp in
// front; the archive kept between calls in kept_archive; the headers
// remembered between calls and the rule that trusts them in header_memory,
// used by the walks in scan_memory.cpp; the format work in header, scan,
// append, extract, multivol and delete; the text rules in textconv.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/diskette.h"
#include "platform/dos_files.h"
#include "platform/dos_stream.h"
#include "platform/media_kinds.h"
#include "tar/textconv.h"
#include "tar/archive_device.h"
#include "tar/errors.h"
#include "tar/header_memory.h"
#include "tar/kept_archive.h"

namespace marlock {

constexpr int BLOCK_SIZE = 512;
constexpr int RECORD_BLOCKS = 20;
constexpr int RECORD_SIZE = BLOCK_SIZE * RECORD_BLOCKS;  // 10240

// Capacity in sectors that space accounting uses for a PC-file archive.
constexpr int32_t FILE_ARCHIVE_SECTORS = 32000;
// The end-of-media bit of a diskette request's AX (status 0x02 or 0x03).
constexpr uint16_t BIOS_END_OF_MEDIA = 0x0200;
// Largest number an 11-digit octal field holds (size and mtime).
constexpr int64_t TAR_OCTAL11_MAX = 077777777777LL;
// Longest member name the 100-byte name field holds with its NUL.
constexpr std::size_t TAR_NAME_MAX = 99;

// What tar_append, tar_extract and a multi-volume set do about text (their
// convert_text): keep the bytes; convert them (the file's type says text);
// or convert them exactly when the text test finds them to be text (PC form
// for an append, analyser form for an extraction).
enum tar_text_choice : int { TAR_TEXT_AS_IS = 0, TAR_TEXT_CONVERT = 1, TAR_TEXT_BY_CONTENT = 2 };
// What tar_extract did about text by content (tar_text_outcome): the caller
// applies the test itself after TAR_TEXT_NOT_EXAMINED.
enum tar_text_outcome_t : int16_t { TAR_TEXT_NOT_EXAMINED = 0, TAR_TEXT_KEPT = 1, TAR_TEXT_CONVERTED = 2 };
// A member up to this size whose PC file is new is read whole into memory,
// so that its PC file is written once, in its final form.
constexpr int64_t TAR_MEMBER_MEMORY_MAX = 65536;
// tar_append's convert_text may be TAR_TEXT_BY_CONTENT too: the PC file is
// stored in the analyser's text form exactly when the text test (PC form)
// finds its bytes to be text. A PC file up to this size is then read whole
// into memory once, and both the test and the copy take its bytes from there.
constexpr int64_t TAR_PC_MEMORY_MAX = 65536;

// The 512-byte header block, field for field (V7 layout; bytes 257 to 259
// carry this system's multi-volume marks as binary numbers).
struct tar_header {
  char name[100];
  char mode[8];
  char uid[8];
  char gid[8];
  char size[12];
  char mtime[12];
  char chksum[8];
  char typeflag;
  char linkname[100];
  uint8_t multi;    // 1 for a piece of a multi-volume file
  uint8_t volume;   // this piece's number (signed when read back)
  uint8_t volumes;  // the file's number of pieces (signed when read back)
  char rest[252];
};
static_assert(sizeof(tar_header) == BLOCK_SIZE, "a header is one block");

// Where a diskette sector lies: cylinder, head and sector (sector from 1).
struct chs_t {
  int cylinder = 0;
  int head = 0;
  int sector = 0;
};
// Maps sector s of a diskette of one of the engine's kinds; false for other
// kinds.
bool sector_to_chs(int kind, int64_t s, chs_t& out);

// The one archive device, as the format code sees it; what holds the archive
// lies behind the engine's archive_device.
struct tar_device_t {
  DeviceKind kind = DEV_CLOSED;
  int16_t drive = -1;        // BIOS drive number; -1 while closed
  int32_t size = 0;          // capacity in sectors (a diskette's, or FILE_ARCHIVE_SECTORS); 0 while closed
  int64_t pos = 0;           // byte position
  int64_t read_start = 0;    // where the latest tar_read_blocks began
  uint16_t bios_status = 0;  // AX of the last failing diskette request, or 0
  bool written = false;      // something was written since the open
};

// One member as a directory scan reports it.
struct dir_entry {
  char type[15] = {};  // file type part of the member name, at most 14 characters
  char name[15] = {};  // file name part, at most 14 characters
  int64_t size = 0;    // bytes
  int64_t mtime = 0;   // seconds since 1970 GMT
  int16_t volume = 1;  // this piece's volume number (1 for an ordinary member)
  int16_t volumes = 1; // the file's number of volumes (1 for an ordinary member)
};
// Every member of the archive, in archive order (no fixed limit).
using dir_table = std::vector<dir_entry>;

// What a multi-volume write or read keeps between its calls.
struct tar_mv_state_t {
  int16_t drive = 0;
  int16_t num_volumes = 0;
  int16_t volume = 0;        // the volume the next call writes or reads
  char pc_path[202] = {};
  char member_name[100] = {};
  int16_t convert_text = 0;
  // Sectors of volume 1's diskette: each volume's place in the file follows
  // from its diskette's size, so every volume of the set must have this one.
  int32_t disk_size = 0;
};

class TarEngine {
 public:
  explicit TarEngine(DisketteService& disk);
  // Lets go of a kept archive.
  ~TarEngine();
  TarEngine(const TarEngine&) = delete;
  TarEngine& operator=(const TarEngine&) = delete;

  // ---- keeping the archive between calls ----
  // On: the end of a call keeps the archive (a fileset's stream, a
  // diskette's medium) open and locked, its written data handed on or
  // synced as at a close, and the next call on the same archive goes on with
  // it while it is provably the one the call names; a call on another archive
  // lets it go first. Off (the default, and turning it off) lets it go.
  void tar_keep_open(bool on);
  // Off makes the converted copy of text in a temporary file, which is
  // otherwise left out: a PC file held whole is converted in memory, a
  // larger one measured first and converted as it is copied in. The member
  // comes out the same either way.
  void tar_convert_in_memory(bool on) { convert_in_memory_ = on; }
  // On: the process keeps its file mask, user and group as they are (a run
  // of the program changes none of them), so the status a converted copy
  // would get asks them once. Off (the default) asks them for every copy.
  void tar_process_fixed(bool on) { new_file_status_.process_fixed(on); }
  // The caller has just made a file in folder: the status a converted copy
  // would get there may be found once while the folder stays as it is now.
  void tar_folder_changed(const char* folder) { new_file_status_.own_change(folder); }
  // Lets go of the kept archive, if any: another program may use it now. The
  // program calls it before every wait for the user and before starting
  // another program.
  void tar_release();

  // ---- a series of appends (PACK) ----
  // From tar_series_begin to tar_series_end the appends to a fileset that
  // the engine keeps open between them gather their writes across calls:
  // they reach the file as whole runs of records fill, and the rest at the
  // series' end or when the fileset is let go. Nothing else reads the file
  // meanwhile. A call that fails hands on what was gathered first, so that
  // a write that fails is the call's failure (code 4), as it would have been
  // had every write gone out at once. tar_series_end hands on the rest: 0,
  // or -1 with code 4.
  void tar_series_begin();
  int tar_series_end();
  // The series' fileset is the run's own: made by it, under a name that no
  // other writer uses while the run goes on (PACK's new fileset, in a folder
  // the run has locked). The calls of the series then go on with the file
  // as the last one left it, without looking at it again.
  void tar_series_own_archive() { pc_file_.series(series_, true); }
  // The series' PC files, count at most, lie in folder, mostly: it is listed
  // once (unless it holds many more names), and a file the listing shows
  // regular is opened without a look at it by path first (its kind and
  // status are then taken from the open file). Until the series' end.
  void tar_series_sources(const char* folder, std::size_t count) {
    series_sources_.list(folder, 2 * count + SOURCES_LISTED_SLACK);
  }

  // ---- the error report ----
  int16_t tar_errno = TAR_NO_ERROR;  // a tar_code
  char tar_errmsg[TAR_ERRMSG_SIZE] = {};
  // Sets the report to a message of the table (text cut to 73 characters),
  // filled in with a text or two numbers as the message takes them.
  void fail(tar_msg msg);
  void fail(tar_msg msg, const char* text);
  void fail(tar_msg msg, int first, int second);
  void tar_clear_error();
  tar_report saved_report() const;
  void restore_report(const tar_report& r);

  // ---- public operations (each opens and closes the device) ----
  // Device size in sectors (720, 2400, 32000), or -1.
  int32_t tar_capacity(int drive, const char* tarfile);
  // Scans every member into table: 0, or -1 (table holds the members read
  // before the error).
  int tar_list(dir_table& table, int drive, const char* tarfile);
  // Free blocks for new members (0 or more), or -1.
  int32_t tar_free_blocks(int drive, const char* tarfile);
  // 1 a member of size bytes fits, 0 it does not, -1 failure.
  int tar_fits(int64_t size, int drive, const char* tarfile);
  // Diskettes of this device's capacity that a file of size bytes needs, -1.
  int32_t tar_volumes_needed(int64_t size, int drive, const char* tarfile);
  // Appends a PC file as member_name: 0 or -1. TAR_TEXT_CONVERT stores the
  // analyser text form, TAR_TEXT_BY_CONTENT does so when the file's bytes
  // pass the text test. tarfile null means the diskette in drive.
  int tar_append(const char* pc_path, const char* member_name, int drive, tar_text_choice convert_text,
                 const char* tarfile);
  // Writes an empty archive: 0 or -1.
  int tar_init(int drive, const char* tarfile);
  // Extracts a member: 1 complete, 0 volume 1 of a multi-volume file read
  // (go on with tar_read_next_volume), -1 failure.
  int tar_extract(const char* member_name, const char* out_path, int drive, tar_text_choice convert_text,
                  const char* tarfile);
  // Multi-volume files (diskettes only): 0 more to come, 1 complete, -1.
  int tar_write_first_volume(const char* pc_path, const char* member_name, int num_volumes, int drive,
                             tar_text_choice convert_text);
  int tar_write_next_volume();
  int tar_read_next_volume();
  // Deletes a member in place: 0 or -1.
  int tar_delete(const char* member_name, int drive, const char* tarfile);

  // ---- device access (on an open device) ----
  int tar_open(int drive, const char* tarfile);
  void tar_close();
  int64_t tar_seek(int64_t offset, int whence);
  std::size_t tar_read_blocks(uint8_t* buffer, std::size_t count);
  std::size_t tar_write_blocks(const uint8_t* buffer, std::size_t count);
  std::size_t tar_fill_record(int source, int first, DosFile* stream);
  uint16_t disk_call(int service, int drive, int head, int cylinder, int sector, uint8_t* buffer) {
    return diskette_.call(service, drive, head, cylinder, sector, buffer);
  }
  // Whether the PC file at path is the open archive's own file.
  bool tar_holds(const char* path) { return device_ != nullptr && device_->holds(path); }

  // ---- header block ----
  // Builds a header in block `block` of tar_record. With block 1 the pair at
  // the device position is read first, so block 0 keeps what the device holds
  // (the position is unchanged afterwards). The caller has made sure that name,
  // size and time fit their fields (tar_check_new_member).
  void tar_put_header(const char* name, const DosStat& status, int block, int multi, int volume, int volumes);
  // 1 when the stored checksum matches; else code 8 and 0.
  int tar_check_header(const uint8_t* header);
  // Blocks of a member of size bytes, its header included; -1 with code 26
  // for a size that is negative or beyond an 11-digit octal field.
  int32_t tar_size_blocks(int64_t size);
  // Refuses what a header cannot hold: a name over 99 characters (code 30),
  // a size beyond the size field or negative (code 26, pc_path named), a time
  // before 1970 or beyond the mtime field (code 31). 1 when all fit, else 0.
  int tar_check_new_member(const char* pc_path, const char* member_name, const DosStat& status);

  // ---- directory scan (on an open device) ----
  // Index in tar_record of the header after `current` (-1: start at the
  // device position), or -1 when there is none (codes 8, 9 or 26 on errors).
  int tar_next_header(int current);
  // Index of the first header named exactly `name`, or -1. tar_record and
  // tar_device.read_start then locate the header's record.
  int tar_find(const char* name);
  // 0 or 1: the block of the pair at the device position where a new header
  // goes; -1 (codes 8, 9, 26, 27) with the device at 0.
  int tar_find_end();
  void tar_header_to_entry(int current, dir_entry& entry);
  // The blocks every member takes (headers included) as the last list found
  // them, while the memory holds for the open archive: the walk goes on from
  // the last header remembered to the end, so that the record buffer and the
  // position end as after a walk of the whole archive. False, with no error
  // left, where a walk must count them.
  bool tar_remembered_blocks(int64_t& blocks);

  // ---- writing records (on an open device) ----
  // Writes tar_record blocks 0 to k-1 and the end-of-archive pair from block k;
  // the block that completes an odd mark's pair goes out zero.
  void tar_write_eoa(int k);
  // Copies tar_pc_file in behind the header in block hdr; multi 1 writes no
  // end-of-archive mark.
  void tar_copy_in(int hdr, int multi);
  // After a short device write: code 19 when the end-of-media bit is set
  // (diskettes), else code 4.
  void tar_write_failed();
  // Copies the data of the member whose header is block hdr of tar_record into
  // tar_pc_file, leaving out the first skip whole blocks (earlier volumes).
  // Codes 7, 20 (end of media) and 23 on failure.
  void tar_copy_out(int hdr, int64_t skip);
  // A PC-file archive's buffered writes on stable storage: true, or false with
  // code 4 (a failure that only the flush reveals).
  bool tar_flush();

  // ---- a change's journal (on an open device) ----
  // Before a change overwrites blocks [first, first + count) that hold
  // archive data or the end of the archive: their contents go to the
  // change's journal, made stable, so that a change cut short is rolled back
  // by the next open of the medium, unless it is found complete by its
  // outcome. False with code 4: nothing may be written. A fileset keeps no
  // journal.
  bool tar_journal(int64_t first, int64_t count, const change_outcome& outcome = {});
  // The change is complete: its data on stable storage, its journal gone.
  // False with code 4 (the journal then stays for the next open).
  bool tar_commit_change();
  // The change is undone: the journaled blocks are back, made stable.
  bool tar_undo_change();
  // A header written last: tar_hold_header takes block hdr of tar_record
  // (the record about to be written at the device position) out, leaving a
  // zero block that ends the archive there until tar_put_held_header writes
  // the header in its place. So a member whose data is cut short is never
  // listed.
  struct held_header_t {
    int64_t at = -1;
    uint8_t bytes[BLOCK_SIZE] = {};
  };
  void tar_hold_header(int hdr, held_header_t& held);
  bool tar_put_held_header(const held_header_t& held);
  // Opens the PC file as tar_pc_file, buffered by records, and takes its
  // status: 0, or -1 with the message given for a file that cannot be
  // opened (code 2 for one that is no regular file).
  int open_pc_source(const char* pc_path, DosStat& st, tar_msg cannot_open = tar_msg::SOURCE_UNREADABLE);

  // ---- shared state ----
  tar_device_t tar_device;
  uint8_t tar_record[RECORD_SIZE] = {};
  std::unique_ptr<DosFile> tar_pc_file;
  // Bytes that tar_copy_in may still take from tar_pc_file; -1 for no limit
  // (until the file ends). An append sets it to the size in the header, so
  // that a file that grows or shrinks meanwhile cannot make the data disagree
  // with the header.
  int64_t tar_copy_left = -1;
  tar_mv_state_t tar_mv_state;
  // The last tar_extract's work on text by content.
  int16_t tar_text_outcome = TAR_TEXT_NOT_EXAMINED;
  // A member read into memory (kept and reused between calls): while on,
  // tar_copy_out appends to bytes instead of writing tar_pc_file, and notes
  // where each of its writes would have ended.
  // A larger member may go out in its PC text form while it is read: its
  // first bytes are held in memory as above until the text test has seen
  // enough of them (held), then every write is converted (converting).
  enum text_stream_t { STREAM_OFF, STREAM_HELD, STREAM_CONVERTING };
  struct member_memory_t {
    bool on = false;
    std::vector<uint8_t> bytes;
    std::vector<std::size_t> write_ends;
    std::vector<uint8_t> pc_form;
    text_stream_t stream = STREAM_OFF;
  };
  member_memory_t tar_member_memory;

  // The engine remembers the headers its last walks of a PC-file archive or
  // diskette image found, and goes on from them instead of from the
  // archive's start while the file is provably the one it walked; it also
  // keeps the latest bytes of a fileset, and the diskette service the tracks
  // it read last. Off: none of these memories is used, every walk starts
  // afresh and every byte comes from the medium.
  void tar_use_scan_memory(bool on);

 private:
  void report(tar_msg msg, tar_msg_args given, ...);
  int open_diskette(int drive);
  int next_header_in_record(int current, int32_t m);
  int next_header_beyond_record(int current, int32_t m);
  int find_end_step(const uint8_t* pair, int& k);
  void recover_append(const char* member_name);
  int copy_fill(int first);
  void series_failure();
  int convert_pc_source(DosStat& st);
  bool convert_in_memory(DosStat& st);
  bool convert_while_copying(DosStat& st, bool size_by_copy);
  void settle_open_size(held_header_t& header, const DosStat& st);
  int sniff_pc_source(const char* pc_path, const DosStat& st);
  int sniff_pc_stream(const char* pc_path, const DosStat& st);
  void append_to_device(const char* pc_path, const char* member_name, const DosStat& st, bool& wrote);
  void forget_memory();
  void remember_at_open();
  void remember_at_close();
  void remember_listed(const dir_table& table);
  bool listed_blocks(int drive, const char* tarfile, int64_t& blocks);
  void remember_header(int candidate);
  int resume_walk(const char* name);
  int64_t resume_pair(int& k);

  // The PC file of the append in progress read whole, when the copy takes
  // its bytes from here rather than from tar_pc_file; at is the next byte to
  // copy. The buffer is kept for the next append.
  struct pc_source_memory {
    std::vector<uint8_t> bytes;
    std::size_t at = 0;
    bool on = false;
    bool read_failed = false;  // reading the file whole stopped at a failure
    // A file too large to hold, converted into the records as they fill.
    std::unique_ptr<pc_text_reader> reader;
    // ... whose converted length that copy finds itself, for the held
    // header; the status has the file's own length meanwhile.
    bool size_open = false;
  };

  diskette_device diskette_;
  pc_file_device pc_file_;
  archive_device* device_ = nullptr;  // the open one of the two; null while closed
  kept_archive kept_;
  header_memory memory_;
  pc_source_memory pc_source_;
  bool convert_in_memory_ = true;
  bool series_ = false;
  // Beyond twice the series' files, the folder's own entries and a few more
  // are read before a listing is given up.
  static constexpr std::size_t SOURCES_LISTED_SLACK = 16;
  DosRegularNames series_sources_;  // the series' folder of PC files, listed
  NewFileStatus new_file_status_;  // of a file made in the current folder
  bool appended_ = false;  // this call's writes were one whole member put at the end
  int32_t appended_blocks_ = 0;  // that member's blocks
  int record_blocks_ = 0;  // blocks of tar_record up to the end of the last device read into it
};

// Keeps the engine's error report while other work runs: the report is
// saved and cleared when the guard is made and put back when it goes, so
// that the first failure is the one the caller sees.
class tar_report_guard {
 public:
  explicit tar_report_guard(TarEngine& engine);
  ~tar_report_guard();
  tar_report_guard(const tar_report_guard&) = delete;
  tar_report_guard& operator=(const tar_report_guard&) = delete;

 private:
  TarEngine& engine_;
  tar_report saved_;
};

// The checksum of a header block: every byte as a signed 8-bit number, the
// chksum field counted as eight blanks.
int32_t tar_header_sum(const uint8_t* header);
// The size field as a header is read: octal into a 32-bit signed number, so
// that 37777777777 is -1 and a size beyond 32 bits keeps only its low 32.
int64_t tar_header_size(const tar_header* h);
// Puts a new size into a header made by tar_put_header, with its checksum.
void tar_put_header_size(uint8_t* header, int64_t size);
// 1 when all 512 bytes are 0.
int tar_is_zero_block(const uint8_t* block);
// The end-of-archive mark: two zero blocks.
extern const uint8_t TAR_END_MARK[2 * BLOCK_SIZE];
// An octal number as "%lo" reads it (leading white space, an optional sign,
// digits up to the first non-octal character), kept inside the field's width.
// False when the field holds no digit.
bool tar_parse_octal(const char* field, std::size_t width, int64_t& value);

// The header block at index `index` (0 to 19) of a record buffer.
inline const tar_header* header_at(const uint8_t* record, int index) {
  return reinterpret_cast<const tar_header*>(record + index * BLOCK_SIZE);
}

// Whether the last transfer stopped at the diskette's real end. End of media
// is the normal end of a volume only there: a write-protected diskette or a
// bad sector report it too, and those are failures.
inline bool at_diskette_end(const TarEngine& e) {
  return e.tar_device.pos >= static_cast<int64_t>(e.tar_device.size) * BLOCK_SIZE;
}

// Member names: the file type part (before the first '/' or '\\', empty when
// there is none) and the file name part (after the last one).
void member_type_name(const char* name, char* out, std::size_t out_size);
void member_file_name(const char* name, char* out, std::size_t out_size);

}  // namespace marlock
