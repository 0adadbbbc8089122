// Multi-volume files written over and read back from a set of in-memory
// diskettes, one drive whose diskette the test changes between calls.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "fake_diskette.h"
#include "platform/dos_files.h"
#include "platform/media_diskette.h"
#include "support/testsupport.h"
#include "tar/tar.h"

using namespace marlock;
using marlock::test::FakeDiskette;
using marlock::test::HeardProgress;
using marlock::test::random_bytes;
using marlock::test::file_exists;
using marlock::test::read_file;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

// Drives one tar engine through whole sets of multi-volume writes and reads, with in-memory
// diskettes standing in for the drive's medium. The engine talks to a changer that passes every
// request to the diskette inserted last, so a test swaps media between calls while the engine
// keeps the position of its set. A write or read starts with a first-volume call and goes on with
// next-volume calls; 0 means another volume is due, 1 that the set is complete, -1 that the call
// failed. Sector 0 of each volume holds the tar header and the data start at sector 1, so a
// 720-sector diskette carries 719 * 512 = 368128 bytes of the file. One test repeats the round
// trip over image files picked by an environment variable.
constexpr int64_t SOURCE_TIME = 567993600;


// One drive; the diskette in it is whichever the test inserted last.
class DisketteChanger : public DisketteService {
 public:
  uint16_t request(int service, int drive, int cylinder, int head, int sector, uint8_t* buffer) override {
    return current->request(service, drive, cylinder, head, sector, buffer);
  }
  bool release() override { return current->release(); }
  bool end_call() override { return current->end_call(); }
  // Not owned. It must point to a living diskette before the engine makes a request, because the
  // calls above use it without a null check.
  FakeDiskette* current = nullptr;
};

// Copies exactly width bytes first, since a header field need not end in a NUL. strtoll then stops
// at the first character that is no octal digit: "1317001" followed by a space gives 368129, which
// is 719 * 512 + 1.
int64_t octal(const uint8_t* field, std::size_t width) {
  std::string s(reinterpret_cast<const char*>(field), width);
  return std::strtoll(s.c_str(), nullptr, 8);
}

// The engine is a member so that its multi-volume state lives from one call to the next within a
// test. It is declared after the changer and the diskettes, and so is destroyed before them.
class MultiVolume : public ::testing::Test {
 protected:
  // Moves into the temporary directory, so relative names such as daltmp.tmp resolve there. The
  // flag becomes true only if the old directory was saved and the change worked, which tells
  // TearDown whether there is a way back to take.
  void SetUp() override { ASSERT_TRUE(here_ok_ = (::getcwd(old_cwd_, sizeof old_cwd_) && ::chdir(dir.path().c_str()) == 0)); }
  void TearDown() override {
    // The working directory belongs to the whole process, so later tests would run in the wrong
    // place if the way back failed; stopping is better than going on.
    if (here_ok_ && ::chdir(old_cwd_) != 0) std::abort();
  }

  // A fresh set of blank diskettes (0xF6 as after FORMAT).
  void make_diskettes(int count, int sectors = 720) {
    // Destroys the earlier set, so the changer may point to a freed diskette until the next
    // insert.
    disks.clear();
    for (int i = 0; i < count; ++i) disks.push_back(std::make_unique<FakeDiskette>(sectors, 0xF6));
  }
  void insert(int index) { changer.current = disks[static_cast<std::size_t>(index)].get(); }

  // Each call writes the same source.bin, so a second source in one test replaces the first. The
  // fixed time lets tests check the header's time field and the time of the file read back.
  std::string source(const std::string& bytes) {
    std::string path = dir / "source.bin";
    write_file(path, bytes);
    EXPECT_EQ(dos_set_times(path.c_str(), SOURCE_TIME, SOURCE_TIME), 0);
    return path;
  }

  // Writes the whole set, volume i on diskette i; returns every call's result.
  std::vector<int> write_set(const std::string& path, int volumes, tar_text_choice convert_text = TAR_TEXT_AS_IS) {
    std::vector<int> results;
    insert(0);
    results.push_back(engine.tar_write_first_volume(path.c_str(), "DATA/big", volumes, 0, convert_text));
    // Stops at the first result other than 0, so the vector's length tells where the set ended:
    // {0, -1} for three volumes means the second call failed and the third was not made.
    for (int v = 1; v < volumes && results.back() == 0; ++v) {
      insert(v);
      results.push_back(engine.tar_write_next_volume());
    }
    return results;
  }

  // Reads the set back in order into out; returns every call's result.
  std::vector<int> read_set(const std::string& out, int volumes, tar_text_choice convert_text = TAR_TEXT_AS_IS) {
    std::vector<int> results;
    insert(0);
    results.push_back(engine.tar_extract("DATA/big", out.c_str(), 0, convert_text, nullptr));
    // The same stop rule as in write_set; the returned vectors of both can be compared with the
    // same expected pattern.
    for (int v = 1; v < volumes && results.back() == 0; ++v) {
      insert(v);
      results.push_back(engine.tar_read_next_volume());
    }
    return results;
  }

