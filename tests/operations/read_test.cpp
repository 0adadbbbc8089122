// READ in batch mode: one member or all of them, from images made by GNU tar.
#include <string>
#include <vector>

#include "support/op_batch.h"

using namespace optest;

namespace {

using marlock::test::mtime_of;

// The read-all progress line: the member name in 34 columns with the
// code page 437 mark at the 32nd.
std::string progress(const std::string& member, const std::string& pc_name) {
  // The padding count is unsigned, so a member name longer than 34 characters would wrap round to
  // a huge length and make the string constructor throw. "WAVE/trace1" has 11 characters and gets
  // 23 blanks.
  std::string field = member + std::string(34 - member.size(), ' ');
  // The mark overwrites whatever stands at index 31, so names passed in must stay at 31 characters
  // or fewer to be shown whole.
  field[31] = '\xAF';
  return "     Reading  " + field + pc_name + "\n";
}

// Four members, each telling one treatment from another. trace1 mixes a bare LF, a CR LF and a
// 0xFF byte, so a text conversion in either direction would change it. longline has 133 characters
// in its first line, one past the 132 that the text test still takes as analyser text.
const std::vector<Member> SAMPLE = {
    {"NOTES/readme", "one\ntwo\n", 600000000},
    {"WAVE/trace1", "\x01\n\x02\r\n\xff", 567993600},
    {"plain", "alpha\nbeta\n", 590000000},
    {"longline", std::string(133, 'x') + "\nshort\n", 590000000},
};

}  // namespace

TEST(Read, OneMember) {
  // The answers are the replies in dialogue order: diskette name, PC name, type number and
  // confirmation. An empty PC name takes the diskette name, so pc_name gives the file to look for,
  // not the reply.
  struct Case { const char* what; std::string answers; std::string screen; std::string pc_name; std::string bytes;
                int64_t mtime; };
  const Case cases[] = {
      {"text type converted to PC text", "readme\nout.txt\n2\ny\n",
       "     Diskette File Name: readme\n     PC File Name: out.txt\n" + type_list("2") +
           "     Read NOTES \"readme\" from diskette as \"out.txt\"? (y/n) y\n"
           "     Reading file ... Operation complete\n",
       "out.txt", "one\r\ntwo\r\n", 600000000},
      {"binary type byte for byte, PC name from the diskette name", "trace1\n\n3\ny\n",
       "     Diskette File Name: trace1\n     PC File Name: \n" + type_list("3") +
           "     Read WAVE \"trace1\" from diskette as \"trace1\"? (y/n) y\n"
           "     Reading file ... Operation complete\n",
       "trace1", "\x01\n\x02\r\n\xff", 567993600},
      {"untyped analyser text converted", "plain\nplain.txt\n99\ny\n",
       "     Diskette File Name: plain\n     PC File Name: plain.txt\n" + type_list("99") +
           "     Read \"plain\" from diskette as \"plain.txt\"? (y/n) y\n"
           "     Reading file ... Operation complete\n",
       "plain.txt", "alpha\r\nbeta\r\n", 590000000},
      {"untyped with a long line kept", "longline\n\n99\ny\n",
       "     Diskette File Name: longline\n     PC File Name: \n" + type_list("99") +
           "     Read \"longline\" from diskette as \"longline\"? (y/n) y\n"
           "     Reading file ... Operation complete\n",
       "longline", std::string(133, 'x') + "\nshort\n", 590000000},
  };
  // A fresh Rig for each case keeps a file or image from one case out of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.tar_image(SAMPLE);
    // The older file has 30 bytes, more than three of the four results, so a read that overwrote
    // without truncating would leave a tail and fail the byte comparison. It also carries the
    // present time, so the time checked below has to come from the member.
    write_file(rig.in_work(c.pc_name), "an older file that is replaced");
    auto r = rig.run("3\n" + c.answers + "13\n");
    EXPECT_EQ(r.out, read_log(c.screen));
    EXPECT_EQ(read_file(rig.in_work(c.pc_name)), c.bytes);
    EXPECT_EQ(mtime_of(rig.in_work(c.pc_name)), c.mtime);
    // A conversion goes through this temporary name, so it must be gone after a converted member
    // as well as after one kept as it was.
    EXPECT_FALSE(file_exists(rig.in_work("daltmp.tmp")));
  }
}

