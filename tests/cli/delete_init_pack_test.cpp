// delete, init, format, pack and unpack against the dialogue's DELETE,
// INIT, FORMAT, PACK and UNPACK of the same images, directories and filesets.
#include "cli_rig.h"

using namespace clitest;

namespace {

// The members to delete sit second and last, so a survivor has to move up and the archive has to
// end earlier. The times differ by one second, which lets a listing show that each survivor kept
// its own.
const std::vector<Member> FOUR = {
    {"NOTES/keep", "kept\n", 631152000},
    {"WAVE/gone", std::string(3000, 'g'), 631152001},
    {"loose", "x", 631152002},
    {"NOTES/gone2", "g\n", 631152003},
};

// Two rigs on copies of one image: one for the command, one for the dialogue.
struct Pair {
  // Only the command's image is built with tar. The dialogue's is a byte copy of it, so any later
  // difference between the two images comes from the operation under test and not from two runs of
  // tar.
  Pair() {
    command.tar_image(FOUR);
    write_file(dialogue.image, read_file(command.image));
  }
  CliRig command;
  CliRig dialogue;
};

TEST(DeleteCommand, LeavesTheImageTheDialoguesDeleteLeaves) {
  Pair p;
  // One member is given by its bare name and one by its stored name with the type prefix; the
  // command takes both forms in one call.
  RunResult r = p.command.on_image({"delete", "gone", "NOTES/gone2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  // Each DELETE answers with the menu choice 4, the name, the type's number (3 for WAVE, 2 for
  // NOTES) and y. The dialogue needs two rounds for what the command does in one.
  ASSERT_EQ(p.dialogue.dialogue("4\ngone\n3\ny\n4\ngone2\n2\ny\n").status, 0);
  // Comparing whole images also covers the bytes behind the end of the archive, which neither tar
  // listing below would show.
  EXPECT_EQ(read_file(p.command.image), read_file(p.dialogue.image));
  EXPECT_EQ(gnu_tar_names(p.command.image), "NOTES/keep\nloose\n");
  EXPECT_EQ(tarfile_view(p.command.image), "NOTES/keep 5 631152000\nloose 1 631152002\n");
}

TEST(DeleteCommand, AWrongNameDeletesNothing) {
  CliRig rig;
  rig.tar_image(FOUR);
  std::string before = read_file(rig.image);
  // The valid name comes first on purpose: a command that deleted as it went would have changed
  // the image before it met "missing". The names must therefore all be resolved before the first
  // write.
  RunResult r = rig.on_image({"delete", "gone", "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "marlock: missing: no such member on the diskette\n");
  EXPECT_EQ(read_file(rig.image), before);
}

// init and format: refused without --yes, the image untouched; with it, the
// image INIT and FORMAT of the dialogue leave.
TEST(EraseCommands, NeedYesAndThenLeaveWhatTheDialogueLeaves) {
  // The word is the command's name; the answers are the menu number of the same operation and the
  // y that confirms it, which --yes replaces on the command line.
  const struct {
    const char* word;
    const char* answers;
  } cases[] = {{"init", "5\ny\n"}, {"format", "7\ny\n"}};
  for (const auto& c : cases) {
    // Each case needs a fresh pair, since the one before has erased both of its images.
    Pair p;
    std::string before = read_file(p.command.image);
    RunResult refused = p.command.on_image({c.word});
    // Status 2 marks a command line that is refused as given, while a job that was tried and
    // failed ends with 1, as in the delete test above.
    EXPECT_EQ(refused.status, 2) << c.word;
    EXPECT_EQ(refused.err, std::string("marlock: ") + c.word +
                               " erases everything on the diskette; give --yes to go ahead\n");
    EXPECT_EQ(read_file(p.command.image), before) << c.word;
    RunResult r = p.command.on_image({c.word, "--yes"});
    EXPECT_EQ(r.status, 0) << c.word << ": " << r.err;
    EXPECT_EQ(r.out + r.err, "") << c.word;
    ASSERT_EQ(p.dialogue.dialogue(c.answers).status, 0) << c.word;
    EXPECT_EQ(read_file(p.command.image), read_file(p.dialogue.image)) << c.word;
    // Equal images alone would also result if neither side had erased anything; the empty name
    // list rules that out.
    EXPECT_EQ(gnu_tar_names(p.command.image), "") << c.word;
  }
}

TEST(EraseCommands, FormatWritesTheImageAnew) {
  CliRig rig;
  rig.tar_image({{"NOTES/a", "a\n"}});
  ASSERT_EQ(rig.on_image({"format", "--yes"}).status, 0);
  // Two 512-byte blocks of zeros are tar's end-of-archive mark, so the image reads as an empty
  // archive. The F6 bytes at offset 10240 show that the zeros stop before there and that
  // formatting wrote more than the mark. The strings are built with explicit lengths because NUL
  // bytes would end a plain literal.
  std::string image = read_file(rig.image);
  EXPECT_EQ(image.size(), static_cast<std::size_t>(IMAGE_360K));
  EXPECT_EQ(image.substr(0, 1024), std::string(1024, '\0'));
  EXPECT_EQ(image.substr(10240, 4), std::string(4, '\xF6'));
}

// A directory with a map file: a text and a binary member.
void fill_pack_dir(const CliRig& rig, const std::string& dir) {
  // A failed ASSERT here returns from this helper only; the calling test runs on and fails at its
  // own checks.
  ASSERT_EQ(::mkdir(rig.in_work(dir).c_str(), 0755), 0);
  // Each row after the # lines gives the member's name, the PC file that holds its bytes, and the
  // type prefix. The first row makes memo.txt the member NOTES/memo.
  write_file(rig.in_work(dir + "/mapfile"),
             "#\r\n#\r\n#\r\n#\r\n#\r\n# ZOL-Name       PC-Name        Prefix\r\n#---\r\n"
             "memo             memo.txt       NOTES\r\n"
             "trace            trace.bin      WAVE\r\n");
  write_file(rig.in_work(dir + "/memo.txt"), "one\r\ntwo\r\n");
  write_file(rig.in_work(dir + "/trace.bin"), std::string(900, '\x02'));
  // The fileset stores the files' times, so they are pinned here; the tests can then expect
  // 631152000 in it.
  for (const char* f : {"/memo.txt", "/trace.bin"}) {
    ASSERT_EQ(run_shell("touch -d @631152000 '" + rig.in_work(dir + f) + "'"), 0);
  }
}

TEST(PackCommand, MakesTheFilesetThePackOfTheDialogueMakes) {
  CliRig rig;
  fill_pack_dir(rig, "src");
  RunResult r = rig.command({"pack", rig.in_work("src"), rig.in_work("by-command.fs")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  // PACK is menu choice 9, followed by the directory, the fileset and y. Both runs pack the same
  // directory, so only the destination differs.
  ASSERT_EQ(rig.dialogue("9\n" + rig.in_work("src") + "\n" + rig.in_work("by-dialogue.fs") + "\ny\n").status, 0);
  EXPECT_EQ(read_file(rig.in_work("by-command.fs")), read_file(rig.in_work("by-dialogue.fs")));
  // memo.txt has 10 bytes, and NOTES is a text type, so its two CR LF pairs become LF and 8 bytes
  // are stored. WAVE is binary and trace keeps its 900.
  EXPECT_EQ(tarfile_view(rig.in_work("by-command.fs")), "NOTES/memo 8 631152000\nWAVE/trace 900 631152000\n");
  EXPECT_EQ(tarfile_member(rig.in_work("by-command.fs"), "NOTES/memo"), "one\ntwo\n");
}

// Members whose file type the table lacks are named on standard error, in
// the map file's order, with the texts the dialogue's PACK shows after its
// completion; the fileset is made all the same.
TEST(PackCommand, NamesMembersOfUnknownTypesOnStandardError) {
  CliRig rig;
  const std::string src = rig.in_work("src");
  ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
  write_file(src + "/mapfile",
             "#\r\n#\r\n#\r\n#\r\n#\r\n# ZOL-Name       PC-Name        Prefix\r\n#---\r\n"
             "scope1           scope1.bin     SCOPE\r\n"
             "memo             memo.txt       NOTES\r\n"
             "loose            loose.bin      NONE\r\n"
             "lower            lower.bin      wave\r\n"
             "capture          capture.bin    LOGIC_DATA\r\n");
  for (const char* f : {"scope1.bin", "memo.txt", "loose.bin", "lower.bin", "capture.bin"}) {
    write_file(src + "/" + f, std::string("bytes of ") + f + "\r\n");
  }
  RunResult r = rig.command({"pack", src, rig.in_work("by-command.fs")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // Prefixes are matched with regard to case here: "wave" is unknown although the table has WAVE.
  // NONE draws no note, as it means no type, and its member is stored without a prefix.
  EXPECT_EQ(r.err, "marlock: Unknown File Type SCOPE: " + src + "/scope1.bin packed as SCOPE/scope1\n" +
                       "marlock: Unknown File Type wave: " + src + "/lower.bin packed as wave/lower\n");
  EXPECT_EQ(gnu_tar_names(rig.in_work("by-command.fs")), "SCOPE/scope1\nNOTES/memo\nloose\nwave/lower\nLOGIC_DATA/capture\n");

  // The dialogue's PACK of the same directory: the same notes after its
  // completion text, and the same fileset.
  RunResult d = rig.dialogue("9\n" + src + "\n" + rig.in_work("by-dialogue.fs") + "\ny\n");
  ASSERT_EQ(d.status, 0);
  // The search text runs from the completion message through both notes to the blank line after
  // them, so it pins their order and indentation as well as their words.
  EXPECT_NE(d.out.find("     Packing Fileset ... Operation complete\n"
                       "     Unknown File Type SCOPE: " + src + "/scope1.bin packed as SCOPE/scope1\n" +
                       "     Unknown File Type wave: " + src + "/lower.bin packed as wave/lower\n"
                       "\n     "),
            std::string::npos)
      << d.out;
  EXPECT_EQ(read_file(rig.in_work("by-command.fs")), read_file(rig.in_work("by-dialogue.fs")));
}

TEST(PackCommand, RefusesWhatPackRefuses) {
  CliRig rig;
  RunResult r = rig.command({"pack", rig.in_work("no-dir"), rig.in_work("x.fs")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "marlock: Can't access " + rig.in_work("no-dir") + "/mapfile\nmarlock: " + rig.in_work("no-dir") +
                       "/mapfile: No such file or directory\n");
  EXPECT_FALSE(file_exists(rig.in_work("x.fs")));
  // Both arguments are wrong in this call, yet only the destination is reported: a name ending in
  // a slash is refused before the map file is looked for.
  r = rig.command({"pack", rig.in_work("no-dir"), rig.in_work("x/")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "marlock: Invalid Destination Fileset Name \"" + rig.in_work("x/") + "\"\n");
}

TEST(UnpackCommand, FillsTheDirectoryTheUnpackOfTheDialogueFills) {
  CliRig rig;
  fill_pack_dir(rig, "src");
  ASSERT_EQ(rig.command({"pack", rig.in_work("src"), rig.in_work("a.fs")}).status, 0);
  // Each side unpacks its own copy of the fileset, so nothing the first run does to its input can
  // reach the second.
  write_file(rig.in_work("b.fs"), read_file(rig.in_work("a.fs")));
  RunResult r = rig.command({"unpack", rig.in_work("a.fs"), rig.in_work("by-command")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  ASSERT_EQ(rig.dialogue("10\n" + rig.in_work("b.fs") + "\n" + rig.in_work("by-dialogue") + "\ny\n").status, 0);
  // The unpacked files carry the members' names, memo and not memo.txt, because the fileset does
  // not hold the PC names.
  for (const char* f : {"/mapfile", "/memo", "/trace"}) {
    EXPECT_EQ(read_file(rig.in_work(std::string("by-command") + f)), read_file(rig.in_work(std::string("by-dialogue") + f)))
        << f;
  }
  // Unpacking turns LF back into CR LF for a text type, so the 8 stored bytes are 10 again and
  // equal the file that was packed.
  EXPECT_EQ(read_file(rig.in_work("by-command/memo")), "one\r\ntwo\r\n");
  EXPECT_EQ(mtime(rig.in_work("by-command/memo")), 631152000);
  EXPECT_TRUE(file_exists(rig.in_work("a.fs"))) << "the fileset stays when the directory has another name";
  r = rig.command({"unpack", rig.in_work("none.fs"), rig.in_work("d")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "marlock: " + rig.in_work("none.fs") + " was not found\nmarlock: " + rig.in_work("none.fs") +
                       ": No such file or directory\n");
}

}  // namespace
