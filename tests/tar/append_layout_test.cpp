// Appending a PC file: where the header, the data and the end mark land, the
// checks that refuse a file, the undoing of a failed write, and init.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fake_diskette.h"
#include "support/peers.h"
#include "support/testsupport.h"
#include "tar/tar.h"

using namespace marlock;
using marlock::test::FakeDiskette;
using marlock::test::InDirectory;
using marlock::test::TempDir;

namespace {

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 512) & 0xFF);
  return s;
}

std::vector<long> range(long from, long to) {
  std::vector<long> v;
  for (long s = from; s <= to; ++s) v.push_back(s);
  return v;
}

std::string sectors(FakeDiskette& d, long from, long count) {
  return std::string(reinterpret_cast<const char*>(d.sector_data(from)), static_cast<std::size_t>(count) * 512);
}

struct AppendFixture : ::testing::Test {
  TempDir dir;
  // The engine's calls run inside a directory of their own, since a text
  // conversion makes its temporary file in the current directory.
  InDirectory cwd{dir.path()};
  FakeDiskette disk{720, 0xF6};
  TarEngine e{disk};
  void SetUp() override { ASSERT_EQ(e.tar_init(0, nullptr), 0); }
  std::string file(const std::string& name, const std::string& bytes) {
    test::write_file(dir / name, bytes);
    return dir / name;
  }
  int append(const std::string& name, const std::string& bytes, const char* member) {
    return e.tar_append(file(name, bytes).c_str(), member, 0, TAR_TEXT_AS_IS, nullptr);
  }
  int find_end() {
    EXPECT_EQ(e.tar_open(0, nullptr), 0);
    int k = e.tar_find_end();
    e.tar_close();
    return k;
  }
  std::vector<std::string> names(const std::string& archive = "") {
    dir_table t;
    EXPECT_EQ(e.tar_list(t, 0, archive.empty() ? nullptr : archive.c_str()), 0);
    std::vector<std::string> out;
    for (const dir_entry& d : t) out.push_back(std::string(d.type) + "/" + d.name);
    return out;
  }
};

}  // namespace

TEST_F(AppendFixture, InitWritesOnlyTheFirstPair) {
  FakeDiskette fresh(720, 0xF6);
  TarEngine engine(fresh);
  EXPECT_EQ(engine.tar_init(0, nullptr), 0);
  EXPECT_EQ(fresh.writes, (std::vector<long>{0, 1}));
  EXPECT_EQ(sectors(fresh, 0, 2), std::string(1024, '\0'));
  EXPECT_EQ(fresh.sector_data(2)[0], 0xF6);
  dir_table t;
  EXPECT_EQ(engine.tar_list(t, 0, nullptr), 0);
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(engine.tar_free_blocks(0, nullptr), 718);
}

TEST_F(AppendFixture, InitOnPcFiles) {
  std::string fresh = dir / "new.tar";
  EXPECT_EQ(e.tar_init(0, fresh.c_str()), 0);
  EXPECT_EQ(test::read_file(fresh), std::string(1024, '\0'));
  std::string old = file("old.tar", std::string(5000, 'x'));
  EXPECT_EQ(e.tar_init(0, old.c_str()), 0);
  EXPECT_EQ(test::read_file(old), std::string(1024, '\0') + std::string(3976, 'x'));
  FakeDiskette absent;
  absent.present = false;
  TarEngine engine(absent);
  EXPECT_EQ(engine.tar_init(0, nullptr), -1);
  EXPECT_EQ(engine.tar_errno, TAR_E_OPEN);
}

