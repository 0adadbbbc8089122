// Walking an archive: listing, finding, the pair walk to the end, and the
// space accounting a write needs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fake_diskette.h"
#include "support/testsupport.h"
#include "tar/tar.h"

using namespace marlock;
using marlock::test::FakeDiskette;
using marlock::test::TempDir;

namespace {

// A member to plant on the fake diskette. With multi, volume and volumes left at 0 it is an
// ordinary member, which tar_list reports as volume 1 of 1.
struct Member {
  std::string name;
  int64_t size;
  int multi = 0, volume = 0, volumes = 0;
};

// One header block plus the data rounded up to whole blocks: 0 bytes give 1, 512 give 2 and 513
// give 3.
int32_t blocks_of(int64_t size) { return static_cast<int32_t>(1 + (size + 511) / 512); }

// Writes a header for m at block b of the fake; its data blocks are 0xAA so
// that none of them looks like the end of the archive.
void put_member(FakeDiskette& disk, long b, const Member& m, int64_t mtime = 567993600) {
  // The header is built by a separate engine on its own diskette, so the disk under test sees no
  // calls and its read counts stay untouched.
  FakeDiskette scratch;
  TarEngine maker(scratch);
  DosStat st;
  st.mode = 0644;
  st.size = m.size;
  st.mtime = mtime;
  maker.tar_put_header(m.name.c_str(), st, 0, m.multi, m.volume, m.volumes);
  std::memcpy(disk.sector_data(b), maker.tar_record, 512);
  long data = blocks_of(m.size) - 1;
  // The fill stops at the last sector, so a header may claim more data than the diskette holds.
  // Block b itself is not checked and must lie on the disk.
  for (long i = 1; i <= data && b + i < disk.sectors(); ++i) std::memset(disk.sector_data(b + i), 0xAA, 512);
}

// Lays members out one after the other from block 0 and ends the archive
// with two zero blocks; returns the block where the end mark starts.
long lay_out(FakeDiskette& disk, const std::vector<Member>& members) {
  long b = 0;
  for (const Member& m : members) {
    put_member(disk, b, m);
    b += blocks_of(m.size);
  }
  // The zeros have to be written because the tests fill their disks with 0xF6. Each block is
  // checked on its own, as a layout may end at or beyond the last sector and then gets one mark
  // block or none.
  if (b < disk.sectors()) std::memset(disk.sector_data(b), 0, 512);
  if (b + 1 < disk.sectors()) std::memset(disk.sector_data(b + 1), 0, 512);
  return b;
}

// Joins type and name with a bar, so that an empty type stays visible: a plain name comes out as
// "|name".
std::vector<std::string> listed_names(const dir_table& t) {
  std::vector<std::string> out;
  for (const dir_entry& e : t) out.push_back(std::string(e.type) + "|" + e.name);
  return out;
}

}  // namespace

