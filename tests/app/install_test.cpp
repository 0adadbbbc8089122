// cmake --install of this build into a fresh prefix: the two programs, the
// ready home and the manual page land where a Linux user looks for them, and
// the installed marlock runs from there with nothing of the build tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "support/op_batch.h"
#include "support/testsupport.h"

namespace marlock::test {
namespace {

// The build tree: the executables sit in its bin folder.
std::string build_dir() {
  std::string exe = marlock_exe();
  std::string bin = exe.substr(0, exe.rfind('/'));
  return bin.substr(0, bin.rfind('/'));
}

// The source tree: the ready home is its home folder.
std::string source_dir() {
  std::string home = source_home();
  return home.substr(0, home.rfind('/'));
}

bool is_executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = std::make_unique<TempDir>();
    prefix_ = root_->path() + "/usr";
    std::string log;
    install_status_ = run_shell("cmake --install '" + build_dir() + "' --prefix '" + prefix_ + "' 2>&1", &log);
    install_log_ = log;
  }
  static void TearDownTestSuite() { root_.reset(); }

  void SetUp() override { ASSERT_EQ(install_status_, 0) << install_log_; }

  // The installed marlock in batch mode with the installed home, drive A an
  // image of the test's own, no command interpreter named by COMSPEC and a
  // PATH that holds nothing of the build tree.
  RunResult run_installed(const std::string& input, const std::string& cwd) const {
    RunOptions opts;
    opts.input = input;
    opts.cwd = cwd;
    opts.env["PATH"] = "/usr/bin:/bin";
    opts.env["MARLOCK_DRIVE_A"] = cwd + "/a.img";
    opts.unset_env = {"COMSPEC"};
    return run_program(prefix_ + "/bin/marlock", {"-B", "-Da", "-H" + prefix_ + "/share/marlock"}, opts);
  }

  static std::unique_ptr<TempDir> root_;
  static std::string prefix_;
  static int install_status_;
  static std::string install_log_;
};

std::unique_ptr<TempDir> Install::root_;
std::string Install::prefix_;
int Install::install_status_ = -1;
std::string Install::install_log_;

TEST_F(Install, PutsTheProgramsTheReadyHomeAndTheManualPageUnderThePrefix) {
  struct Installed {
    const char* path;
    std::string same_as;  // the build or source file it must equal byte for byte
    bool executable;
  };
  const Installed files[] = {
      {"bin/marlock", marlock_exe(), true},
      {"bin/marlock-cmd", marlock_cmd_exe(), true},
      {"share/marlock/ftinit", source_home() + "/ftinit", false},
      {"share/marlock/drives", source_home() + "/drives", false},
      {"share/man/man1/marlock.1", source_dir() + "/man/marlock.1", false},
  };
  for (const Installed& f : files) {
    SCOPED_TRACE(f.path);
    std::string path = prefix_ + "/" + f.path;
    ASSERT_TRUE(file_exists(path));
    EXPECT_EQ(is_executable(path), f.executable);
    EXPECT_TRUE(read_file(path) == read_file(f.same_as)) << path << " differs from " << f.same_as;
  }
}

TEST_F(Install, InstalledProgramRunsWithTheInstalledHome) {
  TempDir work;
  make_image(work / "a.img", optest::IMAGE_1200K, 0);
  RunResult r = run_installed("15\ninstalled and running\n13\n", work.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, optest::whole_run({{"15",
                                       "\n     Operation: ECHO a message to standard output\n\n"
                                       "     Message: installed and running\ninstalled and running\n\n     "}}));
}

