// The journal of a change of a medium, through the media service on image
// files: a change cut short (the process ends without committing) is rolled
// back by the next open, and only on the medium it was made on. A medium
// keeps one journal file, written over by each change and marked done.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/media_diskette.h"
#include "support/peers.h"
#include "support/testsupport.h"

using namespace marlock;
using marlock::test::random_bytes;
using marlock::test::read_file;
using marlock::test::ScopedEnv;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

constexpr int DRIVE_C = 2;
constexpr int SECTOR = 512;
constexpr long IMAGE = 368640;  // 40 cylinders, 2 heads, 9 sectors

struct JournalFixture : ::testing::Test {
  TempDir dir;
  std::string image = dir / "c.img";
  std::string state = dir / "state";
  std::string journals = state + "/marlock/journals";
  ScopedEnv drive{"MARLOCK_DRIVE_C", image};
  ScopedEnv state_home{"XDG_STATE_HOME", state};
  std::string original = random_bytes(IMAGE, 1);
  std::string fresh = random_bytes(3 * 9 * SECTOR, 2);  // three tracks of new data

  void SetUp() override { write_file(image, original); }

  std::vector<std::string> journal_files() const {
    std::vector<std::string> out;
    DIR* d = ::opendir(journals.c_str());
    if (d == nullptr) return out;
    while (struct dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    }
    ::closedir(d);
    return out;
  }

  // The one journal file there is.
  std::string kept_journal() const {
    std::vector<std::string> files = journal_files();
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::string() : journals + "/" + files[0];
  }

