/*
 * Starts real programs through dos_spawn and checks the returned number together with the error
 * number. A program that ran gives its exit status, or 128 plus the signal number if a signal
 * killed it; one that could not be started gives -1 and an error of 2, 7 or 8. The programs are
 * /bin/sh and small scripts written to temporary folders, named by path or found through a changed
 * PATH. What a child received is judged by the child itself, whose shell tests come back as the
 * exit status.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/testsupport.h"

using namespace marlock;
using marlock::test::ScopedEnv;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

// The mode is set by chmod after writing, so the process's mask cannot take bits from it. A failed
// assertion here leaves only this helper; the calling test goes on.
void make_executable(const std::string& path, const std::string& bytes, mode_t mode = 0755) {
  write_file(path, bytes);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

struct SpawnCase {
  const char* what;
  std::string program;
  std::vector<std::string> args;
  int result;
  int error;  // checked when result is -1
};

}  // namespace

TEST(DosSpawn, ResultsAndErrorNumbers) {
  TempDir dir;
  make_executable(dir / "script-no-hash", "exit 0\n");  // would succeed if a shell ran it
  // Has a proper interpreter line, so only the missing execute bits can stop it. That holds for
  // root too, who cannot execute a file without any execute bit.
  make_executable(dir / "not-exec", "#!/bin/sh\nexit 0\n", 0644);
  make_executable(dir / "exit5", "#!/bin/sh\nexit 5\n");
  ::mkdir((dir / "a-directory").c_str(), 0755);
  const SpawnCase cases[] = {
      {"exit 0", "/bin/sh", {"sh", "-c", "exit 0"}, 0, 0},
      {"exit status handed on", "/bin/sh", {"sh", "-c", "exit 3"}, 3, 0},
      {"script with interpreter line", dir / "exit5", {"exit5"}, 5, 0},
      {"found on PATH", "sh", {"sh", "-c", "exit 4"}, 4, 0},
      {"killed by a signal is a failure, not 'not started'", "/bin/sh", {"sh", "-c", "kill -9 $$"}, 128 + 9, 0},
      {"missing path", dir / "nothing-here", {"x"}, -1, 2},
      {"missing on PATH", "marlock-no-such-program-xyz", {"x"}, -1, 2},
      {"path through a file", dir / "exit5/sub", {"x"}, -1, 2},
      {"no execute permission", dir / "not-exec", {"x"}, -1, 8},
      {"no interpreter line is not handed to a shell", dir / "script-no-hash", {"x"}, -1, 8},
      {"a directory", dir / "a-directory", {"x"}, -1, 8},
      {"empty name", "", {"x"}, -1, 2},
      {"argument longer than the system takes", "/bin/sh", {"sh", "-c", "exit 0", std::string(300000, 'x')}, -1, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No case expects -77, so a failed start that leaves error unset shows up.
    int error = -77;
    EXPECT_EQ(dos_spawn(c.program.c_str(), c.args, {}, &error), c.result);
    if (c.result == -1) {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(DosSpawn, SearchesPathInOrderAndSkipsUnrunnableEntries) {
  TempDir first, second;
  make_executable(first / "marlock-probe", "#!/bin/sh\nexit 9\n", 0644);  // not executable: skipped
  make_executable(second / "marlock-probe", "#!/bin/sh\nexit 6\n");
  // Copied before PATH changes, because changing the variable may invalidate the pointer from
  // getenv.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ScopedEnv path("PATH", first.path() + ":" + second.path() + ":" + old_path);
  int error = 0;
  EXPECT_EQ(dos_spawn("marlock-probe", {"marlock-probe"}, {}, &error), 6);

  ScopedEnv only_first("PATH", first.path());
  EXPECT_EQ(dos_spawn("marlock-probe", {"marlock-probe"}, {}, &error), -1);
  EXPECT_EQ(error, 8);  // found but not runnable, not "not found"
}

TEST(DosSpawn, ArgumentsArriveAsGivenWithoutAShell) {
  struct Case { const char* what; std::string arg; };
  const Case cases[] = {
      {"blanks", "my dir"},
      {"shell characters", "a;b|c>d<e&f$(g)`h`"},
      {"quotes", "it's \"quoted\""},
      {"leading dash", "-rf"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int error = 0;
    // The word after the script becomes $0, so the argument under test is $1. The count catches
    // one that was split or dropped, which matters for the empty one.
    std::vector<std::string> args = {"sh", "-c", "test \"$#\" = 1 && test \"$1\" = \"$EXPECTED\"", "sh", c.arg};
    EXPECT_EQ(dos_spawn("/bin/sh", args, {"EXPECTED=" + c.arg}, &error), 0);
  }
}

TEST(DosSpawn, ExtraEnvironmentReplacesAndAdds) {
  ScopedEnv old("MARLOCK_SPAWN_PROBE", "old");
  int error = 0;
  // Counting the lines of env catches an old entry left beside the new one, which a plain lookup
  // could hide.
  std::vector<std::string> args = {"sh", "-c",
                                   "test \"$MARLOCK_SPAWN_PROBE\" = new && test \"$MARLOCK_HOME\" = '/h o/me' && "
                                   "test \"$(env | grep -c '^MARLOCK_SPAWN_PROBE=')\" = 1"};
  EXPECT_EQ(dos_spawn("/bin/sh", args, {"MARLOCK_SPAWN_PROBE=new", "MARLOCK_HOME=/h o/me"}, &error), 0);
  // The rest of the environment goes along unchanged.
  EXPECT_EQ(dos_spawn("/bin/sh", {"sh", "-c", "test \"$MARLOCK_SPAWN_PROBE\" = old"}, {}, &error), 0);
}

TEST(DosSpawn, ProgramDirectoryIsTheTestBinariesFolder) {
  std::string dir = dos_program_dir();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(marlock::test::file_exists(dir + "/marlock-cmd")) << dir;
}
