// READ of members of every kind, small ones (held whole while extracted) and
// ones just past that size, from images made by GNU tar: a member of a text
// type always becomes PC text, an untyped one when the text test finds
// analyser text, a binary type never; each PC file carries the member's time.
// What each should be is worked out by python3 from the documented rules.
// Then the ways off the usual road, each with the log and the files they
// always gave: a PC file that was there already, the names the conversion in
// place works with standing beside the file, a full disk.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/op_batch.h"
#include "support/text_member_model.h"

using namespace optest;
using marlock::test::binary_bytes;
using marlock::test::FileTimes;
using marlock::test::lf_lines;
using marlock::test::MEMBER_LIMIT;
using marlock::test::ModelMember;
using marlock::test::new_file_mode;
using marlock::test::TextModel;
using marlock::test::times_of;

namespace {

// The read-all progress line: the member name in 34 columns with the
// code page 437 mark at the 32nd.
std::string progress(const std::string& member, const std::string& pc_name) {
  std::string field = member + std::string(34 - member.size(), ' ');
  field[31] = '\xAF';
  return "     Reading  " + field + pc_name + "\n";
}

// Each kind once under the text type NOTES (names starting with t) and once
// untyped (u), and a text under the binary type WAVE.
std::vector<ModelMember> member_kinds() {
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "line " + std::to_string(i) + "\n";
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"empty", ""},
      {"lftext", "one\ntwo\n"},
      {"crlf", "a\r\nb\r\n"},
      {"lonecr", "x\ry\nz\n"},
      {"ctrlz", "ab\n\x1a" "cd\n"},
      {"l132", std::string(132, 'x') + "\nend\n"},
      {"l133", std::string(133, 'y') + "\nend\n"},
      {"hundred", hundred + std::string(200, 'z') + "\n"},
      {"nolf", "no line end"},
      {"binary", binary_bytes(3000)},
      {"atlim", lf_lines(MEMBER_LIMIT)},
      {"overlim", lf_lines(MEMBER_LIMIT + 1)},
      {"binlim", binary_bytes(MEMBER_LIMIT)},
      {"binover", binary_bytes(MEMBER_LIMIT + 1)},
  };
  std::vector<ModelMember> members;
  long t = 640000000;
  for (const auto& [name, bytes] : kinds) {
    members.push_back({"NOTES/t" + name, bytes, ++t});
    members.push_back({"u" + name, bytes, ++t});
  }
  members.push_back({"WAVE/wlftext", "one\ntwo\n", ++t});
  return members;
}

std::string file_part(const std::string& member) { return member.substr(member.find('/') + 1); }

std::vector<Member> image_members(const std::vector<ModelMember>& members) {
  std::vector<Member> out;
  for (const ModelMember& m : members) out.push_back({m.name, m.bytes, m.mtime});
  return out;
}

}  // namespace

TEST(ReadSmallMembers, EveryKindAsTheRulesSay) {
  Rig rig(IMAGE_1200K);
  TextModel model(rig.dir.path());
  const std::vector<ModelMember> members = member_kinds();
  rig.tar_image(image_members(members), IMAGE_1200K);
  const std::vector<TextModel::Expected> expected = model.expected(members);
  std::string lines;
  for (const ModelMember& m : members) lines += progress(m.name, file_part(m.name));
  auto r = rig.run("3\n*\ny\n13\n");
  EXPECT_EQ(r.out, read_log("     Diskette File Name: *\n     Read all files from diskette? (y/n) y\n\n" + lines +
                            "     Operation complete\n"));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const ModelMember& m = members[i];
    SCOPED_TRACE(m.name);
    std::string pc = rig.in_work(file_part(m.name));
    names.push_back(file_part(m.name));
    // The times first: reading the file may move its access time.
    FileTimes times = times_of(pc);
    bool typed_text = m.name.rfind("NOTES/", 0) == 0;
    bool binary_type = m.name.rfind("WAVE/", 0) == 0;
    bool converted = typed_text || (!binary_type && expected[i].text);
    EXPECT_EQ(times.mtime, m.mtime);
    // An untyped member too large to be held whole is tested by reading its
    // PC file, which may move the access time of one that stays as it is.
    if (typed_text || binary_type || converted || m.bytes.size() <= MEMBER_LIMIT) {
      EXPECT_EQ(times.atime, m.mtime);
    }
    EXPECT_EQ(times.mode, new_file_mode());
    EXPECT_TRUE(read_file(pc) == (converted ? expected[i].pc : m.bytes));
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> made;
  for (const auto& e : std::filesystem::directory_iterator(rig.work)) made.push_back(e.path().filename().string());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, names);
}

