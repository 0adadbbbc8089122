// The diskette service over real image files: geometry from the size, the
// status codes, locking, read-only images, and a medium swapped between calls.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/dos_stream.h"
#include "platform/media_diskette.h"
#include "support/testsupport.h"
#include "tar/tar.h"

using namespace marlock;
using marlock::test::TempDir;

namespace {

// Drives count from 0 for A, so C is 2 and D is 3; the letters have to match the MARLOCK_DRIVE_
// variables below.
constexpr int DRIVE_C = 2;
constexpr int DRIVE_D = 3;

// A request answers with its status in the high byte and the number of sectors moved in the low
// byte.
uint8_t status_of(uint16_t ax) { return static_cast<uint8_t>(ax >> 8); }

// Maps drive C to an image path and takes D and F out of the environment, so that settings of the
// machine cannot map them. The order of the members matters: the path is built from the directory,
// and the variable from the path. No image is created here; each test makes the medium it needs.
struct MediaFixture : ::testing::Test {
  TempDir dir;
  std::string image = dir / "c.img";
  marlock::test::ScopedEnv drive_c{"MARLOCK_DRIVE_C", image};
  marlock::test::ScopedEnv no_drive_d{"MARLOCK_DRIVE_D", nullptr};
  marlock::test::ScopedEnv no_drive_f{"MARLOCK_DRIVE_F", nullptr};
};

}  // namespace

