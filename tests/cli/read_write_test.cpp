// write and read against the dialogue's WRITE and READ of the same files
// (byte-identical images and PC files), GNU tar and python3's tarfile.
#include "cli_rig.h"

using namespace clitest;

namespace {

// The same four lines with PC and with analyser line ends, 33 and 29 bytes long, so a conversion
// shows in the size as well as in the bytes. They must stay above the tables that use them, as
// objects in one file are initialised in order.
const std::string PC_TEXT = "first line\r\nsecond line\r\n\r\nlast\r\n";
const std::string ANALYSER_TEXT = "first line\nsecond line\n\nlast\n";

// The tables call this separately for a file's bytes and for the expected stored bytes, so equal
// lengths must give equal bytes on each call.
std::string binary_bytes(std::size_t n) { return marlock::test::random_bytes(n, 7); }

// One WRITE job: the file, the type as the command names it, and the
// dialogue's type number for it (FTINIT: 1 LOGIC DATA, 2 NOTES, 3 WAVE).
struct WriteJob {
  // The name of the file in the working directory; it is also the member's name when disk_name is
  // empty.
  std::string pc;
  std::string bytes;
  // Written in mixed case across the table, since the command does not regard case in a type's
  // name.
  std::string type;
  std::string number;
  std::string disk_name;  // "" takes the PC name
  std::string member;     // as stored
  std::string stored;     // the member's bytes on the diskette
};

const std::vector<WriteJob> WRITE_JOBS = {
    {"notes.txt", PC_TEXT, "notes", "2", "", "NOTES/notes.txt", ANALYSER_TEXT},
    {"cap.bin", binary_bytes(20000), "Logic_Data", "1", "capture", "LOGIC_DATA/capture", binary_bytes(20000)},
    {"wave.dat", PC_TEXT, "WAVE", "3", "", "WAVE/wave.dat", PC_TEXT},
    {"loose.txt", PC_TEXT, "none", "99", "loose", "loose", ANALYSER_TEXT},
    {"loose.bin", binary_bytes(3000), "NONE", "99", "", "loose.bin", binary_bytes(3000)},
};

TEST(WriteCommand, LeavesTheImageTheDialoguesWriteLeavesAndPeersReadIt) {
  CliRig by_command;
  CliRig by_dialogue;
  std::string answers;
  for (const WriteJob& job : WRITE_JOBS) {
    // Both rigs get the file with the same time, because the time is stored with the member and
    // would otherwise make the images differ.
    std::string a = by_command.pc_file(job.pc, job.bytes, 600000000);
    by_dialogue.pc_file(job.pc, job.bytes, 600000000);
    std::vector<std::string> args = {"write", a, "--type", job.type};
    // Without a disk name the option is left out; the dialogue gets an empty line at the same
    // point, and both then take the PC name.
    if (!job.disk_name.empty()) args.insert(args.end(), {"--name", job.disk_name});
    RunResult r = by_command.on_image(args);
    EXPECT_EQ(r.status, 0) << job.pc << ": " << r.err;
    EXPECT_EQ(r.out, "") << job.pc;
    EXPECT_EQ(r.err, "") << job.pc;
    // The answers are collected so that one dialogue makes all the writes, while the command
    // starts anew for each. The images must agree even so, which shows that a later write appends
    // correctly to what an earlier process left.
    answers += "2\n" + by_dialogue.in_work(job.pc) + "\n" + job.disk_name + "\n" + job.number + "\ny\n";
  }
  ASSERT_EQ(by_dialogue.dialogue(answers).status, 0);
  EXPECT_EQ(read_file(by_command.image), read_file(by_dialogue.image));

  std::string view;
  std::string names;
  for (const WriteJob& job : WRITE_JOBS) {
    // New members go to the end of the archive, so the expected view follows the order of the
    // jobs. The first line is "NOTES/notes.txt 29 600000000".
    view += job.member + " " + std::to_string(job.stored.size()) + " 600000000\n";
    names += job.member + "\n";
    EXPECT_EQ(tarfile_member(by_command.image, job.member), job.stored) << job.member;
    EXPECT_EQ(gnu_tar_member(by_command.image, job.member), job.stored) << job.member;
  }
  EXPECT_EQ(tarfile_view(by_command.image), view);
  EXPECT_EQ(gnu_tar_names(by_command.image), names);
}

TEST(WriteCommand, RefusesAsWriteDoesAndLeavesTheImage) {
  CliRig rig;
  // At 400000 bytes the file exceeds the 368640 of a 360K image and would need a second diskette.
  rig.pc_file("big.bin", binary_bytes(400000));
  rig.pc_file("ok.txt", PC_TEXT);
  // This write must succeed first: it makes the diskette no longer blank, and that is the ground
  // on which big.bin is refused below.
  ASSERT_EQ(rig.on_image({"write", rig.in_work("ok.txt"), "--type", "notes"}).status, 0);
  std::string before = read_file(rig.image);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"write", rig.in_work("missing"), "--type", "wave"},
       "marlock: Unable to access \"" + rig.in_work("missing") + "\"\nmarlock: " + rig.in_work("missing") +
           ": No such file or directory\n"},
      {{"write", rig.in_work("ok.txt"), "--type", "wave", "--name", "bad name"},
       "marlock: Invalid Diskette File Name \"bad name\"\n"},
      {{"write", rig.in_work("big.bin"), "--type", "wave"},
       "marlock: File requires 2 blank diskettes.  Operation aborted because\n"
       "marlock: diskette must be blank to start multi-diskette write operation.\n"},
  };
  for (const Case& c : cases) {
    RunResult r = rig.on_image(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "");
    // Taking the smaller length keeps the unsigned subtraction from wrapping, so a short message
    // fails the comparison instead of throwing.
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), c.message.size())), c.message) << r.err;
    // As each refusal leaves the image alone, one rig serves all the cases.
    EXPECT_EQ(read_file(rig.image), before) << c.message;
  }
}

