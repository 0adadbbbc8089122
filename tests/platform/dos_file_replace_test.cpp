// Making a temporary file, dating a file through its stream, and putting a
// finished copy in the place of a file, on real files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/dos_files.h"
#include "platform/dos_stream.h"
#include "support/testsupport.h"

using namespace marlock;
using marlock::test::file_exists;
using marlock::test::read_file;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

// The close-on-exec flag of this process's open descriptor for path, found
// through /proc; -1 when no descriptor names it.
int cloexec_of_open(const std::string& path) {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int found = -1;
  while (struct dirent* e = ::readdir(d)) {
    // Skips "." and "..". The names left are descriptor numbers in decimal, which the atoi below
    // relies on.
    if (e->d_name[0] == '.') continue;
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    char target[4096];
    // readlink writes no terminator, so one byte of the buffer is kept free for the one added
    // below.
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0) continue;
    target[n] = '\0';
    // The kernel gives the resolved absolute path, so a path spelled through a link or relative to
    // the working directory matches nothing and the result stays -1.
    if (path == target) {
      int flags = ::fcntl(std::atoi(e->d_name), F_GETFD);
      found = flags < 0 ? -1 : ((flags & FD_CLOEXEC) != 0 ? 1 : 0);
    }
  }
  ::closedir(d);
  return found;
}

// Looks at the name itself, not at what a link points to. When lstat fails the test is marked
// failed and a zeroed struct comes back, for which S_ISREG and S_ISLNK are both false.
struct stat lstat_of(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

}  // namespace

TEST(DosCreateNew, RefusesEveryExistingNameAndNeverFollowsALink) {
  TempDir dir;
  write_file(dir / "file", "keep");
  ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  struct Case {
    const char* name;
    const char* mode;
  };
  // "ab" would normally open an existing file and add to it; here it has to be refused like the
  // truncating modes.
  const Case cases[] = {{"file", "wb"}, {"file", "w+b"}, {"link", "wb"}, {"link", "w+b"},
                        {"dangling", "wb"}, {"dangling", "wt"}, {"sub", "wb"}, {"file", "ab"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.mode);
    // A call that succeeds need not clear errno, so an EEXIST left by the previous case could
    // otherwise pass for this one's.
    errno = 0;
    EXPECT_EQ(DosFile::create_new((dir / c.name).c_str(), c.mode), nullptr);
    EXPECT_EQ(errno, EEXIST);
  }
  EXPECT_EQ(read_file(dir / "file"), "keep");
  EXPECT_TRUE(S_ISLNK(lstat_of(dir / "link").st_mode));
  // The dangling link's target was not made through it.
  EXPECT_FALSE(file_exists(dir / "nowhere"));
  EXPECT_TRUE(S_ISLNK(lstat_of(dir / "dangling").st_mode));
  // A mode that cannot create is refused outright.
  errno = 0;
  // Nothing has the name "new", so the refusal can come only from the mode, and EINVAL tells it
  // apart from the EEXIST above.
  EXPECT_EQ(DosFile::create_new((dir / "new").c_str(), "rb"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(file_exists(dir / "new"));
}

TEST(DosCreateNew, MakesAPrivateFileInTheModeAsked) {
  TempDir dir;
  {
    auto f = DosFile::create_new((dir / "copy").c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    // Has to run while the stream is open, since the search goes through the descriptors the
    // process holds now.
    EXPECT_EQ(cloexec_of_open(dir / "copy"), 1);
    ASSERT_EQ(f->write("a\nb", 3), 3u);
    ASSERT_EQ(f->seek(0, 0), 0);
    char back[8] = {};
    // Asks for 8 bytes and gets the 3 there are: the end of the file gives a short count.
    EXPECT_EQ(f->read(back, sizeof back), 3u);
    EXPECT_EQ(std::string(back, 3), "a\nb");
  }
  EXPECT_EQ(read_file(dir / "copy"), "a\nb");
  EXPECT_TRUE(S_ISREG(lstat_of(dir / "copy").st_mode));
  {
    auto f = DosFile::create_new((dir / "text").c_str(), "wt");
    ASSERT_NE(f, nullptr);
    f->puts("x\ny\n");
  }
  // Text mode puts a carriage return before each newline, so the 4 characters given become 6 bytes
  // on the disk; the binary file above kept its 3.
  EXPECT_EQ(read_file(dir / "text"), "x\r\ny\r\n");
}

TEST(DosStreamTimes, SetThroughTheStreamAfterItsLastWrite) {
  TempDir dir;
  auto f = DosFile::open((dir / "f").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->set_buffer(10240), 0);
  // Still in the stream's buffer: it must be written before the times are set.
  ASSERT_EQ(f->write("buffered data", 13), 13u);
  // Access time first, then modification time; the two values differ so that a swap would show. A
  // write left for close() would move the modification time to the present.
  ASSERT_EQ(f->set_times(500000001, 600000002), 0);
  ASSERT_EQ(f->close(), 0);
  // The times are taken before read_file opens the file, because reading may itself move the
  // access time.
  struct stat st = lstat_of(dir / "f");
  EXPECT_EQ(st.st_atime, 500000001);
  EXPECT_EQ(st.st_mtime, 600000002);
  EXPECT_EQ(read_file(dir / "f"), "buffered data");
}

TEST(DosReplace, TheCopyTakesTheFilesPlaceInOneStep) {
  TempDir dir;
  write_file(dir / "copy", "new");
  write_file(dir / "file", "old");
  // A second hard link to the same file: copying the new bytes into the old file would change both
  // names, while replacing the name leaves this one with "old".
  ASSERT_EQ(::link((dir / "file").c_str(), (dir / "other name").c_str()), 0);
  ASSERT_EQ(dos_replace((dir / "copy").c_str(), (dir / "file").c_str()), 0);
  EXPECT_EQ(read_file(dir / "file"), "new");
  EXPECT_FALSE(file_exists(dir / "copy"));
  // Another name of the replaced file still holds what it held.
  EXPECT_EQ(read_file(dir / "other name"), "old");

  // A file of the name is not needed.
  write_file(dir / "copy2", "fresh");
  ASSERT_EQ(dos_replace((dir / "copy2").c_str(), (dir / "absent").c_str()), 0);
  EXPECT_EQ(read_file(dir / "absent"), "fresh");

  // A link under the name is replaced itself; what it points at stays.
  write_file(dir / "target", "pointed at");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "via").c_str()), 0);
  write_file(dir / "copy3", "instead");
  ASSERT_EQ(dos_replace((dir / "copy3").c_str(), (dir / "via").c_str()), 0);
  EXPECT_TRUE(S_ISREG(lstat_of(dir / "via").st_mode));
  EXPECT_EQ(read_file(dir / "via"), "instead");
  EXPECT_EQ(read_file(dir / "target"), "pointed at");
}