  // Runs work on a media service of a child process that ends as work
  // returns, without its destructors: as if the process were killed there.
  template <typename Work>
  void in_child(Work work) {
    pid_t pid = ::fork();
    if (pid == 0) {
      MediaDiskette media(dir.path());
      ::_exit(work(media) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // Tracks 1 to 3 (cylinder 0 head 1, cylinder 1 heads 0 and 1) journaled
  // and then overwritten, `tracks` of them; the change is left as the
  // process ends when commit is false.
  void change(int tracks, bool commit, bool journal = true) {
    in_child([&](MediaDiskette& media) {
      const int places[3][2] = {{0, 1}, {1, 0}, {1, 1}};
      bool ok = true;
      if (journal) {
        for (const auto& p : places) ok = ok && media.journal_run(DRIVE_C, p[0], p[1], 1, 9);
        ok = ok && media.journal_stable();
      }
      for (int t = 0; t < tracks && ok; ++t) {
        std::vector<uint8_t> buf(fresh.begin() + t * 9 * SECTOR, fresh.begin() + (t + 1) * 9 * SECTOR);
        ok = media.request_run(DISK_WRITE, DRIVE_C, places[t][0], places[t][1], 1, 9, buf.data()) ==
             (DISK_OK << 8 | 9);
      }
      return ok && (!commit || (media.commit_change() && media.release()));
    });
  }

  std::string changed(int tracks) const {
    std::string s = original;
    s.replace(9 * SECTOR, static_cast<std::size_t>(tracks) * 9 * SECTOR, fresh, 0,
              static_cast<std::size_t>(tracks) * 9 * SECTOR);
    return s;
  }

  // A journal file of the image st, named as the medium's kept one with
  // `suffix` added, holding `bytes`: its path.
  std::string put_journal(const struct stat& st, const char* suffix, const std::string& bytes) {
    EXPECT_EQ(marlock::test::run_shell("mkdir -p '" + journals + "'"), 0);
    char base[128];
    std::snprintf(base, sizeof base, "/i-%llx-%llx%s.journal", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), suffix);
    write_file(journals + base, bytes);
    return journals + base;
  }

  // Opens the drive and writes a sector: what the open told, and
  // "write protected" when the write was refused as to such a diskette.
  std::string open_and_write() {
    MediaDiskette media(dir.path());
    std::string told;
    media.on_journal_finding([&told](const char* line) { told += std::string(line) + "\n"; });
    std::vector<uint8_t> buf(SECTOR, 'x');
    uint16_t status = media.request(DISK_WRITE, DRIVE_C, 0, 0, 1, buf.data());
    EXPECT_TRUE(media.release());
    return told + ((status >> 8) == DISK_WRITE_PROTECT ? "write protected\n" : "");
  }

  // Opens the drive (one read) and says what the open told.
  std::string open_and_read(const std::string& path_env = "") {
    ScopedEnv other("MARLOCK_DRIVE_C", path_env.empty() ? image : path_env);
    MediaDiskette media(dir.path());
    std::string told;
    media.on_journal_finding([&told](const char* line) { told += std::string(line) + "\n"; });
    std::vector<uint8_t> buf(SECTOR);
    EXPECT_EQ(media.request(DISK_READ, DRIVE_C, 0, 0, 1, buf.data()), DISK_OK << 8 | 1);
    EXPECT_TRUE(media.release());
    return told;
  }
};

const char* const UNDONE = "An interrupted change of this diskette was undone\n";
const char* const OTHER = "Another diskette of this drive has an interrupted change: put it in to undo it\n";
const char* const NOT_UNDONE = "An interrupted change of this diskette could not be undone yet\n";

}  // namespace

TEST_F(JournalFixture, AChangeCutShortAnywhereIsRolledBackByTheNextOpen) {
  for (int tracks = 0; tracks <= 3; ++tracks) {
    SCOPED_TRACE(tracks);
    write_file(image, original);
    change(tracks, false);
    EXPECT_EQ(read_file(image), changed(tracks));
    EXPECT_EQ(journal_files().size(), 1u);
    EXPECT_EQ(open_and_read(), UNDONE);
    EXPECT_EQ(read_file(image), original);
    EXPECT_EQ(journal_files().size(), 1u);  // the same file serves every change
    EXPECT_EQ(open_and_read(), "");  // told once
  }
}

// The journal stays with every saved sector in it, marked done: no open
// takes it back.
TEST_F(JournalFixture, ACommittedChangeStaysThoughItsJournalIsKept) {
  change(3, true);
  ASSERT_EQ(journal_files().size(), 1u);
  struct stat st;
  ASSERT_EQ(::stat(kept_journal().c_str(), &st), 0);
  EXPECT_GT(st.st_size, 3 * 9 * SECTOR);
  EXPECT_EQ(open_and_read(), "");
  EXPECT_EQ(open_and_read(), "");
  EXPECT_EQ(read_file(image), changed(3));
}

// The open of one medium removes the done journals of the others but the
// largest, so an open reads only the journals of changes under way and one
// spare, however many media were ever changed. The first change of a medium
// without a file of its own takes the spare over under its name: the same
// file, so its blocks serve again. A change cut short is undone from it, also
// where the rename had not reached the disk (the file under its old name).
TEST_F(JournalFixture, AnOpenKeepsOneDoneJournalOfOtherMediaForANewOneToTakeOver) {
  change(3, true);
  const std::string first = kept_journal();
  const std::string done_bytes = read_file(first);
  auto inode_of = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
  };
  // Beside the image's own, two done journals of media gone: the largest has
  // records of an earlier, longer change behind, the smallest only the head
  // and one record (of 536 bytes).
  const std::string larger = journals + "/i-0-1.journal";
  const std::string smaller = journals + "/i-0-2.journal";
  write_file(larger, done_bytes + random_bytes(4 * SECTOR, 7));
  write_file(smaller, done_bytes.substr(0, done_bytes.size() - 26 * 536));
  const ino_t spare = inode_of(larger);

  std::string other = dir / "other.img";
  write_file(other, original);
  EXPECT_EQ(open_and_read(other), "");
  EXPECT_EQ(journal_files(), std::vector<std::string>{"i-0-1.journal"});
  EXPECT_EQ(read_file(larger).size(), done_bytes.size() + 4 * SECTOR);

