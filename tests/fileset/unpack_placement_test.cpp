// The rules that decide where temporary and kept files go and when a fileset
// may be deleted.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "fileset/fileset.h"
#include "frontend/context.h"
#include "pack_unpack_helpers.h"
#include "platform/console.h"
#include "platform/file_names.h"
#include "platform/media_diskette.h"
#include "tar/tar.h"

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
    EXPECT_EQ(path_beside(c.path, TEMP_FILE_NAME), c.expected);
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
  // A directory that already holds a file of the probe's name, and one whose
  // map file lies beside such a file.
  ASSERT_EQ(::mkdir((t / "held").c_str(), 0755), 0);
  write_file(t / "held/marlock.#!%", "the user's own file");
  ASSERT_EQ(::mkdir((t / "busy").c_str(), 0755), 0);
  write_file(t / "busy/mapfile", "#\r\n");
  write_file(t / "busy/marlock.#!%", "the user's own file");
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
      // Two places that look alike (map files of the same bytes, made in the
      // same second) are still two places.
      {t / "F", t / "other", false},
      {t / "other", t / "link", false},
      {t / "held", t / "other", false},
      {t / "busy", t / "busy", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileset + " / " + c.dir);
    EXPECT_EQ(stands_in_place(c.fileset.c_str(), c.dir.c_str()), c.expected);
  }
  // The probe leaves nothing behind, and a file of its name stays as it was.
  EXPECT_EQ(names_in(t / "F"), std::vector<std::string>{"mapfile"});
  EXPECT_EQ(names_in(t / "other"), std::vector<std::string>{"mapfile"});
  EXPECT_EQ(read_file(t / "held/marlock.#!%"), "the user's own file");
  EXPECT_EQ(read_file(t / "busy/marlock.#!%"), "the user's own file");
}

// A map file edited by hand may name the map file itself, the fileset moved
// aside or the text conversion's own files as PC files: writing a member
// there would destroy them, so the unpack fails and they stay as they were.
TEST(UnpackPlacement, MapNamingTheSystemsOwnFilesFailsTheUnpack) {
  const char* const reserved[] = {"mapfile", "marlock.#!%", "daltmp.tmp", "daltmp.bak"};
  for (const char* pc : reserved) {
    SCOPED_TRACE(pc);
    TempDir t;
    ASSERT_EQ(::mkdir((t / "stage").c_str(), 0755), 0);
    write_file(t / "stage/a", std::string(150, 'a'));
    ASSERT_EQ(run_shell("tar --format=v7 -cf '" + (t / "F") + "' -C '" + (t / "stage") + "' a"), 0);
    ASSERT_EQ(::mkdir((t / "D").c_str(), 0755), 0);
    const std::string map = MAP_HEADER + "a                " + pc + "\r\n";
    write_file(t / "D/mapfile", map);
    const std::string own = t / ("D/" + std::string(pc));
    const bool is_map = std::strcmp(pc, "mapfile") == 0;
    if (!is_map) write_file(own, "the system's own file");
    const std::string fileset = read_file(t / "F");

    MediaDiskette disk{t.path()};
    TarEngine engine{disk};
    FILE* out = std::tmpfile();
    Console con{stdin, out};
    Context ctx{con, engine};
    int unpacked = -1;
    EXPECT_EQ(unpack_fileset(ctx, (t / "F").c_str(), (t / "D").c_str(), &unpacked), 0);
    EXPECT_EQ(unpacked, 0);
    con.flush();
    std::fclose(out);

    EXPECT_EQ(read_file(t / "D/mapfile"), map);
    if (!is_map) {
      EXPECT_EQ(read_file(own), "the system's own file");
    }
    EXPECT_EQ(read_file(t / "F"), fileset);
  }
}

}  // namespace
}  // namespace marlock::test
