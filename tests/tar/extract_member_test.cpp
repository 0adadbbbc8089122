// Extracting members into PC files, from archives on in-memory diskettes and
// in PC files, written by the engine and by GNU tar and python's tarfile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "fake_diskette.h"
#include "platform/dos_files.h"
#include "support/testsupport.h"
#include "tar/tar.h"

using namespace marlock;
using marlock::test::FakeDiskette;
using marlock::test::InDirectory;
using marlock::test::random_bytes;
using marlock::test::file_exists;
using marlock::test::read_file;
using marlock::test::run_shell;
using marlock::test::TempDir;
using marlock::test::with_file_size_limit;
using marlock::test::write_file;

namespace {

constexpr int64_t MEMBER_TIME = 567993600;  // 1 January 1988 00:00:00 GMT


// Gives -1 for a file that cannot be examined, so a missing output fails a comparison with an
// expected time instead of passing by accident.
int64_t mtime_of(const std::string& path) {
  DosStat st;
  return dos_stat(path.c_str(), st) ? st.mtime : -1;
}

enum class Medium { DISKETTE_360K, DISKETTE_1200K, PC_FILE };

// These become test name suffixes, where googletest accepts only letters, digits and underscores.
const char* medium_name(Medium m) {
  return m == Medium::DISKETTE_360K ? "360K" : m == Medium::DISKETTE_1200K ? "1200K" : "pcfile";
}

// An archive on one medium, with the engine that works on it.
struct Archive {
  // The diskette sizes are counted in 512-byte sectors: 720 make 368640 bytes. A PC-file archive
  // gets the small diskette as well, because the engine needs a service to be built on, but its
  // calls name the file.
  explicit Archive(Medium m)
      : medium(m), disk(m == Medium::DISKETTE_1200K ? 2400 : 720), engine(disk), tarfile(dir / "set.tar") {}

  // The engine calls here pass drive 0 together with this path; null leaves the drive as the
  // archive, a path puts the archive in that PC file.
  const char* tarpath() const { return medium == Medium::PC_FILE ? tarfile.c_str() : nullptr; }

  // Appends a member holding bytes, with the test's member time.
  void add(const std::string& name, const std::string& bytes) {
    // The same source file is rewritten for each member, which is fine because the append has
    // finished before the next call. The assertions in here only leave this helper, so a failed
    // append is recorded but the calling test carries on.
    std::string pc = dir / "src.bin";
    write_file(pc, bytes);
    // Must come after the write, which would set a fresh time, and before the append, which takes
    // the member's time from the file.
    ASSERT_EQ(dos_set_times(pc.c_str(), MEMBER_TIME, MEMBER_TIME), 0);
    ASSERT_EQ(engine.tar_append(pc.c_str(), name.c_str(), 0, TAR_TEXT_AS_IS, tarpath()), 0) << engine.tar_errmsg;
  }

  // The tests expect 1 for a member extracted and -1 for a failure, with the reason left in the
  // engine's error fields.
  int extract(const std::string& name, const std::string& out, tar_text_choice convert_text = TAR_TEXT_AS_IS) {
    return engine.tar_extract(name.c_str(), out.c_str(), 0, convert_text, tarpath());
  }

  // The order of these fields is the order of construction: disk has to stand before the engine
  // that uses it, and dir before tarfile, whose path is built from it.
  Medium medium;
  TempDir dir;
  FakeDiskette disk;
  TarEngine engine;
  std::string tarfile;
};

struct LayoutCase {
  const char* name;
  // Each member takes one header block plus its data rounded up to whole blocks. So {18 * 512}
  // fills blocks 0 to 18 and the target's header lands in block 19, the last of the first record;
  // {18 * 512, 10, 0, 1025} fills 19, 2, 1 and 4 blocks and puts it in block 26.
  std::vector<std::size_t> before;  // sizes of the members in front
  std::size_t size;                 // the member extracted
};

// Member placements that matter to the data loop (block numbers count from
// the start of the archive; a record is 20 blocks).
const LayoutCase LAYOUT_CASES[] = {
    {"empty member", {}, 0},
    {"one byte", {}, 1},
    {"one whole block", {}, 512},
    {"block and a byte", {}, 513},
    {"data end exactly at the record end", {}, 19 * 512},
    {"tail in the next record", {}, 19 * 512 + 100},
    {"header in block 19", {18 * 512}, 700},
    {"empty member in block 19", {18 * 512}, 0},
    {"header in block 19, whole blocks only", {18 * 512}, 40 * 512},
    {"header on an odd block, data end at a record end", {0}, 38 * 512},
    {"spans several records", {100}, 60000},
    {"behind several members", {18 * 512, 10, 0, 1025}, 5000},
};

class ExtractLayout : public ::testing::TestWithParam<Medium> {};

}  // namespace