TEST(MediaGeometryTable, StandardSizesOnly) {
  struct Case {
    int64_t bytes;
    bool ok;
    int c, h, s;
  };
  // A size is known when it equals cylinders * heads * sectors * 512, as 40 * 2 * 9 * 512 =
  // 368640, and is in the table. One byte less is refused, and so is 2949120, though it is a whole
  // number of sectors. A refused size leaves the geometry at zero.
  const Case cases[] = {{368640, true, 40, 2, 9},   {737280, true, 80, 2, 9},  {1228800, true, 80, 2, 15},
                        {1474560, true, 80, 2, 18}, {368639, false, 0, 0, 0}, {0, false, 0, 0, 0},
                        {2949120, false, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    MediaGeometry g;
    EXPECT_EQ(media_geometry(c.bytes, g), c.ok);
    EXPECT_EQ(g.cylinders, c.c);
    EXPECT_EQ(g.heads, c.h);
    EXPECT_EQ(g.sectors_per_track, c.s);
  }
}

TEST_F(MediaFixture, StatusCodesOfRequests) {
  test::make_image(image, 368640, 0xF6);
  MediaDiskette media(dir.path());
  uint8_t buf[512];
  struct Case {
    const char* what;
    int service, drive, c, h, s;
    uint8_t status;
  };
  // The medium has cylinders 0-39, heads 0-1 and sectors 1-9. A head or sector outside the layout
  // gives 0x04, a cylinder behind the last gives 0x02, and a drive with no image mapped gives
  // 0x01.
  const Case cases[] = {
      {"reset", DISK_RESET, DRIVE_C, 0, 0, 0, 0x00},
      {"verify last sector", DISK_VERIFY, DRIVE_C, 39, 1, 9, 0x00},
      {"sector 10 of 9", DISK_VERIFY, DRIVE_C, 0, 1, 10, 0x04},
      {"sector 0", DISK_READ, DRIVE_C, 0, 0, 0, 0x04},
      {"head 2", DISK_READ, DRIVE_C, 0, 2, 1, 0x04},
      {"cylinder 40", DISK_READ, DRIVE_C, 40, 0, 1, 0x02},
      {"write cylinder 40", DISK_WRITE, DRIVE_C, 40, 0, 1, 0x02},
      {"unmapped letter", DISK_VERIFY, 5, 0, 0, 1, 0x01},
      {"drive -1", DISK_VERIFY, -1, 0, 0, 1, 0x01},
      {"mapped to nothing", DISK_VERIFY, DRIVE_D, 0, 0, 1, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t ax = media.request(c.service, c.drive, c.c, c.h, c.s, buf);
    EXPECT_EQ(status_of(ax), c.status);
    // A reset moves no sector, so the count of 1 is expected of the other services alone.
    if (c.status == 0 && c.service != DISK_RESET) {
      EXPECT_EQ(ax & 0xFF, 1);
    }
    media.release();
  }
}

TEST_F(MediaFixture, SectorsLieAtTheirChsOffsets) {
  test::make_image(image, 1474560, 0);
  MediaDiskette media(dir.path());
  uint8_t buf[512];
  std::memset(buf, 0x42, sizeof buf);
  // cylinder 2, head 1, sector 5 of an 80/2/18 medium: ((2*2+1)*18+4)*512
  EXPECT_EQ(media.request(DISK_WRITE, DRIVE_C, 2, 1, 5, buf), 0x0001);
  // The medium is let go before the file is read from outside, as another program would find it.
  media.release();
  std::string bytes = test::read_file(image);
  std::size_t at = ((2 * 2 + 1) * 18 + 4) * 512;
  EXPECT_EQ(bytes.substr(at, 512), std::string(512, '\x42'));
  // The image was filled with zeros, so the first 0x42 standing at this offset, 94 * 512 = 48128,
  // shows that nothing was written in front of it.
  EXPECT_EQ(bytes.find('\x42'), at);
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(media.request(DISK_READ, DRIVE_C, 2, 1, 5, buf), 0x0001);
  EXPECT_EQ(buf[511], 0x42);
  media.release();
}

TEST_F(MediaFixture, MediumStates) {
  uint8_t buf[512];
  // A missing file acts like an empty drive, 0x80. A file that is there but has no known geometry
  // acts like a diskette on which the sector is not found, 0x02.
  struct Case {
    const char* what;
    long size;  // -1: no image at all
    uint8_t verify, write;
  };
  const Case cases[] = {
      {"missing image", -1, 0x80, 0x80},
      {"non-standard size", 1000000, 0x02, 0x02},
      {"empty image", 0, 0x02, 0x02},
      {"1.2 MB", 1228800, 0x00, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(image.c_str());
    // A size of 0 makes an empty file, which is not the same case as -1, where no file exists.
    if (c.size >= 0) test::make_image(image, c.size);
    MediaDiskette media(dir.path());
    // Head 1, sector 15 is present just on layouts with 15 or more sectors a track, so the good
    // case needs the geometry to be taken from the size.
    EXPECT_EQ(status_of(media.request(DISK_VERIFY, DRIVE_C, 0, 1, 15, nullptr)), c.verify);
    EXPECT_EQ(status_of(media.request(DISK_WRITE, DRIVE_C, 0, 0, 1, buf)), c.write);
    media.release();
  }
}

TEST_F(MediaFixture, ReadOnlyImageIsWriteProtected) {
  test::make_image(image, 368640, 0xF6);
  ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
  MediaDiskette media(dir.path());
  uint8_t buf[512] = {};
  EXPECT_EQ(status_of(media.request(DISK_READ, DRIVE_C, 0, 0, 1, buf)), 0x00);
  EXPECT_EQ(buf[0], 0xF6);
  // Status 0x03 with a count of 0: the write is refused as on a protected diskette, while the read
  // before it went through.
  EXPECT_EQ(media.request(DISK_WRITE, DRIVE_C, 0, 0, 1, buf), 0x0300);
  media.release();
  EXPECT_EQ(test::read_file(image), std::string(368640, '\xF6'));
}

TEST_F(MediaFixture, HeldMediumIsNotReadyUntilReleased) {
  test::make_image(image, 368640);
  MediaDiskette first(dir.path());
  MediaDiskette second(dir.path());
  // The first request takes hold of the medium and keeps it until release, so a second service
  // meets a drive that is not ready, even within one process.
  EXPECT_EQ(status_of(first.request(DISK_VERIFY, DRIVE_C, 0, 0, 1, nullptr)), 0x00);
  EXPECT_EQ(status_of(second.request(DISK_VERIFY, DRIVE_C, 0, 0, 1, nullptr)), 0x80);
  first.release();
  EXPECT_EQ(status_of(second.request(DISK_VERIFY, DRIVE_C, 0, 0, 1, nullptr)), 0x00);
  second.release();
  // Another run's lock on the image file itself counts the same.
  auto other = DosFile::open(image.c_str(), "rb");
  ASSERT_TRUE(other && other->lock_exclusive());
  EXPECT_EQ(status_of(first.request(DISK_VERIFY, DRIVE_C, 0, 0, 1, nullptr)), 0x80);
  first.release();
}

TEST_F(MediaFixture, SwappedImageBetweenCallsIsAnotherDiskette) {
  test::make_image(image, 368640, 0x11);
  test::make_image(dir / "other.img", 1228800, 0x22);
  MediaDiskette media(dir.path());
  TarEngine e(media);
  ASSERT_EQ(e.tar_open(DRIVE_C, nullptr), 0);
  EXPECT_EQ(e.tar_device.kind, DEV_360K);
  e.tar_close();
  // The path now names another file. A handle kept from the first open would go on reading the old
  // 360 KB image, so tar_close has to let go of it and the next open has to probe afresh.
  ASSERT_EQ(::rename((dir / "other.img").c_str(), image.c_str()), 0);
  ASSERT_EQ(e.tar_open(DRIVE_C, nullptr), 0);
  EXPECT_EQ(e.tar_device.kind, DEV_1200K);
  uint8_t buf[512];
  EXPECT_EQ(e.tar_read_blocks(buf, 512), 512u);
  // The fill byte of the second image shows that the data, and not just the kind, comes from the
  // new medium.
  EXPECT_EQ(buf[0], 0x22);
  e.tar_close();
  ::unlink(image.c_str());
  EXPECT_EQ(e.tar_open(DRIVE_C, nullptr), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_OPEN);
  EXPECT_STREQ(e.tar_errmsg, "Unable to access diskette");
  EXPECT_EQ(e.tar_device.bios_status, 0x8000);
}

TEST_F(MediaFixture, DrivesFileNamesTheImage) {
  marlock::test::ScopedEnv no_drive_c("MARLOCK_DRIVE_C", nullptr);
  test::make_image(dir / "disks.img", 737280, 0x33);
  // The fixture has taken the variable for D out, so the mapping can come from this file alone. A
  // line gives the letter, the image and a kind, and the image name is found in the same
  // directory.
  test::write_file(dir / "drives", "# test drives\nD disks.img 360K\n");
  MediaDiskette media(dir.path());
  TarEngine e(media);
  ASSERT_EQ(e.tar_open(DRIVE_D, nullptr), 0);
  EXPECT_EQ(e.tar_device.kind, DEV_360K);  // 80/2/9 has no sector 15
  e.tar_close();
}

TEST_F(MediaFixture, BlockDeviceGivesItsSize) {
  // A loop device over an image stands in for a floppy drive; where loop
  // devices cannot be set up the test has nothing to run on.
  test::make_image(dir / "backing.img", 368640, 0xF6);
  std::string device;
  // Setting up a loop device needs root; losetup prints the name of the device it chose.
  if (::geteuid() != 0 || test::run_shell("losetup -f --show '" + dir / "backing.img" + "' 2>/dev/null", &device) != 0 ||
      device.empty())
    GTEST_SKIP() << "no loop device available";
  device.pop_back();  // the line end
  marlock::test::ScopedEnv on_device("MARLOCK_DRIVE_C", device);
  {
    // The inner block ends the engine and the medium before the device is detached, so that
    // neither still has it open then.
    MediaDiskette media(dir.path());
    TarEngine e(media);
    // A block device reports a file size of 0, so its size has to be found in another way: 368640
    // / 512 = 720 sectors.
    EXPECT_EQ(e.tar_capacity(DRIVE_C, nullptr), 720);
    EXPECT_EQ(e.tar_init(DRIVE_C, nullptr), 0);
    test::write_file(dir / "f", "on a block device");
    EXPECT_EQ(e.tar_append((dir / "f").c_str(), "DEV/f", DRIVE_C, TAR_TEXT_AS_IS, nullptr), 0) << e.tar_errmsg;
    dir_table t;
    EXPECT_EQ(e.tar_list(t, DRIVE_C, nullptr), 0);
    // No ASSERT here: the loop device must be detached whatever happens.
    EXPECT_EQ(t.size(), 1u);
    // The first entry is read just when there is one, as a failed EXPECT above does not stop the
    // test.
    EXPECT_EQ(t.empty() ? -1 : t[0].size, 17);
  }
  test::run_shell("losetup -d '" + device + "'");
  // The writes reached the medium itself.
  std::string out;
  // The system's tar reads the backing file, so the member must have passed through the device and
  // be readable without the engine.
  EXPECT_EQ(test::run_shell("tar -xOf '" + dir / "backing.img" + "' DEV/f", &out), 0);
  EXPECT_EQ(out, "on a block device");
}

TEST_F(MediaFixture, EveryKnownMediumOpensAsTheKindItsTracksAnswerFor) {
  struct Case {
    int64_t bytes;
    int kind;
    int32_t capacity;
  };
  // A medium the engine keeps no archive on answers for the largest kind
  // whose tracks it has.
  const Case cases[] = {{368640, DEV_360K, 720},
                        {737280, DEV_360K, 720},
                        {1228800, DEV_1200K, 2400},
                        {1474560, DEV_1200K, 2400}};
  // A medium added to the table without a case here fails the test at once.
  ASSERT_EQ(std::size(MEDIA_KINDS), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ASSERT_NE(media_kind_of_bytes(c.bytes), nullptr);
    test::make_image(image, c.bytes, 0xF6);
    MediaDiskette media(dir.path());
    TarEngine e(media);
    ASSERT_EQ(e.tar_open(DRIVE_C, nullptr), 0);
    // The probe asks for sector 15 first, so 18 sectors a track count as 1.2 MB, and 80 cylinders
    // of 9 sectors count as 360 KB. The capacity is that of the kind and not of the image: 2400
    // sectors are used of the 2880 on a 1474560-byte medium.
    EXPECT_EQ(e.tar_device.kind, c.kind);
    EXPECT_EQ(e.tar_device.size, c.capacity);
    // The last sector of the capacity is the last of the kind's layout.
    chs_t last;
    ASSERT_TRUE(sector_to_chs(c.kind, c.capacity - 1, last));
    EXPECT_EQ(last.cylinder, c.kind == DEV_360K ? 39 : 79);
    EXPECT_EQ(last.head, 1);
    EXPECT_EQ(last.sector, c.kind == DEV_360K ? 9 : 15);
    e.tar_close();
  }
}

TEST_F(MediaFixture, OutputThatIsTheDisketteImageLeavesTheImageAlone) {
  test::make_image(image, 368640, 0xF6);
  MediaDiskette media(dir.path());
  TarEngine e(media);
  ASSERT_EQ(e.tar_init(DRIVE_C, nullptr), 0);
  test::write_file(dir / "f", "member data");
  ASSERT_EQ(e.tar_append((dir / "f").c_str(), "WAVE/f", DRIVE_C, TAR_TEXT_AS_IS, nullptr), 0) << e.tar_errmsg;
  std::string before = test::read_file(image);
  // The output path is the image the member is read from. Creating it in the usual way would empty
  // the archive, so the call has to fail before the file is cut.
  EXPECT_EQ(e.tar_extract("WAVE/f", image.c_str(), DRIVE_C, TAR_TEXT_AS_IS, nullptr), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_CREATE);
  EXPECT_EQ(std::string(e.tar_errmsg), "Cannot open " + image);
  EXPECT_EQ(test::read_file(image), before);
}
