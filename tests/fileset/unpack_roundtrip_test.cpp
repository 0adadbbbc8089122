// A fileset made by GNU tar is unpacked by the program into a directory (PC
// files, PC text, the map file), and that directory packed again gives an
// archive that GNU tar and python3's tarfile read with the original names,
// bytes (text in LF form) and times.
#include <sys/stat.h>

#include "pack_unpack_helpers.h"

namespace marlock::test {
namespace {

// Sends a fileset made by GNU tar through UNPACK and then PACK, checking the directory in between
// and letting GNU tar and python3 read the result. One table drives both halves: its bytes and
// times go into the first archive, its PC names and PC bytes are compared after UNPACK, and its
// archive names, bytes and times are expected back after PACK. The order of the table matters,
// since the map lines, the clash of two PC names and the archive checks all follow it. A second
// test makes the same trip with no members.
struct Member {
  std::string name;   // member name in the archive
  std::string pc;     // PC file in the unpacked directory
  std::string bytes;  // the member's bytes (analyser form for text)
  std::string pc_bytes;
  long mtime;
};

// The LF form is 24393 bytes: 1500 times 13 fixed characters, plus 4893 digits. The CRLF form is
// 1500 bytes longer, one for each line.
std::string big_text(const char* eol) {
  std::string s;
  for (int i = 1; i <= 1500; ++i) s += "sample line " + std::to_string(i) + eol;
  return s;
}

std::string binary_bytes() {
  // A first line far beyond 132 characters makes it binary, whatever follows.
  std::string s(150, '\x01');
  // The length is given because the literal holds a zero byte; without it the string would end
  // after three bytes.
  s += std::string("\r\n\x1a\x00\xff\n\n", 7);
  // 37 is odd, so the first 256 steps give every byte value once, and the last 44 repeat the start
  // of that sequence.
  for (int i = 0; i < 300; ++i) s += static_cast<char>(i * 37 % 256);
  return s;
}

std::vector<Member> members() {
  return {
      {"DATA/trace1", "trace1", "line one\nline two\n", "line one\r\nline two\r\n", 500000000},
      {"WAVE/sig.dat", "sig.dat", binary_bytes(), binary_bytes(), 600000000},
      {"notype", "notype", "solo\n", "solo\r\n", 700000000},
      {"TEXT/big.txt", "big.txt", big_text("\n"), big_text("\r\n"), 800000000},
      {"DATA/trace.abc_1", "trace.bc1", "first\n", "first\r\n", 900000000},
      {"WAVE/trace.xbc_1", "trace@1.bc1", "second\n", "second\r\n", 900000001},
      {"TEXT/partial", "partial", "a\nb", "a\r\nb", 1000000000},
  };
}

// One line per member in table order: the member name without its directory, the PC name, and the
// directory as the type. A member without a directory gets NONE. A change to members() needs the
// same change here.
const char* const EXPECTED_MAP_LINES =
    "trace1           trace1         DATA\r\n"
    "sig.dat          sig.dat        WAVE\r\n"
    "notype           notype         NONE\r\n"
    "big.txt          big.txt        TEXT\r\n"
    "trace.abc_1      trace.bc1      DATA\r\n"
    "trace.xbc_1      trace@1.bc1    WAVE\r\n"
    "partial          partial        TEXT\r\n";

// Builds the fileset with GNU tar from a staging tree, members in table order.
void make_gnu_fileset(const TempDir& t, const std::string& fileset) {
  std::vector<StagedFile> files;
  for (const Member& m : members()) files.push_back({m.name, m.bytes, m.mtime});
  // The staging tree stays in the test directory, which is why the later listings expect "stage"
  // beside F.
  gnu_tar_fileset(fileset, t / "stage", files);
}

// python3's view, one line per member, compared line by line so that a
// mismatch names its member.
void expect_python_view(const std::string& archive) {
  std::string view = tarfile_members(archive);
  std::size_t at = 0;
  for (const Member& m : members()) {
    // If python3 lists too few members, at stays at the end of view, where substr gives an empty
    // line. The missing member then fails its comparison instead of throwing.
    std::size_t end = view.find('\n', at);
    std::string line = view.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? view.size() : end + 1;
    std::string expected = m.name + " " + std::to_string(m.bytes.size()) + " " + std::to_string(m.mtime) + " " +
                           hex_of(m.bytes);
    // EXPECT_TRUE with a cut line keeps a failure short; EXPECT_EQ would print the whole hex text
    // of a member.
    EXPECT_TRUE(line == expected) << m.name << ": python3 reads " << line.substr(0, 80);
  }
  // Text left over here means the archive holds more members than the table.
  EXPECT_EQ(at, view.size());
}

TEST(UnpackRoundTrip, GnuFilesetUnpackedAndPackedBack) {
  TempDir t;
  make_gnu_fileset(t, t / "F");

  // The empty answer to the directory question takes the fileset's own name, so F has to turn from
  // a file into a directory.
  RunResult unpack = run_batch("10\nF\n\ny\nq\n", t.path());
  EXPECT_EQ(unpack.status, 0);
  EXPECT_EQ(screen_with(unpack.out, "Operation: UNPACK"),
            op_screen("\n     Operation: UNPACK a PC Fileset into a PC directory\n"
                      "     PC Fileset Name: F\n"
                      "     Destination Directory Name: \n"
                      "     Unpack Fileset \"F\" into directory \"F\"? (y/n) y\n"
                      "     Unpacking Fileset ... Operation complete\n"
                      "\n     "));
  // The directory stands in the fileset's place: no fileset, no temporary.
  ASSERT_TRUE(fs::is_directory(t / "F"));
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"F", "stage"}));
  EXPECT_EQ(read_file(t / "F/mapfile"), MAP_HEADER + EXPECTED_MAP_LINES);
  std::vector<std::string> expected_names{"mapfile"};
  for (const Member& m : members()) {
    SCOPED_TRACE(m.name);
    expected_names.push_back(m.pc);
    EXPECT_EQ(read_file(t / ("F/" + m.pc)), m.pc_bytes);
    EXPECT_EQ(mtime_of(t / ("F/" + m.pc)), m.mtime);
  }
  // The table is in archive order, so the names are sorted before the two lists are compared
  // element by element.
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(names_in(t / "F"), expected_names);

  // Again the empty answer reuses the name, now turning the directory F back into a file.
  RunResult pack = run_batch("9\nF\n\ny\nq\n", t.path());
  EXPECT_EQ(pack.status, 0);
  // Six of the seven members are reported with an unknown type, yet they are packed under that
  // type and the status stays 0. notype has NONE in the map and gets no message.
  EXPECT_EQ(screen_with(pack.out, "Operation: PACK"),
            op_screen("\n     Operation: PACK a PC directory into a PC Fileset\n"
                      "     PC Directory Name: F\n"
                      "     Destination Fileset Name: \n"
                      "     Pack directory \"F\" into Fileset \"F\"? (y/n) y\n"
                      "     Packing Fileset ... Operation complete\n"
                      "     Unknown File Type DATA: F/trace1 packed as DATA/trace1\n"
                      "     Unknown File Type WAVE: F/sig.dat packed as WAVE/sig.dat\n"
                      "     Unknown File Type TEXT: F/big.txt packed as TEXT/big.txt\n"
                      "     Unknown File Type DATA: F/trace.bc1 packed as DATA/trace.abc_1\n"
                      "     Unknown File Type WAVE: F/trace@1.bc1 packed as WAVE/trace.xbc_1\n"
                      "     Unknown File Type TEXT: F/partial packed as TEXT/partial\n"
                      "\n     "));
  ASSERT_TRUE(fs::is_regular_file(t / "F"));
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"F", "stage"}));
  std::string tar_names;
  for (const Member& m : members()) {
    SCOPED_TRACE(m.name);
    tar_names += m.name + "\n";
    // The comparison is with bytes, not pc_bytes: PACK has to take the CR out of the text members
    // again and leave the binary one alone.
    EXPECT_EQ(gnu_tar_member(t / "F", m.name), m.bytes);
  }
  EXPECT_EQ(gnu_tar_names(t / "F"), tar_names);
  expect_python_view(t / "F");
}