  // Sector 0 as raw bytes. The tests read the size at offset 124, the time at 136, the checksum at
  // 148 to 155, a multi-volume mark at 257, the volume number at 258 and the number of volumes at
  // 259.
  const uint8_t* header(int disk) { return disks[static_cast<std::size_t>(disk)]->sector_data(0); }

  TempDir dir;
  std::vector<std::unique_ptr<FakeDiskette>> disks;
  DisketteChanger changer;
  TarEngine engine{changer};

 private:
  char old_cwd_[4096];
  bool here_ok_ = false;
};

}  // namespace

TEST_F(MultiVolume, WriteAndReadBackSets) {
  struct Case {
    const char* name;
    int sectors;
    std::size_t size;
    int volumes;
  };
  // Sizes sit around the volume borders. 719 * 512 + 1 leaves a single byte for volume 2, while 2
  // * 719 * 512 fills both volumes to the last sector, where the final call must still return 1
  // instead of asking for a third diskette.
  const Case cases[] = {
      {"one byte over a diskette", 720, 719 * 512 + 1, 2},
      {"three volumes with a tail", 720, 2 * 719 * 512 + 5000, 3},
      {"data end exactly at the end of the last volume", 720, 2 * 719 * 512, 2},
      {"1.2 MB diskettes", 2400, 2399 * 512 + 777, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_diskettes(c.volumes, c.sectors);
    std::string bytes = random_bytes(c.size, static_cast<unsigned>(c.size));
    std::string path = source(bytes);
    std::vector<int> expected(static_cast<std::size_t>(c.volumes), 0);
    // Every call but the last returns 0; for three volumes the pattern is {0, 0, 1}.
    expected.back() = 1;
    ASSERT_EQ(write_set(path, c.volumes), expected) << engine.tar_errmsg;

    // One sector of each diskette goes to the header: 719 * 512 for 720 sectors, 2399 * 512 for
    // 2400.
    const std::size_t per_volume = static_cast<std::size_t>(c.sectors - 1) * 512;
    for (int v = 0; v < c.volumes; ++v) {
      SCOPED_TRACE("volume " + std::to_string(v + 1));
      const uint8_t* h = header(v);
      EXPECT_STREQ(reinterpret_cast<const char*>(h), "DATA/big");
      // The size field holds the length of the whole file on every volume, not the length of the
      // part stored there.
      EXPECT_EQ(octal(h + 124, 12), static_cast<int64_t>(c.size));
      EXPECT_EQ(octal(h + 136, 12), SOURCE_TIME);
      EXPECT_EQ(h[257], 1);
      EXPECT_EQ(h[258], v + 1);
      EXPECT_EQ(h[259], c.volumes);
      // Headers of one set differ only in the volume number and checksum.
      for (int i = 0; i < 512; ++i) {
        if (i == 258 || (i >= 148 && i < 156)) continue;
        EXPECT_EQ(h[i], header(0)[i]) << "byte " << i;
      }
      std::size_t from = static_cast<std::size_t>(v) * per_volume;
      // The last volume may be partly filled. In the case with a tail, volume 3 starts at 736256
      // of 741256 bytes, so n is 5000 and not 368128.
      std::size_t n = std::min(per_volume, c.size - from);
      EXPECT_EQ(std::memcmp(disks[static_cast<std::size_t>(v)]->sector_data(1), bytes.data() + from, n), 0);
    }

    std::string out = dir / "back.bin";
    std::vector<int> expected_read(static_cast<std::size_t>(c.volumes), 0);
    expected_read.back() = 1;
    ASSERT_EQ(read_set(out, c.volumes), expected_read) << engine.tar_errmsg;
    EXPECT_EQ(read_file(out), bytes);
    DosStat st;
    ASSERT_TRUE(dos_stat(out.c_str(), st));
    // The time from the header is on the finished file once the last volume has been read.
    EXPECT_EQ(st.mtime, SOURCE_TIME);
  }
}

TEST_F(MultiVolume, LastVolumeOfOneBlockIsWrittenAsAPair) {
  make_diskettes(2);
  std::string path = source(random_bytes(719 * 512 + 1, 1));
  insert(0);
  ASSERT_EQ(engine.tar_write_first_volume(path.c_str(), "DATA/big", 2, 0, TAR_TEXT_AS_IS), 0) << engine.tar_errmsg;
  // The state names the volume needed next, not the one just written.
  EXPECT_EQ(engine.tar_mv_state.volume, 2);
  insert(1);
  // Clears the record of earlier writes so that the list compared below belongs to the next call
  // alone.
  disks[1]->reset_counts();
  ASSERT_EQ(engine.tar_write_next_volume(), 1) << engine.tar_errmsg;
  // The pair with a zero block in the header's place, then the header.
  EXPECT_EQ(disks[1]->writes, (std::vector<long>{0, 1, 0}));
  // The one data byte, then zeros up to the end of the pair.
  std::string expected = read_file(path).substr(719 * 512, 1) + std::string(511, '\0');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(disks[1]->sector_data(1)), 512), expected);
  // The sector after the pair keeps its format filler: nothing is written behind the data of the
  // last volume.
  EXPECT_EQ(disks[1]->sector_data(2)[0], 0xF6);
}

