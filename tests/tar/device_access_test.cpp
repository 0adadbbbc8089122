// The archive device: diskette probing, sector addressing, block transfers
// with their cut at the diskette's end, and the PC-file archive.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>

#include "fake_diskette.h"
#include "platform/dos_stream.h"
#include "support/testsupport.h"
#include "tar/tar.h"

using namespace marlock;
using marlock::test::FakeDiskette;
using marlock::test::TempDir;

namespace {

// What a closed device must look like. The drive is -1 because 0 is a drive of its own. This check
// does not fit a failed diskette open, where bios_status keeps the last failure; DisketteOpen
// tests those fields by hand.
void expect_closed(const TarEngine& e) {
  EXPECT_EQ(e.tar_device.kind, DEV_CLOSED);
  EXPECT_EQ(e.tar_device.drive, -1);
  EXPECT_EQ(e.tar_device.pos, 0);
  EXPECT_EQ(e.tar_device.size, 0);
  EXPECT_EQ(e.tar_device.bios_status, 0);
}

// Each sector of the fake holds its own number in its first bytes.
void number_sectors(FakeDiskette& d) {
  for (long s = 0; s < d.sectors(); ++s) {
    std::string tag = "S" + std::to_string(s);
    // One byte more than the text is copied so that the closing zero lands in the sector too;
    // sector_tag reads up to it.
    std::memcpy(d.sector_data(s), tag.c_str(), tag.size() + 1);
  }
}

// The string ends at the block's first zero byte, so the block has to hold a tag written by
// number_sectors.
std::string sector_tag(const uint8_t* block) { return std::string(reinterpret_cast<const char*>(block)); }

}  // namespace

TEST(SectorToChs, BothDisketteKinds) {
  struct Case {
    int kind;
    long s;
    int c, h, sec;
  };
  // Sectors count from 1, heads and cylinders from 0. With 9 sectors a track, sector 17 is 17 / 9
  // = track 1, rest 8, so cylinder 0, head 1, sector 9. Sector 720 is one past a 360 KB diskette
  // and still converts, to cylinder 40: the conversion sets no upper bound, and it is the service
  // that refuses such an address.
  const Case cases[] = {
      {DEV_360K, 0, 0, 0, 1},    {DEV_360K, 8, 0, 0, 9},     {DEV_360K, 9, 0, 1, 1},
      {DEV_360K, 17, 0, 1, 9},   {DEV_360K, 18, 1, 0, 1},    {DEV_360K, 719, 39, 1, 9},
      {DEV_360K, 720, 40, 0, 1}, {DEV_1200K, 14, 0, 0, 15},  {DEV_1200K, 15, 0, 1, 1},
      {DEV_1200K, 30, 1, 0, 1},  {DEV_1200K, 2399, 79, 1, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + ":" + std::to_string(c.s));
    chs_t chs;
    ASSERT_TRUE(sector_to_chs(c.kind, c.s, chs));
    EXPECT_EQ(chs.cylinder, c.c);
    EXPECT_EQ(chs.head, c.h);
    EXPECT_EQ(chs.sector, c.sec);
  }
  chs_t chs;
  // A PC file and a closed device have no tracks, so the conversion reports failure instead of
  // giving an address.
  EXPECT_FALSE(sector_to_chs(DEV_FILE, 0, chs));
  EXPECT_FALSE(sector_to_chs(DEV_CLOSED, 0, chs));
}