TEST_F(AppendFixture, WhereDataAndEndMarkLand) {
  struct Case {
    const char* what;
    int64_t before;  // size of a member appended first, -1 for none
    std::size_t size;
    std::vector<long> written;  // sectors written by the second append, in order
    int end_k;
  };
  // The header's sector is written last, after the data and the end mark.
  auto then = [](std::vector<long> v, long header) {
    v.push_back(header);
    return v;
  };
  const Case cases[] = {
      {"empty file", -1, 0, then(range(0, 3), 0), 1},
      {"one byte", -1, 1, then(range(0, 3), 0), 0},
      {"19 blocks at block 0", -1, 19 * 512, then(range(0, 21), 0), 0},
      {"18 blocks at block 1", 0, 18 * 512, then(range(0, 21), 1), 0},
      {"last data block 17", -1, 17 * 512, then(range(0, 19), 0), 0},
      {"last data block 18", -1, 18 * 512, then(range(0, 21), 0), 1},
      {"spans records", -1, 45 * 512 + 3, then(range(0, 49), 0), 1},
      {"header at block 1", 600, 100, then(range(2, 7), 3), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(e.tar_init(0, nullptr), 0);
    if (c.before >= 0) {
      ASSERT_EQ(append("first", pattern(c.before, 1), "T/first"), 0);
    }
    disk.reset_counts();
    std::string data = pattern(c.size, 2);
    ASSERT_EQ(append("second", data, "T/second"), 0) << e.tar_errmsg;
    EXPECT_EQ(disk.writes, c.written);
    // Behind the data every sector written is zero: the end mark, and the
    // block that completes an odd mark's pair, which carries nothing of what
    // the record buffer held before.
    long data_end = c.written.back() + 1 + static_cast<long>((c.size + 511) / 512);
    long last = *std::max_element(c.written.begin(), c.written.end());
    std::string behind = sectors(disk, data_end, last + 1 - data_end);
    EXPECT_EQ(std::count(behind.begin(), behind.end(), '\0'), static_cast<std::ptrdiff_t>(behind.size()));
    EXPECT_EQ(find_end(), c.end_k);
    dir_table t;
    ASSERT_EQ(e.tar_list(t, 0, nullptr), 0);
    ASSERT_EQ(t.size(), c.before >= 0 ? 2u : 1u);
    EXPECT_EQ(t.back().size, static_cast<int64_t>(c.size));
  }
}

TEST_F(AppendFixture, HeaderInBlockOneKeepsThePreviousLastBlock) {
  std::string first = pattern(600, 3);
  ASSERT_EQ(append("a", first, "T/a"), 0);
  std::string block2 = sectors(disk, 2, 1);
  ASSERT_EQ(append("b", "bee", "T/b"), 0);
  EXPECT_EQ(sectors(disk, 2, 1), block2);
  EXPECT_EQ(sectors(disk, 1, 2).substr(0, 600), first);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(disk.sector_data(3))), "T/b");
  EXPECT_EQ(sectors(disk, 4, 1).substr(0, 3), "bee");
  EXPECT_EQ(names(), (std::vector<std::string>{"T/a", "T/b"}));
}

TEST_F(AppendFixture, StoredBytesAndHeaderFields) {
  std::string data = pattern(1500, 4);
  std::string path = file("f.bin", data);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  test::set_times(path, 567993600, 567993600);
  ASSERT_EQ(e.tar_append(path.c_str(), "WAVE/test1", 0, TAR_TEXT_AS_IS, nullptr), 0);
  const uint8_t* h = disk.sector_data(0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h) + 100, 8), std::string("   640 \0", 8));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h) + 124, 24), "       2734  4166562400 ");
  EXPECT_EQ(h[156], '0');
  EXPECT_EQ(h[257], 0);
  EXPECT_EQ(sectors(disk, 1, 3).substr(0, 1500), data);
  EXPECT_EQ(sectors(disk, 1, 3).substr(1500), std::string(36, '\0'));  // filler is zero
}

TEST_F(AppendFixture, ExistingNameIsRefusedUntouched) {
  ASSERT_EQ(append("a", "one", "T/a"), 0);
  std::vector<uint8_t> before = disk.bytes();
  disk.reset_counts();
  EXPECT_EQ(append("b", "two", "T/a"), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_EXISTS);
  EXPECT_STREQ(e.tar_errmsg, "T/a file exists - can't overwrite");
  EXPECT_TRUE(disk.writes.empty());
  EXPECT_EQ(disk.bytes(), before);
  EXPECT_EQ(append("c", "three", "T/A"), 0);  // names compare byte for byte
}

