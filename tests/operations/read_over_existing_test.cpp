// READ onto a name that is there already: a file is replaced only once the
// new one is complete, in its place and with its permissions; a symbolic link
// there is replaced itself, what it leads to staying as it was; and a PC name
// that leads to the diskette image in the drive is refused.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/op_batch.h"

using namespace optest;
using marlock::test::mtime_of;

namespace {

const std::vector<Member> SAMPLE = {
    {"WAVE/trace1", "\x01\n\x02\r\n\xff", 567993600},
    {"NOTES/readme", "one\ntwo\n", 600000000},
};

std::string one_read(const std::string& disk_name, const std::string& pc_name, const std::string& type,
                     const std::string& display, const std::string& end) {
  return "     Diskette File Name: " + disk_name + "\n     PC File Name: " + pc_name + "\n" + type_list(type) +
         "     Read " + display + " \"" + disk_name + "\" from diskette as \"" + pc_name + "\"? (y/n) y\n" +
         "     Reading file ... " + end;
}

// The read-all progress line: the member name in 34 columns with the
// code page 437 mark at the 32nd.
std::string progress(const std::string& member, const std::string& pc_name) {
  std::string field = member + std::string(34 - member.size(), ' ');
  field[31] = '\xAF';
  return "     Reading  " + field + pc_name + "\n";
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(ReadOverExisting, FileAndLinkAtTheNameAreReplacedWhole) {
  struct Case {
    const char* what;
    bool link;
    std::string disk_name, type, display, bytes;
    long mtime;
  };
  const Case cases[] = {
      {"a file, binary type", false, "trace1", "3", "WAVE", "\x01\n\x02\r\n\xff", 567993600},
      {"a file, text type", false, "readme", "2", "NOTES", "one\r\ntwo\r\n", 600000000},
      {"a link, binary type", true, "trace1", "3", "WAVE", "\x01\n\x02\r\n\xff", 567993600},
      {"a link, text type", true, "readme", "2", "NOTES", "one\r\ntwo\r\n", 600000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.tar_image(SAMPLE);
    std::string out = rig.in_work("out.bin");
    std::string target = rig.dir / "target";
    write_file(target, "what the link leads to");
    ::chmod(target.c_str(), 0640);
    if (c.link) {
      ASSERT_EQ(::symlink(target.c_str(), out.c_str()), 0);
    } else {
      write_file(out, "an older file of the user's, longer than what replaces it");
      ::chmod(out.c_str(), 0604);
    }
    auto r = rig.run("3\n" + c.disk_name + "\nout.bin\n" + c.type + "\ny\n13\n");
    EXPECT_EQ(r.out, read_log(one_read(c.disk_name, "out.bin", c.type, c.display, "Operation complete\n")));
    struct stat st;
    ASSERT_EQ(::lstat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(out), c.bytes);
    EXPECT_EQ(mtime_of(out), c.mtime);
    // A file copied as it is keeps its permissions (a text conversion
    // afterwards makes a file of its own).
    if (!c.link && c.type == "3") {
      EXPECT_EQ(st.st_mode & 0777, 0604u);
    }
    EXPECT_EQ(read_file(target), "what the link leads to");
    EXPECT_EQ(names_in(rig.work), std::vector<std::string>{"out.bin"});
  }
}

TEST(ReadOverExisting, TheDiskettesOwnImageIsRefused) {
  Rig rig;
  rig.tar_image(SAMPLE);
  const std::string image = read_file(rig.image);
  ASSERT_EQ(::symlink(rig.image.c_str(), rig.in_work("img").c_str()), 0);
  for (const std::string& pc_name : {rig.image, std::string("img")}) {
    SCOPED_TRACE(pc_name);
    auto r = rig.run("3\ntrace1\n" + pc_name + "\n3\ny\n13\n");
    EXPECT_EQ(r.out, read_log(one_read("trace1", pc_name, "3", "WAVE",
                                       "Cannot open " + pc_name + ": it is the diskette in drive A\n")));
    EXPECT_EQ(read_file(rig.image), image);
  }
  EXPECT_EQ(names_in(rig.work), std::vector<std::string>{"img"});
}

// READ of every file in the image's own folder, where a member is named like
// the image: the members before it arrive, the image is refused and stays.
TEST(ReadOverExisting, ReadOfAllFilesBesideTheImageLeavesTheImage) {
  Rig rig;
  rig.tar_image({{"WAVE/trace1", "\x01\x02", 567993600}, {"a.img", "a member named like the image", 567993600},
                 {"WAVE/later", "\x03", 567993600}});
  const std::string image = read_file(rig.image);
  marlock::test::RunOptions opts;
  opts.input = "3\n*\ny\n13\n";
  opts.cwd = rig.dir.path();
  opts.env["MARLOCK_DRIVE_A"] = rig.image;
  auto r = marlock::test::run_marlock({"-B", "-Da", rig.home_switch()}, opts);
  EXPECT_EQ(r.out, read_log("     Diskette File Name: *\n     Read all files from diskette? (y/n) y\n\n" +
                            progress("WAVE/trace1", "trace1") + progress("a.img", "a.img") +
                            "     Cannot open a.img: it is the diskette in drive A\n"));
  EXPECT_EQ(read_file(rig.image), image);
  EXPECT_EQ(read_file(rig.dir / "trace1"), "\x01\x02");
  EXPECT_FALSE(file_exists(rig.dir / "later"));
}