TEST(DisketteOpen, ProbesTheKind) {
  // The counts show the course of the probe. An open makes three resets, and on a drive that
  // answers each succeeds at once, giving 3. On an empty drive each reset is tried three times,
  // giving 9, and so are the verifies of sector 15 and of sector 9, giving 6. The service's status
  // stands in the high byte of bios_status, so 0x80 is seen as 0x8000.
  struct Case {
    const char* what;
    int sectors;
    bool present;
    int drive;
    int result, kind;
    int32_t size;
    int verifies, resets;
    uint16_t bios_status;
  };
  // Every request that fails is tried three times, resets included.
  const Case cases[] = {
      {"1.2 MB", 2400, true, 0, 0, DEV_1200K, 2400, 1, 3, 0},
      // sector 15 fails 3 times, then sector 9 answers
      {"360 KB", 720, true, 0, 0, DEV_360K, 720, 4, 3, 0},
      {"empty drive", 720, false, 0, -1, DEV_CLOSED, 0, 6, 9, 0x8000},
      {"no such drive", 720, true, 3, -1, DEV_CLOSED, 0, 6, 9, 0x0100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDiskette disk(c.sectors);
    disk.present = c.present;
    TarEngine e(disk);
    EXPECT_EQ(e.tar_open(c.drive, nullptr), c.result);
    EXPECT_EQ(e.tar_device.kind, c.kind);
    EXPECT_EQ(e.tar_device.size, c.size);
    EXPECT_EQ(disk.count(DISK_VERIFY), c.verifies);
    EXPECT_EQ(disk.count(DISK_RESET), c.resets);
    if (c.result == 0) {
      EXPECT_EQ(e.tar_device.drive, c.drive);
      EXPECT_EQ(e.tar_device.pos, 0);
      EXPECT_EQ(e.tar_errno, TAR_NO_ERROR);
      EXPECT_EQ(disk.releases, 0);
      e.tar_close();
      expect_closed(e);
      EXPECT_EQ(disk.releases, 1);
    } else {
      EXPECT_EQ(e.tar_errno, TAR_E_OPEN);
      EXPECT_STREQ(e.tar_errmsg, "Unable to access diskette");
      EXPECT_EQ(e.tar_device.bios_status, c.bios_status);
      EXPECT_EQ(disk.releases, 1);  // the medium is let go even when no kind was found
    }
  }
}

TEST(DisketteOpen, AnEarlierCodeStands) {
  FakeDiskette disk;
  disk.present = false;
  TarEngine e(disk);
  // The engine already holds an error when the open fails. The first code and its message must
  // survive, so that the cause is reported and not what followed from it; whoever wants the open's
  // own error has to call tar_clear_error first.
  e.fail(tar_msg::INVALID_SIZE);
  EXPECT_EQ(e.tar_open(0, nullptr), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_BAD_SIZE);
  EXPECT_STREQ(e.tar_errmsg, "File has invalid size");
}

// An open 360 KB diskette whose sectors are numbered. The disk is declared before the engine
// because members are built in that order and the engine is built on the disk.
struct DisketteIo : ::testing::Test {
  FakeDiskette disk{720};
  TarEngine e{disk};
  uint8_t buf[RECORD_SIZE] = {};
  void SetUp() override {
    number_sectors(disk);
    ASSERT_EQ(e.tar_open(0, nullptr), 0);
    // Drops the resets and verifies of the open, so that the tests count just the requests they
    // cause themselves.
    disk.reset_counts();
  }
  void TearDown() override { e.tar_close(); }
};

TEST_F(DisketteIo, SeekAndPosition) {
  EXPECT_EQ(e.tar_read_blocks(buf, 1024), 1024u);
  EXPECT_EQ(e.tar_seek(0, 1), 1024);
  EXPECT_EQ(e.tar_seek(-1024, 1), 0);
  EXPECT_EQ(e.tar_seek(5120, 0), 5120);
  // Origin 0 is absolute and 1 is relative to the position. An unknown origin such as 7 moves
  // nothing and returns the position as it was.
  EXPECT_EQ(e.tar_seek(123, 7), 5120);
  EXPECT_EQ(e.tar_seek(512, 1), 5632);
}

TEST_F(DisketteIo, ReadsOneSectorPerRequestAfterOneReset) {
  e.tar_seek(9 * 512, 0);
  EXPECT_EQ(e.tar_read_blocks(buf, RECORD_SIZE), static_cast<std::size_t>(RECORD_SIZE));
  EXPECT_EQ(disk.count(DISK_RESET), 1);
  // A record is 20 blocks, so the read covers sectors 9 to 28 and goes over the track ends at 18
  // and 27 without another reset.
  EXPECT_EQ(disk.count(DISK_READ), 20);
  // read_start keeps the place where the read began, while pos goes on to the block behind it.
  EXPECT_EQ(e.tar_device.read_start, 9 * 512);
  EXPECT_EQ(e.tar_device.pos, 29 * 512);
  for (int b = 0; b < 20; ++b) EXPECT_EQ(sector_tag(buf + b * 512), "S" + std::to_string(9 + b));
}

TEST_F(DisketteIo, ReadCutInTheLastRecord) {
  // A read that would pass sector 720 is shortened, and that is no error: from 701 a record would
  // end at 721, so 19 blocks come back with status 0. From 720 there is nothing left to shorten
  // to, the request goes out as it is, and the service's 0x02 shows up as 0x0200.
  struct Case {
    long sector;
    std::size_t count, got;
    uint16_t bios_status;
  };
  const Case cases[] = {
      {700, RECORD_SIZE, RECORD_SIZE, 0},  // ends exactly at the last sector
      {701, RECORD_SIZE, 19 * 512, 0},
      {710, RECORD_SIZE, 10 * 512, 0},
      {719, RECORD_SIZE, 512, 0},
      {719, 1024, 512, 0},
      {710, 1024, 1024, 0},
      {720, RECORD_SIZE, 0, 0x0200},  // at the end no cut: the service refuses
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sector);
    e.tar_seek(c.sector * 512, 0);
    EXPECT_EQ(e.tar_read_blocks(buf, c.count), c.got);
    EXPECT_EQ(e.tar_device.bios_status, c.bios_status);
    // The position advances by what was really read, not by what was asked for.
    EXPECT_EQ(e.tar_device.pos, c.sector * 512 + static_cast<int64_t>(c.got));
  }
}