TEST(UnpackRoundTrip, EmptyFilesetGivesHeaderOnlyMapAndPacksToEndMark) {
  TempDir t;
  // 10240 zero bytes are 20 tar blocks of 512, the record GNU tar writes by default for an archive
  // without members.
  write_file(t / "E", std::string(10240, '\0'));
  RunResult unpack = run_batch("10\nE\nD\ny\nq\n", t.path());
  EXPECT_EQ(screen_with(unpack.out, "Operation: UNPACK"),
            op_screen("\n     Operation: UNPACK a PC Fileset into a PC directory\n"
                      "     PC Fileset Name: E\n"
                      "     Destination Directory Name: D\n"
                      "     Unpack Fileset \"E\" into directory \"D\"? (y/n) y\n"
                      "     Unpacking Fileset ... Operation complete\n"
                      "\n     "));
  // The destination has another name here, so the fileset must survive the unpack unchanged.
  EXPECT_EQ(read_file(t / "E"), std::string(10240, '\0'));
  EXPECT_EQ(names_in(t / "D"), std::vector<std::string>{"mapfile"});
  EXPECT_EQ(read_file(t / "D/mapfile"), MAP_HEADER);

  RunResult pack = run_batch("9\nD\nNEW\ny\nq\n", t.path());
  EXPECT_EQ(screen_with(pack.out, "Operation: PACK"),
            op_screen("\n     Operation: PACK a PC directory into a PC Fileset\n"
                      "     PC Directory Name: D\n"
                      "     Destination Fileset Name: NEW\n"
                      "     Pack directory \"D\" into Fileset \"NEW\"? (y/n) y\n"
                      "     Packing Fileset ... Operation complete\n"
                      "\n     "));
  // The new archive is just the end mark, two zero blocks of 512 bytes, and is not filled up to
  // 10240.
  EXPECT_EQ(read_file(t / "NEW"), std::string(1024, '\0'));
  EXPECT_TRUE(fs::is_directory(t / "D"));
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"D", "E", "NEW"}));
}

}  // namespace
}  // namespace marlock::test