TEST_F(AppendFixture, ExactFillIsVolumeOneOfOne) {
  for (std::size_t size : {718u * 512, 719u * 512}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(e.tar_init(0, nullptr), 0);
    ASSERT_EQ(e.tar_fits(static_cast<int64_t>(size), 0, nullptr), 1);
    ASSERT_EQ(append("big", pattern(size, 5), "T/big"), 0) << e.tar_errmsg;
    const uint8_t* h = disk.sector_data(0);
    EXPECT_EQ(h[257], 1);
    EXPECT_EQ(h[258], 1);
    EXPECT_EQ(h[259], 1);
    dir_table t;
    ASSERT_EQ(e.tar_list(t, 0, nullptr), 0);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].volumes, 1);
    EXPECT_EQ(append("more", "x", "T/more"), -1);
    EXPECT_EQ(e.tar_errno, TAR_E_NO_EOA);
    EXPECT_STREQ(e.tar_errmsg, "No EOA on a multi-volume archive");
  }
}

TEST_F(AppendFixture, SourcesThatAreRefused) {
  std::string sparse = dir / "huge";
  int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, TAR_OCTAL11_MAX + 1), 0);
  ::close(fd);
  std::string old_file = file("old", "x");
  test::set_times(old_file, -100, -100);  // before 1970
  std::string ok = file("ok", "fine");
  std::string long_name(100, 'n');
  // A socket cannot be opened at all; it is refused as what it is.
  std::string socket_path = dir / "socket";
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Bound by its name in the test's folder, the current one: a long
  // temporary folder does not fit the address.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", "socket");
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string path;
    std::string member;
    tar_code code;
    std::string message;
  };
  const Case cases[] = {
      {dir / "missing", "T/x", TAR_E_SOURCE, "Cannot access " + dir / "missing"},
      {dir.path(), "T/x", TAR_E_NOT_REGULAR, dir.path() + " is not a regular file - aborted"},
      {"/dev/null", "T/x", TAR_E_NOT_REGULAR, "/dev/null is not a regular file - aborted"},
      {socket_path, "T/x", TAR_E_NOT_REGULAR, socket_path + " is not a regular file - aborted"},
      {sparse, "T/x", TAR_E_BAD_SIZE, sparse + " has invalid size"},
      {old_file, "T/x", TAR_E_BAD_TIME, old_file + " has invalid time"},
      {ok, long_name, TAR_E_NAME_TOO_LONG, (long_name + ": name too long").substr(0, 73)},
  };
  ASSERT_EQ(append("a", "one", "T/a"), 0);
  std::vector<uint8_t> before = disk.bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    disk.reset_counts();
    EXPECT_EQ(e.tar_append(c.path.c_str(), c.member.c_str(), 0, TAR_TEXT_AS_IS, nullptr), -1);
    EXPECT_EQ(e.tar_errno, c.code);
    EXPECT_EQ(std::string(e.tar_errmsg), c.message);
    EXPECT_TRUE(disk.writes.empty());
    EXPECT_EQ(e.tar_device.kind, DEV_CLOSED);
    EXPECT_FALSE(e.tar_pc_file);
  }
  EXPECT_EQ(disk.bytes(), before);
  EXPECT_EQ(names(), (std::vector<std::string>{"T/a"}));
  ::close(sock);
}

TEST_F(AppendFixture, DamagedArchiveIsNotWritten) {
  ASSERT_EQ(append("a", "one", "T/a"), 0);
  disk.sector_data(0)[1] ^= 0x01;
  std::vector<uint8_t> before = disk.bytes();
  disk.reset_counts();
  EXPECT_EQ(append("b", "two", "T/b"), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_CHECKSUM);
  EXPECT_TRUE(disk.writes.empty());
  EXPECT_EQ(disk.bytes(), before);
}

