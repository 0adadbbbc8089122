// Deleting members in place, on in-memory diskettes and PC-file archives;
// what remains is read back by the engine and by GNU tar and python's
// tarfile.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine_test_util.h"
#include "fake_diskette.h"
#include "platform/dos_files.h"
#include "support/testsupport.h"
#include "tar/tar.h"

using namespace marlock;
using marlock::test::FakeDiskette;
using marlock::test::HeardProgress;
using marlock::test::peer_members;
using marlock::test::random_bytes;
using marlock::test::read_file;
using marlock::test::run_shell;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

constexpr int64_t MEMBER_TIME = 567993600;


int blocks_of(std::size_t size) { return 1 + static_cast<int>((size + 511) / 512); }

using Members = std::vector<std::pair<std::string, std::string>>;  // name, bytes, in archive order

// An archive on a diskette or in a PC file, and a model of what it holds.
struct Archive {
  explicit Archive(bool pc_file) : on_file(pc_file), disk(720, 0xF6), engine(disk), tarfile(dir / "set.tar") {
    EXPECT_EQ(engine.tar_init(0, tarpath()), 0);
  }

  const char* tarpath() const { return on_file ? tarfile.c_str() : nullptr; }

  void add(const std::string& name, const std::string& bytes) {
    std::string pc = dir / "src.bin";
    write_file(pc, bytes);
    ASSERT_EQ(dos_set_times(pc.c_str(), MEMBER_TIME, MEMBER_TIME), 0);
    ASSERT_EQ(engine.tar_append(pc.c_str(), name.c_str(), 0, TAR_TEXT_AS_IS, tarpath()), 0) << engine.tar_errmsg;
    model.emplace_back(name, bytes);
  }

  int remove(const std::string& name) {
    int r = engine.tar_delete(name.c_str(), 0, tarpath());
    if (r == 0) {
      for (auto it = model.begin(); it != model.end(); ++it)
        if (it->first == name) {
          model.erase(it);
          break;
        }
    }
    return r;
  }

  std::string medium_bytes() {
    if (on_file) return read_file(tarfile);
    return std::string(disk.bytes().begin(), disk.bytes().end());
  }

  // The medium as a file, for the peers.
  std::string image_path() {
    std::string img = dir / "image.tar";
    write_file(img, medium_bytes());
    return img;
  }

  // The engine lists exactly the model's members, gives back each one's bytes,
  // and the end-of-archive mark follows the last member.
  void expect_matches_model() {
    dir_table table;
    ASSERT_EQ(engine.tar_list(table, 0, tarpath()), 0) << engine.tar_errmsg;
    ASSERT_EQ(table.size(), model.size());
    int64_t end = 0;
    for (std::size_t i = 0; i < model.size(); ++i) {
      SCOPED_TRACE(model[i].first);
      std::string out = dir / "out.bin";
      ASSERT_EQ(engine.tar_extract(model[i].first.c_str(), out.c_str(), 0, TAR_TEXT_AS_IS, tarpath()), 1) << engine.tar_errmsg;
      EXPECT_EQ(read_file(out), model[i].second);
      EXPECT_EQ(table[i].size, static_cast<int64_t>(model[i].second.size()));
      end += blocks_of(model[i].second.size());
    }
    std::string bytes = medium_bytes();
    ASSERT_GE(bytes.size(), static_cast<std::size_t>(end + 2) * 512);
    EXPECT_EQ(bytes.substr(static_cast<std::size_t>(end) * 512, 1024), std::string(1024, '\0'));
  }

  bool on_file;
  TempDir dir;
  FakeDiskette disk;
  TarEngine engine;
  std::string tarfile;
  Members model;
};

void expect_peers_agree(Archive& a) {
  std::map<std::string, std::string> expected(a.model.begin(), a.model.end());
  std::string img = a.image_path();
  for (bool gnu : {true, false}) {
    SCOPED_TRACE(gnu ? "GNU tar" : "python tarfile");
    EXPECT_EQ(peer_members(img, gnu, a.dir / (gnu ? "gnu" : "py")), expected);
  }
}

struct DeleteCase {
  const char* name;
  std::vector<std::size_t> sizes;  // members a0, a1, ... in archive order
  std::size_t victim;              // index of the member deleted
};

