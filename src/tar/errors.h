// The engine's error report: its codes, the messages that go with them, and
// one guard that keeps a report while other work runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marlock {

// The number in tar_errno. Several messages may share one code; callers
// that act on a failure test these names.
enum tar_code : int16_t {
  TAR_NO_ERROR = 0,
  TAR_E_SOURCE = 1,          // the PC file to store cannot be read
  TAR_E_NOT_REGULAR = 2,     // an archive or PC file that is no regular file
  TAR_E_EXISTS = 3,          // the member is on the device already
  TAR_E_WRITE = 4,           // writing the archive failed
  TAR_E_NOT_FOUND = 5,       // no member of that name
  TAR_E_CREATE = 6,          // the PC destination cannot be made
  TAR_E_PC_WRITE = 7,        // writing the PC destination failed
  TAR_E_CHECKSUM = 8,        // a header's checksum is wrong
  TAR_E_PREMATURE_EOM = 9,   // the archive ends too early
  TAR_E_OPEN = 11,           // the device cannot be opened
  TAR_E_EOM_WRITE = 19,      // end of media while writing
  TAR_E_EOM_READ = 20,       // end of media while reading
  TAR_E_NOT_MULTI = 21,      // the file fits on one diskette
  TAR_E_SEQUENCE = 22,       // a multi-volume set broken
  TAR_E_READ = 23,           // reading the archive failed
  TAR_E_WRONG_VOLUME = 24,   // not the volume the set needs next
  TAR_E_SINGLE_VOLUME = 25,  // the diskette holds no multi-volume piece
  TAR_E_BAD_SIZE = 26,       // a size no member can have
  TAR_E_NO_EOA = 27,         // a multi-volume piece where the end was sought
  TAR_E_TEMP_OPEN = 28,      // the temporary text file cannot be opened
  TAR_E_CONVERSION = 29,     // text conversion failed
  TAR_E_NAME_TOO_LONG = 30,  // a member name the header cannot hold
  TAR_E_BAD_TIME = 31,       // a time the header cannot hold
  TAR_E_UNSAFE_NAME = 32,    // a directory member that would leave the current directory
};

// Every message the engine reports, one row each in tar_messages.
enum class tar_msg : uint8_t {
  SOURCE_UNREADABLE,
  SOURCE_UNOPENABLE,
  ARCHIVE_NOT_REGULAR,
  SOURCE_NOT_REGULAR,
  MEMBER_EXISTS,
  WRITE_FAILED,
  MEMBER_NOT_FOUND,
  OUTPUT_UNOPENABLE,
  OUTPUT_WRITE_FAILED,
  HEADER_CHECKSUM,
  PREMATURE_EOM,
  TARFILE_UNOPENABLE,
  DISKETTE_INACCESSIBLE,
  EOM_DURING_WRITE,
  EOM_DURING_READ,
  NEED_NOT_MULTI_VOLUME,
  UNEXPECTED_EOF_READING_SET,
  LAST_READ_WITHOUT_EOF,
  EOF_BEFORE_LAST_READ,
  LAST_WRITTEN_WITHOUT_EOF,
  EOF_BEFORE_LAST_WRITTEN,
  VOLUME_BEYOND_SET,
  WRITE_DISKETTE_SIZE_DIFFERS,
  READ_FAILED,
  START_WITH_VOLUME_ONE,
  WRONG_VOLUME,
  READ_DISKETTE_SIZE_DIFFERS,
  SINGLE_VOLUME_DISKETTE,
  SOURCE_BAD_SIZE,
  INVALID_SIZE,
  NO_EOA_ON_MULTI_VOLUME,
  TEMP_TEXT_UNOPENABLE,
  TEXT_CONVERSION_FAILED,
  NAME_TOO_LONG,
  SOURCE_BAD_TIME,
  UNSAFE_NAME,
};

// What a message's text is filled in with.
enum class tar_msg_args : uint8_t { NONE, TEXT, TWO_NUMBERS };

struct tar_message_row {
  tar_msg msg;
  tar_code code;
  tar_msg_args args;
  const char* text;  // a printf format taking args
};

// Indexed by tar_msg.
extern const tar_message_row tar_messages[];
extern const std::size_t tar_message_count;

// tar_errmsg holds at most 73 characters and its NUL.
constexpr std::size_t TAR_ERRMSG_SIZE = 74;

// An error report as tar_errno and tar_errmsg hold it.
struct tar_report {
  int16_t code = TAR_NO_ERROR;
  char text[TAR_ERRMSG_SIZE] = {};
};

}  // namespace marlock