TEST_F(Install, InstalledProgramListsAWriteAndReadsItBack) {
  TempDir work;
  make_image(work / "a.img", optest::IMAGE_1200K, 0);
  write_file(work / "notes.txt", "first line\r\nsecond line\r\n");
  RunResult r = run_installed("2\nnotes.txt\nnotes\n9\ny\n1\n3\nnotes\ncopy.txt\n9\ny\n13\n", work.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("     Writing file ... Operation complete\n"), std::string::npos) << r.out;
  // The text is stored with the analyser's line ends: 23 bytes.
  EXPECT_NE(r.out.find("     SYMBOLS\n          notes                   23 bytes   "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("     Reading file ... Operation complete\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(work / "copy.txt"), "first line\r\nsecond line\r\n");
}

TEST_F(Install, InstalledProgramFindsTheInstalledInterpreterBesideItself) {
  TempDir work;
  TempDir listed;
  write_file(listed / "beta", "");
  write_file(listed / "alpha.txt", "a\r\n");
  std::string opening = "\n     Operation: DIR the contents of a PC directory\n\n     PC Directory Name: " +
                        listed.path() + "\n     Directory of " + listed.path() + "\n\n     ";

  RunResult r = run_installed("6\n" + listed.path() + "\n13\n", work.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, optest::whole_run({{"6", opening + "alpha.txt     beta          \n\n     "}}));

  // Without the installed interpreter DIR has nothing to run: proof that the
  // listing above came from the one beside the installed marlock.
  ASSERT_EQ(::rename((prefix_ + "/bin/marlock-cmd").c_str(), (prefix_ + "/bin/marlock-cmd.away").c_str()), 0);
  RunResult gone = run_installed("6\n" + listed.path() + "\n13\n", work.path());
  ASSERT_EQ(::rename((prefix_ + "/bin/marlock-cmd.away").c_str(), (prefix_ + "/bin/marlock-cmd").c_str()), 0);
  EXPECT_EQ(gone.out, optest::whole_run({{"6", opening + "\n     File or path name not found\n\n     "}}));
}


// Without -H: MARLOCK_HOME, then /marlock when it holds an ftinit, then for
// the installed program the per-user home, made from the installed one.
TEST_F(Install, InstalledProgramMakesAndUsesThePerUserHome) {
  if (file_exists("/marlock/ftinit")) GTEST_SKIP() << "this machine has a /marlock home, which comes first";
  TempDir t;
  make_image(t / "a.img", optest::IMAGE_1200K, 0);
  RunOptions opts;
  opts.cwd = t.path();
  opts.env["PATH"] = "/usr/bin:/bin";
  opts.env["HOME"] = t / "user";
  opts.env["XDG_CONFIG_HOME"] = t / "config";
  opts.env["MARLOCK_DRIVE_A"] = t / "a.img";
  opts.unset_env = {"COMSPEC", "MARLOCK_HOME"};
  const std::string installed_ftinit = read_file(prefix_ + "/share/marlock/ftinit");
  // ADD of an ASCII type PROBE_LOG.
  opts.input = "11\nPROBE_LOG\ny\ny\n13\n";
  RunResult first = run_program(prefix_ + "/bin/marlock", {"-B", "-Da"}, opts);
  EXPECT_EQ(first.status, 0) << first.out;
  const std::string home = t / "config/marlock";
  EXPECT_EQ(first.err, "marlock: made your home " + home + " from " + prefix_ + "/share/marlock\n");
  EXPECT_NE(first.out.find("     Adding new File Type ... Operation complete\n"), std::string::npos) << first.out;
  EXPECT_EQ(read_file(home + "/ftinit"), installed_ftinit + "PROBE_LOG REGULAR ASCII NOIMPORT NOEXPORT NOUPDATE NOEVENT\r\n");
  EXPECT_TRUE(read_file(home + "/drives") == read_file(prefix_ + "/share/marlock/drives"));
  EXPECT_EQ(read_file(prefix_ + "/share/marlock/ftinit"), installed_ftinit);

  // The second run finds it: no note, and the new type is listed.
  opts.input = "12\n\n13\n";
  RunResult second = run_program(prefix_ + "/bin/marlock", {"-B", "-Da"}, opts);
  EXPECT_EQ(second.err, "");
  EXPECT_NE(second.out.find("PROBE LOG"), std::string::npos);

  // Without XDG_CONFIG_HOME the per-user home is ~/.config/marlock.
  opts.unset_env.push_back("XDG_CONFIG_HOME");
  opts.env.erase("XDG_CONFIG_HOME");
  opts.input = "13\n";
  RunResult plain = run_program(prefix_ + "/bin/marlock", {"-B", "-Da"}, opts);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "marlock: made your home " + t / "user/.config/marlock" + " from " + prefix_ + "/share/marlock\n");

  // MARLOCK_HOME comes before it; -H ~/... before that.
  ASSERT_EQ(::mkdir((t / "user/mine").c_str(), 0755), 0);
  write_file(t / "user/mine/ftinit", "ONLY_MINE REGULAR BINARY NOIMPORT NOEXPORT NOUPDATE NOEVENT\n");
  opts.env["MARLOCK_HOME"] = t / "user/mine";
  opts.input = "12\n\n13\n";
  RunResult named = run_program(prefix_ + "/bin/marlock", {"-B", "-Da"}, opts);
  EXPECT_NE(named.out.find("1) ONLY MINE"), std::string::npos);
  opts.env["MARLOCK_HOME"] = t / "nowhere";
  RunResult tilde = run_program(prefix_ + "/bin/marlock", {"-B", "-Da", "-H~/mine"}, opts);
  EXPECT_NE(tilde.out.find("1) ONLY MINE"), std::string::npos);
  RunResult apart = run_program(prefix_ + "/bin/marlock", {"-B", "-Da", "-H", t / "user/mine"}, opts);
  EXPECT_NE(apart.out.find("1) ONLY MINE"), std::string::npos);
}

// A command of the installed program finds, and first makes, the same
// per-user home.
TEST_F(Install, InstalledCommandsMakeAndUseThePerUserHomeToo) {
  if (file_exists("/marlock/ftinit")) GTEST_SKIP() << "this machine has a /marlock home, which comes first";
  TempDir t;
  RunOptions opts;
  opts.cwd = t.path();
  opts.env["HOME"] = t / "user";
  opts.env["XDG_CONFIG_HOME"] = t / "config";
  opts.unset_env = {"MARLOCK_HOME"};
  RunResult first = run_program(prefix_ + "/bin/marlock", {"types"}, opts);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "marlock: made your home " + t / "config/marlock" + " from " + prefix_ + "/share/marlock\n");
  EXPECT_NE(first.out.find("STATE DATA     binary STATE_DATA\n"), std::string::npos) << first.out;
  RunResult second = run_program(prefix_ + "/bin/marlock", {"types", "--json"}, opts);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");
  RunResult named = run_program(prefix_ + "/bin/marlock", {"types", "-H", t / "nowhere"}, opts);
  EXPECT_EQ(named.status, 1) << "an -H home is never made";
  EXPECT_FALSE(file_exists(t / "nowhere"));
}

// The program of the build tree has no installed home: it keeps the built-in
// default and its init-file error.
TEST(HomeOrder, TheBuildTreeProgramKeepsTheDefaultAndItsError) {
  if (file_exists("/marlock/ftinit")) GTEST_SKIP() << "this machine has a /marlock home";
  TempDir t;
  RunOptions opts;
  opts.cwd = t.path();
  opts.env["HOME"] = t.path();
  opts.env["XDG_CONFIG_HOME"] = t / "config";
  opts.unset_env = {"MARLOCK_HOME"};
  opts.input = "13\n";
  RunResult r = run_marlock({"-B", "-Da"}, opts);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("Marlock init file access error - /marlock/ftinit."), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "marlock: /marlock/ftinit: No such file or directory\n");
  EXPECT_FALSE(file_exists(t / "config"));
}

TEST(HomeOrder, HelpAndVersion) {
  for (const char* ask : {"--help", "-?", "/?"}) {
    SCOPED_TRACE(ask);
    RunResult r = run_marlock({ask});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: marlock [-B] [-C<colours>] [-D<drive>] [-H<home>]\n", 0), 0u) << r.out;
    for (const char* part : {"MARLOCK_HOME", "MARLOCK_DRIVE_", "XDG_CONFIG_HOME", "Exit status", "ftinit"})
      EXPECT_NE(r.out.find(part), std::string::npos) << part;
    EXPECT_EQ(r.err, "");
  }
  RunResult v = run_marlock({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "marlock 1.1\n");
}

}  // namespace
}  // namespace marlock::test
