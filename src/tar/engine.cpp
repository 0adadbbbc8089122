/*
 * Keeps the engine's single error report, a code in tar_errno and its text in tar_errmsg, and
 * fills it from a table with one row per message. The fail overloads name the kind of arguments
 * they carry and pass through report, which looks up the row, sets the code and formats the text.
 * A new report replaces the one before it, so a caller that wants the first cause kept tests
 * tar_errno before it fails again. Cleanup work that may itself fail can save the report and put
 * it back afterwards.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tar/tar.h"

namespace marlock {

// The rows must stand in the order of the tar_msg enumerators, because report indexes by the
// enumerator's value and never compares msg. A message added in the middle of the enum needs its
// row at the same place, or the later ones report each other's code and text.
const tar_message_row tar_messages[] = {
    {tar_msg::SOURCE_UNREADABLE, TAR_E_SOURCE, tar_msg_args::TEXT, "Cannot access %s"},
    {tar_msg::SOURCE_UNOPENABLE, TAR_E_SOURCE, tar_msg_args::TEXT, "Cannot open %s"},
    {tar_msg::ARCHIVE_NOT_REGULAR, TAR_E_NOT_REGULAR, tar_msg_args::TEXT, "%s is not a regular file"},
    {tar_msg::SOURCE_NOT_REGULAR, TAR_E_NOT_REGULAR, tar_msg_args::TEXT, "%s is not a regular file - aborted"},
    {tar_msg::MEMBER_EXISTS, TAR_E_EXISTS, tar_msg_args::TEXT, "%s file exists - can't overwrite"},
    {tar_msg::WRITE_FAILED, TAR_E_WRITE, tar_msg_args::NONE, "Write error"},
    {tar_msg::MEMBER_NOT_FOUND, TAR_E_NOT_FOUND, tar_msg_args::TEXT, "%s not found"},
    {tar_msg::OUTPUT_UNOPENABLE, TAR_E_CREATE, tar_msg_args::TEXT, "Cannot open %s"},
    {tar_msg::OUTPUT_WRITE_FAILED, TAR_E_PC_WRITE, tar_msg_args::NONE, "Write error"},
    {tar_msg::HEADER_CHECKSUM, TAR_E_CHECKSUM, tar_msg_args::NONE, "File header checksum error"},
    {tar_msg::PREMATURE_EOM, TAR_E_PREMATURE_EOM, tar_msg_args::NONE, "Read error - premature EOM"},
    {tar_msg::TARFILE_UNOPENABLE, TAR_E_OPEN, tar_msg_args::NONE, "Unable to open tarfile"},
    {tar_msg::DISKETTE_INACCESSIBLE, TAR_E_OPEN, tar_msg_args::NONE, "Unable to access diskette"},
    {tar_msg::EOM_DURING_WRITE, TAR_E_EOM_WRITE, tar_msg_args::NONE, "End-of-media during write"},
    {tar_msg::EOM_DURING_READ, TAR_E_EOM_READ, tar_msg_args::NONE, "End-of-media during read"},
    {tar_msg::NEED_NOT_MULTI_VOLUME, TAR_E_NOT_MULTI, tar_msg_args::NONE, "File need not be multi-volume"},
    {tar_msg::UNEXPECTED_EOF_READING_SET, TAR_E_SEQUENCE, tar_msg_args::NONE,
     "Unexpected EOF during multi-volume read"},
    {tar_msg::LAST_READ_WITHOUT_EOF, TAR_E_SEQUENCE, tar_msg_args::NONE, "Last volume read but EOF not encountered"},
    {tar_msg::EOF_BEFORE_LAST_READ, TAR_E_SEQUENCE, tar_msg_args::NONE, "EOF found before last volume read"},
    {tar_msg::LAST_WRITTEN_WITHOUT_EOF, TAR_E_SEQUENCE, tar_msg_args::NONE,
     "Last volume written but EOF not encountered"},
    {tar_msg::EOF_BEFORE_LAST_WRITTEN, TAR_E_SEQUENCE, tar_msg_args::NONE, "EOF found before last volume written"},
    {tar_msg::VOLUME_BEYOND_SET, TAR_E_SEQUENCE, tar_msg_args::NONE, "Attempt to write volume > num_volumes"},
    {tar_msg::WRITE_DISKETTE_SIZE_DIFFERS, TAR_E_SEQUENCE, tar_msg_args::NONE, "Diskette size differs from volume 1"},
    {tar_msg::READ_FAILED, TAR_E_READ, tar_msg_args::NONE, "Read error"},
    {tar_msg::START_WITH_VOLUME_ONE, TAR_E_WRONG_VOLUME, tar_msg_args::NONE,
     "Must start multi-volume read with volume 1"},
    {tar_msg::WRONG_VOLUME, TAR_E_WRONG_VOLUME, tar_msg_args::TWO_NUMBERS, "Wrong volume (%d); need volume %d"},
    {tar_msg::READ_DISKETTE_SIZE_DIFFERS, TAR_E_WRONG_VOLUME, tar_msg_args::NONE,
     "Diskette size differs from volume 1"},
    {tar_msg::SINGLE_VOLUME_DISKETTE, TAR_E_SINGLE_VOLUME, tar_msg_args::NONE,
     "Multi-volume read of single-volume diskette"},
    {tar_msg::SOURCE_BAD_SIZE, TAR_E_BAD_SIZE, tar_msg_args::TEXT, "%s has invalid size"},
    {tar_msg::INVALID_SIZE, TAR_E_BAD_SIZE, tar_msg_args::NONE, "File has invalid size"},
    {tar_msg::NO_EOA_ON_MULTI_VOLUME, TAR_E_NO_EOA, tar_msg_args::NONE, "No EOA on a multi-volume archive"},
    {tar_msg::TEMP_TEXT_UNOPENABLE, TAR_E_TEMP_OPEN, tar_msg_args::NONE, "Cannot open temporary text file"},
    {tar_msg::TEXT_CONVERSION_FAILED, TAR_E_CONVERSION, tar_msg_args::NONE, "Text file conversion failed"},
    {tar_msg::NAME_TOO_LONG, TAR_E_NAME_TOO_LONG, tar_msg_args::TEXT, "%s: name too long"},
    {tar_msg::SOURCE_BAD_TIME, TAR_E_BAD_TIME, tar_msg_args::TEXT, "%s has invalid time"},
    {tar_msg::UNSAFE_NAME, TAR_E_UNSAFE_NAME, tar_msg_args::TEXT, "%s: unsafe name"},
};
// Counted here because the header declares the array without a bound, so sizeof works only where
// the initializer is seen.
const std::size_t tar_message_count = sizeof tar_messages / sizeof tar_messages[0];

// The row's text is a format of the kind its args column says; each fail
// passes exactly that kind.
void TarEngine::report(tar_msg msg, tar_msg_args given, ...) {
  const tar_message_row& row = tar_messages[static_cast<std::size_t>(msg)];
  tar_errno = row.code;
  // A call with the wrong kind of arguments still sets the code, but its text goes out
  // unformatted: MEMBER_NOT_FOUND without a name reads "%s not found". Formatting it would read
  // arguments that were not passed.
  if (row.args != given) {
    std::snprintf(tar_errmsg, sizeof tar_errmsg, "%s", row.text);
    return;
  }
  va_list ap;
  va_start(ap, given);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // Text beyond 73 characters is cut, so a long name can push out the wording behind it. The text
  // passed in must not lie in tar_errmsg, which is being written here.
  std::vsnprintf(tar_errmsg, sizeof tar_errmsg, row.text, ap);
#pragma GCC diagnostic pop
  va_end(ap);
}

void TarEngine::fail(tar_msg msg) { report(msg, tar_msg_args::NONE); }

void TarEngine::fail(tar_msg msg, const char* text) { report(msg, tar_msg_args::TEXT, text); }

// For example, WRONG_VOLUME with 3 and 2 sets code 24 and "Wrong volume (3); need volume 2".
void TarEngine::fail(tar_msg msg, int first, int second) { report(msg, tar_msg_args::TWO_NUMBERS, first, second); }

void TarEngine::tar_clear_error() {
  tar_errno = TAR_NO_ERROR;
  tar_errmsg[0] = '\0';
}

tar_report TarEngine::saved_report() const {
  tar_report r;
  r.code = tar_errno;
  // Copies the whole array, so tar_errmsg and the report's text must have the same size.
  std::memcpy(r.text, tar_errmsg, sizeof r.text);
  return r;
}

void TarEngine::restore_report(const tar_report& r) {
  tar_errno = r.code;
  std::memcpy(tar_errmsg, r.text, sizeof tar_errmsg);
}

// The initializer saves the report before the body clears it, so the guarded work starts with no
// error and its own tests of tar_errno see only its own failures.
tar_report_guard::tar_report_guard(TarEngine& engine) : engine_(engine), saved_(engine.saved_report()) {
  engine_.tar_clear_error();
}

// Whatever the guarded work reported is dropped, even when the saved report was "no error"; a
// failure that matters must be read before the guard ends.
tar_report_guard::~tar_report_guard() { engine_.restore_report(saved_); }

}  // namespace marlock
