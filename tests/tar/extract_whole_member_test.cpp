// A small member going into a new PC file is read whole before its file is
// written; a larger one is written in its PC text form while it is read,
// text by content tested on its first bytes. Whatever befalls the
// extraction, a full disk and an archive cut short alike, each alone or both
// at once, every mode ends as the copy that writes while it reads would end,
// followed by the conversion in place: convert_text 1 as a copy and
// text_to_pc, text by content as a copy (the caller's test and conversion
// following), or with the conversion already applied exactly when the
// conversion in place would have succeeded.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "fake_diskette.h"
#include "platform/dos_files.h"
#include "support/text_member_model.h"
#include "support/testsupport.h"
#include "tar/tar.h"
#include "tar/textconv.h"

using namespace marlock;
using marlock::test::FakeDiskette;
using marlock::test::file_exists;
using marlock::test::binary_bytes;
using marlock::test::lf_lines;
using marlock::test::read_file;
using marlock::test::TempDir;
using marlock::test::with_file_size_limit;
using marlock::test::write_file;

namespace {

constexpr int64_t MEMBER_TIME = 567993600;
constexpr int FILE_DRIVE = 99;

struct Outcome {
  int result = 0;
  int code = 0;
  std::string msg;
  bool exists = false;
  std::string bytes;
  int64_t mtime = -1;
  int text = TAR_TEXT_NOT_EXAMINED;
};

std::string describe(const Outcome& o) {
  return "result " + std::to_string(o.result) + " code " + std::to_string(o.code) + " \"" + o.msg + "\" " +
         (o.exists ? "file of " + std::to_string(o.bytes.size()) + " bytes, time " + std::to_string(o.mtime)
                   : "no file");
}

// What stands at path now, after an engine call that ended with e's report.
void take_file(Outcome& o, const std::string& path) {
  o.exists = file_exists(path);
  o.bytes.clear();
  o.mtime = -1;
  DosStat st;
  if (o.exists) o.bytes = read_file(path);
  if (o.exists && dos_stat(path.c_str(), st)) o.mtime = st.mtime;
}

// Where the member is read from: a PC-file archive, or else a diskette
// holding image that fails the reads given.
struct Archive {
  std::string tar;
  std::vector<uint8_t> image;
  std::vector<FakeDiskette::Failure> failures;
};

Outcome extract(TarEngine& e, const Archive& a, const std::string& out, tar_text_choice mode) {
  dos_remove(out.c_str());
  Outcome o;
  bool file = !a.tar.empty();
  o.result = e.tar_extract("NOTES/big", out.c_str(), file ? FILE_DRIVE : 0, mode, file ? a.tar.c_str() : nullptr);
  o.code = e.tar_errno;
  o.msg = e.tar_errmsg;
  o.text = e.tar_text_outcome;
  take_file(o, out);
  return o;
}

// The copy, then the conversion in place with the member's time: what
// TAR_TEXT_CONVERT must give.
Outcome copy_then_convert(TarEngine& e, const Archive& tar, const std::string& out) {
  Outcome o = extract(e, tar, out, TAR_TEXT_AS_IS);
  if (o.result != 1) return o;
  if (text_to_pc_dated(out.c_str(), MEMBER_TIME) == 0) {
    o.result = -1;
    o.code = TAR_E_CONVERSION;
    o.msg = "Text file conversion failed";
    dos_remove(out.c_str());
  }
  take_file(o, out);
  return o;
}

void compare(std::string& report, const char* what, const Outcome& got, const Outcome& want) {
  if (got.result != want.result || got.code != want.code || got.msg != want.msg || got.exists != want.exists ||
      got.bytes != want.bytes || got.mtime != want.mtime)
    report += std::string(what) + ": " + describe(got) + ", expected " + describe(want) + "\n";
}

// Every mode against its prescribed road, in a process whose files may not
// grow beyond limit; the first line of the report is the copy's outcome.
std::string run_modes(const std::string& dir, const Archive& tar, rlim_t limit) {
  std::string report_path = dir + "/report";
  int code = with_file_size_limit(static_cast<long>(limit), [&] {
    FakeDiskette disk;
    if (!tar.image.empty()) disk.bytes() = tar.image;
    for (const FakeDiskette::Failure& f : tar.failures) disk.fail(f);
    TarEngine e(disk);
    const std::string out = dir + "/out.txt";
    const std::string ref = dir + "/ref.txt";
    Outcome copied = extract(e, tar, ref, TAR_TEXT_AS_IS);
    std::string report = describe(copied) + "\n";
    compare(report, "convert_text 1", extract(e, tar, out, TAR_TEXT_CONVERT), copy_then_convert(e, tar, ref));
    Outcome by_content = extract(e, tar, out, TAR_TEXT_BY_CONTENT);
    Outcome want = extract(e, tar, ref, TAR_TEXT_AS_IS);
    if (by_content.text == TAR_TEXT_CONVERTED) {
      // Only when the caller's conversion would have succeeded, with the time
      // the copy gave the file.
      if (text_to_pc_keeping_time(ref.c_str()) == 0) report += "converted where the conversion fails\n";
      take_file(want, ref);
    } else if (by_content.text != TAR_TEXT_NOT_EXAMINED && copied.result == 1 &&
               looks_like_text(reinterpret_cast<const unsigned char*>(copied.bytes.data()), copied.bytes.size(), 1)) {
      report += "text found kept\n";
    }
    compare(report, "by content", by_content, want);
    dos_remove(ref.c_str());
    dos_remove(out.c_str());
    if (file_exists(dir + "/daltmp.tmp")) report += "daltmp.tmp left\n";
    write_file(report_path, report);
    return 0;
  });
  if (code != 0) return "child failed\n";
  return read_file(report_path);
}

// A PC-file archive at tar holding bytes as the member NOTES/big, with the
// member's time.
void make_archive(const TempDir& dir, const std::string& tar, const std::string& bytes) {
  const std::string src = dir / "src.txt";
  FakeDiskette disk;
  TarEngine e(disk);
  ASSERT_EQ(e.tar_init(FILE_DRIVE, tar.c_str()), 0);
  write_file(src, bytes);
  ASSERT_EQ(dos_set_times(src.c_str(), MEMBER_TIME, MEMBER_TIME), 0);
  ASSERT_EQ(e.tar_append(src.c_str(), "NOTES/big", FILE_DRIVE, TAR_TEXT_AS_IS, tar.c_str()), 0) << e.tar_errmsg;
}

}  // namespace

