// The rules that decide where temporary and kept files go and when a fileset
// may be deleted.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "fileset/fileset.h"
#include "pack_unpack_helpers.h"

namespace marlock::test {
namespace {

TEST(UnpackPlacement, PathBeside) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"F", "marlock.#!%"},
      {"dir/F", "dir/marlock.#!%"},
      {"/F", "/marlock.#!%"},
      {"/a/b/F", "/a/b/marlock.#!%"},
      {"c:F", "marlock.#!%"},
      {"./F", "./marlock.#!%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_beside(c.path, FILESET_TEMP_NAME), c.expected);
  }
}

TEST(UnpackPlacement, KeepFileTakesTheFirstFreeNumber) {
  TempDir t;
  write_file(t / "tmp1", "first");
  write_file(t / "tmp2", "second");
  write_file(t / "F", "occupied");
  std::string kept;
  ASSERT_TRUE(keep_file((t / "tmp1").c_str(), (t / "F").c_str(), kept));
  EXPECT_EQ(kept, t / "F.001");
  ASSERT_TRUE(keep_file((t / "tmp2").c_str(), (t / "F").c_str(), kept));
  EXPECT_EQ(kept, t / "F.002");
  EXPECT_EQ(read_file(t / "F.001"), "first");
  EXPECT_EQ(read_file(t / "F.002"), "second");
  EXPECT_EQ(read_file(t / "F"), "occupied");
  EXPECT_FALSE(keep_file((t / "missing").c_str(), (t / "F").c_str(), kept));
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"F", "F.001", "F.002"}));
}

dir_entry entry(const char* type, const char* name) {
  dir_entry e;
  std::strcpy(e.type, type);
  std::strcpy(e.name, name);
  return e;
}

TEST(UnpackPlacement, EveryMemberReachedTheDirectory) {
  const struct {
    const char* title;
    dir_table table;
    int unpacked;
    bool expected;
  } cases[] = {
      {"empty archive", {}, 0, true},
      {"all unpacked", {entry("DATA", "a"), entry("", "b")}, 2, true},
      {"one short", {entry("DATA", "a"), entry("", "b")}, 1, false},
      {"a member without a file name", {entry("DATA", "a"), entry("DIR", "")}, 1, false},
      {"two members of one name", {entry("DATA", "a"), entry("DATA", "a")}, 2, false},
      {"same file name, other types", {entry("DATA", "a"), entry("WAVE", "a"), entry("", "a")}, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(unpacked_every_member(c.table, c.unpacked), c.expected);
  }
}

TEST(UnpackPlacement, StandsInPlaceFollowsWhereNamesLead) {
  TempDir t;
  ASSERT_EQ(::mkdir((t / "F").c_str(), 0755), 0);
  write_file(t / "F/mapfile", "#\r\n");
  ASSERT_EQ(::mkdir((t / "sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("F", (t / "link").c_str()), 0);
  ASSERT_EQ(::mkdir((t / "other").c_str(), 0755), 0);
  write_file(t / "other/mapfile", "#\r\n");
  ASSERT_EQ(::mkdir((t / "bare").c_str(), 0755), 0);
  write_file(t / "plain", "x");
  const struct {
    std::string fileset, dir;
    bool expected;
  } cases[] = {
      {t / "F", t / "F", true},
      {t / "F", t / "./F", true},
      {t / "F", t / "F/", true},
      {t / "F", t / "sub/../F", true},
      {t / "F", t / "link", true},
      {t / "plain", t / "F", false},
      {t / "missing", t / "F", false},
      {t / "bare", t / "bare", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileset + " / " + c.dir);
    EXPECT_EQ(stands_in_place(c.fileset.c_str(), c.dir.c_str()), c.expected);
  }
}

}  // namespace
}  // namespace marlock::test
