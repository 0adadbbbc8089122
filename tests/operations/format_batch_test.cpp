/*
 * Drives FORMAT through the menu in batch mode and checks the dialogue, the bytes of the image and
 * what the command interpreter was given. After consent the program writes the answers for the
 * interpreter into a temporary file, runs the interpreter, and goes on to INIT only if that
 * succeeded. Tests steer this through the environment: MARLOCK_DRIVE_A names the image, and
 * COMSPEC can put a script in the interpreter's place. BatchRun clears both at first, so a test
 * that leaves COMSPEC alone formats with marlock-cmd.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dir_format_batch.h"

using namespace marlock::test;

namespace {

// Ends where the answer is echoed, so each test appends "y\n" or "n\n" and what follows.
const std::string QUESTION =
    "     Operation: FORMAT and Init the ZOL 3300 Diskette in drive A\n\n"
    "     This will erase everything on the diskette.   Continue? (y/n) ";
// Built from QUESTION when the program starts. Constants of one source file are initialised in
// order of definition, so QUESTION has to stay above.
const std::string FORMATTED_AND_INITIALISED = QUESTION + "y\n" +
                                              "     Formatting diskette ... Formatting complete\n"
                                              "     Initializing diskette ... Operation complete\n"
                                              "\n     ";
const std::string LIST_EMPTY =
    "     Operation: LIST the contents of the ZOL 3300 Diskette in drive A\n\n"
    "     The diskette contains no files\n\n     ";

// A formatted and initialised image: the two zero blocks that end an empty
// archive, then the formatter's fill.
void expect_fresh_image(const std::string& path, std::size_t size) {
  std::string bytes = read_file(path);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(bytes.size(), size);
  EXPECT_EQ(bytes.substr(0, 1024), std::string(1024, '\0'));
  EXPECT_EQ(bytes.find_first_not_of('\xF6', 1024), std::string::npos);
}

// An image of `size` bytes holding a V7 archive of members made by GNU tar.
void make_full_image(const std::string& path, long size) {
  // Headers, data and end blocks come to 24064 bytes, which tar fills up to 30720 by default. Both
  // sizes used, 368640 and 1228800, are larger, so truncate only adds zeros and cuts no member.
  TempDir src;
  ASSERT_EQ(run_shell("cd '" + src.path() + "' && mkdir WAVE TEXT && echo hello > WAVE/test1 && "
                      "printf 'a\\nb\\n' > TEXT/notes && head -c 20000 /dev/zero > WAVE/big && "
                      "tar --format=v7 -cf '" + path + "' WAVE/test1 TEXT/notes WAVE/big && "
                      "truncate -s " + std::to_string(size) + " '" + path + "'"),
            0);
}

}  // namespace

// The empty line after "y" answers the key prompt that closes an operation; then 1 asks for LIST
// in the same run. With no size given, the new image gets 1228800 bytes, which is 1200K.
TEST(FormatBatch, NewImageThenEmptyList) {
  BatchRun b;
  std::string image = b.cwd / "zol.img";
  b.opts.env["MARLOCK_DRIVE_A"] = image;
  RunResult r = b.run("7\ny\n\n1\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(op_dialogue(r.out, "FORMAT"), FORMATTED_AND_INITIALISED);
  EXPECT_EQ(op_dialogue(r.out, "LIST"), LIST_EMPTY);
  expect_fresh_image(image, 1228800);
  EXPECT_FALSE(file_exists(b.cwd / "marlock.#!%"));
}

// The drive comes from the "drives" file here, not from the environment. Its relative image name
// is taken from the home directory, and 360K means 360 * 1024 = 368640 bytes.
TEST(FormatBatch, NewImageTakesTheDrivesLineSize) {
  BatchRun b;
  write_file(b.home / "drives", "A floppy360.img 360K\n");
  RunResult r = b.run("7\ny\n\n");
  EXPECT_EQ(op_dialogue(r.out, "FORMAT"), FORMATTED_AND_INITIALISED);
  expect_fresh_image(b.home / "floppy360.img", 368640);
}

// An existing image keeps its own size, and the fill must reach all of it, so that nothing of the
// old members remains.
TEST(FormatBatch, ExistingImageFullOfMembers) {
  struct Case { const char* what; long size; };
  const Case cases[] = {{"360K", 368640}, {"1.2M", 1228800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BatchRun b;
    std::string image = b.cwd / "zol.img";
    make_full_image(image, c.size);
    b.opts.env["MARLOCK_DRIVE_A"] = image;
    RunResult before = b.run("1\n\n");
    // Makes sure that the members were listed before, as the empty list afterwards would otherwise
    // prove nothing.
    ASSERT_NE(op_dialogue(before.out, "LIST").find("test1"), std::string::npos) << before.out;
    RunResult r = b.run("7\ny\n\n1\n\n");
    EXPECT_EQ(op_dialogue(r.out, "FORMAT"), FORMATTED_AND_INITIALISED);
    EXPECT_EQ(op_dialogue(r.out, "LIST"), LIST_EMPTY);
    expect_fresh_image(image, static_cast<std::size_t>(c.size));
  }
}

TEST(FormatBatch, NoLeavesTheDisketteAsItWas) {
  BatchRun b;
  std::string image = b.cwd / "zol.img";
  make_full_image(image, 368640);
  std::string original = read_file(image);
  std::string marker = b.tools / "started";
  b.opts.env["MARLOCK_DRIVE_A"] = image;
  // The script leaves a marker file when it runs, so a missing marker shows that the interpreter
  // was not started.
  b.opts.env["COMSPEC"] = b.script("cmd", "touch '" + marker + "'\n");
  RunResult r = b.run("7\nn\n\n");
  EXPECT_EQ(op_dialogue(r.out, "FORMAT"), QUESTION + "n\n     Operation aborted\n\n     ");
  EXPECT_EQ(read_file(image), original);
  EXPECT_FALSE(file_exists(marker));
  EXPECT_FALSE(file_exists(b.cwd / "marlock.#!%"));
}

// The interpreter fails: the formatting line is still completed, the failure
// follows, and the diskette is not initialised.
TEST(FormatBatch, FailingInterpreterMeansNoInit) {
  // A null body means that no script is written. COMSPEC then names a file that does not exist,
  // except in the write-protected case, which leaves COMSPEC unset and uses marlock-cmd.
  struct Case { const char* what; const char* body; bool executable; bool protect; const char* message; };
  const Case cases[] = {
      {"missing program", nullptr, false, false, "\n     File or path name not found\n"},
      {"not executable", "exit 0\n", false, false, "\n     File is not executable\n"},
      {"exit status 3", "exit 3\n", true, false, "\n     Error occurred while formatting the diskette\n"},
      {"write-protected image", nullptr, true, true, "\n     Error occurred while formatting the diskette\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BatchRun b;
    std::string image = b.cwd / "zol.img";
    make_full_image(image, 368640);
    std::string original = read_file(image);
    b.opts.env["MARLOCK_DRIVE_A"] = image;
    if (c.protect) {
      ASSERT_EQ(::chmod(image.c_str(), 0444), 0);  // marlock-cmd itself refuses it
    } else {
      std::string comspec = b.tools / "cmd";
      if (c.body) b.script("cmd", c.body);
      // script() makes its file executable, so the permission is taken away afterwards.
      if (c.body && !c.executable) ::chmod(comspec.c_str(), 0644);
      b.opts.env["COMSPEC"] = comspec;
    }
    RunResult r = b.run("7\ny\n\n");
    EXPECT_EQ(op_dialogue(r.out, "FORMAT"),
              QUESTION + "y\n     Formatting diskette ... Formatting complete\n" + c.message + "\n     ");
    EXPECT_EQ(read_file(image), original);
    EXPECT_FALSE(file_exists(b.cwd / "marlock.#!%"));
  }
}

// The interpreter gets "format A: < marlock.#!% > NUL" after the switch,
// the answers in the temporary file, and the program's home.
TEST(FormatBatch, CommandWordsAndAnswers) {
  BatchRun b;
  std::string seen = b.tools / "seen";
  // The script records its arguments, the bytes of the temporary file and MARLOCK_HOME. BatchRun
  // has removed that variable from the environment, so the value seen was set by the program from
  // its -H option.
  b.opts.env["COMSPEC"] = b.script(
      "cmd", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + seen + "'\n" +
                 "od -An -c marlock.#!% >> '" + seen + "'\necho \"[$MARLOCK_HOME]\" >> '" + seen + "'\n");
  // The directory does not exist, so there is no image to open. The script still ends with status
  // 0, which counts as a successful format and lets INIT begin.
  b.opts.env["MARLOCK_DRIVE_A"] = b.cwd / "missing-dir/zol.img";
  RunResult r = b.run("7\ny\n\n");
  EXPECT_EQ(read_file(seen), "[-C]\n[format]\n[A:]\n[<]\n[marlock.#!%]\n[>]\n[NUL]\n  \\r  \\n   n  \\r  \\n\n[" +
                                 b.home.path() + "]\n");
  // The script formatted nothing, so INIT finds no diskette and says so.
  EXPECT_EQ(op_dialogue(r.out, "FORMAT"), QUESTION + "y\n     Formatting diskette ... Formatting complete\n" +
                                              "     Initializing diskette ... Unable to access diskette\n\n     ");
  EXPECT_FALSE(file_exists(b.cwd / "marlock.#!%"));
}

TEST(FormatBatch, CannotCreateTheTemporaryFile) {
  BatchRun b;
  // A directory under the temporary file's name keeps the program from creating it; the operation
  // must then stop before the interpreter starts.
  ASSERT_EQ(::mkdir((b.cwd / "marlock.#!%").c_str(), 0755), 0);
  std::string marker = b.tools / "started";
  b.opts.env["COMSPEC"] = b.script("cmd", "touch '" + marker + "'\n");
  RunResult r = b.run("7\ny\n\n");
  EXPECT_EQ(op_dialogue(r.out, "FORMAT"),
            QUESTION + "y\n     Cannot create temporary file\n     Operation aborted\n\n     ");
  EXPECT_FALSE(file_exists(marker));
}

// FORMAT on a drive with no medium behind it (a floppy device that this
// machine does not have): the failure is reported, nothing is made in its
// place and nothing is initialised.
TEST(FormatBatch, DriveWithoutItsDevice) {
  BatchRun b;
  const std::string node = "/dev/marlock-test-no-such-floppy";
  // The test has meaning only if the node is absent at the start.
  ASSERT_FALSE(file_exists(node));
  b.opts.env["MARLOCK_DRIVE_A"] = node;
  RunResult r = b.run("7\ny\n\n");
  bool made = file_exists(node);
  // Whatever was made is removed before the check, so that a failed run does not stop the next one
  // at the ASSERT above.
  if (made) ::unlink(node.c_str());
  EXPECT_FALSE(made);
  EXPECT_EQ(op_dialogue(r.out, "FORMAT"), QUESTION + "y\n     Formatting diskette ... Formatting complete\n" +
                                              "\n     Error occurred while formatting the diskette\n\n     ");
  EXPECT_FALSE(file_exists(b.cwd / "marlock.#!%"));
}