namespace {

// A single-file READ of member (type number type, 99 untyped) into out.txt.
std::string read_one_answers(const std::string& disk_name, const std::string& type) {
  return "3\n" + disk_name + "\nout.txt\n" + type + "\ny\n13\n";
}

std::string read_one_screen(const std::string& disk_name, const std::string& type, const std::string& completion) {
  std::string question = type == "99" ? "     Read \"" + disk_name + "\" from diskette as \"out.txt\"? (y/n) y\n"
                         : type == "2" ? "     Read NOTES \"" + disk_name + "\" from diskette as \"out.txt\"? (y/n) y\n"
                                       : "     Read WAVE \"" + disk_name + "\" from diskette as \"out.txt\"? (y/n) y\n";
  return "     Diskette File Name: " + disk_name + "\n     PC File Name: out.txt\n" + type_list(type) + question +
         "     Reading file ... " + completion;
}

const std::vector<Member> SMALL = {
    {"NOTES/text", "one\ntwo\n", 650000001},
    {"utext", "one\ntwo\n", 650000002},
    {"WAVE/bin", "one\ntwo\n", 650000003},
    {"ubin", std::string(140, 'b') + "\n", 650000004},
};

}  // namespace

// A PC file that was there already (with permissions 0600): text replaces it
// by its converted copy, a new file with the permissions of one; bytes that
// stay as they are keep the file and its permissions.
TEST(ReadSmallMembers, FileThereAlreadyIsReplacedAsBefore) {
  struct Case {
    const char* disk_name;
    const char* type;
    std::string bytes;
    long mtime;
    mode_t mode;
  };
  const Case cases[] = {
      {"text", "2", "one\r\ntwo\r\n", 650000001, new_file_mode()},
      {"utext", "99", "one\r\ntwo\r\n", 650000002, new_file_mode()},
      {"bin", "3", "one\ntwo\n", 650000003, 0600},
      {"ubin", "99", std::string(140, 'b') + "\n", 650000004, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disk_name);
    Rig rig;
    rig.tar_image(SMALL);
    write_file(rig.in_work("out.txt"), "the older file, longer than the member's bytes\n\n\n");
    ASSERT_EQ(::chmod(rig.in_work("out.txt").c_str(), 0600), 0);
    auto r = rig.run(read_one_answers(c.disk_name, c.type));
    EXPECT_EQ(r.out, read_log(read_one_screen(c.disk_name, c.type, "Operation complete\n")));
    FileTimes times = times_of(rig.in_work("out.txt"));
    EXPECT_EQ(times.mtime, c.mtime);
    EXPECT_EQ(times.mode, c.mode);
    EXPECT_TRUE(read_file(rig.in_work("out.txt")) == c.bytes);
  }
}

