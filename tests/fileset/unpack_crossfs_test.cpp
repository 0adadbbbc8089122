// PACK and UNPACK with the current directory on another file system than the
// fileset: nothing is renamed across file systems, nothing is lost.
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "pack_unpack_helpers.h"

namespace marlock::test {
namespace {

dev_t device_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// A temporary directory on a file system other than the one of `other`, or
// null when the machine has no second one.
std::unique_ptr<TempDir> temp_dir_elsewhere(const std::string& other) {
  for (const char* base : {"/dev/shm", "/run", "/var/tmp", "/tmp"}) {
    if (device_of(base) == 0 || device_of(base) == device_of(other)) continue;
    std::unique_ptr<TempDir> dir;
    {
      ScopedEnv tmpdir("TMPDIR", base);
      try {
        dir = std::make_unique<TempDir>();
      } catch (...) {
      }
    }
    if (dir) return dir;
  }
  return nullptr;
}

std::string unpack_screen(const std::string& fileset, const std::string& dir_answer, const std::string& dir) {
  return op_screen("\n     Operation: UNPACK a PC Fileset into a PC directory\n     PC Fileset Name: " + fileset +
                   "\n     Destination Directory Name: " + dir_answer + "\n     Unpack Fileset \"" + fileset +
                   "\" into directory \"" + dir + "\"? (y/n) y\n     Unpacking Fileset ... Operation complete\n\n     ");
}

// The fileset's member t1 has the type DATA, which the repository's home
// does not know: PACK says so after its completion text.
std::string pack_screen(const std::string& dir, const std::string& dest_answer, const std::string& dest) {
  return op_screen("\n     Operation: PACK a PC directory into a PC Fileset\n     PC Directory Name: " + dir +
                   "\n     Destination Fileset Name: " + dest_answer + "\n     Pack directory \"" + dir +
                   "\" into Fileset \"" + dest + "\"? (y/n) y\n     Packing Fileset ... Operation complete\n" +
                   "     Unknown File Type DATA: " + dir + "/t1 packed as DATA/t1\n\n     ");
}

TEST(UnpackCrossFs, FilesetOnAnotherFileSystemThanTheCurrentDirectory) {
  TempDir cwd;
  std::unique_ptr<TempDir> far = temp_dir_elsewhere(cwd.path());
  if (!far) GTEST_SKIP() << "no second file system";
  ASSERT_NE(device_of(far->path()), device_of(cwd.path()));

  std::string stage = far->path() + "/stage";
  ASSERT_EQ(run_shell("mkdir -p '" + stage + "/DATA' && printf 'one\\ntwo\\n' > '" + stage +
                      "/DATA/t1' && printf 'x\\001y' > '" + stage + "/bin' && tar --format=v7 -cf '" +
                      far->path() + "/F' -C '" + stage + "' DATA/t1 bin"),
            0);
  std::string fileset = far->path() + "/F";
  std::string original = read_file(fileset);

  // The fileset's own place, away from the current directory.
  RunResult unpack = run_batch("10\n" + fileset + "\n\ny\nq\n", cwd.path());
  EXPECT_EQ(screen_with(unpack.out, "Operation: UNPACK"), unpack_screen(fileset, "", fileset));
  ASSERT_TRUE(fs::is_directory(fileset));
  EXPECT_EQ(read_file(fileset + "/t1"), "one\r\ntwo\r\n");
  EXPECT_EQ(read_file(fileset + "/bin"), "x\001y");
  EXPECT_EQ(names_in(far->path()), (std::vector<std::string>{"F", "stage"}));
  EXPECT_TRUE(names_in(cwd.path()).empty());

  RunResult pack = run_batch("9\n" + fileset + "\n\ny\nq\n", cwd.path());
  EXPECT_EQ(screen_with(pack.out, "Operation: PACK"), pack_screen(fileset, "", fileset));
  ASSERT_TRUE(fs::is_regular_file(fileset));
  EXPECT_EQ(gnu_tar_names(fileset), "DATA/t1\nbin\n");
  EXPECT_EQ(gnu_tar_member(fileset, "DATA/t1"), "one\ntwo\n");
  EXPECT_EQ(gnu_tar_member(fileset, "bin"), "x\001y");
  EXPECT_EQ(names_in(far->path()), (std::vector<std::string>{"F", "stage"}));
  EXPECT_TRUE(names_in(cwd.path()).empty());

  // A directory in the current directory from a fileset far away, and back
  // into a new fileset far away.
  RunResult unpack_here = run_batch("10\n" + fileset + "\nD\ny\nq\n", cwd.path());
  EXPECT_EQ(screen_with(unpack_here.out, "Operation: UNPACK"), unpack_screen(fileset, "D", "D"));
  EXPECT_EQ(read_file(cwd / "D/t1"), "one\r\ntwo\r\n");
  EXPECT_TRUE(fs::is_regular_file(fileset));
  std::string g = far->path() + "/G";
  RunResult pack_far = run_batch("9\nD\n" + g + "\ny\nq\n", cwd.path());
  EXPECT_EQ(screen_with(pack_far.out, "Operation: PACK"), pack_screen("D", g, g));
  EXPECT_EQ(gnu_tar_member(g, "DATA/t1"), "one\ntwo\n");
  EXPECT_EQ(gnu_tar_member(g, "bin"), "x\001y");
  EXPECT_EQ(names_in(far->path()), (std::vector<std::string>{"F", "G", "stage"}));
  EXPECT_EQ(names_in(cwd.path()), std::vector<std::string>{"D"});
}

}  // namespace
}  // namespace marlock::test