TEST_F(MultiVolume, FileThatFitsOneDisketteLeavesAnEmptyArchive) {
  make_diskettes(1);
  // With its header this file takes exactly 720 sectors, the largest that still fits one diskette,
  // so the engine refuses to make a set of it.
  std::string path = source(random_bytes(719 * 512, 2));
  insert(0);
  EXPECT_EQ(engine.tar_write_first_volume(path.c_str(), "DATA/big", 2, 0, TAR_TEXT_AS_IS), -1);
  EXPECT_EQ(engine.tar_errno, TAR_E_NOT_MULTI);
  EXPECT_STREQ(engine.tar_errmsg, "File need not be multi-volume");
  dir_table table;
  EXPECT_EQ(engine.tar_list(table, 0, nullptr), 0);
  EXPECT_TRUE(table.empty());
  // Listing works and finds nothing, so the refusal leaves a usable archive. The 718 blocks free
  // match the largest member that a later test appends to a fresh archive.
  EXPECT_EQ(engine.tar_free_blocks(0, nullptr), 718);
}

TEST_F(MultiVolume, WritingBeyondTheLastVolume) {
  make_diskettes(3);
  std::string path = source(random_bytes(719 * 512 + 100, 3));
  ASSERT_EQ(write_set(path, 2), (std::vector<int>{0, 1}));
  // The set is already complete with two volumes. The extra call must fail before it touches the
  // diskette, whose first byte is still the format filler afterwards.
  insert(2);
  EXPECT_EQ(engine.tar_write_next_volume(), -1);
  EXPECT_EQ(engine.tar_errno, TAR_E_SEQUENCE);
  EXPECT_STREQ(engine.tar_errmsg, "Attempt to write volume > num_volumes");
  EXPECT_EQ(disks[2]->sector_data(0)[0], 0xF6);
}

TEST_F(MultiVolume, SetsWithTheWrongNumberOfVolumes) {
  // Too few volumes: the last one fills up and data remain.
  make_diskettes(3);
  // Two volumes hold 736256 bytes and the file has 736266, so 10 bytes remain when the last
  // declared volume is full.
  std::string path = source(random_bytes(2 * 719 * 512 + 10, 4));
  EXPECT_EQ(write_set(path, 2), (std::vector<int>{0, -1}));
  EXPECT_EQ(engine.tar_errno, TAR_E_SEQUENCE);
  EXPECT_STREQ(engine.tar_errmsg, "Last volume written but EOF not encountered");
  // Reading them: the second volume ends before the data do.
  EXPECT_EQ(read_set(dir / "short.bin", 2), (std::vector<int>{0, -1}));
  EXPECT_EQ(engine.tar_errno, TAR_E_SEQUENCE);
  EXPECT_STREQ(engine.tar_errmsg, "Last volume read but EOF not encountered");

  // Too many volumes: the data end on a volume before the last.
  make_diskettes(3);
  // Here the data end 10 bytes into volume 2 while the headers announce three, so the second call
  // fails and no third one is made.
  path = source(random_bytes(719 * 512 + 10, 5));
  EXPECT_EQ(write_set(path, 3), (std::vector<int>{0, -1}));
  EXPECT_EQ(engine.tar_errno, TAR_E_SEQUENCE);
  EXPECT_STREQ(engine.tar_errmsg, "EOF found before last volume written");
  // The diskettes from the failed write still carry readable headers, and the read meets the same
  // mismatch at the same volume.
  EXPECT_EQ(read_set(dir / "long.bin", 3), (std::vector<int>{0, -1}));
  EXPECT_EQ(engine.tar_errno, TAR_E_SEQUENCE);
  EXPECT_STREQ(engine.tar_errmsg, "EOF found before last volume read");
}