// The names the conversion in place works with, standing beside the PC file:
// "daltmp.bak" stops the conversion (a text type's read fails and leaves no
// file; an untyped member stays as extracted, with the member's time); a
// "daltmp.tmp" left by an earlier run is removed and the conversion goes on.
TEST(ReadSmallMembers, ConversionNamesStandingBeside) {
  struct Case {
    const char* beside;
    const char* disk_name;
    const char* type;
    std::string completion;
    const char* bytes;  // what out.txt holds, or null when it is not there
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"daltmp.bak", "text", "2", "Text file conversion failed\n", nullptr, {"daltmp.bak"}},
      {"daltmp.bak", "utext", "99", "     Text Conversion Error\n", "one\ntwo\n", {"daltmp.bak", "out.txt"}},
      {"daltmp.bak", "bin", "3", "Operation complete\n", "one\ntwo\n", {"daltmp.bak", "out.txt"}},
      {"daltmp.tmp", "text", "2", "Operation complete\n", "one\r\ntwo\r\n", {"out.txt"}},
      {"daltmp.tmp", "utext", "99", "Operation complete\n", "one\r\ntwo\r\n", {"out.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.beside) + " " + c.disk_name);
    Rig rig;
    rig.tar_image(SMALL);
    write_file(rig.in_work(c.beside), "left here\n");
    auto r = rig.run(read_one_answers(c.disk_name, c.type));
    EXPECT_EQ(r.out, read_log(read_one_screen(c.disk_name, c.type, c.completion)));
    std::string names;
    EXPECT_EQ(marlock::test::run_shell("ls -A '" + rig.work + "'", &names), 0);
    std::string want;
    for (const std::string& n : c.names) want += n + "\n";
    EXPECT_EQ(names, want);
    if (c.bytes == nullptr) continue;
    FileTimes times = times_of(rig.in_work("out.txt"));
    long mtime = std::string(c.disk_name) == "text" ? 650000001 : std::string(c.disk_name) == "utext" ? 650000002
                                                                                                        : 650000003;
    EXPECT_EQ(times.mtime, mtime);
    EXPECT_EQ(times.atime, mtime);
    EXPECT_EQ(read_file(rig.in_work("out.txt")), c.bytes);
  }
}

// A read over a file that is there, whose PC text form cannot be made: the
// file keeps its old content and time, and no copy is left beside it.
TEST(ReadSmallMembers, AFailedConversionLeavesTheFileThereAsItWas) {
  Rig rig;
  rig.tar_image(SMALL);
  write_file(rig.in_work("daltmp.bak"), "left here\n");
  write_file(rig.in_work("out.txt"), "old content\r\n");
  marlock::test::set_times(rig.in_work("out.txt"), 600000000, 600000000);
  auto r = rig.run(read_one_answers("text", "2"));
  EXPECT_EQ(r.out, read_log(read_one_screen("text", "2", "Text file conversion failed\n")));
  std::string names;
  EXPECT_EQ(marlock::test::run_shell("ls -A '" + rig.work + "'", &names), 0);
  EXPECT_EQ(names, "daltmp.bak\nout.txt\n");
  EXPECT_EQ(read_file(rig.in_work("out.txt")), "old content\r\n");
  EXPECT_EQ(times_of(rig.in_work("out.txt")).mtime, 600000000);
}

// A full disk: with room for the member's bytes but not for its PC form, a
// text type's read fails with the conversion and leaves no file, an untyped
// member stays as extracted with the member's time; with no room for the
// bytes the read fails with a write error and leaves no file.
TEST(ReadSmallMembers, FullDisk) {
  const std::string big = lf_lines(36000);  // 450 lines: 36450 bytes in the PC form
  const std::vector<Member> members = {{"NOTES/big", big, 660000001}, {"ubig", big, 660000002}};
  struct Case {
    const char* what;
    const char* disk_name;
    const char* type;
    rlim_t limit;
    std::string completion;
    bool raw_left;  // out.txt holds the member's bytes
  };
  const Case cases[] = {
      {"text type, room for the bytes only", "big", "2", 36200, "Text file conversion failed\n", false},
      {"untyped, room for the bytes only", "ubig", "99", 36200, "     Text Conversion Error\n", true},
      {"text type, no room for the bytes", "big", "2", 20000, "Write error\n", false},
      {"untyped, no room for the bytes", "ubig", "99", 20000, "Write error\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.tar_image(members);
    auto r = marlock::test::run_with_file_limit({"-B", "-Da", rig.home_switch()},
                                                read_one_answers(c.disk_name, c.type), rig.work, rig.dir.path(),
                                                c.limit, {{"MARLOCK_DRIVE_A", rig.image}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, read_log(read_one_screen(c.disk_name, c.type, c.completion)));
    EXPECT_FALSE(file_exists(rig.in_work("daltmp.tmp")));
    if (!c.raw_left) {
      EXPECT_FALSE(file_exists(rig.in_work("out.txt")));
      continue;
    }
    FileTimes times = times_of(rig.in_work("out.txt"));
    EXPECT_EQ(times.mtime, 660000002);
    EXPECT_EQ(times.atime, 660000002);
    EXPECT_TRUE(read_file(rig.in_work("out.txt")) == big);
  }
}