TEST(WriteCommand, AnUnknownTypeIsAUsageErrorNamingTheKnownOnes) {
  CliRig rig;
  rig.pc_file("ok.txt", PC_TEXT);
  std::string before = read_file(rig.image);
  // 3 is the dialogue's number for WAVE. The command takes names only, so the number is an unknown
  // type and ends with the usage status 2.
  RunResult r = rig.on_image({"write", rig.in_work("ok.txt"), "--type", "3"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "marlock: unknown type \"3\"; the known types are: LOGIC DATA, NOTES, WAVE (or NONE)\n");
  EXPECT_EQ(read_file(rig.image), before);
}

// An image GNU tar made, read by both faces.
const std::vector<Member> ON_DISK = {
    {"NOTES/memo", ANALYSER_TEXT, 631152000},
    {"WAVE/trace", ANALYSER_TEXT, 631152001},
    {"LOGIC_DATA/capture", binary_bytes(70000), 631152002},
    {"untyped", ANALYSER_TEXT, 631152003},
    {"raw.bin", binary_bytes(500), 631152004},
    {"OTHER/stranger", ANALYSER_TEXT, 631152005},
};

// Existence is asserted before the contents, so two missing files cannot pass as equal. The times
// are compared too, since a read gives the file the member's time.
void expect_same_file(const std::string& a, const std::string& b) {
  ASSERT_TRUE(file_exists(a)) << a;
  ASSERT_TRUE(file_exists(b)) << b;
  EXPECT_EQ(read_file(a), read_file(b)) << a;
  EXPECT_EQ(mtime(a), mtime(b)) << a;
}

TEST(ReadCommand, GivesTheFilesTheDialoguesReadGives) {
  CliRig rig;
  rig.tar_image(ON_DISK);
  // Both sides write files of the same names, so each gets a directory of its own.
  ASSERT_EQ(::mkdir(rig.in_work("cmd").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(rig.in_work("dlg").c_str(), 0755), 0);
  // Members by stored name and by name alone; the dialogue's numbers for
  // their types (99 for none; a type the table lacks cannot be chosen there,
  // so "OTHER/stranger" is read by both faces' read of all files below).
  struct Job {
    std::string arg, disk_name, number;
  };
  const std::vector<Job> jobs = {{"NOTES/memo", "memo", "2"}, {"trace", "trace", "3"}, {"capture", "capture", "1"},
                                 {"untyped", "untyped", "99"}, {"raw.bin", "raw.bin", "99"}};
  std::vector<std::string> args = {"read", "-C", rig.in_work("cmd")};
  std::string answers;
  for (const Job& j : jobs) {
    args.push_back(j.arg);
    // READ is menu choice 3, followed by the name on the diskette, the PC file to write, the
    // type's number and y. The path leads into dlg, which plays the part of the command's -C.
    answers += "3\n" + j.disk_name + "\n" + rig.in_work("dlg/" + j.disk_name) + "\n" + j.number + "\ny\n";
  }
  RunResult r = rig.on_image(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  ASSERT_EQ(rig.dialogue(answers).status, 0);
  for (const Job& j : jobs) expect_same_file(rig.in_work("cmd/" + j.disk_name), rig.in_work("dlg/" + j.disk_name));
  // memo, trace and untyped hold the same bytes on the diskette, so the differences between these
  // files come from the type alone.
  EXPECT_EQ(read_file(rig.in_work("cmd/memo")), PC_TEXT);
  EXPECT_EQ(read_file(rig.in_work("cmd/trace")), ANALYSER_TEXT);  // a binary type keeps its bytes
  EXPECT_EQ(read_file(rig.in_work("cmd/untyped")), PC_TEXT);     // untyped text is converted
  EXPECT_EQ(read_file(rig.in_work("cmd/capture")), gnu_tar_member(rig.image, "LOGIC_DATA/capture"));
  EXPECT_EQ(mtime(rig.in_work("cmd/capture")), 631152002);
}

TEST(ReadCommand, AllGivesTheFilesOfTheDialoguesReadOfAllFiles) {
  CliRig rig;
  rig.tar_image(ON_DISK);
  ASSERT_EQ(::mkdir(rig.in_work("cmd").c_str(), 0755), 0);
  RunResult r = rig.on_image({"read", "--all", "-C", rig.in_work("cmd")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  ASSERT_EQ(rig.dialogue("3\n*\ny\n").status, 0);  // into the working directory
  std::string listing;
  run_shell("ls '" + rig.in_work("cmd") + "'", &listing);
  // The exact listing shows that nothing else was written and that the type prefix is dropped:
  // OTHER/stranger becomes stranger even though the table lacks that type.
  EXPECT_EQ(listing, "capture\nmemo\nraw.bin\nstranger\ntrace\nuntyped\n");
  for (const char* name : {"capture", "memo", "raw.bin", "stranger", "trace", "untyped"}) {
    expect_same_file(rig.in_work(std::string("cmd/") + name), rig.in_work(name));
  }
}

TEST(ReadCommand, LfKeepsTheAnalysersLineEnds) {
  CliRig rig;
  rig.tar_image(ON_DISK);
  ASSERT_EQ(::mkdir(rig.in_work("lf").c_str(), 0755), 0);
  RunResult r = rig.on_image({"read", "--lf", "-C", rig.in_work("lf"), "memo", "untyped"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(rig.in_work("lf/memo")), ANALYSER_TEXT);
  EXPECT_EQ(read_file(rig.in_work("lf/untyped")), ANALYSER_TEXT);
  // Without -C the files go to the working directory, where the loop below looks for them.
  RunResult all = rig.on_image({"read", "--all", "--lf"});
  EXPECT_EQ(all.status, 0) << all.err;
  for (const Member& m : ON_DISK) {
    // For "NOTES/memo" this gives memo. A name without a slash makes rfind return npos, and npos +
    // 1 is 0, so the whole name is kept.
    std::string leaf = m.name.substr(m.name.rfind('/') + 1);
    EXPECT_EQ(read_file(rig.in_work(leaf)), m.data) << leaf;
  }
}

TEST(ReadCommand, ABareNameOfSeveralMembersIsAnErrorListingThem) {
  CliRig rig;
  rig.tar_image({{"NOTES/same", "a\n"}, {"WAVE/same", "b"}, {"same", "c"}, {"NOTES/other", "d\n"}});
  // A name that equals a stored name in full is taken before it is tried as a bare name, so the
  // other two members do not make it ambiguous.
  RunResult r = rig.on_image({"read", "same"});
  EXPECT_EQ(r.status, 0) << "the untyped member is named exactly: " << r.err;
  EXPECT_EQ(read_file(rig.in_work("same")), "c");
  // The same rule lets delete remove the untyped member alone. After that, "same" can only be a
  // bare name, and it fits two members.
  r = rig.on_image({"delete", "same"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = rig.on_image({"read", "same", "other"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "marlock: same names several members: NOTES/same, WAVE/same\n");
  EXPECT_FALSE(file_exists(rig.in_work("other"))) << "nothing is read when a name is wrong";
  r = rig.on_image({"read", "WAVE/same", "nothing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "marlock: nothing: no such member on the diskette\n");
  // The file left by the first read is still there with "c" in it; this read replaces it without
  // asking.
  r = rig.on_image({"read", "WAVE/same"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(rig.in_work("same")), "b");
}

TEST(ReadCommand, AMissingDirectoryOrAnEmptyDiskette) {
  CliRig rig;
  // The diskette is empty as well, but only the directory is reported, so it is checked before the
  // members are looked up.
  RunResult r = rig.on_image({"read", "--all", "-C", rig.in_work("nowhere")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "marlock: " + rig.in_work("nowhere") + " is not a directory\n");
  r = rig.on_image({"read", "--all"});
  EXPECT_EQ(r.status, 0);
  // Reading all of nothing succeeds, but unlike list it says so on standard error.
  EXPECT_EQ(r.err, "marlock: The diskette contains no files\n");
}

}  // namespace
