// remove_tree on files, trees with read-only files and subdirectories, things
// that are neither, directories that keep a hidden entry, and links.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "fileset/fileset.h"
#include "pack_unpack_helpers.h"

namespace marlock::test {
namespace {

// Runs remove_tree against a table of small file trees, each built in a temporary directory of its
// own. For each row the loop calls setup, passes the row's path to remove_tree, compares the
// return value, then lets check look at what is left on disk. The two are judged separately
// because the return value alone does not tell whether the path is gone: the named pipe row
// expects 1 with the pipe still there.
struct RemoveCase {
  const char* title;
  std::function<void(const TempDir&)> setup;
  const char* path;  // below the temporary directory
  int result;
  std::function<void(const TempDir&)> check;
};

// ASSERT_EQ returns from this helper only, so after a failed mkdir the calling setup still runs
// on; the test is marked failed all the same.
void make_dir(const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0) << p; }

TEST(RemoveTree, Cases) {
  const RemoveCase cases[] = {
      {"missing path", [](const TempDir&) {}, "nothing", 0,
       [](const TempDir& t) { EXPECT_TRUE(names_in(t.path()).empty()); }},
      {"regular file", [](const TempDir& t) { write_file(t / "f", "x"); }, "f", 1,
       [](const TempDir& t) { EXPECT_FALSE(file_exists(t / "f")); }},
      {"read-only file",
       [](const TempDir& t) {
         write_file(t / "f", "x");
         ::chmod((t / "f").c_str(), 0444);
       },
       "f", 1, [](const TempDir& t) { EXPECT_FALSE(file_exists(t / "f")); }},
      {"named pipe is left alone", [](const TempDir& t) { ASSERT_EQ(::mkfifo((t / "p").c_str(), 0644), 0); },
       "p", 1, [](const TempDir& t) { EXPECT_TRUE(file_exists(t / "p")); }},
      {"tree with read-only files and subdirectories",
       [](const TempDir& t) {
         make_dir(t / "D");
         write_file(t / "D/a", "a");
         write_file(t / "D/ro", "r");
         ::chmod((t / "D/ro").c_str(), 0444);
         make_dir(t / "D/sub");
         write_file(t / "D/sub/b", "b");
         make_dir(t / "D/sub/deeper");
         write_file(t / "D/sub/deeper/c", "c");
         ::chmod((t / "D/sub/deeper/c").c_str(), 0400);
         make_dir(t / "D/rosub");
         // The file has to exist before its directory loses write permission. Deleting x from a
         // 0555 directory is refused to an ordinary user, so the mode must be changed first for
         // this row to pass.
         write_file(t / "D/rosub/x", "x");
         ::chmod((t / "D/rosub").c_str(), 0555);
         make_dir(t / "D/empty");
       },
       "D", 1, [](const TempDir& t) { EXPECT_TRUE(names_in(t.path()).empty()); }},
      {"directory keeping a hidden file",
       [](const TempDir& t) {
         make_dir(t / "D");
         write_file(t / "D/.keep", "k");
         write_file(t / "D/a", "a");
       },
       "D", 0,
       [](const TempDir& t) {
         // The visible file a is gone although the directory itself stays and the result is 0.
         EXPECT_EQ(names_in(t / "D"), std::vector<std::string>{".keep"});
         EXPECT_EQ(read_file(t / "D/.keep"), "k");
       }},
      {"link to a directory goes, the directory stays",
       [](const TempDir& t) {
         make_dir(t / "real");
         write_file(t / "real/data", "precious");
         ASSERT_EQ(::symlink("real", (t / "L").c_str()), 0);
       },
       "L", 1,
       [](const TempDir& t) {
         EXPECT_FALSE(file_exists(t / "L"));
         EXPECT_EQ(read_file(t / "real/data"), "precious");
       }},
      {"links inside the tree lead out of it",
       [](const TempDir& t) {
         make_dir(t / "outside");
         write_file(t / "outside/data", "precious");
         ::chmod((t / "outside/data").c_str(), 0444);
         make_dir(t / "D");
         // Link targets resolve from the directory holding the link, so ../outside seen from D is
         // the sibling directory made above.
         ASSERT_EQ(::symlink("../outside", (t / "D/dirlink").c_str()), 0);
         ASSERT_EQ(::symlink("../outside/data", (t / "D/filelink").c_str()), 0);
         ASSERT_EQ(::symlink("../nowhere", (t / "D/dangling").c_str()), 0);
       },
       "D", 1,
       [](const TempDir& t) {
         EXPECT_FALSE(file_exists(t / "D"));
         EXPECT_EQ(read_file(t / "outside/data"), "precious");
         struct stat st;
         ASSERT_EQ(::stat((t / "outside/data").c_str(), &st), 0);
         // chmod follows symbolic links, so making filelink writable before deleting it would
         // alter this outside file; comparing the bytes alone would miss that.
         EXPECT_EQ(st.st_mode & 07777, 0444u);
       }},
  };
  for (const RemoveCase& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir t;
    c.setup(t);
    EXPECT_EQ(remove_tree((t / c.path).c_str()), c.result);
    c.check(t);
  }
}

}  // namespace
}  // namespace marlock::test
