// UNPACK and PACK runs that depend on the PC names the map file gives:
// members that carry the names of the system's own files (the map file, the
// temporary files, the text conversion's copy and the original it keeps
// aside) unpack under marked PC names and pack back under their own names;
// a long directory name never cuts a PC path into another member's file.
#include "pack_unpack_helpers.h"

namespace marlock::test {
namespace {

struct Member {
  std::string name;      // member name in the archive
  std::string pc;        // PC file in the unpacked directory
  std::string bytes;     // the member's bytes (analyser form for text)
  std::string pc_bytes;  // the PC file's bytes
};

std::vector<Member> members() {
  return {
      {"mapfile", "mapfil@1", "not a map\n", "not a map\r\n"},
      {"DATA/daltmp.tmp", "daltmp@1.tmp", "one\ntwo\n", "one\r\ntwo\r\n"},
      {"WAVE/daltmp.bak", "daltmp@1.bak", std::string(140, 'b'), std::string(140, 'b')},
      {"DATA/marlock.#!%", "marloc@1.#!%", "kept\n", "kept\r\n"},
      {"plain", "plain", "p\n", "p\r\n"},
  };
}

void make_gnu_fileset(const TempDir& t, const std::string& fileset) {
  std::vector<StagedFile> files;
  for (const Member& m : members()) files.push_back({m.name, m.bytes});
  gnu_tar_fileset(fileset, t / "stage", files);
}

TEST(ReservedPcNames, UnpackedUnderMarkedNamesAndPackedBack) {
  TempDir t;
  make_gnu_fileset(t, t / "F");

  RunResult unpack = run_batch("10\nF\nD\ny\nq\n", t.path());
  EXPECT_EQ(unpack.status, 0);
  EXPECT_EQ(screen_with(unpack.out, "Operation: UNPACK"),
            op_screen("\n     Operation: UNPACK a PC Fileset into a PC directory\n"
                      "     PC Fileset Name: F\n"
                      "     Destination Directory Name: D\n"
                      "     Unpack Fileset \"F\" into directory \"D\"? (y/n) y\n"
                      "     Unpacking Fileset ... Operation complete\n"
                      "\n     "));
  EXPECT_EQ(read_file(t / "D/mapfile"), MAP_HEADER +
                                            "mapfile          mapfil@1       NONE\r\n"
                                            "daltmp.tmp       daltmp@1.tmp   DATA\r\n"
                                            "daltmp.bak       daltmp@1.bak   WAVE\r\n"
                                            "marlock.#!%      marloc@1.#!%   DATA\r\n"
                                            "plain            plain          NONE\r\n");
  std::vector<std::string> expected_names{"mapfile"};
  for (const Member& m : members()) {
    SCOPED_TRACE(m.name);
    expected_names.push_back(m.pc);
    EXPECT_EQ(read_file(t / ("D/" + m.pc)), m.pc_bytes);
  }
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(names_in(t / "D"), expected_names);

  RunResult pack = run_batch("9\nD\nG\ny\nq\n", t.path());
  EXPECT_EQ(pack.status, 0);
  EXPECT_EQ(screen_with(pack.out, "Operation: PACK"),
            op_screen("\n     Operation: PACK a PC directory into a PC Fileset\n"
                      "     PC Directory Name: D\n"
                      "     Destination Fileset Name: G\n"
                      "     Pack directory \"D\" into Fileset \"G\"? (y/n) y\n"
                      "     Packing Fileset ... Operation complete\n"
                      "     Unknown File Type DATA: D/daltmp@1.tmp packed as DATA/daltmp.tmp\n"
                      "     Unknown File Type WAVE: D/daltmp@1.bak packed as WAVE/daltmp.bak\n"
                      "     Unknown File Type DATA: D/marloc@1.#!% packed as DATA/marlock.#!%\n"
                      "\n     "));
  std::string tar_names;
  for (const Member& m : members()) {
    SCOPED_TRACE(m.name);
    tar_names += m.name + "\n";
    EXPECT_EQ(gnu_tar_member(t / "G", m.name), m.bytes);
  }
  EXPECT_EQ(gnu_tar_names(t / "G"), tar_names);
}

TEST(ReservedPcNames, LongDirectoryNameKeepsEveryMember) {
  // In a directory of 95 characters the path of longfile needs 104; cut to
  // 99 it would be the path of the member lon, which would then overwrite it.
  TempDir t;
  ASSERT_EQ(run_shell("mkdir '" + t / "stage" + "' && printf 'LONG\\n' > '" + t / "stage/longfilename" +
                      "' && printf 'SHORT\\n' > '" + t / "stage/lon" + "'"),
            0);
  ASSERT_EQ(run_shell("tar --format=v7 -cf '" + t / "F" + "' -C '" + t / "stage" + "' longfilename lon"), 0);
  const std::string dir(95, 'd');
  RunResult unpack = run_batch("10\nF\n" + dir + "\ny\nq\n", t.path());
  EXPECT_NE(screen_with(unpack.out, "Operation: UNPACK").find("     Unpacking Fileset ... Operation complete\n"),
            std::string::npos)
      << unpack.out;
  EXPECT_EQ(read_file(t / (dir + "/longfile")), "LONG\r\n");
  EXPECT_EQ(read_file(t / (dir + "/lon")), "SHORT\r\n");
  EXPECT_EQ(names_in(t / dir), (std::vector<std::string>{"lon", "longfile", "mapfile"}));
}

}  // namespace
}  // namespace marlock::test