TEST_F(DisketteIo, PartialBlocksAreNotMoved) {
  // On a diskette the count is rounded down to whole blocks: 700 bytes move one block, 511 move
  // none, and pos stays a multiple of 512.
  EXPECT_EQ(e.tar_read_blocks(buf, 700), 512u);
  EXPECT_EQ(e.tar_device.pos, 512);
  EXPECT_EQ(e.tar_read_blocks(buf, 511), 0u);
  EXPECT_EQ(e.tar_write_blocks(buf, 700), 512u);
  EXPECT_EQ(e.tar_device.pos, 1024);
}

TEST_F(DisketteIo, RetriesEachRequestThreeTimes) {
  // The failure names the service, the sector, the status and how often it strikes. Two failures
  // are made good by the third try.
  disk.fail({DISK_READ, 5, 0x10, 2});
  e.tar_seek(4 * 512, 0);
  EXPECT_EQ(e.tar_read_blocks(buf, 3 * 512), 3u * 512);
  EXPECT_EQ(disk.count(DISK_READ), 5);  // sector 5 took three attempts
  EXPECT_EQ(disk.count(DISK_RESET), 1);  // nothing between attempts
  disk.reset_counts();
  disk.fail({DISK_READ, 5, 0x10, 3});
  e.tar_seek(4 * 512, 0);
  EXPECT_EQ(e.tar_read_blocks(buf, 3 * 512), 512u);
  // Sector 4 takes one read and sector 5 all three of its tries; sector 6 is not asked for after
  // that. The call returns the one good block and leaves pos on the sector that failed.
  EXPECT_EQ(disk.count(DISK_READ), 4);
  EXPECT_EQ(e.tar_device.bios_status, 0x1000);
  EXPECT_EQ(e.tar_device.pos, 5 * 512);
}

TEST_F(DisketteIo, WriteStopsAtTheFailingSector) {
  disk.fail({DISK_WRITE, 12, 0x03});
  std::memset(buf, 0x5A, sizeof buf);
  e.tar_seek(10 * 512, 0);
  // A marker value, to show that a write does not touch read_start.
  e.tar_device.read_start = 77;
  // Sectors 10 and 11 are written before 12 refuses, so the result is two blocks and pos stands on
  // sector 12, which still has its old tag.
  EXPECT_EQ(e.tar_write_blocks(buf, 4 * 512), 2u * 512);
  EXPECT_EQ(e.tar_device.bios_status, 0x0300);
  EXPECT_EQ(e.tar_device.pos, 12 * 512);
  EXPECT_EQ(e.tar_device.read_start, 77);  // writes leave it alone
  EXPECT_EQ(disk.writes, (std::vector<long>{10, 11}));
  EXPECT_EQ(disk.sector_data(11)[0], 0x5A);
  EXPECT_EQ(sector_tag(disk.sector_data(12)), "S12");
  // A seek clears the diskette's last failure.
  e.tar_seek(0, 1);
  EXPECT_EQ(e.tar_device.bios_status, 0);
}