TEST_F(MultiVolume, WrongVolumeCanBeRetried) {
  make_diskettes(3);
  std::string bytes = random_bytes(2 * 719 * 512 + 300, 6);
  ASSERT_EQ(write_set(source(bytes), 3), (std::vector<int>{0, 0, 1}));
  std::string out = dir / "back.bin";
  insert(0);
  ASSERT_EQ(engine.tar_extract("DATA/big", out.c_str(), 0, TAR_TEXT_AS_IS, nullptr), 0) << engine.tar_errmsg;
  std::string after_one = read_file(out);
  EXPECT_EQ(after_one.size(), 719u * 512);

  // Volume 3 is offered where volume 2 is due. The engine must refuse it without advancing the
  // state or adding to the output, or the retry further down would leave a gap in the file.
  insert(2);
  EXPECT_EQ(engine.tar_read_next_volume(), -1);
  EXPECT_EQ(engine.tar_errno, TAR_E_WRONG_VOLUME);
  EXPECT_STREQ(engine.tar_errmsg, "Wrong volume (3); need volume 2");
  EXPECT_EQ(engine.tar_mv_state.volume, 2);
  EXPECT_EQ(read_file(out), after_one);

  // A volume that was already read is refused just like one that comes too early.
  insert(0);
  EXPECT_EQ(engine.tar_read_next_volume(), -1);
  EXPECT_STREQ(engine.tar_errmsg, "Wrong volume (1); need volume 2");

  insert(1);
  EXPECT_EQ(engine.tar_read_next_volume(), 0) << engine.tar_errmsg;
  insert(2);
  EXPECT_EQ(engine.tar_read_next_volume(), 1) << engine.tar_errmsg;
  EXPECT_EQ(read_file(out), bytes);
}

TEST_F(MultiVolume, ForeignDisketteInTheMiddleOfARead) {
  make_diskettes(3);
  std::string bytes = random_bytes(719 * 512 + 300, 7);
  ASSERT_EQ(write_set(source(bytes), 2), (std::vector<int>{0, 1}));
  // An ordinary archive holding a member of the same name, and one without it.
  FakeDiskette single(720), other(720);
  // Both foreign archives are made before the extract starts, so no other engine operation comes
  // between its first volume and the next-volume calls.
  changer.current = &single;
  ASSERT_EQ(engine.tar_init(0, nullptr), 0);
  write_file(dir / "small", "x");
  ASSERT_EQ(engine.tar_append((dir / "small").c_str(), "DATA/big", 0, TAR_TEXT_AS_IS, nullptr), 0) << engine.tar_errmsg;
  changer.current = &other;
  ASSERT_EQ(engine.tar_init(0, nullptr), 0);

  std::string out = dir / "back.bin";
  insert(0);
  ASSERT_EQ(engine.tar_extract("DATA/big", out.c_str(), 0, TAR_TEXT_AS_IS, nullptr), 0);
  // Three refusals follow, each with its own error: a member of the right name that is no part of
  // a set, an archive without that name, and a drive with no diskette. None of them may end the
  // pending read, which volume 2 then completes.
  changer.current = &single;
  EXPECT_EQ(engine.tar_read_next_volume(), -1);
  EXPECT_EQ(engine.tar_errno, TAR_E_SINGLE_VOLUME);
  EXPECT_STREQ(engine.tar_errmsg, "Multi-volume read of single-volume diskette");
  changer.current = &other;
  EXPECT_EQ(engine.tar_read_next_volume(), -1);
  EXPECT_EQ(engine.tar_errno, TAR_E_NOT_FOUND);
  EXPECT_STREQ(engine.tar_errmsg, "DATA/big not found");
  FakeDiskette empty_drive(720);
  empty_drive.present = false;
  changer.current = &empty_drive;
  EXPECT_EQ(engine.tar_read_next_volume(), -1);
  EXPECT_EQ(engine.tar_errno, TAR_E_OPEN);
  insert(1);
  EXPECT_EQ(engine.tar_read_next_volume(), 1) << engine.tar_errmsg;
  EXPECT_EQ(read_file(out), bytes);
}

TEST_F(MultiVolume, ReadMustStartWithVolumeOne) {
  make_diskettes(2);
  ASSERT_EQ(write_set(source(random_bytes(719 * 512 + 9, 8)), 2), (std::vector<int>{0, 1}));
  insert(1);
  std::string out = dir / "back.bin";
  EXPECT_EQ(engine.tar_extract("DATA/big", out.c_str(), 0, TAR_TEXT_AS_IS, nullptr), -1);
  EXPECT_EQ(engine.tar_errno, TAR_E_WRONG_VOLUME);
  EXPECT_STREQ(engine.tar_errmsg, "Must start multi-volume read with volume 1");
  // The refusal comes before the output file is made, so no empty file is left behind.
  EXPECT_FALSE(file_exists(out));
}

TEST_F(MultiVolume, ACompleteVolumeOneOfOneReadsAsAnOrdinaryMember) {
  make_diskettes(1);
  // 719 blocks with its header: it fills the empty diskette as volume 1 of 1.
  std::string bytes = random_bytes(718 * 512, 9);
  insert(0);
  ASSERT_EQ(engine.tar_init(0, nullptr), 0);
  ASSERT_EQ(engine.tar_append(source(bytes).c_str(), "DATA/big", 0, TAR_TEXT_AS_IS, nullptr), 0) << engine.tar_errmsg;
  // An ordinary append marks a member that fills the diskette as volume 1 of 1. The extract must
  // see that the set is complete and return 1, not wait for another volume.
  ASSERT_EQ(header(0)[257], 1);
  ASSERT_EQ(header(0)[259], 1);
  std::string out = dir / "back.bin";
  EXPECT_EQ(engine.tar_extract("DATA/big", out.c_str(), 0, TAR_TEXT_AS_IS, nullptr), 1) << engine.tar_errmsg;
  EXPECT_EQ(read_file(out), bytes);
}