// tar_find_end looks at blocks in pairs. It returns which block of the pair starts the end mark
// and leaves the device at the start of that pair, so the cases put the end on even and odd blocks
// and around the 20-block record.
TEST(FindEnd, EveryParityOfTheEnd) {
  struct Case {
    const char* what;
    std::vector<Member> members;
    long end;  // the block where the end mark starts
  };
  const Case cases[] = {
      {"empty archive", {}, 0},
      {"one member of 100 bytes", {{"A/a", 100}}, 2},
      {"one empty member", {{"A/a", 0}}, 1},
      {"one member of 600 bytes", {{"A/a", 600}}, 3},
      {"two empty members", {{"A/a", 0}, {"A/b", 0}}, 2},
      {"three empty members", {{"A/a", 0}, {"A/b", 0}, {"A/c", 0}}, 3},
      {"odd then even", {{"A/a", 0}, {"A/b", 512}}, 3},
      {"fills the first record exactly", {{"A/a", 19 * 512}}, 20},
      {"ends in block 19", {{"A/a", 18 * 512}}, 19},
      {"header in block 19", {{"A/a", 18 * 512}, {"A/b", 100}}, 21},
      {"header in block 19, next record odd", {{"A/a", 18 * 512}, {"A/b", 600}}, 22},
      {"spans three records", {{"A/a", 50 * 512 + 7}, {"A/b", 0}}, 53},
      {"large then small", {{"A/a", 100000}, {"A/b", 1}, {"A/c", 1025}}, 197 + 2 + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDiskette disk(720, 0xF6);
    long end = lay_out(disk, c.members);
    // Checks the layout helper against the block numbers worked out by hand, before the engine is
    // judged by them.
    ASSERT_EQ(end, c.end);
    TarEngine e(disk);
    ASSERT_EQ(e.tar_open(0, nullptr), 0);
    int k = e.tar_find_end();
    EXPECT_EQ(k, static_cast<int>(c.end % 2));
    // For the end at block 53 the result is 1 and the position 52 * 512 = 26624.
    EXPECT_EQ(e.tar_device.pos, (c.end - c.end % 2) * 512);
    EXPECT_EQ(e.tar_errno, TAR_NO_ERROR);
    // tar_list opens and closes the device itself, so the explicit open has to end first.
    e.tar_close();
    dir_table t;
    EXPECT_EQ(e.tar_list(t, 0, nullptr), 0);
    EXPECT_EQ(t.size(), c.members.size());
  }
}

// Archives without a usable end. The piece of volume 2 fails although an end mark follows it. The
// member of 717 * 512 bytes takes 718 blocks from block 2 and so ends exactly at sector 720, with
// no room for a mark.
TEST(FindEnd, Failures) {
  struct Case {
    const char* what;
    std::vector<Member> members;
    bool end_mark;
    tar_code code;
    const char* message;
  };
  const Case cases[] = {
      {"ends in a multi-volume piece", {{"A/a", 100}, {"A/b", 5000, 1, 2, 3}}, true, TAR_E_NO_EOA,
       "No EOA on a multi-volume archive"},
      {"last member reaches the end", {{"A/a", 100}, {"A/b", 717 * 512}}, false, TAR_E_PREMATURE_EOM, "Read error - premature EOM"},
      {"uninitialised diskette", {}, false, TAR_E_CHECKSUM, "File header checksum error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDiskette disk(720, 0xF6);
    long b = 0;
    for (const Member& m : c.members) {
      put_member(disk, b, m);
      b += blocks_of(m.size);
    }
    // Clears both mark blocks in one go, which needs b + 1 to be on the disk. The full diskette
    // therefore has end_mark false.
    if (c.end_mark) std::memset(disk.sector_data(b), 0, 1024);
    TarEngine e(disk);
    ASSERT_EQ(e.tar_open(0, nullptr), 0);
    EXPECT_EQ(e.tar_find_end(), -1);
    // A failed search must end at position 0, even where the header that stopped it lies in a
    // later pair.
    EXPECT_EQ(e.tar_device.pos, 0);
    EXPECT_EQ(e.tar_errno, c.code);
    EXPECT_STREQ(e.tar_errmsg, c.message);
    e.tar_close();
  }
}

TEST(FindEnd, ReadsOnlyThePairsThatHoldHeaders) {
  FakeDiskette disk(720, 0xF6);
  lay_out(disk, {{"A/a", 300 * 512}, {"A/b", 10}});
  TarEngine e(disk);
  ASSERT_EQ(e.tar_open(0, nullptr), 0);
  // Opening may read as well, so the count starts after it.
  disk.reset_counts();
  EXPECT_EQ(e.tar_find_end(), 1);  // the end starts at block 303
  // Each pair costs two sector reads. A/a takes blocks 0 to 300, which puts the next header at
  // 301, in the pair at 300; the data between is skipped.
  EXPECT_EQ(disk.count(DISK_READ), 6);  // pairs at 0, 300 and 302
  e.tar_close();
}

// Type and name are split at a slash or a backslash and each is cut to 14 characters, so
// VERYLONGTYPENAME becomes VERYLONGTYPENA. A name without a separator gets an empty type.
TEST(List, EntriesFromHeaders) {
  FakeDiskette disk(720, 0xF6);
  lay_out(disk, {{"WAVE/test1", 1234},
                 {"plainname_longer_than_14", 0},
                 {"SETUP\\cfg", 30000},
                 {"VERYLONGTYPENAME/x", 7},
                 {"WAVE/after_big", 1}});
  TarEngine e(disk);
  dir_table t;
  ASSERT_EQ(e.tar_list(t, 0, nullptr), 0);
  EXPECT_EQ(listed_names(t), (std::vector<std::string>{"WAVE|test1", "|plainname_long", "SETUP|cfg",
                                                       "VERYLONGTYPENA|x", "WAVE|after_big"}));
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].size, 1234);
  EXPECT_EQ(t[0].mtime, 567993600);
  EXPECT_EQ(t[0].volume, 1);
  EXPECT_EQ(t[0].volumes, 1);
  EXPECT_EQ(t[2].size, 30000);
  EXPECT_EQ(e.tar_device.kind, DEV_CLOSED);
}