// Runs every placement on each medium. In "tail in the next record" the header is block 0, the 19
// whole blocks are 1 to 19, and the last 100 bytes sit in block 20, so the copy has to load a
// second record for the tail alone.
TEST_P(ExtractLayout, EveryPlacementGivesTheMemberBytesAndTime) {
  for (const auto& c : LAYOUT_CASES) {
    SCOPED_TRACE(c.name);
    Archive a(GetParam());
    ASSERT_EQ(a.engine.tar_init(0, a.tarpath()), 0);
    // The seed changes with the position, so a read from the wrong front member does not yield the
    // expected bytes.
    for (std::size_t i = 0; i < c.before.size(); ++i) a.add("T/front" + std::to_string(i), random_bytes(c.before[i], 7 + i));
    std::string bytes = random_bytes(c.size, 99);
    a.add("WAVE/target", bytes);
    // A member behind the target puts other data after it, so copying too far or stopping at the
    // wrong block shows up in the comparison.
    a.add("WAVE/behind", random_bytes(3000, 5));
    std::string out = a.dir / "out.bin";
    ASSERT_EQ(a.extract("WAVE/target", out), 1) << a.engine.tar_errmsg;
    EXPECT_EQ(a.engine.tar_errno, TAR_NO_ERROR);
    EXPECT_EQ(read_file(out), bytes);
    EXPECT_EQ(mtime_of(out), MEMBER_TIME);
    // A finished extraction must leave neither the archive device nor the PC file open, or the
    // next call would start on stale state.
    EXPECT_EQ(a.engine.tar_device.kind, DEV_CLOSED);
    EXPECT_EQ(a.engine.tar_pc_file, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Media, ExtractLayout,
                         ::testing::Values(Medium::DISKETTE_360K, Medium::DISKETTE_1200K, Medium::PC_FILE),
                         [](const auto& info) { return std::string(medium_name(info.param)); });

// Each LF becomes CR LF, the empty line included, while the unterminated last line gains no line
// end. The member's time has to survive the conversion, and no daltmp.tmp may stay behind next to
// the output.
TEST(Extract, ConvertsTextAndKeepsTheTime) {
  Archive a(Medium::DISKETTE_360K);
  ASSERT_EQ(a.engine.tar_init(0, nullptr), 0);
  a.add("NOTE/readme", "first\nsecond\n\nlast");
  std::string out = a.dir / "readme.txt";
  ASSERT_EQ(a.extract("NOTE/readme", out, TAR_TEXT_CONVERT), 1) << a.engine.tar_errmsg;
  EXPECT_EQ(read_file(out), "first\r\nsecond\r\n\r\nlast");
  EXPECT_EQ(mtime_of(out), MEMBER_TIME);
  EXPECT_FALSE(file_exists(a.dir / "daltmp.tmp"));
}

// The output must not be opened for writing until the member has been found, since opening it
// would already empty the existing file. The partial names "WAVE/on" and "one" check that neither
// a prefix nor the last path component counts as a match.
TEST(Extract, MissingMemberLeavesAnExistingFileAlone) {
  Archive a(Medium::PC_FILE);
  ASSERT_EQ(a.engine.tar_init(0, a.tarpath()), 0);
  a.add("WAVE/one", "1");
  std::string out = a.dir / "keep.txt";
  write_file(out, "precious");
  EXPECT_EQ(a.extract("WAVE/two", out), -1);
  EXPECT_EQ(a.engine.tar_errno, TAR_E_NOT_FOUND);
  EXPECT_STREQ(a.engine.tar_errmsg, "WAVE/two not found");
  EXPECT_EQ(read_file(out), "precious");
  // Names match as a whole.
  EXPECT_EQ(a.extract("WAVE/on", out), -1);
  EXPECT_EQ(a.extract("one", out), -1);
  EXPECT_EQ(read_file(out), "precious");
}

TEST(Extract, OutputThatCannotBeCreated) {
  Archive a(Medium::DISKETTE_360K);
  ASSERT_EQ(a.engine.tar_init(0, nullptr), 0);
  a.add("WAVE/one", "1");
  // The parents do not exist and are not made for an ordinary member; the report names the output
  // path as it was given, not the member.
  std::string out = a.dir / "no/such/dir/out";
  EXPECT_EQ(a.extract("WAVE/one", out), -1);
  EXPECT_EQ(a.engine.tar_errno, TAR_E_CREATE);
  EXPECT_EQ(std::string(a.engine.tar_errmsg), "Cannot open " + out);
}

TEST(Extract, OutputThatIsTheArchiveItselfLeavesTheArchiveAlone) {
  Archive a(Medium::PC_FILE);
  ASSERT_EQ(a.engine.tar_init(0, a.tarpath()), 0);
  a.add("WAVE/one", random_bytes(3000, 9));
  std::string before = read_file(a.tarpath());
  // A hard link shares the archive's file under an unrelated name, so comparing path texts would
  // not recognise it.
  ASSERT_EQ(::link(a.tarpath(), (a.dir / "other-name").c_str()), 0);
  // The archive under its own name, another spelling of it, and a hard link.
  for (const std::string& out : {std::string(a.tarpath()), a.dir / "./set.tar", a.dir / "other-name"}) {
    SCOPED_TRACE(out);
    EXPECT_EQ(a.extract("WAVE/one", out), -1);
    EXPECT_EQ(a.engine.tar_errno, TAR_E_CREATE);
    EXPECT_EQ(std::string(a.engine.tar_errmsg), "Cannot open " + out);
    // Compared after each attempt, because opening the archive for output would have emptied it
    // before any data was copied.
    EXPECT_EQ(read_file(a.tarpath()), before);
  }
  // Another file in the same directory still works, so the refusal depends on which file the
  // output is, not on where it lies.
  EXPECT_EQ(a.extract("WAVE/one", a.dir / "copy"), 1) << a.engine.tar_errmsg;
  EXPECT_EQ(read_file(a.dir / "copy"), random_bytes(3000, 9));
}

TEST(Extract, OutputThatIsNoRegularFileIsWrittenButNeverRemoved) {
  // A failed extraction removes its output, but a pipe (or a device such as
  // the null device) named as the output is no file of the call's making.
  Archive a(Medium::PC_FILE);
  ASSERT_EQ(a.engine.tar_init(0, a.tarpath()), 0);
  a.add("WAVE/small", "twelve bytes");
  // With "WAVE/small" in blocks 0 and 1, this header is block 2, the 19 whole data blocks are 3 to
  // 21 and the 10-byte tail is in block 22.
  a.add("WAVE/big", random_bytes(19 * 512 + 10, 4));
  std::string fifo = a.dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for reading and writing, so that opening it to write never waits.
  int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(a.extract("WAVE/small", fifo), 1) << a.engine.tar_errmsg;
  // Zeroed and larger than the 12 bytes expected, so the text read is terminated for the string
  // comparison.
  char got[64] = {};
  EXPECT_EQ(::read(fd, got, sizeof got), 12);
  EXPECT_STREQ(got, "twelve bytes");
  // Not given the member's time either: that belongs to files.
  EXPECT_NE(mtime_of(fifo), MEMBER_TIME);

  // The big member (header in block 2) loses its tail block, block 22.
  ASSERT_EQ(::truncate(a.tarfile.c_str(), static_cast<off_t>(22 * 512)), 0);
  // The whole blocks are still there and go into the pipe before the missing tail is noticed, so
  // this fails with output already written, the case in which a regular file would be removed.
  EXPECT_EQ(a.extract("WAVE/big", fifo), -1);
  EXPECT_EQ(a.engine.tar_errno, TAR_E_READ);
  struct stat st;
  // Checks that the name still exists and is still a pipe, neither removed nor replaced by a
  // regular file.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ::close(fd);
}

TEST(Extract, ArchiveCutShortInTheDataFailsAndLeavesNoFile) {
  struct Case {
    const char* name;
    std::size_t size;
    // Counted from the start of the archive, header included. For 3 * 512 + 10 bytes the header is
    // block 0, the whole blocks are 1 to 3 and the tail is block 4; keeping 4 * 512 bytes leaves
    // blocks 0 to 3. For 10 * 512, keeping five blocks leaves four of the ten data blocks.
    std::size_t keep_bytes;  // of the PC-file archive
  };
  const Case cases[] = {
      // Header at block 0, 19 whole blocks fill the record, the tail's block is gone.
      {"tail's record missing", 19 * 512 + 10, 20 * 512},
      // The record that holds the header is itself short.
      {"whole blocks only, tail block missing", 3 * 512 + 10, 4 * 512},
      {"whole blocks missing", 10 * 512, 5 * 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Archive a(Medium::PC_FILE);
    ASSERT_EQ(a.engine.tar_init(0, a.tarpath()), 0);
    a.add("WAVE/big", random_bytes(c.size, 3));
    ASSERT_EQ(::truncate(a.tarfile.c_str(), static_cast<off_t>(c.keep_bytes)), 0);
    std::string out = a.dir / "out.bin";
    EXPECT_EQ(a.extract("WAVE/big", out), -1);
    EXPECT_EQ(a.engine.tar_errno, TAR_E_READ);
    EXPECT_STREQ(a.engine.tar_errmsg, "Read error");
    // Part of the data may have been copied before the error, and a partial file must not be left
    // where it could pass for the member.
    EXPECT_FALSE(file_exists(out));
  }
}

// The header and 19 data blocks fill blocks 0 to 19 exactly, and the cut removes everything after
// them. The data is complete, so the extraction must not ask for another record once the last
// whole block is written.
TEST(Extract, ArchiveCutAfterTheLastWholeBlockOfATaillessMemberIsComplete) {
  Archive a(Medium::PC_FILE);
  ASSERT_EQ(a.engine.tar_init(0, a.tarpath()), 0);
  std::string bytes = random_bytes(19 * 512, 4);
  a.add("WAVE/even", bytes);
  ASSERT_EQ(::truncate(a.tarfile.c_str(), 20 * 512), 0);
  std::string out = a.dir / "out.bin";
  EXPECT_EQ(a.extract("WAVE/even", out), 1) << a.engine.tar_errmsg;
  EXPECT_EQ(read_file(out), bytes);
}

// Both cases take the same path and differ only in the status the diskette returns, which alone
// decides the error code. The member's data fills blocks 1 to 30, so the copy cannot finish from
// the first 20-block record.
TEST(Extract, DiskettesThatFailInTheDataGiveReadErrorOrEndOfMedia) {
  struct Case {
    const char* name;
    uint8_t status;
    tar_code code;
  };
  const Case cases[] = {{"read failure", 0x10, TAR_E_READ}, {"end of media", 0x02, TAR_E_EOM_READ}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Archive a(Medium::DISKETTE_360K);
    ASSERT_EQ(a.engine.tar_init(0, nullptr), 0);
    a.add("WAVE/big", random_bytes(30 * 512, 8));
    a.disk.fail({DISK_READ, 25, c.status});
    std::string out = a.dir / "out.bin";
    EXPECT_EQ(a.extract("WAVE/big", out), -1);
    EXPECT_EQ(a.engine.tar_errno, c.code);
    EXPECT_FALSE(file_exists(out));
  }
}

TEST(Extract, DiskFullWhileWritingThePcFile) {
  struct Case {
    const char* name;
    std::size_t size;
    // In bytes, and smaller than the member in both cases: 30000 bytes pass 4096 in the middle of
    // the copy, while 100 bytes fit in the stream's buffer and meet the limit of 10 only when it
    // is flushed.
    rlim_t limit;
  };
  // The second one fails only when the stream's buffer is flushed at close,
  // which must not pass for success either.
  const Case cases[] = {{"during the copy", 30000, 4096}, {"at the final flush", 100, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Archive a(Medium::DISKETTE_360K);
    ASSERT_EQ(a.engine.tar_init(0, nullptr), 0);
    // Added before the limit applies, so only the extraction's own writes can run into it.
    a.add("WAVE/big", random_bytes(c.size, 1));
    std::string out = a.dir / "out.bin";
    int code = with_file_size_limit(c.limit, [&] {
      int r = a.extract("WAVE/big", out);
      // A single number carries the whole outcome: the error code if both the result and the
      // message are right, otherwise 99, so that a wrong message fails the comparison below too.
      return r == -1 && std::string(a.engine.tar_errmsg) == "Write error" ? a.engine.tar_errno : 99;
    });
    EXPECT_EQ(code, TAR_E_PC_WRITE);
    EXPECT_FALSE(file_exists(out));
  }
}

// For a directory member the output argument is not used: the directory is made under its own
// member name, relative to the current one, and the file named as output must stay as it was.
TEST(Extract, DirectoryMembersMakeDirectoriesBelowTheCurrentOne) {
  TempDir dir;
  std::string tarfile = dir / "dirs.tar";
  // Backslashes pass through two languages: four in this source are two in the script and one in
  // the member name, which matches the "..\\win/" looked up further down. The process number keeps
  // the absolute name different between test processes running at the same time.
  std::string script =
      "import tarfile\n"
      "t = tarfile.open('" + tarfile + "', 'w', format=tarfile.USTAR_FORMAT)\n"
      "for n in ['data/', 'data/sub/', '../up/', '/tmp/marlock-unsafe-abs-" + std::to_string(::getpid()) + "/',\n"
      "          'a/../../b/', '..\\\\win/', 'missing/parent/']:\n"
      "    ti = tarfile.TarInfo(n); ti.type = tarfile.DIRTYPE; ti.mtime = 567993600; t.addfile(ti)\n"
      "t.close()\n";
  write_file(dir / "make.py", script);
  ASSERT_EQ(run_shell("python3 '" + dir.path() + "/make.py'"), 0);
  ASSERT_EQ(::mkdir((dir / "work").c_str(), 0755), 0);
  // The current directory is one level below the temporary one, so "../up/" would land inside the
  // temporary directory, where its absence can be checked.
  InDirectory here(dir / "work");
  ASSERT_TRUE(here.ok());
  FakeDiskette disk;
  TarEngine engine(disk);
  std::string out = dir / "untouched";
  write_file(out, "same");

  EXPECT_EQ(engine.tar_extract("data/", out.c_str(), 0, TAR_TEXT_CONVERT, tarfile.c_str()), 1) << engine.tar_errmsg;
  EXPECT_EQ(engine.tar_extract("data/sub/", out.c_str(), 0, TAR_TEXT_AS_IS, tarfile.c_str()), 1);
  // A directory that exists already is no failure.
  EXPECT_EQ(engine.tar_extract("data/", out.c_str(), 0, TAR_TEXT_AS_IS, tarfile.c_str()), 1);
  EXPECT_TRUE(file_exists(dir / "work/data/sub"));
  // A missing parent is not made.
  EXPECT_EQ(engine.tar_extract("missing/parent/", out.c_str(), 0, TAR_TEXT_AS_IS, tarfile.c_str()), 1);
  // The call above still returned 1, so success here does not prove that a directory was made;
  // that takes a look at the file system.
  EXPECT_FALSE(file_exists(dir / "work/missing"));
  EXPECT_EQ(read_file(out), "same");

  struct Unsafe {
    const char* name;
    // Where the directory would appear if the name were followed: "a/../../b/" leads from work
    // through a, back to work, up to the temporary directory and then to b. A backslash is an
    // ordinary character in a Linux file name, so the last one would be a directory in work
    // itself.
    std::string not_made;
  };
  const Unsafe unsafe[] = {
      {"../up/", dir / "up"},
      {"a/../../b/", dir / "b"},
      {"..\\win/", dir / "work/..\\win"},
  };
  for (const auto& u : unsafe) {
    SCOPED_TRACE(u.name);
    EXPECT_EQ(engine.tar_extract(u.name, out.c_str(), 0, TAR_TEXT_AS_IS, tarfile.c_str()), -1);
    EXPECT_EQ(engine.tar_errno, TAR_E_UNSAFE_NAME);
    EXPECT_EQ(std::string(engine.tar_errmsg), std::string(u.name) + ": unsafe name");
    EXPECT_FALSE(file_exists(u.not_made));
  }
  // Must be put together exactly as in the script, or the lookup would fail as not found instead
  // of reaching the name check.
  std::string abs = "/tmp/marlock-unsafe-abs-" + std::to_string(::getpid()) + "/";
  EXPECT_EQ(engine.tar_extract(abs.c_str(), out.c_str(), 0, TAR_TEXT_AS_IS, tarfile.c_str()), -1);
  EXPECT_EQ(engine.tar_errno, TAR_E_UNSAFE_NAME);
  EXPECT_FALSE(file_exists(abs));
  EXPECT_EQ(read_file(out), "same");
}

// The archive is made by GNU tar in the old v7 header format, which lacks the ustar magic, so
// extraction must not depend on that field.
TEST(Extract, MembersOfAGnuTarV7ArchiveOnADiskette) {
  TempDir dir;
  struct File {
    const char* name;
    std::size_t size;
  };
  // Sizes around the block limits: nothing, one byte over a block, whole blocks only, several
  // records, one byte short of a block.
  const File files[] = {{"a.txt", 0}, {"b.bin", 513}, {"c.bin", 9 * 512}, {"d.bin", 25000}, {"e.bin", 511}};
  ASSERT_EQ(::mkdir((dir / "src").c_str(), 0755), 0);
  std::string names;
  for (const auto& f : files) {
    write_file(dir / "src/" + f.name, random_bytes(f.size, static_cast<unsigned>(f.size)));
    // Set before tar runs, since tar copies the time into the header; the extra minute sets it
    // apart from the time the other tests use.
    ASSERT_EQ(dos_set_times((dir / "src/" + f.name).c_str(), MEMBER_TIME + 60, MEMBER_TIME + 60), 0);
    names += std::string(" ") + f.name;
  }
  std::string img = dir / "disk.img";
  // A blocking factor of 20 gives records of 10240 bytes, and the padding brings the image to
  // 368640 bytes, the 720 sectors of 512 bytes of the diskette below.
  ASSERT_EQ(run_shell("tar --format=v7 -b20 -cf '" + img + "' -C '" + dir.path() + "/src'" + names +
                      " && truncate -s 368640 '" + img + "'"),
            0);
  FakeDiskette disk(720);
  std::string image = read_file(img);
  // The copy that follows has no bound of its own, so unequal sizes must end the test here.
  ASSERT_EQ(image.size(), disk.bytes().size());
  std::copy(image.begin(), image.end(), disk.bytes().begin());
  TarEngine engine(disk);
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    // The same output is used for each member, so the 511 bytes of e.bin replace the 25000 of
    // d.bin and the old content must be cut off, not merely overwritten at the front.
    std::string out = dir / "out";
    ASSERT_EQ(engine.tar_extract(f.name, out.c_str(), 0, TAR_TEXT_AS_IS, nullptr), 1) << engine.tar_errmsg;
    EXPECT_EQ(read_file(out), read_file(dir / "src/" + f.name));
    EXPECT_EQ(mtime_of(out), MEMBER_TIME + 60);
  }
}

TEST(Extract, MembersOfAPythonTarfileArchive) {
  TempDir dir;
  std::string tarfile = dir / "set.tar";
  // The script also writes each member's data to a plain file, with the slash in its name
  // replaced, as the reference to compare with. The 10240 bytes of "WAVE/two" are exactly 20
  // blocks but start in block 3, so they still cross into a second record.
  write_file(dir / "make.py",
             "import tarfile, io, random\n"
             "random.seed(3)\n"
             "t = tarfile.open('" + tarfile + "', 'w', format=tarfile.USTAR_FORMAT)\n"
             "for name, size in [('WAVE/one', 10), ('WAVE/two', 10240), ('SETUP/three', 70000), ('x', 0)]:\n"
             "    data = bytes(random.randrange(256) for _ in range(size))\n"
             "    open('" + dir.path() + "/' + name.replace('/', '_'), 'wb').write(data)\n"
             "    ti = tarfile.TarInfo(name); ti.size = size; ti.mtime = 600000000\n"
             "    t.addfile(ti, io.BytesIO(data))\n"
             "t.close()\n");
  ASSERT_EQ(run_shell("python3 '" + dir.path() + "/make.py'"), 0);
  // Needed only to construct the engine; the calls below name the archive's PC file.
  FakeDiskette disk;
  TarEngine engine(disk);
  for (const char* name : {"WAVE/one", "WAVE/two", "SETUP/three", "x"}) {
    SCOPED_TRACE(name);
    std::string out = dir / "out";
    ASSERT_EQ(engine.tar_extract(name, out.c_str(), 0, TAR_TEXT_AS_IS, tarfile.c_str()), 1) << engine.tar_errmsg;
    std::string expected_file = name;
    // Repeats the script's renaming, so "SETUP/three" is compared with the file SETUP_three, while
    // "x" stays as it is.
    for (auto& ch : expected_file)
      if (ch == '/') ch = '_';
    EXPECT_EQ(read_file(out), read_file(dir / expected_file));
    EXPECT_EQ(mtime_of(out), 600000000);
  }
}