TEST(ExtractWholeMember, EveryModeEndsAsTheCopyAndTheConversionWould) {
  // 51200 bytes of text (640 lines, 51840 in the PC form): the header in block
  // 0, 19 data blocks behind it, then whole records; written out as 9728
  // bytes and then 10240 a record.
  const std::string text = lf_lines(51200);
  struct Case {
    const char* what;
    long keep;  // bytes of the archive left, 0 for all of it
    rlim_t limit;
    const char* copied;  // the copy's outcome
  };
  const Case cases[] = {
      {"room for all", 0, 1 << 20, "result 1 code 0 \"\" file of 51200 bytes, time 567993600"},
      {"room for the bytes, not for the PC form", 0, 51500, "result 1 code 0 \"\" file of 51200 bytes, time 567993600"},
      {"room for part of the bytes", 0, 20000, "result -1 code 7 \"Write error\" no file"},
      {"archive cut after three records", 30720, 1 << 20, "result -1 code 23 \"Read error\" no file"},
      {"cut, and the disk full at the write before the failing read", 30720, 15000,
       "result -1 code 23 \"Read error\" no file"},
      {"cut, and the disk full at an earlier write", 30720, 5000, "result -1 code 7 \"Write error\" no file"},
      {"cut after the header's record, the disk nearly full", 10240, 5000, "result -1 code 23 \"Read error\" no file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string tar = dir / "set.tar";
    ASSERT_NO_FATAL_FAILURE(make_archive(dir, tar, text));
    if (c.keep > 0) {
      ASSERT_EQ(::truncate(tar.c_str(), c.keep), 0);
    }
    EXPECT_EQ(run_modes(dir.path(), Archive{tar, {}, {}}, c.limit), std::string(c.copied) + "\n");
  }
}

TEST(ExtractConvertingMember, EveryModeEndsAsTheCopyAndTheConversionWould) {
  // 204800 bytes, too many to hold: the header in block 0, 19 data blocks
  // behind it, then whole records. The text test decides on the first two
  // writes (19968 bytes).
  const std::string text = lf_lines(204800);
  std::string long_late = lf_lines(100 * 80);  // a hundred good lines, then one far too long
  long_late += std::string(500, 'x') + "\n" + lf_lines(204800 - long_late.size() - 501);
  std::string long_early = lf_lines(99 * 80);  // the hundredth line is too long
  long_early += std::string(200, 'y') + "\n" + lf_lines(204800 - long_early.size() - 201);
  struct Content {
    const char* what;
    std::string bytes;
  };
  const Content contents[] = {
      {"text", text},
      {"text with a long line after the hundredth", long_late},
      {"no text: the hundredth line too long", long_early},
      {"no text: binary", binary_bytes(204800)},
  };
  struct Case {
    const char* what;
    long keep;  // bytes of the archive left, 0 for all of it
    rlim_t limit;
    int code;  // the copy's outcome
  };
  const Case cases[] = {
      {"room for all", 0, 1 << 22, 0},
      {"room for the bytes, not for the PC form", 0, 205000, 0},
      {"room for part of the bytes", 0, 100000, 7},
      {"room for less than the PC form of the first bytes", 0, 15000, 7},
      {"archive cut after three records", 30720, 1 << 22, 23},
      {"cut after the header's record", 10240, 1 << 22, 23},
      {"cut after the header's record, the disk nearly full", 10240, 5000, 23},
      {"cut, and the disk full at the write before the failing read", 30720, 25000, 23},
      {"cut, and the disk full at an earlier write", 30720, 5000, 7},
      {"cut late, and the disk full before", 153600, 100000, 7},
  };
  for (const Content& content : contents) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(content.what) + ", " + c.what);
      TempDir dir;
      const std::string tar = dir / "set.tar";
      ASSERT_NO_FATAL_FAILURE(make_archive(dir, tar, content.bytes));
      if (c.keep > 0) {
        ASSERT_EQ(::truncate(tar.c_str(), c.keep), 0);
      }
      std::string report = run_modes(dir.path(), Archive{tar, {}, {}}, c.limit);
      std::string copied = report.substr(0, report.find('\n') + 1);
      std::string whole = "result 1 code 0 \"\" file of 204800 bytes, time 567993600\n";
      if (c.code == 0) EXPECT_EQ(copied, whole);
      else EXPECT_NE(copied.find(" code " + std::to_string(c.code) + " "), std::string::npos) << copied;
      EXPECT_EQ(report, copied);
    }
  }
}