TEST(List, MultiVolumePieceIsTheLastMember) {
  FakeDiskette disk(720, 0xF6);
  put_member(disk, 0, {"WAVE/big", 200000, 1, 2, 3});
  // The piece takes 1 + 391 blocks, so this valid header sits exactly where a scan that went on
  // would look. Listing ends at the piece and succeeds, while tar_find_end reports such an archive
  // as having no end.
  put_member(disk, 392, {"WAVE/behind", 10});
  TarEngine e(disk);
  dir_table t;
  ASSERT_EQ(e.tar_list(t, 0, nullptr), 0);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].volume, 2);
  EXPECT_EQ(t[0].volumes, 3);
  EXPECT_EQ(t[0].size, 200000);
}

TEST(List, EveryMemberOfALongArchive) {
  FakeDiskette disk(720, 0xF6);
  std::vector<Member> members;
  for (int i = 0; i < 250; ++i) members.push_back({"T/m" + std::to_string(i), i % 3 == 0 ? 0 : 100});
  lay_out(disk, members);
  TarEngine e(disk);
  dir_table t;
  ASSERT_EQ(e.tar_list(t, 0, nullptr), 0);
  ASSERT_EQ(t.size(), 250u);
  EXPECT_STREQ(t[249].name, "m249");
  int64_t used = 0;
  for (const Member& m : members) used += blocks_of(m.size);
  // 84 empty members take one block each and 166 take two, 416 in all. With 2 blocks kept for the
  // end mark, 302 remain free.
  EXPECT_EQ(e.tar_free_blocks(0, nullptr), 720 - used - 2);
}

TEST(List, StopsAtABadHeaderWithWhatCameBefore) {
  FakeDiskette disk(720, 0xF6);
  lay_out(disk, {{"A/one", 10}, {"A/two", 600}, {"A/three", 0}});
  // A/one takes blocks 0 and 1 and A/two blocks 2 to 4. Turning the h of the third name into H
  // lowers the byte sum by 32, so the stored checksum no longer matches.
  disk.sector_data(5)[3] ^= 0x20;  // the third header
  TarEngine e(disk);
  dir_table t;
  EXPECT_EQ(e.tar_list(t, 0, nullptr), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_CHECKSUM);
  EXPECT_STREQ(e.tar_errmsg, "File header checksum error");
  EXPECT_EQ(listed_names(t), (std::vector<std::string>{"A|one", "A|two"}));
}