TEST_F(MultiVolume, TextIsConvertedOnceEachWay) {
  make_diskettes(2);
  // 30 bytes with the CR and 29 without. The loop below stops at 12971 lines, 389130 bytes, which
  // convert to 376159; that is still more than the 368128 of one diskette, so two volumes are
  // needed either way.
  std::string line = "sample line of analyser text\r\n";
  std::string pc;
  while (pc.size() < 760 * 512) pc += line;  // over one diskette also without the CRs
  std::string path = source(pc);
  ASSERT_EQ(write_set(path, 2, TAR_TEXT_CONVERT), (std::vector<int>{0, 1})) << engine.tar_errmsg;
  // The conversion goes through a temporary copy in the working directory, which must be gone once
  // the last volume is written; the source itself stays unchanged.
  EXPECT_FALSE(file_exists(dir / "daltmp.tmp"));
  EXPECT_EQ(read_file(path), pc);
  std::string analyser = pc;
  // Builds the expected text independently of the engine: erasing one character at the match
  // removes the CR and keeps the LF.
  for (std::size_t at; (at = analyser.find("\r\n")) != std::string::npos;) analyser.erase(at, 1);
  // The header counts the converted bytes, here 376159, because those are what the volumes hold.
  EXPECT_EQ(octal(header(0) + 124, 12), static_cast<int64_t>(analyser.size()));
  EXPECT_EQ(octal(header(1) + 136, 12), octal(header(0) + 136, 12));
  EXPECT_EQ(std::memcmp(disks[0]->sector_data(1), analyser.data(), 719 * 512), 0);

  std::string out = dir / "back.txt";
  ASSERT_EQ(read_set(out, 2, TAR_TEXT_CONVERT), (std::vector<int>{0, 1})) << engine.tar_errmsg;
  EXPECT_EQ(read_file(out), pc);
  EXPECT_FALSE(file_exists(dir / "daltmp.tmp"));
  DosStat st;
  ASSERT_TRUE(dos_stat(out.c_str(), st));
  // Converting back rewrites the text, yet the result must carry the time from the header and not
  // the time of the conversion.
  EXPECT_EQ(st.mtime, octal(header(0) + 136, 12));
}

