// WRITE, READ of all files and DELETE on one image in one batch run, where
// the program keeps the image open between the engine calls of each
// operation: the log is the exact dialogue, and the image ends up byte for
// byte as an engine that lets go of it after every call leaves it.
#include <string>
#include <vector>

#include "support/op_batch.h"
#include "platform/media_diskette.h"
#include "tar/tar.h"

using namespace optest;
using marlock::test::run_shell;

namespace {

// The read-all progress line: the member name in 34 columns with the
// code page 437 mark at the 32nd.
std::string progress(const std::string& member, const std::string& pc_name) {
  std::string field = member + std::string(34 - member.size(), ' ');
  field[31] = '\xAF';
  return "     Reading  " + field + pc_name + "\n";
}

const std::vector<Member> SAMPLE = {
    {"WAVE/a", std::string(700, 'a')},
    {"NOTES/b", "bee\n"},
    {"plain", std::string(11000, 'p')},
};

std::string pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((i * 31 + i / 300) & 0xFF);
  return s;
}

}  // namespace

TEST(KeepOpenBatch, WriteReadAndDeleteInOneRun) {
  Rig rig;
  rig.tar_image(SAMPLE);
  const std::string data = pattern(25000);
  write_file(rig.in_work("new.bin"), data);
  ASSERT_EQ(run_shell("touch -d @567993600 '" + rig.in_work("new.bin") + "'"), 0);
  // What an engine that lets go of the image after every call makes of it.
  const std::string expected_image = rig.dir / "expected.img";
  write_file(expected_image, read_file(rig.image));
  {
    marlock::test::ScopedEnv drive("MARLOCK_DRIVE_H", expected_image);
    marlock::MediaDiskette disk(rig.home);
    marlock::TarEngine engine(disk);
    ASSERT_EQ(engine.tar_append(rig.in_work("new.bin").c_str(), "WAVE/fresh", 7, marlock::TAR_TEXT_AS_IS, nullptr), 0);
    ASSERT_EQ(engine.tar_delete("WAVE/a", 7, nullptr), 0);
  }

  auto r = rig.run("2\nnew.bin\nfresh\n3\ny\n3\n*\ny\n4\na\n3\ny\n13\n");
  EXPECT_EQ(r.out, whole_run({
                       {"2", WRITE_HEADING + "     PC File Name: new.bin\n     Diskette File Name: fresh\n" +
                                 type_list("3") +
                                 "     Write WAVE \"new.bin\" to diskette as \"fresh\"? (y/n) y\n"
                                 "     Writing file ... Operation complete\n\n     "},
                       {"3", READ_HEADING +
                                 "     Diskette File Name: *\n     Read all files from diskette? (y/n) y\n\n" +
                                 progress("WAVE/a", "a") + progress("NOTES/b", "b") + progress("plain", "plain") +
                                 progress("WAVE/fresh", "fresh") + "     Operation complete\n\n     "},
                       {"4", DELETE_HEADING + "     Diskette File Name: a\n" + type_list("3") +
                                 "     Delete WAVE \"a\" from diskette? (y/n) y\n"
                                 "     Deleting file ... Operation complete\n\n     "},
                   }));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(read_file(rig.image) == read_file(expected_image)) << "images differ";
  EXPECT_EQ(read_file(rig.in_work("fresh")), data);
  EXPECT_EQ(read_file(rig.in_work("a")), std::string(700, 'a'));
  EXPECT_EQ(read_file(rig.in_work("b")), "bee\r\n");
  std::string names;
  EXPECT_EQ(run_shell("tar -tf '" + rig.image + "'", &names), 0);
  EXPECT_EQ(names, "NOTES/b\nplain\nWAVE/fresh\n");
}