TEST(List, DeviceAndFirstRecordFailures) {
  struct Case {
    const char* what;
    bool present;
    int readable_blocks;  // reads fail from this sector on (-1: none fail)
    tar_code code;
    const char* message;
  };
  const Case cases[] = {
      {"empty drive", false, -1, TAR_E_OPEN, "Unable to access diskette"},
      {"first record unreadable", true, 0, TAR_E_PREMATURE_EOM, "Read error - premature EOM"},
      {"only one block readable", true, 1, TAR_E_PREMATURE_EOM, "Read error - premature EOM"},
      {"uninitialised", true, -1, TAR_E_CHECKSUM, "File header checksum error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDiskette disk(720, 0xF6);
    disk.present = c.present;
    if (c.readable_blocks >= 0) disk.fail({DISK_READ, c.readable_blocks, 0x10});
    TarEngine e(disk);
    // The table starts with three entries to show that a failing call empties it and leaves no
    // stale ones behind.
    dir_table t(3);
    EXPECT_EQ(e.tar_list(t, 0, nullptr), -1);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(e.tar_errno, c.code);
    EXPECT_STREQ(e.tar_errmsg, c.message);
  }
}

TEST(List, BlocksTheLastReadDidNotReachAreNoHeaders) {
  // The second member ends at the diskette's last sector, so the record read
  // at block 710 brings only 10 blocks; the buffer's block 10 still holds
  // block 10 of the first record, made to look like a header.
  FakeDiskette disk(720, 0xF6);
  put_member(disk, 0, {"A/first", 709 * 512});
  // Must come after A/first, whose data fill covers blocks 1 to 709 and would overwrite this
  // header.
  put_member(disk, 10, {"A/ghost", 0});
  // Its 10 blocks lead the scan to index 10 of the buffer, just past what the short read
  // delivered.
  put_member(disk, 710, {"A/last", 9 * 512});
  TarEngine e(disk);
  dir_table t;
  EXPECT_EQ(e.tar_list(t, 0, nullptr), 0);
  EXPECT_EQ(listed_names(t), (std::vector<std::string>{"A|first", "A|last"}));
}

TEST(List, MemberLargerThanTheDisketteEndsTheScan) {
  FakeDiskette disk(720, 0xF6);
  put_member(disk, 0, {"A/a", 10});
  // The header claims 720 blocks from block 2 on, past the end of the diskette. The member is
  // still listed, and the scan ends there without an error.
  put_member(disk, 2, {"A/huge", 719 * 512});
  TarEngine e(disk);
  dir_table t;
  EXPECT_EQ(e.tar_list(t, 0, nullptr), 0);
  EXPECT_EQ(listed_names(t), (std::vector<std::string>{"A|a", "A|huge"}));
}

// The names are prefixes of one another, so a comparison that stops early would return the wrong
// member. Case, a missing type and a trailing blank must each prevent a match.
TEST(Find, WholeNameByteForByte) {
  FakeDiskette disk(720, 0xF6);
  lay_out(disk, {{"WAVE/test1", 100}, {"WAVE/test", 30 * 512}, {"WAVE/test10", 5}});
  TarEngine e(disk);
  ASSERT_EQ(e.tar_open(0, nullptr), 0);
  struct Case {
    const char* name;
    int index;
    int64_t read_start;
  };
  const Case cases[] = {{"WAVE/test1", 0, 0},
                        {"WAVE/test", 2, 0},
                        {"WAVE/test10", 1, 32 * 512},  // header at block 33
                        {"wave/test1", -1, -1},
                        {"test1", -1, -1},
                        {"WAVE/test1 ", -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A search moves the device, so each case goes back to the start; otherwise a member before
    // the current position could be missed.
    e.tar_seek(0, 0);
    EXPECT_EQ(e.tar_find(c.name), c.index);
    if (c.index >= 0) {
      // The result is an index into the record buffer, counted from the even block where the read
      // began: block 33 is index 1 of the read at block 32.
      EXPECT_EQ(e.tar_device.read_start, c.read_start);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(e.tar_record + c.index * 512)), c.name);
    }
  }
  e.tar_close();
}

TEST(SpaceAccounting, Capacity) {
  for (int sectors : {720, 2400}) {
    FakeDiskette disk(sectors);
    TarEngine e(disk);
    EXPECT_EQ(e.tar_capacity(0, nullptr), sectors);
  }
  FakeDiskette empty;
  empty.present = false;
  TarEngine e(empty);
  EXPECT_EQ(e.tar_capacity(0, nullptr), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_OPEN);
  TempDir dir;
  // A PC-file archive gets the figure 32000 although the file was never created and the drive is
  // still empty.
  EXPECT_EQ(e.tar_capacity(0, (dir / "f.tar").c_str()), 32000);
}

// An empty diskette may be filled to its last block without an end mark, so a member can fit
// although it needs more than the free count. With 720 sectors 718 are free, yet 719 * 512 bytes
// fit, as they take exactly 720 blocks.
TEST(SpaceAccounting, FitsOnAnEmptyDiskette) {
  for (int sectors : {720, 2400}) {
    SCOPED_TRACE(sectors);
    FakeDiskette disk(sectors, 0xF6);
    lay_out(disk, {});
    TarEngine e(disk);
    ASSERT_EQ(e.tar_free_blocks(0, nullptr), sectors - 2);
    struct Case {
      int64_t size;
      int fits;
    };
    int64_t n = sectors;
    const Case cases[] = {
        {0, 1},
        {(n - 4) * 512 + 1, 1},  // needs capacity - 2 blocks: leaves the end mark
        {(n - 3) * 512, 1},
        {(n - 3) * 512 + 1, 1},  // needs capacity - 1: an exact fill
        {(n - 1) * 512, 1},      // needs capacity: an exact fill
        {(n - 1) * 512 + 1, 0},  // needs capacity + 1
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.size);
      EXPECT_EQ(e.tar_fits(c.size, 0, nullptr), c.fits);
      EXPECT_EQ(e.tar_errno, TAR_NO_ERROR);
    }
  }
}