TEST_F(DisketteIo, FillRecordSources) {
  e.tar_seek(40 * 512, 0);
  std::memset(e.tar_record, 0xEE, RECORD_SIZE);
  // Source 1 fills the record from the archive device, here from block 3 to its end: 20 - 3 = 17
  // blocks. Sector 40 lands in block 3, hence the tag 37 + b below.
  EXPECT_EQ(e.tar_fill_record(1, 3, nullptr), 17u * 512);
  // The blocks in front of the starting one keep what they held.
  EXPECT_EQ(e.tar_record[2 * 512], 0xEE);
  for (int b = 3; b < 20; ++b) EXPECT_EQ(sector_tag(e.tar_record + b * 512), "S" + std::to_string(37 + b));
  // Source 2 delivers nothing and reads nothing: pos is still 40 + 17 = 57 blocks.
  EXPECT_EQ(e.tar_fill_record(2, 0, nullptr), 0u);
  EXPECT_EQ(e.tar_device.pos, 57 * 512);
}

TEST(FillRecord, FromAPcStream) {
  TempDir dir;
  test::write_file(dir / "src", std::string(600, 'x'));
  FakeDiskette disk;
  TarEngine e(disk);
  auto f = DosFile::open((dir / "src").c_str(), "rb");
  ASSERT_TRUE(f);
  // Source 0 reads the PC stream. Block 19 is the record's last, so a call has room for 512 bytes:
  // the 600 bytes arrive as 512, then 88, then 0 at the end of the file. The short count is not
  // rounded to blocks.
  EXPECT_EQ(e.tar_fill_record(0, 19, f.get()), 512u);
  EXPECT_EQ(e.tar_fill_record(0, 19, f.get()), 88u);
  EXPECT_EQ(e.tar_fill_record(0, 19, f.get()), 0u);
}

// The path names a file that does not exist until a test writes it or the engine creates it. The
// fake diskette is there because the engine needs a medium.
struct FileArchive : ::testing::Test {
  TempDir dir;
  FakeDiskette disk;
  TarEngine e{disk};
  std::string path = dir / "set.tar";
};

TEST_F(FileArchive, MissingFileIsCreatedEmpty) {
  ASSERT_EQ(e.tar_open(7, path.c_str()), 0);
  EXPECT_EQ(e.tar_device.kind, DEV_FILE);
  // This size is not measured from the file, which is still empty.
  EXPECT_EQ(e.tar_device.size, 32000);
  EXPECT_EQ(e.tar_device.drive, 7);
  EXPECT_EQ(e.tar_device.pos, 0);
  e.tar_close();
  expect_closed(e);
  EXPECT_TRUE(test::lock_free(path));  // the stream is closed
  EXPECT_TRUE(test::file_exists(path));
  EXPECT_EQ(test::read_file(path), "");
  EXPECT_EQ(disk.total_requests(), 0);
}

TEST_F(FileArchive, ExistingFileKeepsItsBytes) {
  test::write_file(path, std::string(3000, 'q'));
  ASSERT_EQ(e.tar_open(0, path.c_str()), 0);
  uint8_t buf[1024];
  EXPECT_EQ(e.tar_read_blocks(buf, 700), 700u);  // a PC file moves exactly what is asked
  EXPECT_EQ(e.tar_device.pos, 700);
  EXPECT_EQ(e.tar_read_blocks(buf, 1024), 1024u);
  e.tar_seek(2900, 0);
  // 3000 - 2900 leaves 100 bytes, so the read comes back short.
  EXPECT_EQ(e.tar_read_blocks(buf, 1024), 100u);
  EXPECT_EQ(e.tar_device.read_start, 2900);
  e.tar_close();
  EXPECT_EQ(test::read_file(path), std::string(3000, 'q'));
}