// The same on a diskette whose read fails at a chosen sector of the member.
TEST(ExtractConvertingMember, ADisketteReadThatFails) {
  const std::string text = lf_lines(204800);
  struct Case {
    const char* what;
    long sector;  // -1: no failure
    rlim_t limit;
    int code;  // the copy's outcome
  };
  const Case cases[] = {
      {"no failure", -1, 1 << 22, 0},
      {"no failure, room for part of the bytes", -1, 100000, 7},
      {"a bad sector in the fourth record", 70, 1 << 22, 23},
      {"a bad sector, the disk full before it", 300, 100000, 7},
      {"a bad sector, the disk full just after it", 300, 160000, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string src = dir / "src.txt";
    write_file(src, text);
    ASSERT_EQ(dos_set_times(src.c_str(), MEMBER_TIME, MEMBER_TIME), 0);
    Archive a;
    {
      FakeDiskette disk;
      TarEngine e(disk);
      ASSERT_EQ(e.tar_init(0, nullptr), 0);
      ASSERT_EQ(e.tar_append(src.c_str(), "NOTES/big", 0, TAR_TEXT_AS_IS, nullptr), 0) << e.tar_errmsg;
      a.image = disk.bytes();
    }
    if (c.sector >= 0) a.failures.push_back({DISK_READ, c.sector, 0x10});
    std::string report = run_modes(dir.path(), a, c.limit);
    std::string copied = report.substr(0, report.find('\n') + 1);
    if (c.code == 0) EXPECT_EQ(copied, "result 1 code 0 \"\" file of 204800 bytes, time 567993600\n");
    else EXPECT_NE(copied.find(" code " + std::to_string(c.code) + " "), std::string::npos) << copied;
    EXPECT_EQ(report, copied);
  }
}