TEST(SpaceAccounting, FitsBesideMembers) {
  FakeDiskette disk(720, 0xF6);
  lay_out(disk, {{"A/a", 100}, {"A/b", 0}});  // 3 blocks used, 715 free
  TarEngine e(disk);
  ASSERT_EQ(e.tar_free_blocks(0, nullptr), 715);
  EXPECT_EQ(e.tar_fits(714 * 512, 0, nullptr), 1);  // exactly the free count
  // One byte more needs 716 blocks. With the 3 in use that makes 719 of 720, which leaves a single
  // block where the end mark needs two.
  EXPECT_EQ(e.tar_fits(714 * 512 + 1, 0, nullptr), 0);
  EXPECT_EQ(e.tar_fits(717 * 512, 0, nullptr), 0);  // no exact fill beside members
}

TEST(SpaceAccounting, FitsKeepsTheFirstFailure) {
  FakeDiskette disk(720, 0xF6);  // never initialised
  TarEngine e(disk);
  EXPECT_EQ(e.tar_fits(100, 0, nullptr), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_CHECKSUM);
  EXPECT_STREQ(e.tar_errmsg, "File header checksum error");
  // Writing the end mark at block 0 makes the disk a valid empty archive, so the size is now the
  // only thing wrong.
  lay_out(disk, {});
  EXPECT_EQ(e.tar_fits(-5, 0, nullptr), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_BAD_SIZE);
  EXPECT_STREQ(e.tar_errmsg, "File has invalid size");
  disk.present = false;
  EXPECT_EQ(e.tar_fits(100, 0, nullptr), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_OPEN);
  EXPECT_EQ(e.tar_free_blocks(0, nullptr), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_OPEN);
}

TEST(SpaceAccounting, FreeBlocksNeverBelowZero) {
  FakeDiskette disk(720, 0xF6);
  lay_out(disk, {{"A/a", 717 * 512}});  // 718 blocks, the end mark at 718 and 719
  TarEngine e(disk);
  EXPECT_EQ(e.tar_free_blocks(0, nullptr), 0);
  // 720 - 719 - 2 would be -1, and the result must be 0. The member is marked as a volume because
  // the scan ends at such a piece, and its data has overwritten the first block of the old end
  // mark.
  put_member(disk, 0, {"A/a", 718 * 512, 1, 1, 1});  // an exact fill: 719 blocks
  EXPECT_EQ(e.tar_free_blocks(0, nullptr), 0);
}

// Each volume spends one block on a header, so a 720-sector diskette carries 719 data blocks. The
// count is rounded up, and an empty file still needs one volume.
TEST(SpaceAccounting, VolumesNeeded) {
  struct Case {
    int sectors;
    int64_t size;
    int32_t volumes;
  };
  const Case cases[] = {
      {720, 0, 1},
      {720, 1, 1},
      {720, 719LL * 512, 1},
      {720, 719LL * 512 + 1, 2},
      {720, 2 * 719LL * 512, 2},
      {720, 2 * 719LL * 512 + 1, 3},
      {2400, 2399LL * 512, 1},
      {2400, 2399LL * 512 + 1, 2},
      {720, 100LL * 719 * 512, 100},  // block counts beyond 16 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sectors) + ":" + std::to_string(c.size));
    FakeDiskette disk(c.sectors);
    TarEngine e(disk);
    EXPECT_EQ(e.tar_volumes_needed(c.size, 0, nullptr), c.volumes);
    EXPECT_EQ(e.tar_errno, TAR_NO_ERROR);
  }
  // The size error is checked with the diskette present and the open error with a valid size, so
  // each call has one possible cause.
  FakeDiskette disk;
  TarEngine e(disk);
  EXPECT_EQ(e.tar_volumes_needed(-1, 0, nullptr), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_BAD_SIZE);
  disk.present = false;
  EXPECT_EQ(e.tar_volumes_needed(5, 0, nullptr), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_OPEN);
}