// Header positions (h: the deleted header, nx: the next one) by the sizes in
// front: a member of 0 bytes is 1 block, 1 to 512 bytes 2 blocks, 513 to 1024
// bytes 3 blocks.
const DeleteCase DELETE_CASES[] = {
    {"h even, nx even", {100, 200, 300, 5000}, 1},
    {"h even, nx odd", {100, 600, 300, 5000}, 1},
    {"h odd, nx odd", {0, 200, 300, 5000}, 1},
    {"h odd, nx even", {0, 600, 300, 5000}, 1},
    // The same with an even number of blocks behind the deleted member.
    {"h even, nx even, even run behind", {100, 200, 300, 1000, 5000}, 1},
    {"h even, nx odd, even run behind", {100, 600, 300, 1000, 5000}, 1},
    {"h odd, nx odd, even run behind", {0, 200, 300, 1000, 5000}, 1},
    {"h odd, nx even, even run behind", {0, 600, 300, 1000, 5000}, 1},
    {"first member, nx even", {200, 7000, 40000}, 0},
    {"first member, nx odd", {0, 7000, 40000}, 0},
    {"next header in the last block of a record", {18 * 512 - 1, 100, 30000}, 0},
    {"deleted header in block 19", {18 * 512, 100, 12000, 3}, 1},
    {"deleted header in block 19, next header even", {18 * 512, 0, 12000, 3}, 1},
    // 49600 bytes are 98 blocks with the header, 50000 bytes 99 blocks.
    {"deleted member spans records, h even, nx even", {100, 49600, 30000, 700}, 1},
    {"deleted member spans records, h even, nx odd", {100, 50000, 30000, 700}, 1},
    {"deleted member spans records, h odd, nx odd", {0, 49600, 30000, 700}, 1},
    {"deleted member spans records, h odd, nx even", {0, 50000, 30000, 700}, 1},
    {"many members behind, odd shift", {0, 0, 11, 22222, 0, 513, 9000, 1, 65000, 4}, 1},
    {"many members behind, even shift", {0, 512, 11, 22222, 0, 513, 9000, 1, 65000, 4}, 1},
    {"last member, h even", {100, 200, 5000}, 2},
    {"last member, h odd", {0, 200, 5000}, 2},
    {"last member in block 19", {18 * 512, 4000}, 1},
    {"only member", {3000}, 0},
    {"members behind end at a record end", {100, 200, 15 * 512}, 1},
    // More behind the member than the move reads at a time (256 blocks).
    {"h even, nx even, many pieces behind", {100, 200, 150000, 300, 5000}, 1},
    {"h even, nx odd, many pieces behind", {100, 600, 150000, 300, 5000}, 1},
    {"h odd, nx odd, many pieces behind", {0, 200, 150000, 300, 5000}, 1},
    {"h odd, nx even, many pieces behind", {0, 600, 150000, 300, 5000}, 1},
    // The end mark in the diskette's last two blocks: with an odd shift the
    // last write's second block comes from past the end, which is not read.
    {"odd shift, end mark at the diskette's end", {600, 714 * 512}, 0},
};

class DeleteLayout : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(DeleteLayout, EveryParityCaseKeepsTheMembersBehind) {
  for (const auto& c : DELETE_CASES) {
    SCOPED_TRACE(c.name);
    Archive a(GetParam());
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
      a.add("WAVE/a" + std::to_string(i), random_bytes(c.sizes[i], static_cast<unsigned>(i * 31 + c.sizes[i])));
    std::string victim = a.model[c.victim].first;
    ASSERT_EQ(a.remove(victim), 0) << a.engine.tar_errmsg;
    EXPECT_EQ(a.engine.tar_errno, TAR_NO_ERROR);
    EXPECT_EQ(a.engine.tar_device.kind, DEV_CLOSED);
    a.expect_matches_model();
    expect_peers_agree(a);
    // The space of the deleted member is free again.
    if (!a.on_file) {
      int64_t used = 0;
      for (const auto& m : a.model) used += blocks_of(m.second.size());
      EXPECT_EQ(a.engine.tar_free_blocks(0, nullptr), 720 - used - 2);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Media, DeleteLayout, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "pcfile" : "diskette"); });

TEST(Delete, LastMemberOnAnOddBlockKeepsTheBlockInFront) {
  Archive a(false);
  a.add("WAVE/a0", random_bytes(700, 1));  // blocks 0..2: its last data block is 2
  a.add("WAVE/a1", random_bytes(300, 2));  // header in block 3
  std::string front = std::string(reinterpret_cast<const char*>(a.disk.sector_data(2)), 512);
  ASSERT_EQ(a.remove("WAVE/a1"), 0) << a.engine.tar_errmsg;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.disk.sector_data(2)), 512), front);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.disk.sector_data(3)), 1024), std::string(1024, '\0'));
  a.expect_matches_model();
}

TEST(Delete, OnlyMemberLeavesAnEmptyArchive) {
  Archive a(false);
  a.add("WAVE/solo", random_bytes(3000, 3));
  ASSERT_EQ(a.remove("WAVE/solo"), 0) << a.engine.tar_errmsg;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.disk.sector_data(0)), 1024), std::string(1024, '\0'));
  dir_table table;
  EXPECT_EQ(a.engine.tar_list(table, 0, nullptr), 0);
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(a.engine.tar_free_blocks(0, nullptr), 718);
}

