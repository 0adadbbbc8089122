// The archive engine: a V7-style tar archive on a ZOL 3300 diskette (raw
// sectors through the diskette service) or in a PC file (a fileset).
//
// Every public call clears the error report, opens the device, works, closes
// the device and returns its result; on -1 `tar_errno` and `tar_errmsg` say
// why. No device is open between public calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/diskette.h"
#include "platform/dos_stream.h"

namespace marlock {

constexpr int BLOCK_SIZE = 512;
constexpr int RECORD_BLOCKS = 20;
constexpr int RECORD_SIZE = BLOCK_SIZE * RECORD_BLOCKS;  // 10240

enum DeviceKind : int16_t { DEV_360K = 0, DEV_1200K = 1, DEV_FILE = 2, DEV_CLOSED = 3 };

// The one archive device.
struct tar_device_t {
  int16_t kind = DEV_CLOSED;
  int16_t drive = -1;        // BIOS drive number; -1 while closed
  int32_t size = 0;          // capacity in sectors: 720, 2400, 32000; 0 while closed
  int64_t pos = 0;           // byte position
  int64_t read_start = 0;    // where the latest tar_read_blocks began
  uint16_t bios_status = 0;  // AX of the last failing diskette request, or 0
  std::unique_ptr<DosFile> file;  // the stream of a DEV_FILE archive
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
};

class TarEngine {
 public:
  explicit TarEngine(DisketteService& disk);

  // ---- the error report ----
  int16_t tar_errno = 0;
  char tar_errmsg[74] = {};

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
  // Appends a PC file as member_name: 0 or -1. convert_text 1 stores the
  // analyser text form. tarfile null means the diskette in drive.
  int tar_append(const char* pc_path, const char* member_name, int drive, int convert_text, const char* tarfile);
  // Writes an empty archive: 0 or -1.
  int tar_init(int drive, const char* tarfile);
  // Extracts a member: 1 complete, 0 volume 1 of a multi-volume file read
  // (go on with tar_read_next_volume), -1 failure.
  int tar_extract(const char* member_name, const char* out_path, int drive, int convert_text, const char* tarfile);
  // Multi-volume files (diskettes only): 0 more to come, 1 complete, -1.
  int tar_write_first_volume(const char* pc_path, const char* member_name, int num_volumes, int drive,
                             int convert_text);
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
  uint16_t disk_call(int service, int drive, int head, int cylinder, int sector, uint8_t* buffer);

  // ---- shared state ----
  tar_device_t tar_device;
  uint8_t tar_record[RECORD_SIZE] = {};
  std::unique_ptr<DosFile> tar_pc_file;
  tar_mv_state_t tar_mv_state;

  // Sets the error report (message cut to 73 characters).
  void tar_set_error(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void tar_clear_error();

 private:
  DisketteService& disk_;
};

// Member names: the file type part (before the first '/' or '\\', empty when
// there is none) and the file name part (after the last one).
void member_type_name(const char* name, char* out, std::size_t out_size);
void member_file_name(const char* name, char* out, std::size_t out_size);

}  // namespace marlock