TEST(List, FilesetBeyondTheCapacityFigure) {
  // A PC-file archive has no end of media: a record read near sector 32000
  // is not cut, and a member larger than 32000 sectors does not end the scan.
  TempDir dir;
  FakeDiskette unused;
  // The engine needs a diskette to be built, but every call here names the archive file instead.
  TarEngine e(unused);
  struct Case {
    const char* what;
    std::vector<int64_t> sizes;
  };
  // In the first case the second header is at sector 31995, in the pair at 31994. The third is at
  // 32006, beyond the capacity figure but inside the same 20-block record.
  const Case cases[] = {
      {"a header in the record read at sector 31994", {31994LL * 512, 10 * 512, 100}},
      {"a member of 33001 sectors", {33000LL * 512, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string archive = dir / "big.tar";
    ::unlink(archive.c_str());
    ASSERT_EQ(e.tar_init(0, archive.c_str()), 0);
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      std::string src = dir / "src";
      // Filling with a letter keeps data blocks from being zero, so none can pass for the end
      // mark.
      test::write_file(src, std::string(static_cast<std::size_t>(c.sizes[i]), static_cast<char>('a' + i)));
      std::string name = "T/m" + std::to_string(i);
      ASSERT_EQ(e.tar_append(src.c_str(), name.c_str(), 0, TAR_TEXT_AS_IS, archive.c_str()), 0) << e.tar_errmsg;
    }
    dir_table t;
    ASSERT_EQ(e.tar_list(t, 0, archive.c_str()), 0);
    ASSERT_EQ(t.size(), c.sizes.size());
    EXPECT_EQ(t.back().size, c.sizes.back());
    std::string names;
    // GNU tar prints one line per member, so the line count confirms that the archive itself is
    // whole.
    ASSERT_EQ(test::run_shell("tar -tf '" + archive + "'", &names), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), static_cast<long>(c.sizes.size()));
  }
}

// A size field of 37777777777 is -1 read as the header's 32 bits: the scan
// stops there with the size error, and nothing that needs the scan changes
// the archive.
TEST(List, SizeFieldOfAllOnesIsInvalidOnEveryDevice) {
  FakeDiskette disk(720, 0xF6);
  // The bad header lands at block 5. Its claimed size runs far past the disk, so the data fill is
  // clipped and no end mark is written.
  lay_out(disk, {{"A/a", 100}, {"A/b", 600}, {"A/bad", 037777777777LL}});
  const std::string image(reinterpret_cast<const char*>(disk.sector_data(0)), 720 * 512);
  TempDir dir;
  const std::string fileset = dir / "set.tar";
  // 20 blocks are enough for the file copy, since the scan never gets past block 5.
  test::write_file(fileset, image.substr(0, 20 * 512));
  for (const char* tarfile : {static_cast<const char*>(nullptr), fileset.c_str()}) {
    SCOPED_TRACE(tarfile != nullptr ? "fileset" : "diskette");
    auto contents = [&] {
      return tarfile != nullptr ? test::read_file(fileset)
                                : std::string(reinterpret_cast<const char*>(disk.sector_data(0)), 720 * 512);
    };
    const std::string before = contents();
    TarEngine e(disk);
    dir_table t;
    EXPECT_EQ(e.tar_list(t, 0, tarfile), -1);
    EXPECT_EQ(e.tar_errno, TAR_E_BAD_SIZE);
    EXPECT_STREQ(e.tar_errmsg, "File has invalid size");
    ASSERT_EQ(t.size(), 3u);
    // The entry with the bad size is kept in the table, unlike one with a bad checksum, which is
    // left out.
    EXPECT_EQ(t[2].size, -1);
    // A/a is intact and comes first, but deleting it needs the whole scan, so the call must fail
    // before it writes anything.
    EXPECT_EQ(e.tar_delete("A/a", 0, tarfile), -1);
    EXPECT_EQ(e.tar_errno, TAR_E_BAD_SIZE);
    EXPECT_EQ(e.tar_free_blocks(0, tarfile), -1);
    EXPECT_EQ(contents(), before);
  }
}
