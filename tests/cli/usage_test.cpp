// What a command does with arguments it cannot take: a usage error (status
// 2, one message on standard error, nothing else done), and --help.
#include "cli_rig.h"

using namespace clitest;

namespace {

// Every row stops before the image is touched, whichever way its arguments are wrong: an unknown
// option, a missing or surplus word, a repeated -f, or a value that cannot be used.
TEST(CommandUsage, ArgumentsACommandCannotTakeAreAUsageError) {
  CliRig rig;
  rig.tar_image({{"NOTES/memo", "a\n"}});
  // The image's bytes before any command runs. Each row compares against this copy, so a command
  // that wrote first and complained afterwards would be caught even with the right status.
  std::string before = read_file(rig.image);
  const std::string img = rig.image;
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{"list", "--bogus", "-f", img}, "marlock: unknown option --bogus\n"},
      {{"list", "-C", "x", "-f", img}, "marlock: unknown option -C\n"},
      {{"list", "extra", "-f", img}, "marlock: usage: marlock list [-d LETTER | -f PATH] [--json]\n"},
      {{"list", "-d", "a", "-f", img}, "marlock: give either -d or -f, not both\n"},
      {{"list", "-f", img, "-f", img}, "marlock: -f may be given only once here\n"},
      {{"list", "-d", "1"}, "marlock: -d takes a drive letter, not \"1\"\n"},
      {{"delete", "-f", img}, "marlock: usage: marlock delete MEMBER... [-d LETTER | -f PATH]\n"},
      {{"read", "-f", img}, "marlock: read takes either members or --all\n"},
      {{"read", "memo", "--all", "-f", img}, "marlock: read takes either members or --all\n"},
      {{"write", "-f", img}, "marlock: usage: marlock write PCFILE --type TYPE [--name NAME] [-d LETTER | -f PATH...]\n"},
      {{"write", "memo", "-f", img}, "marlock: write needs --type TYPE (one of: LOGIC DATA, NOTES, WAVE; or NONE)\n"},
      {{"write", "memo", "-f", img, "--type", "-x"},
       "marlock: unknown type \"-x\"; the known types are: LOGIC DATA, NOTES, WAVE (or NONE)\n"},
      {{"init", "-f", img}, "marlock: init erases everything on the diskette; give --yes to go ahead\n"},
      {{"format", "--yes=1", "-f", img}, "marlock: unknown option --yes=1\n"},
      {{"pack", "only-one"}, "marlock: usage: marlock pack DIR FILESET\n"},
      {{"unpack", "a", "b", "c"}, "marlock: usage: marlock unpack FILESET DIR\n"},
      {{"types", "-f", img}, "marlock: unknown option -f\n"},
  };
  for (const Case& c : cases) {
    RunResult r = rig.command(c.args);
    EXPECT_EQ(r.status, 2) << c.first_line;
    EXPECT_EQ(r.out, "") << c.first_line;
    // The first line is compared with its newline. If nothing was printed, find gives npos, npos +
    // 1 wraps to 0, and the empty string fails to match.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.first_line);
    EXPECT_EQ(read_file(rig.image), before) << c.first_line;
  }
  // Here -f is the last word, so there is no value to take and no image is named; this run
  // therefore leaves out the image comparison.
  RunResult r = marlock::test::run_marlock({"list", "-f"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "marlock: option -f needs a value\n");
}

TEST(CommandUsage, OptionsMayStandAnywhereAndTakeTheirValueEitherWay) {
  CliRig rig;
  rig.tar_image({{"NOTES/memo", "a\n"}});
  std::string expected = rig.on_image({"list"}).out;
  // With an empty listing, the loop below would also pass for runs that print nothing.
  ASSERT_NE(expected, "");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list", "-f" + rig.image}, {"list", "-da"}, {"list", "-d", "A"}}) {
    RunResult r = rig.command(args);
    EXPECT_EQ(r.status, 0) << args[1] << r.err;
    EXPECT_EQ(r.out, expected) << args[1];
  }
  marlock::test::RunOptions in_work;
  in_work.cwd = rig.work;
  // Both words after -- are looked up on the image, so the failure is a failed job with status 1
  // and not a usage error with status 2.
  RunResult r = marlock::test::run_marlock({"read", "-H", rig.home, "-f", rig.image, "--", "memo", "-f"}, in_work);
  EXPECT_EQ(r.status, 1) << "after --, -f is a member name";
  EXPECT_EQ(r.err, "marlock: -f: no such member on the diskette\n");
  r = marlock::test::run_marlock({"read", "--lf", "-H" + rig.home, "-f", rig.image, "--", "memo"}, in_work);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(rig.in_work("memo")), "a\n");
  write_file(rig.in_work("x.txt"), "x\r\n");
  // The type is given in lower case and --name replaces x.txt, so the new member has to appear as
  // NOTES/renamed.
  r = rig.command({"write", "--type=notes", "--name=renamed", rig.in_work("x.txt"), "-f", rig.image});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(gnu_tar_names(rig.image), "NOTES/memo\nNOTES/renamed\n");
}

TEST(CommandUsage, EveryCommandHasHelp) {
  for (const char* word : {"list", "read", "write", "delete", "init", "format", "pack", "unpack", "types"}) {
    RunResult r = marlock::test::run_marlock({word, "--help"});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.err, "") << word;
    // rfind with position 0 tries a match at the very start and nowhere else, so this is a prefix
    // test. The blank after the word makes the whole word count.
    EXPECT_EQ(r.out.rfind(std::string("Usage: marlock ") + word + " ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("  -H DIR "), std::string::npos) << word;
    EXPECT_NE(r.out.find("Exit status: 0 done, 1 the job failed, 2 a usage error.\n"), std::string::npos) << word;
  }
}

TEST(CommandUsage, AFirstArgumentThatIsNoCommandWordStartsTheDialogue) {
  CliRig rig;
  RunResult r = rig.marlock::test::BatchHome::run("q\n", {"-B", "-Da"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Enter Desired Operation Number: "), std::string::npos);
  // Command words are matched by case. LIST falls through to the dialogue, whose switch check
  // rejects it on standard output, unlike the commands, which complain on standard error.
  RunResult upper = rig.marlock::test::BatchHome::run("q\n", {"LIST", "-B"});
  EXPECT_EQ(upper.status, 2) << "LIST is no command word, and no switch either";
  EXPECT_EQ(upper.out, "Invalid switch character: \"L\"\nUse \"-\" or \"/\"\n");
}

}  // namespace