TEST_F(FileArchive, ReadAfterWriteSeesTheWrite) {
  test::write_file(path, std::string(2048, 'a'));
  ASSERT_EQ(e.tar_open(0, path.c_str()), 0);
  uint8_t buf[512];
  std::memset(buf, 'b', sizeof buf);
  EXPECT_EQ(e.tar_write_blocks(buf, 512), 512u);
  // The read follows the write with no tar_seek between them, so the engine has to manage the
  // change of direction itself. It must go on behind the written block and find the old 'a' there.
  EXPECT_EQ(e.tar_read_blocks(buf, 512), 512u);
  EXPECT_EQ(buf[0], 'a');
  e.tar_seek(0, 0);
  EXPECT_EQ(e.tar_read_blocks(buf, 512), 512u);
  EXPECT_EQ(buf[0], 'b');
  e.tar_close();
  // Writing in the middle of an archive replaces bytes in place; the file is neither cut nor made
  // longer.
  EXPECT_EQ(test::read_file(path), std::string(512, 'b') + std::string(1536, 'a'));
}

TEST_F(FileArchive, FailuresToOpen) {
  test::write_file(dir / "ro.tar", std::string(1024, '\0'));
  ASSERT_EQ(::chmod((dir / "ro.tar").c_str(), 0444), 0);
  struct Case {
    std::string path;
    tar_code code;
    std::string message;
  };
  const Case cases[] = {
      {"/dev/null", TAR_E_NOT_REGULAR, "/dev/null is not a regular file"},
      {dir.path(), TAR_E_OPEN, "Unable to open tarfile"},                 // a directory
      {dir / "no/such/dir/x.tar", TAR_E_OPEN, "Unable to open tarfile"},  // cannot be created
      {dir / "ro.tar", TAR_E_OPEN, "Unable to open tarfile"},              // read-only: never emptied
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Without this the code of the case before would stand and hide the one under test.
    e.tar_clear_error();
    EXPECT_EQ(e.tar_open(0, c.path.c_str()), -1);
    EXPECT_EQ(e.tar_errno, c.code);
    EXPECT_EQ(e.tar_errmsg, c.message);
    expect_closed(e);
  }
  EXPECT_EQ(test::read_file(dir / "ro.tar"), std::string(1024, '\0'));
}

TEST_F(FileArchive, HeldByAnotherRun) {
  test::write_file(path, std::string(1024, '\0'));
  auto other = DosFile::open(path.c_str(), "rb");
  // The other holder has the file open just for reading, yet its exclusive lock is enough to keep
  // the engine out.
  ASSERT_TRUE(other && other->lock_exclusive());
  EXPECT_EQ(e.tar_open(0, path.c_str()), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_OPEN);
  // Closing the stream gives up the lock, after which the same engine can open the file.
  other.reset();
  e.tar_clear_error();
  EXPECT_EQ(e.tar_open(0, path.c_str()), 0);
  e.tar_close();
}

// Every open finds the zone set back to GMT, however the environment was
// changed since the open before: TZ given another value, taken out, or other
// variables set or taken out around it; local time is then GMT again.
TEST_F(FileArchive, OpeningSetsGmt) {
  // Each change runs between two opens. The last one sets the very value an open leaves behind,
  // which must do no harm.
  const std::function<void()> changes[] = {
      [] { ::setenv("TZ", "EST5EDT", 1); },
      [] { ::unsetenv("TZ"); },
      [] {
        ::setenv("MARLOCK_TEST_BEFORE", "x", 1);
        ::setenv("TZ", "JST-9", 1);
      },
      [] {
        ::unsetenv("MARLOCK_TEST_BEFORE");
        ::setenv("TZ", "EST5EDT", 1);
      },
      [] { ::setenv("TZ", "GMT0", 1); },
  };
  for (const auto& change : changes) {
    // The first open has already set GMT, so the second one cannot pass by doing that work once
    // and remembering it.
    ASSERT_EQ(e.tar_open(0, path.c_str()), 0);
    e.tar_close();
    change();
    ::tzset();
    ASSERT_EQ(e.tar_open(0, path.c_str()), 0);
    e.tar_close();
    EXPECT_STREQ(std::getenv("TZ"), "GMT0");
    DosCalendar cal{};
    // 1000000000 is 01:46:40 GMT on 9 September 2001, so an hour later the hour is 2. A zone left
    // at EST5EDT would give 22, and JST-9 would give 11.
    ASSERT_TRUE(marlock::dos_calendar(1000000000 + 3600, cal));
    EXPECT_EQ(cal.hour, 2);
  }
}