TEST(DosReplace, AFailureChangesNeitherName) {
  TempDir dir;
  write_file(dir / "copy", "new");
  // A directory with something in it cannot give way to a plain file, so the replacement has to
  // fail.
  ASSERT_EQ(::mkdir((dir / "dir").c_str(), 0755), 0);
  write_file(dir / "dir/inside", "x");
  errno = 0;
  EXPECT_EQ(dos_replace((dir / "copy").c_str(), (dir / "dir").c_str()), -1);
  EXPECT_NE(errno, 0);
  EXPECT_EQ(read_file(dir / "copy"), "new");
  EXPECT_EQ(read_file(dir / "dir/inside"), "x");
  write_file(dir / "file", "old");
  EXPECT_EQ(dos_replace((dir / "missing").c_str(), (dir / "file").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(read_file(dir / "file"), "old");
  // dos_rename keeps refusing what dos_replace does.
  EXPECT_EQ(dos_rename((dir / "copy").c_str(), (dir / "file").c_str()), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(read_file(dir / "file"), "old");
}

TEST(DosExists, ALinkCountsAsItself) {
  TempDir dir;
  write_file(dir / "file", "x");
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  EXPECT_TRUE(dos_exists((dir / "file").c_str()));
  // A check that followed the link would say false here, as "nowhere" is never made.
  EXPECT_TRUE(dos_exists((dir / "dangling").c_str()));
  EXPECT_TRUE(dos_exists((dir / "sub").c_str()));
  EXPECT_FALSE(dos_exists((dir / "missing").c_str()));
}