TEST(Delete, MissingNameWritesNothing) {
  Archive a(false);
  a.add("WAVE/a0", random_bytes(100, 1));
  a.add("WAVE/a1", random_bytes(900, 2));
  std::string before = a.medium_bytes();
  a.disk.reset_counts();
  EXPECT_EQ(a.remove("WAVE/a2"), -1);
  EXPECT_EQ(a.engine.tar_errno, TAR_E_NOT_FOUND);
  EXPECT_STREQ(a.engine.tar_errmsg, "WAVE/a2 not found");
  EXPECT_EQ(a.remove("WAVE/a"), -1);
  EXPECT_EQ(a.disk.count(DISK_WRITE), 0);
  EXPECT_EQ(a.medium_bytes(), before);
}

TEST(Delete, DamagedHeaderBehindTheMemberStopsBeforeAnyWrite) {
  Archive a(false);
  a.add("WAVE/a0", random_bytes(100, 1));
  a.add("WAVE/a1", random_bytes(900, 2));
  a.add("WAVE/a2", random_bytes(50, 3));
  a.disk.sector_data(5)[0] ^= 0x20;  // a2's header: blocks 0-1 a0, 2-4 a1
  std::string before = a.medium_bytes();
  a.disk.reset_counts();
  EXPECT_EQ(a.remove("WAVE/a0"), -1);
  EXPECT_EQ(a.engine.tar_errno, TAR_E_CHECKSUM);
  EXPECT_STREQ(a.engine.tar_errmsg, "File header checksum error");
  EXPECT_EQ(a.disk.count(DISK_WRITE), 0);
  EXPECT_EQ(a.medium_bytes(), before);
}

TEST(Delete, MultiVolumePieceEmptiesTheDiskette) {
  FakeDiskette disk(720, 0xF6);
  TarEngine engine(disk);
  TempDir dir;
  write_file(dir / "big", random_bytes(719 * 512 + 10, 4));
  ASSERT_EQ(engine.tar_write_first_volume((dir / "big").c_str(), "DATA/big", 2, 0, TAR_TEXT_AS_IS), 0) << engine.tar_errmsg;
  ASSERT_EQ(engine.tar_delete("DATA/big", 0, nullptr), 0) << engine.tar_errmsg;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(disk.sector_data(0)), 1024), std::string(1024, '\0'));
  dir_table table;
  EXPECT_EQ(engine.tar_list(table, 0, nullptr), 0);
  EXPECT_TRUE(table.empty());
}