  ScopedEnv drive_other("MARLOCK_DRIVE_C", other);
  struct stat other_status;
  ASSERT_EQ(::stat(other.c_str(), &other_status), 0);
  char name[96];
  std::snprintf(name, sizeof name, "i-%llx-%llx.journal", static_cast<unsigned long long>(other_status.st_dev),
                static_cast<unsigned long long>(other_status.st_ino));
  for (bool renamed_back : {false, true}) {
    SCOPED_TRACE(renamed_back);
    change(2, false);
    ASSERT_EQ(journal_files(), std::vector<std::string>{name});
    EXPECT_EQ(inode_of(journals + "/" + name), spare);
    if (renamed_back) {
      ASSERT_EQ(::rename((journals + "/" + name).c_str(), larger.c_str()), 0);
    }
    EXPECT_EQ(open_and_read(other), UNDONE);
    EXPECT_EQ(read_file(other), original);
  }
  // Undone from under the old name, the file went: the next change makes one.
  EXPECT_TRUE(journal_files().empty());
  change(1, true);
  EXPECT_EQ(journal_files(), std::vector<std::string>{name});
  EXPECT_EQ(read_file(other), changed(1));
  EXPECT_EQ(read_file(image), changed(3));
}

// A change that saves fewer sectors than the one before it leaves that
// change's records behind its own in the file: they are not this change's
// and are not applied.
TEST_F(JournalFixture, RecordsOfAnEarlierLongerChangeAreNotApplied) {
  change(3, true);
  struct stat before;
  ASSERT_EQ(::stat(kept_journal().c_str(), &before), 0);
  std::string now = changed(3);
  in_child([](MediaDiskette& media) {
    std::vector<uint8_t> buf(9 * SECTOR, 0x33);
    return media.journal_run(DRIVE_C, 0, 1, 1, 9) && media.journal_stable() &&
           media.request_run(DISK_WRITE, DRIVE_C, 0, 1, 1, 9, buf.data()) == (DISK_OK << 8 | 9);
  });
  struct stat after;
  ASSERT_EQ(journal_files().size(), 1u);
  ASSERT_EQ(::stat(kept_journal().c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);  // the old records are still there
  EXPECT_EQ(open_and_read(), UNDONE);
  EXPECT_EQ(read_file(image), now);
}

// A head that does not check was cut short as it was written: before the
// change wrote anything, or as it was marked done. Neither leaves anything
// to undo, and the next change writes over it.
TEST_F(JournalFixture, AHeadCutShortIsNothingToUndo) {
  for (long keep : {0L, 40L, 90L}) {
    SCOPED_TRACE(keep);
    write_file(image, original);
    change(3, false);
    std::string path = kept_journal();
    std::string bytes = read_file(path);
    if (keep == 90) bytes[keep] = static_cast<char>(bytes[keep] ^ 1);  // torn inside the head
    else bytes.resize(static_cast<std::size_t>(keep));
    write_file(path, bytes);
    EXPECT_EQ(open_and_read(), "");
    EXPECT_EQ(read_file(image), changed(3));
    // The file serves the next change as before.
    write_file(image, original);
    change(2, false);
    EXPECT_EQ(journal_files().size(), 1u);
    EXPECT_EQ(open_and_read(), UNDONE);
    EXPECT_EQ(read_file(image), original);
  }
}

TEST_F(JournalFixture, TheChangeUndoneByTheRunItselfOrByLettingGo) {
  for (bool explicit_undo : {true, false}) {
    SCOPED_TRACE(explicit_undo);
    write_file(image, original);
    {
      MediaDiskette media(dir.path());
      ASSERT_TRUE(media.journal_run(DRIVE_C, 0, 1, 1, 9));
      ASSERT_TRUE(media.journal_stable());
      std::vector<uint8_t> buf(fresh.begin(), fresh.begin() + 9 * SECTOR);
      ASSERT_EQ(media.request_run(DISK_WRITE, DRIVE_C, 0, 1, 1, 9, buf.data()), DISK_OK << 8 | 9);
      if (explicit_undo) {
        EXPECT_TRUE(media.undo_change());
      }
      // What the service reads next is the medium as it is now.
      std::vector<uint8_t> back(9 * SECTOR);
      if (explicit_undo) {
        ASSERT_EQ(media.request_run(DISK_READ, DRIVE_C, 0, 1, 1, 9, back.data()), DISK_OK << 8 | 9);
        EXPECT_EQ(std::string(back.begin(), back.end()), original.substr(9 * SECTOR, 9 * SECTOR));
      }
      EXPECT_TRUE(media.release());
    }
    EXPECT_EQ(read_file(image), original);
    EXPECT_EQ(open_and_read(), "");
  }
}

// Another image renamed into the drive's path is another diskette: it is not
// touched, the journal is kept and the open says so; the image the change
// was made on gets it back under whatever name it now has. Its journal, done,
// goes at the next open that finds the image no longer at its old path.
TEST_F(JournalFixture, NeverAppliedToAnotherDisketteInTheDrive) {
  change(2, false);
  std::string moved = dir / "moved.img";
  ASSERT_EQ(::rename(image.c_str(), moved.c_str()), 0);
  std::string other = random_bytes(IMAGE, 9);
  write_file(image, other);
  EXPECT_EQ(open_and_read(), OTHER);
  EXPECT_EQ(read_file(image), other);
  EXPECT_EQ(journal_files().size(), 1u);
  EXPECT_EQ(open_and_read(moved), UNDONE);
  EXPECT_EQ(read_file(moved), original);
  EXPECT_EQ(journal_files().size(), 1u);
  EXPECT_EQ(open_and_read(), "");
  EXPECT_EQ(read_file(image), other);
  EXPECT_EQ(journal_files().size(), 1u);  // done, kept as the spare
}

TEST_F(JournalFixture, AWriteProtectedMediumKeepsItsJournalUntilItCanBeWritten) {
  change(1, false);
  ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
  EXPECT_EQ(open_and_read(), NOT_UNDONE);
  EXPECT_EQ(read_file(image), changed(1));
  EXPECT_EQ(journal_files().size(), 1u);
  ASSERT_EQ(::chmod(image.c_str(), 0644), 0);
  EXPECT_EQ(open_and_read(), UNDONE);
  EXPECT_EQ(read_file(image), original);
}

// An open that undid a change but could not mark its journal done (here the
// journal file is held by someone else) writes nothing more to the medium
// until an open can: the journal would otherwise be applied again later, and
// undo a change made after it.
TEST_F(JournalFixture, AChangeThatCannotBeRetiredKeepsTheMediumFromBeingWritten) {
  change(1, false);
  int held = ::open(kept_journal().c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(open_and_write(), std::string(NOT_UNDONE) + "write protected\n");
  ::close(held);
  EXPECT_EQ(open_and_read(), UNDONE);
  EXPECT_TRUE(read_file(image) == original) << "the image is not as before the change";
  EXPECT_EQ(open_and_read(), "");
}

// A journal of the medium that cannot be read (here a folder stands in the
// kept file's place, so reading it fails) is not taken for one cut short:
// the medium is written no more until an open can read it, and undo it.
TEST_F(JournalFixture, AJournalThatCannotBeReadKeepsTheMediumFromBeingWritten) {
  change(1, false);
  std::string kept = kept_journal();
  ASSERT_EQ(::rename(kept.c_str(), (dir / "aside").c_str()), 0);
  ASSERT_EQ(::mkdir(kept.c_str(), 0700), 0);
  EXPECT_EQ(open_and_write(), std::string(NOT_UNDONE) + "write protected\n");
  EXPECT_EQ(read_file(image), changed(1));
  ASSERT_EQ(::rmdir(kept.c_str()), 0);
  ASSERT_EQ(::rename((dir / "aside").c_str(), kept.c_str()), 0);
  EXPECT_EQ(open_and_read(), UNDONE);
  EXPECT_EQ(read_file(image), original);
}

// A journal cut short in its last record was not yet stable, so nothing of
// that record had been written: the complete records are applied.
TEST_F(JournalFixture, ARecordCutShortIsLeftOut) {
  change(0, false);
  std::vector<std::string> files = journal_files();
  ASSERT_EQ(files.size(), 1u);
  std::string path = journals + "/" + files[0];
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  ASSERT_EQ(::truncate(path.c_str(), st.st_size - 100), 0);
  // The first two tracks overwritten by hand, as the change would have.
  std::string half = changed(2);
  write_file(image, half);
  EXPECT_EQ(open_and_read(), UNDONE);
  std::string expect = original;
  // The last sector's record is incomplete: that sector was never journaled,
  // and the change had not reached it (here it was written by hand).
  EXPECT_EQ(read_file(image).substr(0, 9 * SECTOR * 3 - SECTOR), expect.substr(0, 9 * SECTOR * 3 - SECTOR));
  EXPECT_EQ(open_and_read(), "");
}

TEST(JournalDirectory, UnderTheStateHomeOrTheHomeDirectory) {
  {
    ScopedEnv state("XDG_STATE_HOME", "/var/tmp/s");
    EXPECT_EQ(journal_directory(), "/var/tmp/s/marlock/journals");
  }
  ScopedEnv none("XDG_STATE_HOME", nullptr);
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(journal_directory(), "/home/someone/.local/state/marlock/journals");
  ScopedEnv relative("XDG_STATE_HOME", "relative/path");  // ignored, as the convention says
  EXPECT_EQ(journal_directory(), "/home/someone/.local/state/marlock/journals");
}

// A new image may get the inode number of one removed since: it is another
// diskette all the same (here a new file seen under the old image's device
// and inode), and the journal is not applied to it.
TEST_F(JournalFixture, ANewFileUnderAnOldInodeIsAnotherDiskette) {
  change(2, false);
  struct stat old_status;
  ASSERT_EQ(::stat(image.c_str(), &old_status), 0);
  std::string newer = dir / "newer.img";
  std::string other = random_bytes(IMAGE, 5);
  write_file(newer, other);
  int fd = ::open(newer.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(MediumJournal::recover(fd, image, old_status, true), JournalFinding::OTHER_MEDIUM);
  ::close(fd);
  EXPECT_EQ(read_file(newer), other);
  EXPECT_EQ(journal_files().size(), 1u);
  EXPECT_EQ(open_and_read(), UNDONE);  // the image itself still gets it back
  EXPECT_EQ(read_file(image), original);
}

// Where the medium's journal file holds another medium's change not yet
// undone (here a new file seen under the old image's device and inode), a
// change writes a file of its own, removed when done, and leaves that one as
// it was.
TEST_F(JournalFixture, AChangeLeavesAnotherMediumsJournalUnderItsNameAlone) {
  change(2, false);
  std::string held = kept_journal();
  std::string kept_bytes = read_file(held);
  struct stat old_status;
  ASSERT_EQ(::stat(image.c_str(), &old_status), 0);
  std::string newer = dir / "newer.img";
  write_file(newer, random_bytes(IMAGE, 5));
  int fd = ::open(newer.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  {
    MediumJournal journal;
    ASSERT_TRUE(journal.save(fd, image, old_status, 9, 18));
    ASSERT_TRUE(journal.make_stable());
    EXPECT_EQ(journal_files().size(), 2u);
    EXPECT_EQ(read_file(held), kept_bytes);
    EXPECT_TRUE(journal.discard());
  }
  ::close(fd);
  EXPECT_EQ(journal_files().size(), 1u);
  EXPECT_EQ(read_file(held), kept_bytes);
  EXPECT_EQ(open_and_read(), UNDONE);
  EXPECT_EQ(read_file(image), original);
}

namespace {

// A loop device over a file of the test's own, as a diskette in a real drive
// (root only, where loop devices can be set up).
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& backing) {
    std::string out;
    if (::geteuid() == 0 &&
        marlock::test::run_shell("losetup -f --show '" + backing + "' 2>/dev/null", &out) == 0 && !out.empty())
      path_ = out.substr(0, out.find('\n'));
  }
  ~LoopDevice() {
    if (!path_.empty()) marlock::test::run_shell("losetup -d '" + path_ + "'");
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

// On a block device the diskette is told by the sectors in front of the
// change: the journal goes back onto the same diskette, is kept while another
// one is in the drive, and a change that began at the first sector and wrote
// nothing yet leaves no journal to keep.
TEST_F(JournalFixture, OnABlockDeviceTheSectorsInFrontNameTheDiskette) {
  LoopDevice loop(image);
  if (loop.path().empty()) GTEST_SKIP() << "no loop device (needs root and losetup)";
  ScopedEnv on_device("MARLOCK_DRIVE_C", loop.path());
  change(2, false);
  EXPECT_EQ(read_file(loop.path()), changed(2));
  EXPECT_EQ(journal_files().size(), 1u);
  // Another diskette: other bytes in front of the change.
  std::string other = random_bytes(IMAGE, 6);
  write_file(loop.path(), other);
  EXPECT_EQ(open_and_read(loop.path()), OTHER);
  EXPECT_EQ(read_file(loop.path()), other);
  EXPECT_EQ(journal_files().size(), 1u);
  // The first diskette back in the drive.
  write_file(loop.path(), changed(2));
  EXPECT_EQ(open_and_read(loop.path()), UNDONE);
  EXPECT_EQ(read_file(loop.path()), original);
  EXPECT_EQ(open_and_read(loop.path()), "");

  // A change of another diskette while the device's journal file holds the
  // first one's: that file is left alone, each is undone on its own.
  change(1, false);
  write_file(loop.path(), other);
  change(2, false);
  EXPECT_EQ(journal_files().size(), 2u);
  EXPECT_EQ(open_and_read(loop.path()), UNDONE);
  EXPECT_EQ(read_file(loop.path()), other);
  EXPECT_EQ(journal_files().size(), 1u);
  write_file(loop.path(), changed(1));
  EXPECT_EQ(open_and_read(loop.path()), UNDONE);
  EXPECT_EQ(read_file(loop.path()), original);

  // From sector 0 on nothing is in front: a journal whose sectors all still
  // hold what it saved is dropped; one whose change wrote is kept.
  for (bool wrote : {false, true}) {
    SCOPED_TRACE(wrote);
    in_child([wrote](MediaDiskette& media) {
      bool ok = media.journal_run(DRIVE_C, 0, 0, 1, 9) && media.journal_stable();
      std::vector<uint8_t> buf(9 * SECTOR, 0x5A);
      return ok && (!wrote || media.request_run(DISK_WRITE, DRIVE_C, 0, 0, 1, 9, buf.data()) == (DISK_OK << 8 | 9));
    });
    EXPECT_EQ(open_and_read(loop.path()), wrote ? OTHER : "");
    EXPECT_EQ(open_and_read(loop.path()), wrote ? OTHER : "");  // kept, or dropped for good
  }
}

namespace {

uint64_t fnv1a(const std::string& bytes, uint64_t h = 14695981039346656037ull) {
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The same over 64-bit words, as the second layout checks its records.
uint64_t fnv1a_words(const std::string& bytes, uint64_t h) {
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    uint64_t w;
    std::memcpy(&w, bytes.data() + at, sizeof w);
    h = (h ^ w) * 1099511628211ull;
  }
  return h;
}

template <typename T>
std::string bytes_of(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// What the heads of the older layouts begin with: an image (kind 1), its
// name's length, device, inode, no birth time, size, and a fingerprint of
// nothing.
std::string head_front(const char* magic, const struct stat& st, const std::string& name) {
  return std::string(magic, 8) + bytes_of<uint32_t>(1) + bytes_of<uint32_t>(static_cast<uint32_t>(name.size())) +
         bytes_of<uint64_t>(st.st_dev) + bytes_of<uint64_t>(st.st_ino) + bytes_of<int64_t>(0) +
         bytes_of<uint64_t>(IMAGE) + bytes_of<int64_t>(0) + bytes_of<int64_t>(9) + bytes_of<uint64_t>(0);
}

std::string real_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  std::string name = real != nullptr ? real : "";
  std::free(real);
  return name;
}

}  // namespace

// A journal left by a run of the layout before (a file per change, records
// without a generation) is still applied, and then goes.
TEST_F(JournalFixture, AJournalOfTheFirstLayoutIsStillRolledBack) {
  std::string now = changed(1);
  write_file(image, now);
  struct stat st;
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  std::string name = real_path(image);
  ASSERT_FALSE(name.empty());
  std::string head = head_front("MLJRNL1\n", st, name);
  std::string file = head + bytes_of(fnv1a(name, fnv1a(head))) + name;
  for (int64_t s = 9; s < 18; ++s) {
    std::string old = original.substr(static_cast<std::size_t>(s) * SECTOR, SECTOR);
    file += bytes_of(s) + bytes_of(fnv1a(old, fnv1a(bytes_of(s)))) + old;
  }
  put_journal(st, "-1-1", file);
  EXPECT_EQ(open_and_read(), UNDONE);
  EXPECT_EQ(read_file(image), original);
  EXPECT_TRUE(journal_files().empty());
}

// A journal of the medium's kept file as the layout before wrote it (no
// outcome in the head, records checked word by word), left by a change cut
// short: applied, and marked done in this layout.
TEST_F(JournalFixture, AJournalOfTheSecondLayoutIsStillRolledBack) {
  write_file(image, changed(1));
  struct stat st;
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  std::string name = real_path(image);
  ASSERT_FALSE(name.empty());
  const uint64_t generation = 77;
  std::string head = head_front("MLJRNL2\n", st, name) + bytes_of<uint64_t>(generation) + bytes_of<uint32_t>(1) +
                     bytes_of<uint32_t>(0);
  std::string file = head + bytes_of(fnv1a(name, fnv1a(head))) + name;
  for (int64_t s = 9; s < 18; ++s) {
    std::string old = original.substr(static_cast<std::size_t>(s) * SECTOR, SECTOR);
    std::string front = bytes_of(s) + bytes_of(generation);
    file += front + bytes_of(fnv1a_words(old, fnv1a(front))) + old;
  }
  std::string kept = put_journal(st, "", file);
  EXPECT_EQ(open_and_read(), UNDONE);
  EXPECT_EQ(read_file(image), original);
  EXPECT_EQ(open_and_read(), "");
  EXPECT_EQ(read_file(kept).substr(0, 8), "MLJRNL3\n");
}

// A change that says what it leaves (here: tracks 1 to 3 get what tracks 5
// to 7 hold, sectors the journal does not save) and stops before its commit
// is kept by the next open when all of it was written, undone otherwise.
TEST_F(JournalFixture, AChangeThatLeftItsOutcomeIsKeptWithoutItsMarkOfDone) {
  const media_kind& kind = MEDIA_KINDS[0];  // 40 cylinders, 2 heads, 9 sectors, as the image
  for (int tracks : {3, 2}) {
    SCOPED_TRACE(tracks);
    write_file(image, original);
    in_child([&](MediaDiskette& media) {
      bool ok = media.journal_run(DRIVE_C, 0, 1, 1, 9) && media.journal_run(DRIVE_C, 1, 0, 1, 9) &&
                media.journal_run(DRIVE_C, 1, 1, 1, 9) && media.journal_outcome(DRIVE_C, kind, 9, 27, 45, nullptr) &&
                media.journal_stable();
      for (int t = 0; t < tracks && ok; ++t) {
        std::vector<uint8_t> buf(original.begin() + (5 + t) * 9 * SECTOR, original.begin() + (6 + t) * 9 * SECTOR);
        const int places[3][2] = {{0, 1}, {1, 0}, {1, 1}};
        ok = media.request_run(DISK_WRITE, DRIVE_C, places[t][0], places[t][1], 1, 9, buf.data()) == (DISK_OK << 8 | 9);
      }
      return ok && media.data_stable();
    });
    std::string written = original;
    written.replace(9 * SECTOR, static_cast<std::size_t>(tracks) * 9 * SECTOR, original, 45 * SECTOR,
                    static_cast<std::size_t>(tracks) * 9 * SECTOR);
    ASSERT_EQ(read_file(image), written);
    EXPECT_EQ(open_and_read(), tracks == 3 ? "" : UNDONE);
    EXPECT_EQ(read_file(image), tracks == 3 ? written : original);
    EXPECT_EQ(open_and_read(), "");
  }
}

// A change whose commit is its last write needs no stable journal, unless the
// medium's earlier change (its mark of done perhaps not on the disk yet)
// would be undone by mistake after a power failure because this change takes
// its outcome away: the outcome reaches into this change's sectors. One the
// medium no longer shows (the image rewritten by another program) no wait
// can keep.
TEST_F(JournalFixture, ACommitByTheLastWriteWaitsWhereTheEarlierOutcomeCouldBeLost) {
  struct Case {
    const char* what;
    int64_t earlier_first, earlier_count;  // the earlier outcome (what the sectors hold now)
    bool changed_since;                    // the medium changed behind the journal's back
    bool waits;
  };
  const Case cases[] = {
      {"an earlier outcome in front, still there", 9, 9, false, false},
      {"an earlier outcome reaching the new header", 9, 32, false, true},
      {"an earlier outcome in front, changed since", 9, 9, true, false},
      {"an earlier outcome reaching the new header, changed since", 9, 32, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(image, original);
    ASSERT_EQ(marlock::test::run_shell("rm -rf '" + journals + "'"), 0);
    int fd = ::open(image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    {
      // The earlier change leaves what its sectors hold now: complete at once.
      MediumJournal earlier;
      ASSERT_TRUE(earlier.save(fd, image, st, c.earlier_first, c.earlier_count));
      earlier.expect(c.earlier_first, c.earlier_count, c.earlier_first, nullptr);
      ASSERT_TRUE(earlier.make_stable());
      ASSERT_TRUE(earlier.discard());
    }
    if (c.changed_since) {
      ASSERT_EQ(::pwrite(fd, "changed", 7, c.earlier_first * SECTOR), 7);
    }
    std::string header(SECTOR, 'h');
    MediumJournal next;
    ASSERT_TRUE(next.save(fd, image, st, 38, 3));
    next.expect(40, 1, -1, reinterpret_cast<const uint8_t*>(header.data()));
    ASSERT_TRUE(next.make_stable(false));
    EXPECT_EQ(next.waited(), c.waits);
    ASSERT_TRUE(next.discard());
    ::close(fd);
  }
}

// A diskette in a real drive keeps the plain way: no outcome is taken, so a
// change stopped before its commit is undone even when all of it was written.
TEST_F(JournalFixture, OnABlockDeviceAChangeTakesNoOutcome) {
  LoopDevice loop(image);
  if (loop.path().empty()) GTEST_SKIP() << "no loop device (needs root and losetup)";
  ScopedEnv on_device("MARLOCK_DRIVE_C", loop.path());
  in_child([&](MediaDiskette& media) {
    bool ok = media.journal_run(DRIVE_C, 0, 1, 1, 9) && !media.journal_outcome(DRIVE_C, MEDIA_KINDS[0], 9, 9, 45, nullptr) &&
              media.journal_stable(true);
    std::vector<uint8_t> buf(original.begin() + 45 * SECTOR, original.begin() + 54 * SECTOR);
    return ok && media.request_run(DISK_WRITE, DRIVE_C, 0, 1, 1, 9, buf.data()) == (DISK_OK << 8 | 9) &&
           media.data_stable();
  });
  EXPECT_EQ(open_and_read(loop.path()), UNDONE);
  EXPECT_EQ(read_file(loop.path()), original);
}

// The hash in every record's check and in a change's outcome is part of what
// a journal on the disk holds: a journal written by an earlier build must
// still check. Four lanes of word-wise FNV-1a (lane k over words k, k + 4,
// ...), each seeded apart, hashed together with the seed; taken in pieces of
// any multiple of 32 bytes, the same.
TEST(LaneHash, IsFourLanesOfWordwiseFnvHashedTogether) {
  auto reference = [](const std::string& bytes, uint64_t seed) {
    const uint64_t apart[4] = {0, 0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full, 0x165667b19e3779f9ull};
    std::string lanes;
    for (int k = 0; k < 4; ++k) {
      std::string words;
      for (std::size_t at = 8 * k; at + 8 <= bytes.size(); at += 32) words += bytes.substr(at, 8);
      lanes += bytes_of(fnv1a_words(words, seed ^ apart[k]));
    }
    return fnv1a_words(lanes, seed);
  };
  for (std::size_t size : {0u, 32u, 512u, 4096u + 96u}) {
    std::string bytes = random_bytes(size, static_cast<unsigned>(size) + 3);
    for (uint64_t seed : {14695981039346656037ull, 0x1234ull}) {
      for (std::size_t cut : {std::size_t{0}, size / 64 * 32}) {
        SCOPED_TRACE(std::to_string(size) + " " + std::to_string(cut));
        LaneHash hash(seed);
        hash.add(bytes.data(), cut);
        hash.add(bytes.data() + cut, size - cut);
        EXPECT_EQ(hash.value(), reference(bytes, seed));
      }
    }
  }
}
