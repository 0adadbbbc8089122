// The status a file made in a folder gets, asked with answers kept between
// asks: after every change that matters (the process's mask, the folder's
// set-group-ID bit and group, a default ACL put on the folder) it agrees with
// a file the kernel really makes there, and with a fresh ask; a name asked to
// be free is found taken as soon as something takes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "platform/dos_files.h"
#include "support/testsupport.h"

using namespace marlock;
using marlock::test::TempDir;

namespace {

// Long enough for a change time to count as settled.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }

// The bits, owner and group of a file the kernel makes in folder now.
DosStat made_in(const std::string& folder) {
  std::string path = folder + "/probe";
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
  EXPECT_GE(fd, 0);
  struct stat s {};
  EXPECT_EQ(::fstat(fd, &s), 0);
  ::close(fd);
  ::unlink(path.c_str());
  DosStat st;
  st.mode = s.st_mode & 07777;
  st.uid = s.st_uid;
  st.gid = s.st_gid;
  return st;
}

// A default ACL of the three base entries, in the kernel's form.
bool put_default_acl(const std::string& folder) {
  struct entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  struct {
    uint32_t version = 2;
    entry e[3] = {{0x01, 7, 0xFFFFFFFFu}, {0x04, 5, 0xFFFFFFFFu}, {0x20, 0, 0xFFFFFFFFu}};
  } acl;
  return ::setxattr(folder.c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) == 0;
}

// What kept answers for folder is what a fresh ask answers and what the
// kernel gives a file made there now.
void expect_kept_as_made(NewFileStatus& kept, const std::string& folder, const char* step) {
  SCOPED_TRACE(step);
  DosStat asked, fresh;
  ASSERT_TRUE(kept.ask(folder.c_str(), asked));
  ASSERT_TRUE(NewFileStatus().ask(folder.c_str(), fresh));
  DosStat real = made_in(folder);
  EXPECT_EQ(asked.mode, real.mode);
  EXPECT_EQ(asked.uid, real.uid);
  EXPECT_EQ(asked.gid, real.gid);
  EXPECT_EQ(fresh.mode, real.mode);
  EXPECT_EQ(fresh.gid, real.gid);
}

struct MaskScope {
  mode_t old;
  explicit MaskScope(mode_t m) : old(::umask(m)) {}
  ~MaskScope() { ::umask(old); }
};

}  // namespace

TEST(NewFileStatus, KeptAnswersFollowEveryChangeThatMatters) {
  MaskScope mask(022);
  for (bool fixed : {false, true}) {
    SCOPED_TRACE(fixed ? "process fixed" : "process asked every time");
    TempDir dir;
    std::string folder = dir / "f";
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    NewFileStatus kept;
    kept.process_fixed(fixed);
    auto expect_as_made = [&](const char* step) { expect_kept_as_made(kept, folder, step); };
    settle();
    expect_as_made("at first");
    expect_as_made("asked again");
    if (!fixed) {
      ::umask(027);
      expect_as_made("another mask");
      ::umask(022);
    }
    // A folder that hands its group on; root can give it a group of its own.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(folder.c_str(), 0, 4321), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), 02777), 0);
    settle();
    expect_as_made("set-group-ID folder");
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    expect_as_made("set-group-ID taken back at once");
    // The kept answer of a settled folder without a default ACL meets one.
    settle();
    expect_as_made("settled");
    // A name asked to be free: kept free while the folder stays as it was,
    // taken the moment something takes it, free again once it goes.
    std::string taken = folder + "/daltmp.tmp";
    DosStat asked;
    for (int round = 0; round < 2; ++round) {
      EXPECT_TRUE(kept.ask(folder.c_str(), asked, "daltmp.tmp")) << round;
      EXPECT_TRUE(kept.ask(folder.c_str(), asked, "daltmp.tmp")) << round;
      marlock::test::write_file(taken, "x");
      EXPECT_FALSE(kept.ask(folder.c_str(), asked, "daltmp.tmp")) << round;
      EXPECT_TRUE(kept.ask(folder.c_str(), asked, "other.tmp")) << round;
      ASSERT_EQ(::unlink(taken.c_str()), 0);
      settle();
    }
    if (!put_default_acl(folder)) continue;  // a file system without ACLs
    EXPECT_FALSE(kept.ask(folder.c_str(), asked));
    EXPECT_FALSE(NewFileStatus().ask(folder.c_str(), asked));
    ASSERT_EQ(::removexattr(folder.c_str(), "system.posix_acl_default"), 0);
    expect_as_made("ACL gone");
  }
}

// Answers kept on the strength of the caller's own change hold only while the
// folder is as that change left it: whatever anything does there next, even
// at once, is seen at the next ask.
TEST(NewFileStatus, OwnChangeKeepsAnswersOnlyUntilTheFolderChangesAgain) {
  MaskScope mask(022);
  TempDir dir;
  std::string folder = dir / "f";
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  NewFileStatus kept;
  kept.process_fixed(true);
  marlock::test::write_file(folder + "/made.tmp", "");
  kept.own_change(folder.c_str());
  expect_kept_as_made(kept, folder, "after the own change");
  DosStat asked;
  EXPECT_TRUE(kept.ask(folder.c_str(), asked, "daltmp.tmp"));
  std::string taken = folder + "/daltmp.tmp";
  marlock::test::write_file(taken, "x");
  EXPECT_FALSE(kept.ask(folder.c_str(), asked, "daltmp.tmp"));
  ASSERT_EQ(::unlink(taken.c_str()), 0);
  EXPECT_TRUE(kept.ask(folder.c_str(), asked, "daltmp.tmp"));

  // Another own change, then one by someone else: a group handed on.
  marlock::test::write_file(folder + "/made2.tmp", "");
  kept.own_change(folder.c_str());
  EXPECT_TRUE(kept.ask(folder.c_str(), asked, "daltmp.tmp"));
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), 0, 4321), 0);
  }
  ASSERT_EQ(::chmod(folder.c_str(), 02777), 0);
  expect_kept_as_made(kept, folder, "set-group-ID at once");
  // No file can be made in a folder without write permission (root makes
  // one anyway, and the access check says so).
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  EXPECT_EQ(kept.ask(folder.c_str(), asked), ::geteuid() == 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  kept.own_change(folder.c_str());
  expect_kept_as_made(kept, folder, "write permission back");
  if (!put_default_acl(folder)) return;  // a file system without ACLs
  EXPECT_FALSE(kept.ask(folder.c_str(), asked));
}
