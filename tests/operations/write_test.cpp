// WRITE in batch mode: what goes onto the diskette, read back by GNU tar and
// Python's tarfile, and every refusal (which leaves the diskette untouched).
#include <string>
#include <vector>

#include "support/op_batch.h"
#include "support/peers.h"

using namespace optest;
using marlock::test::gnu_tar_member;
using marlock::test::hex_of;
using marlock::test::run_shell;
using marlock::test::tarfile_members;

namespace {

// The blank line and the five blanks at the end are what the log shows after an operation, before
// the next menu choice. A screen passed in must therefore end with its own line end.
std::string write_log(const std::string& screen) { return whole_run({{"2", WRITE_HEADING + screen + "\n     "}}); }

// A failed assertion leaves this helper, not the test that called it, which then goes on with a
// wrong time. The path goes to the shell in single quotes and so must not contain one.
void set_mtime(const std::string& path, int64_t t) {
  ASSERT_EQ(run_shell("touch -d @" + std::to_string(t) + " '" + path + "'"), 0);
}

std::string all_bytes() {
  std::string b;
  // Since 7 is odd, i * 7 runs through all 256 byte values in each 256 steps, and i / 256 shifts
  // every such run by one: it starts with 0 at i = 0 and with 1 at i = 256. Neighbouring 512-byte
  // blocks therefore differ, and a block lost, repeated or out of order would show.
  for (int i = 0; i < 30000; ++i) b += static_cast<char>((i * 7 + i / 256) & 0xFF);
  // Two CR LF pairs at the end are what a text conversion would shorten. They bring the length to
  // 30004, which is no multiple of 512, so the last block is partly padding.
  return b + "\r\n\r\n";
}

}  // namespace

TEST(Write, TextTypeIsStoredInAnalyserForm) {
  Rig rig;
  // The literal is split after \x1a because the "a" of "after" is a hexadecimal digit and would
  // become part of the escape. An empty line and text behind the Ctrl-Z are there to show that the
  // first is kept and the second dropped.
  write_file(rig.in_work("notes.txt"), "line one\r\nline two\r\n\r\nlast\r\n\x1a" "after the end");
  // The time is set after the file is written, since writing would move it again.
  set_mtime(rig.in_work("notes.txt"), 600000000);
  auto r = rig.run("2\nnotes.txt\nreadme\n2\ny\n13\n");
  EXPECT_EQ(r.out, write_log("     PC File Name: notes.txt\n"
                             "     Diskette File Name: readme\n" +
                             type_list("2") +
                             "     Write NOTES \"notes.txt\" to diskette as \"readme\"? (y/n) y\n"
                             "     Writing file ... Operation complete\n"));
  // 9 + 9 + 1 + 5 bytes make the 24 that tarfile must report below.
  const std::string lf_form = "line one\nline two\n\nlast\n";
  // Two separate readers are asked: GNU tar for the contents, and tarfile for the name, size and
  // time in the header too. The time must be that of notes.txt, not of a temporary copy made by
  // the conversion.
  EXPECT_EQ(gnu_tar_member(rig.image, "NOTES/readme"), lf_form);
  EXPECT_EQ(tarfile_members(rig.image), "NOTES/readme 24 600000000 " + hex_of(lf_form) + "\n");
  EXPECT_FALSE(file_exists(rig.in_work("daltmp.tmp")));
}

TEST(Write, BinaryTypeKeepsEveryByte) {
  Rig rig;
  // The data holds 0x1A bytes and CR LF pairs, at which a text conversion would cut or shorten it.
  const std::string data = all_bytes();
  write_file(rig.in_work("trace.bin"), data);
  set_mtime(rig.in_work("trace.bin"), 567993600);
  // The full word "yes" is accepted as well as "y".
  auto r = rig.run("2\ntrace.bin\ntrace1\n3\nyes\n13\n");
  EXPECT_EQ(r.out, write_log("     PC File Name: trace.bin\n"
                             "     Diskette File Name: trace1\n" +
                             type_list("3") +
                             "     Write WAVE \"trace.bin\" to diskette as \"trace1\"? (y/n) yes\n"
                             "     Writing file ... Operation complete\n"));
  EXPECT_EQ(gnu_tar_member(rig.image, "WAVE/trace1"), data);
  // The size in the header must be 30004, without the padding of the last block, or tarfile would
  // return extra bytes.
  EXPECT_EQ(tarfile_members(rig.image), "WAVE/trace1 " + std::to_string(data.size()) + " 567993600 " + hex_of(data) + "\n");
}

