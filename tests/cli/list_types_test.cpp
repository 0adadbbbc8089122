// list and types: the exact listing, and list --json against python3's
// tarfile view of the same image.
#include <algorithm>
#include <cstdio>

#include "cli_rig.h"

using namespace clitest;

namespace {

// The members of an image GNU tar made: two types, one member without a
// type, in an order LIST does not keep.
const std::vector<Member> MIXED = {
    {"WAVE/zeta", std::string(700, 'z'), 567993600},
    {"loose.txt", "a\nb\n", 600000000},
    {"NOTES/alpha", "hello\n", 631152000},
    {"LOGIC_DATA/capture1", std::string(1234, '\x01'), 946684799},
    {"WAVE/alpha", "", 315532800},
};

// list --json worked out by python3 from the archive itself: LIST's order
// (groups by type, "{No Filetype}" last, names in byte order within a
// group), the type as the list shows it, times in UTC.
std::string expected_json(const std::string& image) {
  // The script is passed to the shell inside single quotes, so it uses double quotes throughout.
  // For "LOGIC_DATA/capture1" rpartition gives the type LOGIC_DATA and the name capture1; for
  // "loose.txt" the type is empty and the label "{No Filetype}" stands in, which sorts last
  // because the brace follows the letters in byte order. Reading and encoding as latin-1 gives
  // back the archive's own bytes for the sort.
  std::string out;
  int status = run_shell(
      "python3 -c 'import sys, tarfile, json, datetime\n"
      "rows = []\n"
      "with tarfile.open(sys.argv[1], encoding=\"latin-1\") as t:\n"
      "    for m in t:\n"
      "        typ, _, name = m.name.rpartition(\"/\")\n"
      "        rows.append((typ or \"{No Filetype}\", name, typ, m))\n"
      "rows.sort(key=lambda r: (r[0].encode(\"latin-1\"), r[1].encode(\"latin-1\")))\n"
      "for label, name, typ, m in rows:\n"
      "    when = datetime.datetime.fromtimestamp(m.mtime, datetime.timezone.utc)\n"
      "    d = {\"name\": m.name, \"type\": typ.replace(\"_\", \" \") if typ else None, \"size\": m.size,\n"
      "         \"mtime\": when.strftime(\"%Y-%m-%dT%H:%M:%SZ\")}\n"
      "    print(json.dumps(d, separators=(\",\", \":\")))\n' '" +
          image + "'",
      &out);
  // An ASSERT cannot be used in a function that returns a value, so a failing script is recorded
  // here and its output still goes back to the caller.
  EXPECT_EQ(status, 0) << out;
  return out;
}

TEST(ListCommand, ShowsTheMembersAsListGroupsThem) {
  CliRig rig;
  rig.tar_image(MIXED);
  RunResult r = rig.on_image({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Times are in UTC and seconds are cut, not rounded: 946684799 is the last second of 1999 and
  // shows as 23:59. The underscore of LOGIC_DATA appears as a space, and a member of size 0 is
  // listed like the others.
  EXPECT_EQ(r.out,
            "LOGIC DATA     capture1              1234  Dec 31 23:59 1999\n"
            "NOTES          alpha                    6  Jan 01 00:00 1990\n"
            "WAVE           alpha                    0  Jan 01 00:00 1980\n"
            "WAVE           zeta                   700  Jan 01 00:00 1988\n"
            "{No Filetype}  loose.txt                4  Jan 05 10:40 1989\n");
  EXPECT_EQ(r.err, "");
}

TEST(ListCommand, JsonAgreesWithPythonTarfile) {
  CliRig rig;
  std::vector<Member> members = MIXED;
  // Bytes JSON must escape: a quote and a control character.
  members.push_back({"NOTES/q\"b\x01", "x\n", 700000000});
  rig.tar_image(members);
  RunResult r = rig.on_image({"list", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The texts are compared byte for byte, so the command must use the same escapes, key order and
  // spacing as json.dumps with these separators.
  EXPECT_EQ(r.out, expected_json(rig.image));
  EXPECT_EQ(r.err, "");
}

TEST(ListCommand, ImagesTheCommandsWroteAgreeWithPythonTarfileToo) {
  CliRig rig;
  rig.pc_file("data.bin", std::string(3000, '\x7f'), 1300000000);
  rig.pc_file("memo", "line\n", 1400000000);
  // The type is given in lower case but stored as WAVE, and "none" stores the bare name, which the
  // JSON shows as a null type.
  ASSERT_EQ(rig.on_image({"write", rig.in_work("data.bin"), "--type", "wave"}).status, 0);
  ASSERT_EQ(rig.on_image({"write", rig.in_work("memo"), "--type", "none"}).status, 0);
  RunResult r = rig.on_image({"list", "--json"});
  EXPECT_EQ(r.out, expected_json(rig.image));
  // The fixed text stands beside the comparison with python so that the two views cannot merely
  // agree on an image that was written wrongly.
  EXPECT_EQ(r.out,
            "{\"name\":\"WAVE/data.bin\",\"type\":\"WAVE\",\"size\":3000,\"mtime\":\"2011-03-13T07:06:40Z\"}\n"
            "{\"name\":\"memo\",\"type\":null,\"size\":5,\"mtime\":\"2014-05-13T16:53:20Z\"}\n");
}

// The member lines of the dialogue's LIST log, turned into the command's
// lines: the heading above each gives the type.
std::string list_log_as_lines(const std::string& log) {
  std::string lines;
  std::string label;
  std::size_t at = 0;
  while (at < log.size()) {
    // On a last line without a newline, end is npos; substr then stops at the end of the log, and
    // at is set to the log's size so that the loop finishes.
    std::size_t end = log.find('\n', at);
    std::string line = log.substr(at, end - at);
    at = end == std::string::npos ? log.size() : end + 1;
    // A member line starts with ten blanks and has " bytes   " after its size. Asking rfind for
    // position 0 makes it a test for a prefix.
    if (line.rfind("          ", 0) == 0 && line.find(" bytes   ") != std::string::npos) {
      // The columns are fixed: the name takes 14 from column 10, the size 11 from column 25, and
      // after the nine characters of " bytes   " the date takes 17 from column 45. A change to the
      // log's layout has to be followed here. The name keeps its padding, so it is printed below
      // without a width.
      std::string name = line.substr(10, 14);
      long long size = std::stoll(line.substr(25, 11));
      std::string date = line.substr(45, 17);
      char text[128];
      std::snprintf(text, sizeof text, "%-14s %s %11lld  %s\n", label.c_str(), name.c_str(), size, date.c_str());
      lines += text;
    } else if (line.rfind("     ", 0) == 0 && line[5] != ' ' && line.find("Operation") == std::string::npos &&
               line.find("--More--") == std::string::npos && line.find(':') == std::string::npos) {
      // The heading stays in force until another replaces it. Lines with "--More--", "Operation"
      // or a colon are kept out above, so a page break between two members does not change their
      // type.
      label = line.substr(5);
    }
  }
  return lines;
}

TEST(ListCommand, ShowsWhatTheDialoguesListShowsOverSeveralPages) {
  CliRig rig;
  std::vector<Member> many;
  // The types take turns, giving 8 WAVE, 8 NOTES and 7 untyped members. The names run down from
  // m40 to m18, so the archive's order is the reverse of the listing's within each group. The time
  // step is a day, a minute and a second, which gives each line its own date.
  for (int i = 0; i < 23; ++i) {
    const char* type = i % 3 == 0 ? "WAVE/" : i % 3 == 1 ? "NOTES/" : "";
    many.push_back({type + std::string("m") + std::to_string(40 - i), std::string(static_cast<std::size_t>(i * 37), 'x'),
                    567993600 + i * 86461L});
  }
  rig.tar_image(many);
  RunResult command = rig.on_image({"list"});
  ASSERT_EQ(command.status, 0) << command.err;
  RunResult dialogue = rig.dialogue("1\n");
  ASSERT_EQ(dialogue.status, 0);
  // A listing that fitted on one page would leave the joining of pages untested, so the test stops
  // if no break was shown.
  ASSERT_NE(dialogue.out.find("--More--"), std::string::npos) << "the listing spans pages";
  EXPECT_EQ(command.out, list_log_as_lines(dialogue.out));
  // Two empty listings would also be equal; the count shows that each member has its line.
  EXPECT_EQ(std::count(command.out.begin(), command.out.end(), '\n'), 23);
}

TEST(ListCommand, AnEmptyDisketteListsNothingAndSucceeds) {
  CliRig rig;
  for (const char* json : {"", "--json"}) {
    std::vector<std::string> args = {"list"};
    // The empty string stands for the run without the option and must not be passed on as an
    // argument. With --json the output is empty too, not an empty array, since the format is one
    // object per line.
    if (*json != '\0') args.push_back(json);
    RunResult r = rig.on_image(args);
    EXPECT_EQ(r.status, 0) << json;
    EXPECT_EQ(r.out, "") << json;
    EXPECT_EQ(r.err, "") << json;
  }
}

TEST(ListCommand, ADisketteThatHoldsNoArchiveFailsWithTheDialoguesMessages) {
  CliRig rig;
  make_image(rig.image, IMAGE_360K, 0xF6);
  RunResult r = rig.on_image({"list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Only this message is searched for, so other lines around it do not fail the test.
  EXPECT_NE(r.err.find("marlock: Uninitialized or non-ZOL diskette; see INIT Operation.\n"), std::string::npos)
      << r.err;
}

// The engine's message, then which image failed and why.
TEST(ListCommand, AnImageThatCannotBeUsedFailsWithItsCause) {
  CliRig rig;
  write_file(rig.in_work("odd.img"), std::string(1000, '\0'));
  const struct {
    std::string image;
    std::string err;
  } cases[] = {
      {rig.in_work("no-such.img"), "marlock: Unable to access diskette\nmarlock: drive A (" + rig.in_work("no-such.img") +
                                       "): No such file or directory\n"},
      {rig.in_work("odd.img"), "marlock: drive A (" + rig.in_work("odd.img") + "): is 1000 bytes, not a diskette size\n"},
  };
  for (const auto& c : cases) {
    // The image is given through command(), because on_image() would add the rig's own image as a
    // second -f.
    RunResult r = rig.command({"list", "-f", c.image});
    EXPECT_EQ(r.status, 1) << c.image;
    EXPECT_EQ(r.out, "");
    // The length is checked first because the subtraction below is unsigned: a shorter text would
    // wrap around and make substr throw. Only the end is compared, so in the second case whatever
    // precedes the cause is left open.
    ASSERT_GE(r.err.size(), c.err.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err);
  }
}

TEST(ListCommand, AReadOnlyImageIsNamedAsSuchWhenWritten) {
  CliRig rig;
  ASSERT_EQ(::chmod(rig.image.c_str(), 0444), 0);
  RunResult r = rig.on_image({"init", "--yes"});
  EXPECT_EQ(r.status, 1);
  // This skips the first line and compares the rest. Without a newline, npos + 1 is 0 and the
  // whole text is compared.
  EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "marlock: drive A (" + rig.image + "): the image is read-only\n");
}

TEST(ListCommand, TheDriveLetterTakesTheDrivesMapping) {
  CliRig rig;
  rig.tar_image(MIXED);
  // command() maps drive A to the rig's image through the environment, so the letter, here in
  // lower case, and the path lead to the same diskette.
  RunResult by_letter = rig.command({"list", "-d", "a"});
  EXPECT_EQ(by_letter.status, 0) << by_letter.err;
  EXPECT_EQ(by_letter.out, rig.on_image({"list"}).out);
}

TEST(TypesCommand, ShowsTheTableInTheListsOrder) {
  CliRig rig;
  RunResult r = rig.command({"types"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "LOGIC DATA     binary LOGIC_DATA\n"
            "NOTES          text   NOTES\n"
            "WAVE           binary WAVE\n");
  RunResult j = rig.command({"types", "--json"});
  EXPECT_EQ(j.status, 0);
  EXPECT_EQ(j.out,
            "{\"name\":\"LOGIC DATA\",\"format\":\"binary\",\"prefix\":\"LOGIC_DATA\",\"fileset\":false}\n"
            "{\"name\":\"NOTES\",\"format\":\"text\",\"prefix\":\"NOTES\",\"fileset\":false}\n"
            "{\"name\":\"WAVE\",\"format\":\"binary\",\"prefix\":\"WAVE\",\"fileset\":false}\n");
}

TEST(TypesCommand, TheHomeIsTakenAsTheDialogueTakesIt) {
  CliRig rig;
  std::string backslashed = rig.home;
  for (char& c : backslashed) if (c == '/') c = '\\';
  // run_marlock is called directly because command() would add its own -H with the unchanged path.
  RunResult r = marlock::test::run_marlock({"types", "-H", backslashed});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, rig.command({"types"}).out);
}

TEST(TypesCommand, AHomeWithoutAFileTypeTableFails) {
  CliRig rig;
  RunResult r = marlock::test::run_marlock({"types", "-H", rig.in_work("nothing-here")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("marlock: cannot load the file-type table "), std::string::npos) << r.err;
}

}  // namespace
