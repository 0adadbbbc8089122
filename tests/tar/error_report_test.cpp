// The engine's error report: the message table, fail and the guard.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_diskette.h"
#include "tar/tar.h"

using namespace marlock;
using marlock::test::FakeDiskette;

namespace {

// The conversions a printf format holds, in order: "s", "d", ...
std::string conversions(const char* format) {
  // Takes exactly one character after each percent sign: "Wrong volume (%d); need volume %d" gives
  // "dd". A width or flag would be recorded in place of the conversion, as "%5d" gives "5", so the
  // table test also rejects formats with such extras.
  std::string found;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    // A percent sign that ends the text must stop the walk here, or the loop's own step would move
    // past the terminator.
    if (*p == '\0') break;
    found += *p;
  }
  return found;
}

}  // namespace

// Rows are looked up by using the message's enum value as an index, so a row out of place would
// report another message's text and code.
TEST(ErrorTable, EveryRowStandsAtItsNameAndTakesWhatItsTextNeeds) {
  for (std::size_t i = 0; i < tar_message_count; ++i) {
    const tar_message_row& row = tar_messages[i];
    SCOPED_TRACE(row.text);
    EXPECT_EQ(static_cast<std::size_t>(row.msg), i);
    EXPECT_NE(row.code, TAR_NO_ERROR);
    // Measured on the format itself, strictly below the size so that the terminator fits as well.
    EXPECT_LT(std::strlen(row.text), TAR_ERRMSG_SIZE);
    const char* expected = row.args == tar_msg_args::NONE ? "" : row.args == tar_msg_args::TEXT ? "s" : "dd";
    EXPECT_EQ(conversions(row.text), expected);
  }
}

TEST(ErrorTable, FailFillsTheTextAndCutsItAt73Characters) {
  FakeDiskette disk;
  TarEngine e(disk);
  struct Case {
    std::string name;
    tar_msg msg;
    std::string text;
    int first, second;
    tar_code code;
    std::string message;
  };
  // Longer than the report holds, so the expected message is 73 letters with nothing left of the
  // words that follow the name in the format.
  const std::string long_name(90, 'n');
  const Case cases[] = {
      {"no argument", tar_msg::HEADER_CHECKSUM, "", 0, 0, TAR_E_CHECKSUM, "File header checksum error"},
      {"a text", tar_msg::MEMBER_NOT_FOUND, "WAVE/a", 0, 0, TAR_E_NOT_FOUND, "WAVE/a not found"},
      {"two numbers", tar_msg::WRONG_VOLUME, "", 3, 2, TAR_E_WRONG_VOLUME, "Wrong volume (3); need volume 2"},
      {"cut", tar_msg::MEMBER_EXISTS, long_name, 0, 0, TAR_E_EXISTS, long_name.substr(0, 73)},
      {"same text, other code", tar_msg::OUTPUT_WRITE_FAILED, "", 0, 0, TAR_E_PC_WRITE, "Write error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tar_message_row& row = tar_messages[static_cast<std::size_t>(c.msg)];
    // The row's argument kind picks the matching call of fail, so each text gets the arguments its
    // conversions need.
    if (row.args == tar_msg_args::NONE) e.fail(c.msg);
    else if (row.args == tar_msg_args::TEXT) e.fail(c.msg, c.text.c_str());
    else e.fail(c.msg, c.first, c.second);
    EXPECT_EQ(e.tar_errno, c.code);
    EXPECT_EQ(std::string(e.tar_errmsg), c.message);
  }
}

// The inner block matters: the first report comes back when the guard is destroyed at its end,
// replacing WRITE_FAILED, which was set in between.
TEST(ErrorTable, TheGuardKeepsTheFirstReportWhateverTheWorkInsideSets) {
  FakeDiskette disk;
  TarEngine e(disk);
  e.fail(tar_msg::EOM_DURING_WRITE);
  {
    tar_report_guard first(e);
    EXPECT_EQ(e.tar_errno, TAR_NO_ERROR);  // the work inside starts clean
    EXPECT_STREQ(e.tar_errmsg, "");
    e.fail(tar_msg::WRITE_FAILED);
  }
  EXPECT_EQ(e.tar_errno, TAR_E_EOM_WRITE);
  EXPECT_STREQ(e.tar_errmsg, "End-of-media during write");
}