TEST(Write, TypeShownWithABlankIsStoredWithItsUnderscore) {
  Rig rig;
  // The CR LF at the end would lose its CR if type 1 were handled as text.
  write_file(rig.in_work("d.bin"), "\x01\x02\r\n");
  set_mtime(rig.in_work("d.bin"), 567993600);
  // The empty second answer takes over the PC name d.bin, and a capital Y counts as consent.
  auto r = rig.run("2\nd.bin\n\n1\nY\n13\n");
  EXPECT_EQ(r.out, write_log("     PC File Name: d.bin\n"
                             "     Diskette File Name: \n" +
                             type_list("1") +
                             "     Write LOGIC DATA \"d.bin\" to diskette as \"d.bin\"? (y/n) Y\n"
                             "     Writing file ... Operation complete\n"));
  // The question showed LOGIC DATA with a blank, while the name in the header must carry
  // LOGIC_DATA, the form in which the type is stored.
  EXPECT_EQ(tarfile_members(rig.image), "LOGIC_DATA/d.bin 4 567993600 " + hex_of("\x01\x02\r\n") + "\n");
}

TEST(Write, UntypedFilesAreConvertedOnlyWhenTheyLookLikePcText) {
  struct Case { const char* what; std::string bytes; std::string stored; };
  // The first case shrinks from 13 bytes to 11, one CR for each line. The second has 133
  // characters in one line, so the whole file stays as it is, its short line included. In the last
  // two there is no CR LF to convert.
  const Case cases[] = {
      {"PC text", "alpha\r\nbeta\r\n", "alpha\nbeta\n"},
      {"a line above 132 characters", std::string(133, 'x') + "\r\nshort\r\n", std::string(133, 'x') + "\r\nshort\r\n"},
      {"LF lines are not PC text", "alpha\nbeta\n", "alpha\nbeta\n"},
      {"no line end at all", "abc", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    ::mkdir(rig.in_work("sub").c_str(), 0755);
    write_file(rig.in_work("plain.txt"), c.bytes);
    set_mtime(rig.in_work("plain.txt"), 567993600);
    // The default diskette name is the last part of the path, without sub/../ in front. The
    // directory sub has to exist for the system to resolve that path.
    auto r = rig.run("2\nsub/../plain.txt\n\n99\ny\n13\n");
    EXPECT_EQ(r.out, write_log("     PC File Name: sub/../plain.txt\n"
                               "     Diskette File Name: \n" +
                               type_list("99") +
                               "     Write \"sub/../plain.txt\" to diskette as \"plain.txt\"? (y/n) y\n"
                               "     Writing file ... Operation complete\n"));
    EXPECT_EQ(tarfile_members(rig.image),
              "plain.txt " + std::to_string(c.stored.size()) + " 567993600 " + hex_of(c.stored) + "\n");
  }
}

TEST(Write, SpaceCheckUsesTheTextFormSize) {
  // 718 free blocks on an empty 360 KB diskette: a text file whose PC form
  // needs more but whose analyser form needs exactly 718 blocks fits.
  Rig rig;
  // 3671 lines of 100 characters: 367100 bytes (718 blocks) on the diskette,
  // 370771 bytes on the PC.
  std::string text;
  // Each line is 101 bytes here and 100 on the diskette. The 367100 bytes take 717 data blocks,
  // 718 with the header. The PC form would take 725 and a header, 726 in all, so a check against
  // the size on the PC would refuse the file.
  for (int i = 0; i < 3671; ++i) text += std::string(99, 'a') + "\r\n";
  write_file(rig.in_work("big.txt"), text);
  auto r = rig.run("2\nbig.txt\nbig\n2\ny\n13\n");
  // Searching for one line instead of comparing the whole log keeps the test to the question of
  // space; the full output is printed if the line is not found.
  EXPECT_NE(r.out.find("     Writing file ... Operation complete\n"), std::string::npos) << r.out;
  EXPECT_EQ(gnu_tar_member(rig.image, "NOTES/big").size(), 367100u);
}

TEST(Write, Refusals) {
  struct Case { const char* what; std::string input; std::string screen; };
  const std::string confirm = "     Write NOTES \"notes.txt\" to diskette as ";
  // A bad type number ends the dialogue at once, whereas a bad diskette name or an absent PC file
  // is reported after the confirmation. None of these screens has "Writing file ...", so each
  // refusal comes before writing starts.
  const Case cases[] = {
      {"empty PC file name", "\n", "     PC File Name: \n     Operation aborted\n"},
      {"type number 0", "notes.txt\nx\n0\n",
       "     PC File Name: notes.txt\n     Diskette File Name: x\n" + type_list("0") +
           "     Invalid File Type Number \"0\"\n"},
      {"type number above the list", "notes.txt\nx\n4\n",
       "     PC File Name: notes.txt\n     Diskette File Name: x\n" + type_list("4") +
           "     Invalid File Type Number \"4\"\n"},
      {"letters", "notes.txt\nx\nab\n",
       "     PC File Name: notes.txt\n     Diskette File Name: x\n" + type_list("ab") +
           "     Invalid File Type Number \"ab\"\n"},
      {"empty type answer", "notes.txt\nx\n\n",
       "     PC File Name: notes.txt\n     Diskette File Name: x\n" + type_list("") +
           "     Invalid File Type Number \"\"\n"},
      {"negative answer", "notes.txt\nx\n2\nn\n",
       "     PC File Name: notes.txt\n     Diskette File Name: x\n" + type_list("2") + confirm +
           "\"x\"? (y/n) n\n     Operation aborted\n"},
      {"name of 15 characters", "notes.txt\nabcdefghijklmno\n2\ny\n",
       "     PC File Name: notes.txt\n     Diskette File Name: abcdefghijklmno\n" + type_list("2") + confirm +
           "\"abcdefghijklmno\"? (y/n) y\n     Invalid Diskette File Name \"abcdefghijklmno\"\n"},
      {"leading dot", "notes.txt\n.hidden\n2\ny\n",
       "     PC File Name: notes.txt\n     Diskette File Name: .hidden\n" + type_list("2") + confirm +
           "\".hidden\"? (y/n) y\n     Invalid Diskette File Name \".hidden\"\n"},
      {"trailing dot", "notes.txt\ntrail.\n2\ny\n",
       "     PC File Name: notes.txt\n     Diskette File Name: trail.\n" + type_list("2") + confirm +
           "\"trail.\"? (y/n) y\n     Invalid Diskette File Name \"trail.\"\n"},
      {"two dots", "notes.txt\na.b.c\n2\ny\n",
       "     PC File Name: notes.txt\n     Diskette File Name: a.b.c\n" + type_list("2") + confirm +
           "\"a.b.c\"? (y/n) y\n     Invalid Diskette File Name \"a.b.c\"\n"},
      {"blank in the name", "notes.txt\ntwo words\n2\ny\n",
       "     PC File Name: notes.txt\n     Diskette File Name: two words\n" + type_list("2") + confirm +
           "\"two words\"? (y/n) y\n     Invalid Diskette File Name \"two words\"\n"},
      {"PC path names a directory", "sub/\n\n3\ny\n",
       "     PC File Name: sub/\n     Diskette File Name: \n" + type_list("3") +
           "     Write WAVE \"sub/\" to diskette as \"\"? (y/n) y\n"
           "     No Diskette File Name: \"sub/\" names a directory or drive, not a file\n"},
      {"PC path names a drive", "C:\n\n99\ny\n",
       "     PC File Name: C:\n     Diskette File Name: \n" + type_list("99") +
           "     Write \"C:\" to diskette as \"\"? (y/n) y\n"
           "     No Diskette File Name: \"C:\" names a directory or drive, not a file\n"},
      {"missing text file", "missing.txt\nm\n2\ny\n",
       "     PC File Name: missing.txt\n     Diskette File Name: m\n" + type_list("2") +
           "     Write NOTES \"missing.txt\" to diskette as \"m\"? (y/n) y\n"
           "     Unable to access \"missing.txt\"\n"},
      {"missing binary file", "missing.bin\nm\n3\ny\n",
       "     PC File Name: missing.bin\n     Diskette File Name: m\n" + type_list("3") +
           "     Write WAVE \"missing.bin\" to diskette as \"m\"? (y/n) y\n"
           "     Unable to access \"missing.bin\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    // notes.txt is present in every case, so a refusal that names it is due to the other answers
    // and not to the file.
    write_file(rig.in_work("notes.txt"), "text\r\n");
    ::mkdir(rig.in_work("sub").c_str(), 0755);
    const std::string before = read_file(rig.image);
    // The "13" must be taken by the menu. If a refusal were followed by another question, that
    // question would get it and the log would change.
    auto r = rig.run("2\n" + c.input + "13\n");
    EXPECT_EQ(r.out, write_log(c.screen));
    // Comparing the whole image would also catch a changed block behind the end mark, which a tar
    // listing would not show.
    EXPECT_EQ(read_file(rig.image), before);
  }
}

TEST(Write, DisketteRefusals) {
  // image_fill has three meanings: above 0 the image is filled with that byte, 0 leaves it to the
  // Rig and the members, and below 0 the image is removed.
  struct Case { const char* what; long image_fill; std::vector<Member> members; std::string file; long file_size;
                std::string screen; };
  const std::string start = "     PC File Name: f.bin\n     Diskette File Name: f\n" + type_list("3") +
                            "     Write WAVE \"f.bin\" to diskette as \"f\"? (y/n) y\n";
  // A 360 KB diskette has 720 blocks, 719 of them for data after a header. 800000 bytes are 1563
  // blocks and need 3 diskettes; 50000000 bytes are 97657 blocks and need 136. For the lack of
  // room, 601 blocks are in use and 201 more are wanted. The existing member is the one refusal
  // that comes after "Writing file ...".
  const Case cases[] = {
      {"not initialised", 0xF6, {}, "f.bin", 100,
       start + "     File header checksum error\n     Uninitialized or non-ZOL diskette; see INIT Operation.\n"},
      {"no diskette", -1, {}, "f.bin", 100, start + "     Unable to access diskette\n"},
      {"not enough room", 0, {{"WAVE/big", std::string(600 * 512, 'b')}}, "f.bin", 200 * 512,
       start + "     Not enough room on diskette\n"},
      {"member exists", 0, {{"WAVE/f", "old"}}, "f.bin", 100,
       start + "     Writing file ... WAVE/f file exists - can't overwrite\n"},
      {"several diskettes needed, diskette not blank", 0, {{"NOTES/n", "n\n"}}, "f.bin", 800000,
       start +
           "     File requires 3 blank diskettes.  Operation aborted because\n"
           "     diskette must be blank to start multi-diskette write operation.\n"},
      {"more than 127 diskettes", 0, {}, "f.bin", 50000000,
       start + "     File requires 136 diskettes; a file can span at most 127\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    if (!c.members.empty()) rig.tar_image(c.members);
    if (c.image_fill > 0) make_image(rig.image, IMAGE_360K, static_cast<unsigned char>(c.image_fill));
    if (c.image_fill < 0) std::remove(rig.image.c_str());
    write_file(rig.in_work(c.file), "");
    // Growing an empty file with truncate gives it its length without writing the bytes, so the 50
    // MB case stays quick. The size alone decides these refusals.
    ASSERT_EQ(::truncate(rig.in_work(c.file).c_str(), c.file_size), 0);
    const std::string before = c.image_fill < 0 ? "" : read_file(rig.image);
    auto r = rig.run("2\nf.bin\nf\n3\ny\n13\n");
    EXPECT_EQ(r.out, write_log(c.screen));
    // Without a diskette there is no image to compare with.
    if (c.image_fill >= 0) {
      EXPECT_EQ(read_file(rig.image), before);
    }
  }
}

TEST(Write, SeveralDiskettesDeclined) {
  Rig rig;
  // 400000 bytes are 782 blocks, more than the 719 that one diskette takes after its header, so
  // two are needed.
  write_file(rig.in_work("f.bin"), std::string(400000, 'f'));
  const std::string before = read_file(rig.image);
  // The "y" confirms the write and the "n" answers the second question, about the number of
  // diskettes. The screen is drawn afresh between the two, which is why the header and heading
  // appear again in the log.
  auto r = rig.run("2\nf.bin\nf\n3\ny\nn\n13\n");
  EXPECT_EQ(r.out, write_log("     PC File Name: f.bin\n     Diskette File Name: f\n" + type_list("3") +
                             "     Write WAVE \"f.bin\" to diskette as \"f\"? (y/n) y\n" + screen_header() +
                             WRITE_HEADING +
                             "     2 blank diskettes are needed.   Continue? (y/n) n\n"
                             "     Operation aborted\n"));
  EXPECT_EQ(read_file(rig.image), before);
}

TEST(Write, FileFillingAnEmptyDiskette) {
  // 719 blocks with the header: no room for the end mark, so the member is
  // stored as volume 1 of 1 and the diskette is full.
  Rig rig;
  // 718 data blocks are 367616 bytes, the size both listings must show.
  const std::string data(718 * 512, 'z');
  write_file(rig.in_work("full.bin"), data);
  set_mtime(rig.in_work("full.bin"), 567993600);
  write_file(rig.in_work("more.bin"), "m");
  // One session writes, lists and tries to write again, so the listing and the second write work
  // on the full diskette as the first left it. more.bin has one byte but needs two blocks, a
  // header and a data block, and just one is left.
  auto r = rig.run("2\nfull.bin\nfull\n3\ny\n1\n2\nmore.bin\nmore\n3\ny\n13\n");
  const std::string start = "     PC File Name: full.bin\n     Diskette File Name: full\n" + type_list("3") +
                            "     Write WAVE \"full.bin\" to diskette as \"full\"? (y/n) y\n";
  EXPECT_EQ(r.out,
            whole_run({{"2", WRITE_HEADING + start + "     Writing file ... Operation complete\n\n     "},
                       {"1", LIST_HEADING + "     WAVE\n"
                             "          full                367616 bytes   Jan 01 00:00 1988\n\n     "},
                       {"2", WRITE_HEADING + "     PC File Name: more.bin\n     Diskette File Name: more\n" +
                                 type_list("3") + "     Write WAVE \"more.bin\" to diskette as \"more\"? (y/n) y\n" +
                                 "     Not enough room on diskette\n\n     "}}));
  // Offsets 257 to 259 lie directly behind the link name, the last field of a V7 tar header, and
  // hold the volume marks.
  std::string image = read_file(rig.image);
  EXPECT_EQ(image[257], 1);
  EXPECT_EQ(image[258], 1);
  EXPECT_EQ(image[259], 1);
  // tarfile must still read the member without a full end mark, and finding no second member shows
  // that the refused write added nothing.
  EXPECT_EQ(tarfile_members(rig.image), "WAVE/full 367616 567993600 " + hex_of(data) + "\n");
}

TEST(Write, OntoA1200KDiskette) {
  // Three 360 KB diskettes' worth fits on one 1.2 MB diskette.
  Rig rig(IMAGE_1200K);
  // 830004 bytes are 1622 blocks, which would take three diskettes of 719 data blocks. A 1.2 MB
  // diskette has 2400 blocks, so no question about several diskettes may appear in the log.
  const std::string data = all_bytes() + std::string(800000, 'q');
  write_file(rig.in_work("big.bin"), data);
  set_mtime(rig.in_work("big.bin"), 567993600);
  auto r = rig.run("2\nbig.bin\nbig\n3\ny\n13\n");
  EXPECT_EQ(r.out, write_log("     PC File Name: big.bin\n     Diskette File Name: big\n" + type_list("3") +
                             "     Write WAVE \"big.bin\" to diskette as \"big\"? (y/n) y\n"
                             "     Writing file ... Operation complete\n"));
  EXPECT_EQ(gnu_tar_member(rig.image, "WAVE/big"), data);
}

TEST(Write, PipeIsRefusedWithoutWaiting) {
  // Opening a pipe to measure it would wait for a writer that never comes.
  // The dialogue names no cause for a file it cannot measure: standard error does.
  struct Case { const char* type; std::string confirm; std::string tail; std::string err; };
  // A text type is measured before writing starts, so the pipe is refused there with the cause on
  // standard error. Untyped, it gets as far as "Writing file ..." and the screen itself names the
  // cause, leaving standard error empty.
  const Case cases[] = {
      {"2", "     Write NOTES \"fifo\" to diskette as \"f\"? (y/n) y\n", "     Unable to access \"fifo\"\n",
       "marlock: fifo: is not a regular file\n"},
      {"99", "     Write \"fifo\" to diskette as \"f\"? (y/n) y\n",
       "     Writing file ... fifo is not a regular file - aborted\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Rig rig;
    ASSERT_EQ(::mkfifo(rig.in_work("fifo").c_str(), 0644), 0);
    const std::string before = read_file(rig.image);
    marlock::test::RunOptions opts;
    opts.input = std::string("2\nfifo\nf\n") + c.type + "\ny\n13\n";
    opts.env["MARLOCK_DRIVE_A"] = rig.image;
    opts.cwd = rig.work;
    // The program runs under timeout with a limit of 20 seconds, so waiting on the pipe would end
    // the run with another status instead of hanging the tests. Drive, working directory and home
    // are therefore passed by hand here.
    auto r = marlock::test::run_program("/usr/bin/timeout",
                                        {"20", marlock::test::marlock_exe(), "-B", "-Da", "-H" + rig.home}, opts);
    // GNU timeout reports 124 when it has to stop the program, so a status of 1 also proves that
    // the program ended by itself.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, write_log("     PC File Name: fifo\n     Diskette File Name: f\n" + type_list(c.type) + c.confirm +
                               c.tail));
    EXPECT_EQ(read_file(rig.image), before);
  }
}