TEST(Delete, DeviceFailuresDuringTheMove) {
  struct Case {
    const char* name;
    int service;
    long sector;
    uint8_t status;
    tar_code code;
  };
  // Members: a0 blocks 0-1, a1 (deleted) 2-4, a2 from block 5 over several records.
  const Case cases[] = {
      {"a record cannot be read", DISK_READ, 45, 0x10, TAR_E_READ},
      {"a block cannot be written", DISK_WRITE, 30, 0x20, TAR_E_WRITE},
      {"write-protected", DISK_WRITE, -1, 0x03, TAR_E_WRITE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Archive a(false);
    a.add("WAVE/a0", random_bytes(100, 1));
    a.add("WAVE/a1", random_bytes(900, 2));
    a.add("WAVE/a2", random_bytes(40000, 3));
    a.disk.fail({c.service, c.sector, c.status});
    EXPECT_EQ(a.remove("WAVE/a1"), -1);
    EXPECT_EQ(a.engine.tar_errno, c.code);
    EXPECT_STREQ(a.engine.tar_errmsg, c.code == TAR_E_READ ? "Read error" : "Write error");
    EXPECT_EQ(a.engine.tar_device.kind, DEV_CLOSED);
  }
}

TEST(Delete, ReadCutShortByABadSectorStopsTheMoveBeforeItsWrites) {
  // A read that stops at a bad sector delivers part of a piece: the move
  // must stop there, and every block it wrote is the block it moved down.
  struct Case {
    const char* name;
    std::size_t deleted_size;  // a1, behind a0 (blocks 0-1)
    long shift;                // blocks the members behind a1 move down
  };
  const Case cases[] = {
      {"even shift", 300, 2},
      {"odd shift", 900, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Archive a(false);
    a.add("WAVE/a0", random_bytes(100, 1));
    a.add("WAVE/a1", random_bytes(c.deleted_size, 2));
    a.add("WAVE/a2", random_bytes(200000, 3));
    std::string before = a.medium_bytes();
    // Sector 300 lies in the second piece the move reads (it reads and
    // writes 256 blocks at a time), not far behind its start.
    a.disk.fail({DISK_READ, 300, 0x10});
    a.disk.reset_counts();
    EXPECT_EQ(a.remove("WAVE/a1"), -1);
    EXPECT_EQ(a.engine.tar_errno, TAR_E_READ);
    EXPECT_STREQ(a.engine.tar_errmsg, "Read error");
    ASSERT_FALSE(a.disk.writes.empty());
    for (long s : a.disk.writes) {
      SCOPED_TRACE("sector " + std::to_string(s));
      EXPECT_EQ(std::memcmp(a.disk.sector_data(s), before.data() + (s + c.shift) * 512, 512), 0);
      EXPECT_LT(s + c.shift, 300);
    }
  }
}

TEST(Delete, EmptyDriveAndEmptyArchive) {
  Archive a(false);
  EXPECT_EQ(a.remove("WAVE/x"), -1);
  EXPECT_EQ(a.engine.tar_errno, TAR_E_NOT_FOUND);
  a.disk.present = false;
  EXPECT_EQ(a.remove("WAVE/x"), -1);
  EXPECT_EQ(a.engine.tar_errno, TAR_E_OPEN);
  EXPECT_STREQ(a.engine.tar_errmsg, "Unable to access diskette");
}

TEST(Delete, PcFileArchiveLargerThanItsNominalCapacity) {
  // Space accounting counts a PC-file archive as 32000 blocks, but writes are
  // not limited to that: the move must still reach the archive's real end.
  Archive a(true);
  a.add("SET/first", random_bytes(600, 1));
  a.add("SET/huge", random_bytes(32100 * 512, 2));
  a.add("SET/after", random_bytes(5000, 3));
  ASSERT_EQ(a.remove("SET/first"), 0) << a.engine.tar_errmsg;
  a.expect_matches_model();
}

TEST(Delete, ArchiveWrittenByGnuTar) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"one", 10}, {"two", 700}, {"three", 12345}, {"four", 0}, {"five", 2048}};
  std::string names;
  Members model;
  for (const auto& f : files) {
    std::string bytes = random_bytes(f.second, static_cast<unsigned>(f.second + 1));
    write_file(dir / "src/" + f.first, bytes);
    names += " " + f.first;
    model.emplace_back(f.first, bytes);
  }
  std::string img = dir / "disk.img";
  ASSERT_EQ(run_shell("tar --format=v7 -b20 -cf '" + img + "' -C '" + dir.path() + "/src'" + names +
                      " && truncate -s 368640 '" + img + "'"),
            0);
  FakeDiskette disk(720);
  std::string image = read_file(img);
  std::copy(image.begin(), image.end(), disk.bytes().begin());
  TarEngine engine(disk);
  for (const char* victim : {"two", "one", "five"}) {
    SCOPED_TRACE(victim);
    ASSERT_EQ(engine.tar_delete(victim, 0, nullptr), 0) << engine.tar_errmsg;
    for (auto it = model.begin(); it != model.end(); ++it)
      if (it->first == victim) {
        model.erase(it);
        break;
      }
    std::string after = dir / "after.img";
    write_file(after, std::string(disk.bytes().begin(), disk.bytes().end()));
    std::string listing;
    ASSERT_EQ(run_shell("tar -tf '" + after + "'", &listing), 0);
    std::string expected;
    for (const auto& m : model) expected += m.first + "\n";
    EXPECT_EQ(listing, expected);
    for (const auto& m : model) {
      std::string out = dir / "out";
      ASSERT_EQ(engine.tar_extract(m.first.c_str(), out.c_str(), 0, TAR_TEXT_AS_IS, nullptr), 1) << engine.tar_errmsg;
      EXPECT_EQ(read_file(out), m.second);
    }
  }
}

// A DELETE's move tells how far it has come, from the first record it writes
// to all that lies behind the member, whichever way the blocks shift.
TEST(DeleteMember, TheMoveReportsItsProgressToTheEnd) {
  for (std::size_t first_size : {std::size_t{0}, std::size_t{100}, std::size_t{600}, std::size_t{20000}}) {
    SCOPED_TRACE(first_size);
    Archive a(false);
    a.add("NOTES/first", std::string(first_size, 'f'));
    int64_t behind = 2;  // the end mark
    for (std::size_t size : {std::size_t{30000}, std::size_t{513}, std::size_t{7000}}) {
      a.add("NOTES/m" + std::to_string(size), random_bytes(size, static_cast<unsigned>(size)));
      behind += blocks_of(size);
    }
    HeardProgress view;
    ASSERT_EQ(a.remove("NOTES/first"), 0) << a.engine.tar_errmsg;
    ASSERT_FALSE(view.heard.empty());
    int64_t total = view.heard.front().second;
    EXPECT_EQ(total, (behind + behind % 2) * 512);
    for (std::size_t i = 1; i < view.heard.size(); ++i) {
      EXPECT_EQ(view.heard[i].second, total);
      EXPECT_GE(view.heard[i].first, view.heard[i - 1].first);
    }
    EXPECT_EQ(view.heard.back().first, total);
  }
}