TEST_F(AppendFixture, FailedWriteLeavesTheArchiveAsBefore) {
  struct Case {
    const char* what;
    long sector;
    uint8_t status;
    tar_code code;
    const char* message;
  };
  // Before the append: T/a (blocks 0-1) and T/b (blocks 2-4); the end mark
  // starts at block 5, where the new header goes. The new member's data take
  // blocks 6 to 64 and its end mark blocks 65 and 66.
  const Case cases[] = {
      {"the header's own sector", 5, 0x03, TAR_E_EOM_WRITE, "End-of-media during write"},
      {"the pair's first block", 4, 0x20, TAR_E_WRITE, "Write error"},
      {"first data block", 6, 0x02, TAR_E_EOM_WRITE, "End-of-media during write"},
      {"second record", 30, 0x20, TAR_E_WRITE, "Write error"},
      {"last record", 60, 0x03, TAR_E_EOM_WRITE, "End-of-media during write"},
      {"the end mark", 65, 0x02, TAR_E_EOM_WRITE, "End-of-media during write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(e.tar_init(0, nullptr), 0);
    ASSERT_EQ(append("a", pattern(100, 6), "T/a"), 0);
    ASSERT_EQ(append("b", pattern(1000, 7), "T/b"), 0);
    std::string kept = sectors(disk, 0, 7);
    disk.fail({DISK_WRITE, c.sector, c.status});
    EXPECT_EQ(append("c", pattern(59 * 512, 8), "T/c"), -1);
    EXPECT_EQ(e.tar_errno, c.code);
    EXPECT_STREQ(e.tar_errmsg, c.message);
    disk.clear_failures();
    // Blocks 0 to 6: the members and the end mark as they were (block 6 is
    // the pair's filler, whose content the recovery may change).
    EXPECT_EQ(sectors(disk, 0, 6), kept.substr(0, 6 * 512));
    EXPECT_EQ(names(), (std::vector<std::string>{"T/a", "T/b"}));
    EXPECT_EQ(find_end(), 1);
    EXPECT_EQ(e.tar_free_blocks(0, nullptr), 720 - 5 - 2);
    ASSERT_EQ(append("d", "after", "T/d"), 0) << e.tar_errmsg;
    EXPECT_EQ(names(), (std::vector<std::string>{"T/a", "T/b", "T/d"}));
  }
}

TEST_F(AppendFixture, RunningOutOfDisketteIsEndOfMedia) {
  ASSERT_EQ(append("a", pattern(300 * 512, 9), "T/a"), 0);
  std::string kept = sectors(disk, 0, 301);
  // Needs 500 blocks where 418 are free: the write runs into cylinder 40.
  EXPECT_EQ(append("b", pattern(499 * 512, 10), "T/b"), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_EOM_WRITE);
  EXPECT_STREQ(e.tar_errmsg, "End-of-media during write");
  EXPECT_EQ(sectors(disk, 0, 301), kept);
  EXPECT_EQ(names(), (std::vector<std::string>{"T/a"}));
  EXPECT_EQ(find_end(), 1);
}

TEST_F(AppendFixture, WriteProtectedDisketteStaysAsItWas) {
  ASSERT_EQ(append("a", "one", "T/a"), 0);
  std::vector<uint8_t> before = disk.bytes();
  disk.write_protected = true;
  EXPECT_EQ(append("b", pattern(3000, 11), "T/b"), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_EOM_WRITE);
  EXPECT_STREQ(e.tar_errmsg, "End-of-media during write");
  EXPECT_EQ(disk.bytes(), before);
  EXPECT_EQ(e.tar_init(0, nullptr), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_EOM_WRITE);
  EXPECT_EQ(disk.bytes(), before);
}

TEST_F(AppendFixture, TextIsStoredInTheAnalysersForm) {
  const std::string pc_text = "a\r\nb\r\nlone\rcr\r\n\x1a" "after the end";
  std::string path = file("notes.txt", pc_text);
  test::set_times(path, 600000000, 600000000);
  ASSERT_EQ(e.tar_append(path.c_str(), "NOTE/notes", 0, TAR_TEXT_CONVERT, nullptr), 0) << e.tar_errmsg;
  dir_table t;
  ASSERT_EQ(e.tar_list(t, 0, nullptr), 0);
  ASSERT_EQ(t.size(), 1u);
  const std::string text = "a\nb\nlone\rcr\n";
  EXPECT_EQ(t[0].size, static_cast<int64_t>(text.size()));
  EXPECT_EQ(t[0].mtime, 600000000);
  EXPECT_EQ(sectors(disk, 1, 1).substr(0, text.size()), text);
  EXPECT_FALSE(test::file_exists(dir / "daltmp.tmp"));
  EXPECT_EQ(test::read_file(path), pc_text);  // the source is never changed
}

TEST_F(AppendFixture, TextSourceNamedLikeTheTemporaryFileSurvives) {
  std::string path = file("daltmp.tmp", "keep\r\nme\r\n");
  // The conversion cannot write over its own source: it fails, and the file
  // under the temporary name is not deleted afterwards.
  EXPECT_EQ(e.tar_append("daltmp.tmp", "NOTE/x", 0, TAR_TEXT_CONVERT, nullptr), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_CONVERSION);
  EXPECT_STREQ(e.tar_errmsg, "Text file conversion failed");
  EXPECT_EQ(test::read_file(path), "keep\r\nme\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(AppendFixture, AppendsToAPcFileArchive) {
  std::string archive = dir / "set.tar";
  disk.reset_counts();
  ASSERT_EQ(e.tar_init(0, archive.c_str()), 0);
  std::string data = pattern(25000, 12);
  ASSERT_EQ(e.tar_append(file("x", data).c_str(), "T/x", 0, TAR_TEXT_AS_IS, archive.c_str()), 0);
  ASSERT_EQ(e.tar_append(file("y", "").c_str(), "T/y", 0, TAR_TEXT_AS_IS, archive.c_str()), 0);
  std::string bytes = test::read_file(archive);
  EXPECT_EQ(bytes.substr(512, 25000), data);
  EXPECT_EQ(bytes.size() % 1024, 0u);
  dir_table t;
  ASSERT_EQ(e.tar_list(t, 0, archive.c_str()), 0);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_STREQ(t[1].name, "y");
  EXPECT_EQ(e.tar_free_blocks(0, archive.c_str()), 32000 - 51 - 2);
  EXPECT_TRUE(disk.writes.empty());
  // A fileset that was never initialised ends too early.
  std::string blank = dir / "blank.tar";
  EXPECT_EQ(e.tar_append(file("z", "z").c_str(), "T/z", 0, TAR_TEXT_AS_IS, blank.c_str()), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_PREMATURE_EOM);
  EXPECT_STREQ(e.tar_errmsg, "Read error - premature EOM");
}

TEST_F(AppendFixture, SourceChangingDuringTheCopy) {
  ASSERT_EQ(append("a", "one", "T/a"), 0);
  std::string kept = sectors(disk, 0, 2);
  std::string path = file("grows", pattern(30000, 13));
  // Shrinks after the first record: the member would be shorter than its header.
  disk.on_write = [&](long s) {
    if (s == 5) ::truncate(path.c_str(), 1000);
  };
  EXPECT_EQ(e.tar_append(path.c_str(), "T/shrinks", 0, TAR_TEXT_AS_IS, nullptr), -1);
  EXPECT_EQ(e.tar_errno, TAR_E_SOURCE);
  EXPECT_EQ(std::string(e.tar_errmsg), "Cannot access " + path);
  EXPECT_EQ(names(), (std::vector<std::string>{"T/a"}));
  EXPECT_EQ(sectors(disk, 0, 2), kept);
  // Grows during the copy: the member keeps the size its header gives.
  test::write_file(path, pattern(30000, 13));
  disk.on_write = [&](long s) {
    if (s == 5) {
      FILE* f = std::fopen(path.c_str(), "ab");
      std::fwrite(std::string(50000, 'g').data(), 1, 50000, f);
      std::fclose(f);
    }
  };
  ASSERT_EQ(e.tar_append(path.c_str(), "T/grows", 0, TAR_TEXT_AS_IS, nullptr), 0) << e.tar_errmsg;
  disk.on_write = nullptr;
  ASSERT_EQ(append("b", "behind", "T/b"), 0);
  dir_table t;
  ASSERT_EQ(e.tar_list(t, 0, nullptr), 0);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[1].size, 30000);
  EXPECT_EQ(sectors(disk, 3, 59).substr(0, 30000), pattern(30000, 13));
  EXPECT_STREQ(t[2].name, "b");
}

TEST_F(AppendFixture, LeftoverTemporaryFileDoesNotStopATextWrite) {
  file("daltmp.tmp", "left by an earlier run");
  std::string path = file("t.txt", "x\r\ny\r\n");
  ASSERT_EQ(e.tar_append(path.c_str(), "NOTE/t", 0, TAR_TEXT_CONVERT, nullptr), 0) << e.tar_errmsg;
  EXPECT_EQ(sectors(disk, 1, 1).substr(0, 5), std::string("x\ny\n\0", 5));
  EXPECT_FALSE(test::file_exists(dir / "daltmp.tmp"));
}

// The medium as it stands before each write of an append (where a process
// killed there leaves it, no journal applied) lists exactly the members that
// were there before: the new header is written last. Also over old blocks
// that a DELETE left behind the end mark.
TEST_F(AppendFixture, AnAppendCutShortAnywhereListsAsBefore) {
  for (bool after_delete : {false, true}) {
    SCOPED_TRACE(after_delete);
    ASSERT_EQ(e.tar_init(0, nullptr), 0);
    ASSERT_EQ(append("a", pattern(700, 1), "T/a"), 0);
    if (after_delete) {
      ASSERT_EQ(append("gone", pattern(30000, 4), "T/gone"), 0);
      ASSERT_EQ(e.tar_delete("T/gone", 0, nullptr), 0);
    }
    std::vector<std::vector<uint8_t>> moments;
    disk.on_write = [&](long) { moments.push_back(disk.bytes()); };
    ASSERT_EQ(append("b", pattern(25 * 512 + 7, 2), "T/b"), 0);
    disk.on_write = nullptr;
    ASSERT_GT(moments.size(), 3u);
    std::vector<uint8_t> after = disk.bytes();
    for (std::size_t i = 0; i < moments.size(); ++i) {
      SCOPED_TRACE(i);
      disk.bytes() = moments[i];
      EXPECT_EQ(names(), std::vector<std::string>{"T/a"});
    }
    disk.bytes() = after;
    EXPECT_EQ(names(), (std::vector<std::string>{"T/a", "T/b"}));
  }
}

// A PC-file archive that cannot grow as far as an append needs: a file-size
// limit stops the member's writes in front of its header, inside it, just
// behind it, in its data or in its end mark. The append fails with a write
// error; the archive holds what the writes put there as far as they got but
// for the header (no header stands in front of data that is not there), it
// lists as before for a peer too, and the next append goes where the failed
// one would have.
TEST_F(AppendFixture, APcFileArchiveThatCannotGrowListsAsBefore) {
  // T/a takes blocks 0 to 2 and the end mark blocks 3 and 4: the new header
  // goes to block 3 (bytes 1536 to 2047), its data to blocks 4 to 9 and its
  // end mark to blocks 10 and 11.
  std::string archive = dir / "set.tar";
  std::string b = file("b", pattern(3000, 2));
  ASSERT_EQ(e.tar_init(0, archive.c_str()), 0);
  ASSERT_EQ(e.tar_append(file("a", pattern(700, 1)).c_str(), "T/a", 0, TAR_TEXT_AS_IS, archive.c_str()), 0);
  std::string before = test::read_file(archive);
  ASSERT_EQ(before.size(), 3072u);
  ASSERT_EQ(e.tar_append(b.c_str(), "T/b", 0, TAR_TEXT_AS_IS, archive.c_str()), 0);
  std::string whole = test::read_file(archive);
  ASSERT_EQ(whole.size(), 6144u);
  whole.replace(1536, 512, std::string(512, '\0'));
  const long limits[] = {1536, 1800, 2048, 3500, 5300};
  for (long limit : limits) {
    SCOPED_TRACE(limit);
    test::write_file(archive, before);
    int code = test::with_file_size_limit(limit, [&] {
      int r = e.tar_append(b.c_str(), "T/b", 0, TAR_TEXT_AS_IS, archive.c_str());
      return r == -1 && e.tar_errno == TAR_E_WRITE && std::string(e.tar_errmsg) == "Write error" ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    std::size_t reached = static_cast<std::size_t>(limit);
    std::string expected = whole.substr(0, reached) + before.substr(std::min(reached, before.size()));
    EXPECT_EQ(test::read_file(archive), expected);
    EXPECT_EQ(test::gnu_tar_names(archive), "T/a\n");
    EXPECT_EQ(names(archive), std::vector<std::string>{"T/a"});
    ASSERT_EQ(e.tar_append(file("c", pattern(900, 3)).c_str(), "T/c", 0, TAR_TEXT_AS_IS, archive.c_str()), 0);
    EXPECT_EQ(test::gnu_tar_names(archive), "T/a\nT/c\n");
    EXPECT_EQ(test::tarfile_member(archive, "T/c"), pattern(900, 3));
  }
}