// The replies of a case end where its dialogue should end. The "13" added after them would be
// swallowed by a question too many, and the log would then differ.
TEST(Read, OneMemberRefusedOrFailed) {
  struct Case { const char* what; std::string answers; std::string screen; };
  const Case cases[] = {
      {"empty diskette file name", "\n", "     Diskette File Name: \n     Operation aborted\n"},
      {"invalid type number", "readme\nr.txt\n7\n",
       "     Diskette File Name: readme\n     PC File Name: r.txt\n" + type_list("7") +
           "     Invalid File Type Number \"7\"\n"},
      {"negative answer", "readme\nr.txt\n2\nno\n",
       "     Diskette File Name: readme\n     PC File Name: r.txt\n" + type_list("2") +
           "     Read NOTES \"readme\" from diskette as \"r.txt\"? (y/n) no\n     Operation aborted\n"},
      {"name held only under another type", "readme\nr.txt\n3\ny\n",
       "     Diskette File Name: readme\n     PC File Name: r.txt\n" + type_list("3") +
           "     Read WAVE \"readme\" from diskette as \"r.txt\"? (y/n) y\n"
           "     Reading file ... WAVE/readme not found\n"},
      {"wildcards other than * and *.* name a member", "*.txt\nr.txt\n99\ny\n",
       "     Diskette File Name: *.txt\n     PC File Name: r.txt\n" + type_list("99") +
           "     Read \"*.txt\" from diskette as \"r.txt\"? (y/n) y\n"
           "     Reading file ... *.txt not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.tar_image(SAMPLE);
    auto r = rig.run("3\n" + c.answers + "13\n");
    EXPECT_EQ(r.out, read_log(c.screen));
    // r.txt is the PC name given in the cases that get that far. Its absence shows that a name not
    // found on the diskette leaves no empty file behind.
    EXPECT_FALSE(file_exists(rig.in_work("r.txt")));
  }
}

TEST(Read, AllFiles) {
  // The time is compared as well as the bytes, because converting a member writes new contents and
  // could otherwise leave the time of the read.
  struct Expect { const char* pc; std::string bytes; int64_t mtime; };
  struct Case {
    const char* what;
    std::vector<Member> members;
    std::string progress;          // the progress lines, one a member
    std::vector<Expect> files;     // what the working directory then holds
    std::vector<const char*> not_made;
  };
  // In the first case two names come down to trace.bc1, so the second gets @1, and TRACE.BC1,
  // which differs from it only in letter case, gets @2. In the second case the stem is cut to make
  // room for the mark: mapfile becomes mapfil@1, eight characters again. OTHER/other keeps its
  // bare LF although its bytes look like text, since it has a type, just not a known one. The
  // three bytes of bin need their explicit length, as they start with a NUL.
  const Case cases[] = {
      {"types known and unknown, text and binary, names cut to the PC form",
       {
           {"WAVE/trace.abc_1", "first", 567993600},
           {"WAVE/trace.xbc_1", "second", 567993601},
           {"NOTES/notes", "n1\nn2\n", 600000000},
           {"plain", "p\n", 590000000},
           {"bin", std::string("\x00\x01\x02", 3), 590000001},
           {"OTHER/other", "o\n", 590000002},   // a type this table does not know
           {"NOTES/TRACE.BC1", "t\n", 590000003},
       },
       progress("WAVE/trace.abc_1", "trace.bc1") + progress("WAVE/trace.xbc_1", "trace@1.bc1") +
           progress("NOTES/notes", "notes") + progress("plain", "plain") + progress("bin", "bin") +
           progress("OTHER/other", "other") + progress("NOTES/TRACE.BC1", "TRACE@2.BC1"),
       {
           {"trace.bc1", "first", 567993600},        {"trace@1.bc1", "second", 567993601},
           {"notes", "n1\r\nn2\r\n", 600000000},     {"plain", "p\r\n", 590000000},
           {"bin", std::string("\x00\x01\x02", 3), 590000001},
           {"other", "o\n", 590000002},              {"TRACE@2.BC1", "t\r\n", 590000003},
       },
       {}},
      // Read under their own names, an untyped text member would be converted
      // into its own temporary copy, and others would take the place of the
      // map file or of a temporary file that DIR and the fileset operations
      // remove.
      {"members named like the system's own files",
       {
           {"daltmp.tmp", "a\nb\n", 590000000},
           {"NOTES/daltmp.bak", "c\n", 590000001},
           {"mapfile", "m\n", 590000002},
           {"WAVE/marlock.#!%", "w", 590000003},
       },
       progress("daltmp.tmp", "daltmp@1.tmp") + progress("NOTES/daltmp.bak", "daltmp@1.bak") +
           progress("mapfile", "mapfil@1") + progress("WAVE/marlock.#!%", "marloc@1.#!%"),
       {
           {"daltmp@1.tmp", "a\r\nb\r\n", 590000000},
           {"daltmp@1.bak", "c\r\n", 590000001},
           {"mapfil@1", "m\r\n", 590000002},
           {"marloc@1.#!%", "w", 590000003},
       },
       {"daltmp.tmp", "daltmp.bak", "mapfile", "marlock.#!%"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.tar_image(c.members);
    // With "*" as the diskette name there are no questions for a PC name or a type, so a single
    // "y" is all that follows.
    auto r = rig.run("3\n*\ny\n13\n");
    EXPECT_EQ(r.out, read_log("     Diskette File Name: *\n"
                              "     Read all files from diskette? (y/n) y\n"
                              "\n" +
                              c.progress + "     Operation complete\n"));
    for (const auto& f : c.files) {
      SCOPED_TRACE(f.pc);
      EXPECT_EQ(read_file(rig.in_work(f.pc)), f.bytes);
      EXPECT_EQ(mtime_of(rig.in_work(f.pc)), f.mtime);
    }
    // The renamed copies alone would not prove that the system's own names stayed unused, so these
    // are looked for separately.
    for (const char* own : c.not_made) {
      SCOPED_TRACE(own);
      EXPECT_FALSE(file_exists(rig.in_work(own)));
    }
  }
}

TEST(Read, AllFilesOutcomes) {
  // A fill of 0 leaves the image as the Rig or tar made it; another value replaces the whole image
  // by that byte. The two are not combined, since the fill would wipe out the members.
  struct Case { const char* what; long fill; std::vector<Member> members; std::string answers; std::string screen; };
  const Case cases[] = {
      {"no members", 0, {}, "*.*\ny\n",
       "     Diskette File Name: *.*\n     Read all files from diskette? (y/n) y\n\n"
       "     The diskette contains no files\n"},
      {"declined", 0, {{"plain", "p\n"}}, "*\nn\n",
       "     Diskette File Name: *\n     Read all files from diskette? (y/n) n\n     Operation aborted\n"},
      {"not initialised", 0xF6, {}, "*\ny\n",
       "     Diskette File Name: *\n     Read all files from diskette? (y/n) y\n\n"
       "     File header checksum error\n     Uninitialized or non-ZOL diskette; see INIT Operation.\n"},
      {"first failure ends the loop", 0, {{"a", "a\n"}, {"WAVE/blocked", "b"}, {"c", "c\n"}}, "*\ny\n",
       "     Diskette File Name: *\n     Read all files from diskette? (y/n) y\n\n" + progress("a", "a") +
           progress("WAVE/blocked", "blocked") + "     Cannot open blocked\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    if (!c.members.empty()) rig.tar_image(c.members);
    // This has to come after tar_image, which writes the same image path.
    if (c.fill != 0) make_image(rig.image, IMAGE_360K, static_cast<unsigned char>(c.fill));
    ::mkdir(rig.in_work("blocked").c_str(), 0755);
    // The directory called blocked now occupies the PC name of WAVE/blocked, so that member cannot
    // be opened for writing. Its progress line is still expected, because the line is printed
    // before the file is opened.
    auto r = rig.run("3\n" + c.answers + "13\n");
    EXPECT_EQ(r.out, read_log(c.screen));
    // Member c follows the blocked one on the diskette, so its absence shows that the loop stopped
    // there and did not skip to the next member.
    EXPECT_FALSE(file_exists(rig.in_work("c")));
  }
}

TEST(Read, AllOfALargeDirectory) {
  // More members than the 199 the diskette's directory table once held.
  Rig rig;
  std::vector<Member> members;
  std::string lines;
  // Names run from m000 to m229 with a fixed width, and the progress lines are built in the order
  // in which the members go into the image.
  for (int i = 0; i < 230; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%03d", i);
    // Each member holds its own name as its contents, so bytes that landed in the wrong file would
    // show.
    members.push_back({std::string("WAVE/") + name, name});
    lines += progress(std::string("WAVE/") + name, name);
  }
  rig.tar_image(members);
  auto r = rig.run("3\n*\ny\n13\n");
  EXPECT_EQ(r.out, read_log("     Diskette File Name: *\n     Read all files from diskette? (y/n) y\n\n" + lines +
                            "     Operation complete\n"));
  // The first and the last member are checked; m229 lies well past the 199th entry.
  EXPECT_EQ(read_file(rig.in_work("m000")), "m000");
  EXPECT_EQ(read_file(rig.in_work("m229")), "m229");
}

TEST(Read, DisketteFailures) {
  struct Case { const char* what; std::string image; bool present; std::string tail; };
  // A member of 1000000 bytes cannot fit on a 360 KB diskette, so the header is that of a file
  // split over several, here marked as a volume after the first.
  std::string later_volume = v7_header("WAVE/big", 1000000, 567993600, 1, 2, 3);
  // Growing the string to the full image size fills everything behind the header with data and
  // leaves no end mark.
  later_volume.resize(IMAGE_360K, 'd');
  const Case cases[] = {
      {"a later volume offered first", later_volume, true,
       "     Reading file ... Must start multi-volume read with volume 1\n"},
      {"not initialised", std::string(IMAGE_360K, '\xF6'), true, "     Reading file ... File header checksum error\n"},
      {"no diskette", "", false, "     Reading file ... Unable to access diskette\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    if (c.present) {
      write_file(rig.image, c.image);
    } else {
      // The drive still points at this path, so with the file gone the program finds nothing to
      // open.
      std::remove(rig.image.c_str());
    }
    // The same answers serve all the cases, as the diskette is first reached after the
    // confirmation. The type number 3 makes the wanted member WAVE/big, the name in the later
    // volume's header.
    auto r = rig.run("3\nbig\nr.bin\n3\ny\n13\n");
    EXPECT_EQ(r.out, read_log("     Diskette File Name: big\n     PC File Name: r.bin\n" + type_list("3") +
                              "     Read WAVE \"big\" from diskette as \"r.bin\"? (y/n) y\n" + c.tail));
    EXPECT_FALSE(file_exists(rig.in_work("r.bin")));
  }
}

TEST(Read, From1200KImageMadeByGnuTar) {
  Rig rig;
  std::string big;
  // The loop stops at the first line that reaches 600000 bytes: 47009 lines, 600007 bytes. That is
  // more than a 360 KB image could hold.
  for (int i = 0; big.size() < 600000; ++i) big += "record " + std::to_string(i) + "\n";
  // small is given no time, so the listing below shows the default of the helper, 1 January 1988.
  rig.tar_image({{"WAVE/small", "s"}, {"NOTES/big", big, 600000000}}, IMAGE_1200K);
  auto r = rig.run("1\n3\nbig\n\n2\ny\n13\n");
  // The blanks in the expected listing are fixed, so they line up only while this size has six
  // digits.
  std::string size = std::to_string(big.size());
  // The listing puts NOTES ahead of WAVE although WAVE/small comes first in the image. One session
  // lists and then reads, so the listing must leave the diskette readable.
  EXPECT_EQ(r.out, whole_run({{"1", LIST_HEADING + "     NOTES\n"
                                    "          big                 " + size + " bytes   Jan 05 10:40 1989\n"
                                    "     WAVE\n"
                                    "          small                    1 bytes   Jan 01 00:00 1988\n\n     "},
                              {"3", READ_HEADING + "     Diskette File Name: big\n     PC File Name: \n" +
                                        type_list("2") +
                                        "     Read NOTES \"big\" from diskette as \"big\"? (y/n) y\n"
                                        "     Reading file ... Operation complete\n\n     "}}));
  std::string pc_form;
  // One CR for each of the 47009 lines brings the PC form to 647016 bytes. It is worked out here
  // character by character, apart from the program's own conversion.
  for (char c : big) pc_form += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(read_file(rig.in_work("big")), pc_form);
  EXPECT_EQ(mtime_of(rig.in_work("big")), 600000000);
}