TEST_F(MultiVolume, SourcesThatCannotStartASet) {
  make_diskettes(1);
  insert(0);
  write_file(dir / "empty", "");
  ASSERT_EQ(::mkdir((dir / "adir").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);  // opening it would wait for a writer
  // A regular file of 800 blocks, too large for one diskette, so in the last case below the count
  // of 128 volumes is what gets refused.
  std::string big = source(random_bytes(800 * 512, 10));
  struct Case {
    std::string path;
    int volumes;
    tar_code code;
    std::string message;
  };
  const Case cases[] = {
      {dir / "missing", 2, TAR_E_SOURCE, "Cannot open " + (dir / "missing")},
      {dir / "adir", 2, TAR_E_NOT_REGULAR, dir / "adir" + " is not a regular file - aborted"},
      {dir / "pipe", 2, TAR_E_NOT_REGULAR, dir / "pipe" + " is not a regular file - aborted"},
      {dir / "empty", 2, TAR_E_BAD_SIZE, dir / "empty" + " has invalid size"},
      {big, 128, TAR_E_BAD_SIZE, big + " has invalid size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(engine.tar_write_first_volume(c.path.c_str(), "DATA/big", c.volumes, 0, TAR_TEXT_AS_IS), -1);
    EXPECT_EQ(engine.tar_errno, c.code);
    // The engine's message is expected to be cut at 73 characters, which a long temporary path can
    // reach.
    EXPECT_EQ(std::string(engine.tar_errmsg), c.message.substr(0, 73));
    // A refused source must not stay open in the engine.
    EXPECT_EQ(engine.tar_pc_file, nullptr);
    EXPECT_EQ(disks[0]->sector_data(0)[0], 0xF6);  // nothing written
  }
  // The name field of a tar header has 100 bytes, so a name of 100 characters would leave no room
  // for a closing NUL.
  EXPECT_EQ(engine.tar_write_first_volume(big.c_str(), std::string(100, 'n').c_str(), 2, 0, TAR_TEXT_AS_IS), -1);
  EXPECT_EQ(engine.tar_errno, TAR_E_NAME_TOO_LONG);
}

TEST_F(MultiVolume, WriteFailureOnVolumeOneEmptiesTheDiskette) {
  make_diskettes(1);
  std::string path = source(random_bytes(900 * 512, 11));
  insert(0);
  // Lets the write at sector 300 fail, well inside volume 1. A half-written first volume must not
  // remain as a member, so the listing afterwards succeeds and is empty.
  disks[0]->fail({DISK_WRITE, 300, 0x20});
  EXPECT_EQ(engine.tar_write_first_volume(path.c_str(), "DATA/big", 2, 0, TAR_TEXT_AS_IS), -1);
  EXPECT_EQ(engine.tar_errno, TAR_E_WRITE);
  EXPECT_STREQ(engine.tar_errmsg, "Write error");
  dir_table table;
  EXPECT_EQ(engine.tar_list(table, 0, nullptr), 0);
  EXPECT_TRUE(table.empty());
}

TEST_F(MultiVolume, TextConversionCopyIsRemovedWhenTheSetFails) {
  make_diskettes(1);
  std::string pc;
  while (pc.size() < 900 * 512) pc += "text\r\n";
  // The 76800 lines shrink from 460800 to 384000 bytes when converted, still over one diskette, so
  // the failure comes from the missing diskette and not from the size.
  std::string path = source(pc);
  insert(0);
  disks[0]->present = false;
  EXPECT_EQ(engine.tar_write_first_volume(path.c_str(), "DATA/big", 2, 0, TAR_TEXT_CONVERT), -1);
  EXPECT_EQ(engine.tar_errno, TAR_E_OPEN);
  EXPECT_FALSE(file_exists(dir / "daltmp.tmp"));
  EXPECT_EQ(read_file(path), pc);
}

TEST_F(MultiVolume, TextSourceNamedLikeTheConvertedCopyIsNeverRemoved) {
  // The converted copy cannot be made over its own source: the set fails,
  // and the user's file of that name stays as it was.
  make_diskettes(1);
  std::string text;
  // Without the CRs the text still has 428890 bytes, more than one volume holds, so the file's
  // size is no reason for the refusal.
  for (int i = 0; i < 40000; ++i) text += "line " + std::to_string(i) + "\r\n";
  write_file(dir / "daltmp.tmp", text);
  insert(0);
  // The relative name works because SetUp changed into the temporary directory, where the
  // converted copy would get the same name.
  EXPECT_EQ(engine.tar_write_first_volume("daltmp.tmp", "TEXT/own", 2, 0, TAR_TEXT_CONVERT), -1);
  EXPECT_EQ(engine.tar_errno, TAR_E_CONVERSION);
  EXPECT_STREQ(engine.tar_errmsg, "Text file conversion failed");
  ASSERT_TRUE(file_exists(dir / "daltmp.tmp"));
  EXPECT_EQ(read_file(dir / "daltmp.tmp"), text);
}

TEST_F(MultiVolume, SetReadIntoADeviceLeavesTheDeviceAlone) {
  // A set read into the null device (a node of our own, made where the test
  // works): the data go there, and the node is neither removed nor given the
  // member's time.
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  make_diskettes(2);
  ASSERT_EQ(write_set(source(random_bytes(719 * 512 + 700, 17)), 2), (std::vector<int>{0, 1}));
  std::string node = dir / "null";
  // Character device 1, 3 is the null device on Linux.
  ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  EXPECT_EQ(read_set(node, 2), (std::vector<int>{0, 1})) << engine.tar_errmsg;
  // lstat looks at the node itself, so a link put in its place would be noticed.
  struct stat st;
  ASSERT_EQ(::lstat(node.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_NE(st.st_mtime, SOURCE_TIME);
}

TEST_F(MultiVolume, WriteProtectedDisketteIsNoFullVolume) {
  // A write-protected diskette reports end of media at its first sector:
  // that is a failure, not a volume that filled up.
  make_diskettes(3);
  std::string path = source(random_bytes(2 * 719 * 512 + 10, 13));
  insert(0);
  disks[0]->write_protected = true;
  EXPECT_EQ(engine.tar_write_first_volume(path.c_str(), "DATA/big", 3, 0, TAR_TEXT_AS_IS), -1);
  EXPECT_EQ(engine.tar_errno, TAR_E_EOM_WRITE);
  EXPECT_STREQ(engine.tar_errmsg, "End-of-media during write");
  // The state stays at volume 1, as no volume was finished.
  EXPECT_EQ(engine.tar_mv_state.volume, 1);

  disks[0]->write_protected = false;
  // Once the protection is off, the set starts again from its first volume on the same diskette.
  ASSERT_EQ(engine.tar_write_first_volume(path.c_str(), "DATA/big", 3, 0, TAR_TEXT_AS_IS), 0) << engine.tar_errmsg;
  insert(1);
  disks[1]->write_protected = true;
  EXPECT_EQ(engine.tar_write_next_volume(), -1);
  EXPECT_EQ(engine.tar_errno, TAR_E_EOM_WRITE);
  // The same rule holds for a later volume: the call fails and the diskette keeps its format
  // filler.
  EXPECT_EQ(disks[1]->sector_data(0)[0], 0xF6);
}

TEST_F(MultiVolume, BadSectorInsideAVolumeIsNoEndOfVolume) {
  make_diskettes(3);
  std::string bytes = random_bytes(2 * 719 * 512 + 10, 14);
  ASSERT_EQ(write_set(source(bytes), 3), (std::vector<int>{0, 0, 1}));
  std::string out = dir / "back.bin";
  insert(0);
  // Sector 300 lies far before the diskette's end at 720, so the failed read must count as an
  // error and not as the regular end of a volume. Since it hits the first volume, no output file
  // may remain.
  disks[0]->fail({DISK_READ, 300, 0x02});
  EXPECT_EQ(engine.tar_extract("DATA/big", out.c_str(), 0, TAR_TEXT_AS_IS, nullptr), -1);
  EXPECT_EQ(engine.tar_errno, TAR_E_EOM_READ);
  EXPECT_FALSE(file_exists(out));

  disks[0]->clear_failures();
  ASSERT_EQ(engine.tar_extract("DATA/big", out.c_str(), 0, TAR_TEXT_AS_IS, nullptr), 0) << engine.tar_errmsg;
  insert(1);
  // Now the failure comes in volume 2. Unlike a failure in the first volume, it leaves the output
  // file in place.
  disks[1]->fail({DISK_READ, 100, 0x02});
  EXPECT_EQ(engine.tar_read_next_volume(), -1);
  EXPECT_EQ(engine.tar_errno, TAR_E_EOM_READ);
  EXPECT_STREQ(engine.tar_errmsg, "End-of-media during read");
  // What the earlier volume delivered stays.
  EXPECT_EQ(read_file(out).substr(0, 719 * 512), bytes.substr(0, 719 * 512));
}

TEST_F(MultiVolume, DisketteOfAnotherSizeInTheMiddleOfASet) {
  // Each volume's place in the file follows from its diskette's size: a
  // 1.2 MB diskette among 360 KB volumes would skip or repeat data.
  make_diskettes(3);
  std::string bytes = random_bytes(2 * 719 * 512 + 5000, 15);
  std::string path = source(bytes);
  FakeDiskette large(2400, 0xF6);
  insert(0);
  ASSERT_EQ(engine.tar_write_first_volume(path.c_str(), "DATA/big", 3, 0, TAR_TEXT_AS_IS), 0) << engine.tar_errmsg;
  // Volume 2 starts at byte 368128 on small diskettes but would start at 1228288 if the larger
  // size were used. The call must refuse the diskette before writing and keep volume 2 as the one
  // needed.
  changer.current = &large;
  EXPECT_EQ(engine.tar_write_next_volume(), -1);
  EXPECT_EQ(engine.tar_errno, TAR_E_SEQUENCE);
  EXPECT_STREQ(engine.tar_errmsg, "Diskette size differs from volume 1");
  EXPECT_EQ(engine.tar_mv_state.volume, 2);
  EXPECT_EQ(large.sector_data(0)[0], 0xF6);
  // The right diskette then takes the same volume.
  insert(1);
  EXPECT_EQ(engine.tar_write_next_volume(), 0) << engine.tar_errmsg;
  insert(2);
  EXPECT_EQ(engine.tar_write_next_volume(), 1) << engine.tar_errmsg;

  // Volume 2 of a set of the same name written on 1.2 MB diskettes.
  std::vector<std::unique_ptr<FakeDiskette>> other;
  for (int i = 0; i < 2; ++i) other.push_back(std::make_unique<FakeDiskette>(2400, 0xF6));
  std::string other_path = dir / "other.bin";
  write_file(other_path, random_bytes(2399 * 512 + 10, 16));
  changer.current = other[0].get();
  ASSERT_EQ(engine.tar_write_first_volume(other_path.c_str(), "DATA/big", 2, 0, TAR_TEXT_AS_IS), 0) << engine.tar_errmsg;
  changer.current = other[1].get();
  ASSERT_EQ(engine.tar_write_next_volume(), 1) << engine.tar_errmsg;
  // Confirms that the diskette shown to the reader below matches in member name and volume number,
  // so those two checks alone would let it through.
  ASSERT_EQ(other[1]->sector_data(0)[258], 2);

  std::string out = dir / "back.bin";
  insert(0);
  ASSERT_EQ(engine.tar_extract("DATA/big", out.c_str(), 0, TAR_TEXT_AS_IS, nullptr), 0) << engine.tar_errmsg;
  std::string after_one = read_file(out);
  changer.current = other[1].get();
  EXPECT_EQ(engine.tar_read_next_volume(), -1);
  EXPECT_EQ(engine.tar_errno, TAR_E_WRONG_VOLUME);
  EXPECT_STREQ(engine.tar_errmsg, "Diskette size differs from volume 1");
  EXPECT_EQ(engine.tar_mv_state.volume, 2);
  // Nothing from the refused diskette has reached the output, so the right volume 2 can still
  // follow on.
  EXPECT_EQ(read_file(out), after_one);
  insert(1);
  EXPECT_EQ(engine.tar_read_next_volume(), 0) << engine.tar_errmsg;
  insert(2);
  EXPECT_EQ(engine.tar_read_next_volume(), 1) << engine.tar_errmsg;
  EXPECT_EQ(read_file(out), bytes);
}

TEST(MultiVolumeImages, SetOverImageFilesChangedBetweenCalls) {
  // Drive A is repointed from one image file to the next, as a user changes
  // diskettes; the end of each image ends its volume.
  TempDir dir;
  std::vector<std::string> images;
  for (int i = 0; i < 3; ++i) {
    images.push_back(dir / ("vol" + std::to_string(i + 1) + ".img"));
    // 368640 bytes are 720 sectors of 512, the same geometry as the in-memory diskettes.
    marlock::test::make_image(images.back(), 368640, 0xF6);
  }
  std::optional<marlock::test::ScopedEnv> drive_a;
  // emplace destroys the previous environment override before it makes the new one, so overrides
  // are never nested.
  auto insert = [&](int i) { drive_a.emplace("MARLOCK_DRIVE_A", images[static_cast<std::size_t>(i)]); };
  MediaDiskette media(dir.path());
  TarEngine engine(media);
  std::string bytes = random_bytes(2 * 719 * 512 + 1234, 12);
  write_file(dir / "big.bin", bytes);
  insert(0);
  EXPECT_EQ(engine.tar_write_first_volume((dir / "big.bin").c_str(), "DATA/big", 3, 0, TAR_TEXT_AS_IS), 0) << engine.tar_errmsg;
  insert(1);
  EXPECT_EQ(engine.tar_write_next_volume(), 0) << engine.tar_errmsg;
  insert(2);
  EXPECT_EQ(engine.tar_write_next_volume(), 1) << engine.tar_errmsg;
  for (int i = 0; i < 3; ++i) {
    std::string image = read_file(images[static_cast<std::size_t>(i)]);
    // A file could grow where a diskette cannot; the unchanged size shows that each volume stopped
    // at the end of its medium.
    EXPECT_EQ(image.size(), 368640u);
    EXPECT_EQ(static_cast<uint8_t>(image[258]), i + 1);
  }

  std::string out = dir / "back.bin";
  insert(0);
  EXPECT_EQ(engine.tar_extract("DATA/big", out.c_str(), 0, TAR_TEXT_AS_IS, nullptr), 0) << engine.tar_errmsg;
  // The image of volume 3 is refused where volume 2 is due, and the read goes on after the right
  // image is set.
  insert(2);
  EXPECT_EQ(engine.tar_read_next_volume(), -1);
  EXPECT_STREQ(engine.tar_errmsg, "Wrong volume (3); need volume 2");
  insert(1);
  EXPECT_EQ(engine.tar_read_next_volume(), 0) << engine.tar_errmsg;
  insert(2);
  EXPECT_EQ(engine.tar_read_next_volume(), 1) << engine.tar_errmsg;
  EXPECT_EQ(read_file(out), bytes);
}

// Each volume of a set tells how far its copy has come, up to the diskette's
// end; a last volume that takes less than one record is written at once and
// has nothing to tell.
TEST_F(MultiVolume, EachVolumeReportsItsProgressToTheEnd) {
  make_diskettes(3);
  const int64_t per_volume = 719 * 512;
  std::string path = source(random_bytes(static_cast<std::size_t>(2 * per_volume + 5000), 7));
  // Has to exist before the write starts, since it collects the reports made during it as pairs of
  // bytes done and total.
  HeardProgress view;
  ASSERT_EQ(write_set(path, 3), (std::vector<int>{0, 0, 1})) << engine.tar_errmsg;
  std::vector<int64_t> totals;
  for (std::size_t i = 0; i < view.heard.size(); ++i) {
    // A drop in the bytes done marks the start of the next volume, so one total is kept per
    // volume; within a volume the total must not change.
    if (i == 0 || view.heard[i].first < view.heard[i - 1].first) totals.push_back(view.heard[i].second);
    EXPECT_EQ(view.heard[i].second, totals.back());
    // A volume's last report comes right before the next volume's first.
    if (i + 1 == view.heard.size() || view.heard[i + 1].first < view.heard[i].first) {
      EXPECT_EQ(view.heard[i].first, totals.back());
    }
  }
  // Two totals for three volumes: the 5000 bytes on the last one bring no report.
  EXPECT_EQ(totals, (std::vector<int64_t>{per_volume, per_volume}));
}
