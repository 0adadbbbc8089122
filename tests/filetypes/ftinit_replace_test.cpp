// ftinit is replaced whole or not at all: a start puts back a file that was
// cut short or is missing when a complete ftinit.bak stands beside it, saying
// so in one line after the title, and ADD or REMOVE on a full disk leaves it
// as it was.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/batch_home.h"
#include "support/screens.h"
#include "support/testsupport.h"
#include "three_types.h"

using marlock::test::file_exists;
using marlock::test::read_file;
using marlock::test::RunResult;
using marlock::test::TempDir;
using marlock::test::write_file;

namespace {

// Where a start's own lines go: right after the title box.
std::string with_line_after_title(const std::string& log, const std::string& line) {
  const std::string title_end = "\xBC\n\n\n\n";
  std::size_t at = log.find(title_end);
  if (at == std::string::npos) return "<no title in " + log + ">";
  at += title_end.size();
  return log.substr(0, at) + line + log.substr(at);
}

std::vector<std::string> home_names(const marlock::test::BatchHome& h) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(h.home)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FtinitAtStart, CutOrMissingIsPutBackFromACompleteBackup) {
  const std::string three = kThreeTypes;
  struct Case {
    const char* what;
    const char* ftinit;  // null: none
    const char* bak;     // null: none
    const char* tmp;     // a copy an interrupted change left, or null
    const char* why;     // the line's reason, or null when nothing is put back
  };
  const std::string cut_line = three + "NEW REGULAR ASC";
  const std::string cut_copy = three.substr(0, 40);
  const Case cases[] = {
      {"missing", nullptr, kThreeTypes, nullptr, "it was missing"},
      {"missing, the new copy beside it", nullptr, kThreeTypes, "a copy never put in place\r\n", "it was missing"},
      {"the backup and the start of one more line", cut_line.c_str(), kThreeTypes, nullptr, "it was cut short"},
      {"the first part of the backup", cut_copy.c_str(), kThreeTypes, nullptr, "it was cut short"},
      {"whole, with a copy left beside it", kThreeTypes, "an older backup\r\n", "half a copy", nullptr},
      {"whole, its last line without a line end", "WAVE REGULAR BINARY IMPORT EXPORT UPDATE EVENT", kThreeTypes,
       nullptr, nullptr},
  };
  marlock::test::BatchHome plain_home(kThreeTypes);
  const std::string plain = plain_home.run("13\n").out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    marlock::test::BatchHome h(c.ftinit != nullptr ? c.ftinit : "");
    if (c.ftinit == nullptr) ::unlink(h.in_home("ftinit").c_str());
    if (c.bak != nullptr) write_file(h.in_home("ftinit.bak"), c.bak);
    if (c.tmp != nullptr) write_file(h.in_home("ftinit.tmp"), c.tmp);
    RunResult r = h.run("13\n");
    EXPECT_EQ(r.status, 0);
    if (c.why != nullptr) {
      EXPECT_EQ(r.out, with_line_after_title(plain, "     " + h.in_home("ftinit") + ": put back from " +
                                                        h.in_home("ftinit.bak") + " (" + c.why + ")\n"));
      EXPECT_EQ(read_file(h.in_home("ftinit")), c.bak);
    } else {
      EXPECT_EQ(read_file(h.in_home("ftinit")), c.ftinit);
    }
    EXPECT_EQ(read_file(h.in_home("ftinit.bak")), c.bak);
    EXPECT_EQ(home_names(h), (std::vector<std::string>{"ftinit", "ftinit.bak"}));
  }
}

TEST(FtinitAtStart, NoCompleteBackupMeansNothingIsPutBack) {
  marlock::test::BatchHome h("");
  ::unlink(h.in_home("ftinit").c_str());
  write_file(h.in_home("ftinit.bak"), "WAVE REGULAR BINARY IMPORT EXPORT UPDATE EV");
  RunResult r = h.run("13\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("init file access error - " + h.in_home("ftinit")), std::string::npos);
  EXPECT_FALSE(file_exists(h.in_home("ftinit")));
}

// A file system of its own, small enough to fill: a tmpfs, which only root
// may mount.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& at) : at_(at) {
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=128k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Writes a file until the file system is full.
  void fill() const {
    FILE* f = std::fopen((at_ + "/filler").c_str(), "wb");
    char block[4096] = {};
    while (f != nullptr && std::fwrite(block, 1, sizeof block, f) == sizeof block && std::fflush(f) == 0) {
    }
    if (f != nullptr) std::fclose(f);
  }

 private:
  std::string at_;
  bool mounted_ = false;
};

TEST(FtinitOnAFullDisk, AddAndRemoveLeaveItAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; not run as another user";
  struct Case {
    const char* what;
    std::string answers;
    std::string heading;
    std::string screen;
  };
  using marlock::test::type_list_line;
  const Case cases[] = {
      {"ADD", "11\nnew type\ny\ny\n13\n", "     Operation: ADD support for a new ZOL 3300 File Type\n",
       "\n     New File Type Name: new type\n     Are files of this type Ascii files? (y/n) y\n"
       "     Add support for new Ascii File Type \"new type\"? (y/n) y\n"
       "     Adding new File Type ... Operation failed - file access error\n\n     "},
      {"REMOVE", "12\n2\ny\n13\n", "     Operation: REMOVE support for an existing ZOL 3300 File Type\n",
       "\n     File Types:\n" + type_list_line(" 1) LOGIC DATA", " 3) WAVE") + type_list_line(" 2) SETUP") +
           "\n     ZOL 3300 File Type Number To Remove: 2\n"
           "     Remove support for existing File Type \"SETUP\"? (y/n) y\n"
           "     Removing File Type ... Operation failed\n\n     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    marlock::test::BatchHome h(kThreeTypes);
    std::string full = h.dir / "full";
    ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
    SmallFileSystem fs(full);
    ASSERT_TRUE(fs.mounted());
    // A page of the file system but for a few bytes: a line appended in
    // place would be cut where the page ends.
    std::string ftinit = kThreeTypes;
    while (ftinit.size() < 4096 - 20 - 40) ftinit += "# " + std::string(36, '-') + "\r\n";
    ftinit += std::string("#") + std::string(4096 - 20 - ftinit.size() - 3, ' ') + "\r\n";
    ASSERT_EQ(ftinit.size(), 4096u - 20);
    write_file(full + "/ftinit", ftinit);
    write_file(full + "/ftinit.bak", "an older backup\r\n");
    fs.fill();
    marlock::test::RunOptions opts;
    opts.input = c.answers;
    opts.cwd = h.work;
    RunResult r = marlock::test::run_marlock({"-B", "-Da", "-H" + full}, opts);
    // The run tells that an operation failed.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("marlock: " + full + "/ftinit", 0), 0u) << r.err;
    std::size_t at = r.out.find(c.heading);
    ASSERT_NE(at, std::string::npos) << r.out;
    at += c.heading.size();
    EXPECT_EQ(r.out.substr(at, r.out.find(marlock::test::SEPARATOR, at) - at), c.screen);
    EXPECT_EQ(read_file(full + "/ftinit"), ftinit);
    EXPECT_EQ(read_file(full + "/ftinit.bak"), "an older backup\r\n");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(full)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"filler", "ftinit", "ftinit.bak"}));
  }
}

}  // namespace
