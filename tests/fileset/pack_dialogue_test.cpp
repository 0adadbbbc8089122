// PACK through the real program in batch mode: every refusal and failure
// leaves the source, the destination and the directory as they were, with no
// temporary file left; the successful forms replace the destination.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "pack_unpack_helpers.h"
#include "support/any_user.h"

namespace marlock::test {
namespace {

// Feeds scripted answers to the PACK dialogue and compares the screen text and the files that
// remain, in some tests also the exit status. A test works in a fresh TempDir, usually filled by
// make_source; in the two table tests the case's setup runs next, so it may overwrite what
// make_source wrote. The failure table records names and snapshots after setup and compares them
// again after the run. Tests that expect a fileset read it back and look at the names beside it.
// Scripts start with menu choice 9 and end with q, and the expected dialogue echoes the answers
// between them.
const char* const HEADING = "\n     Operation: PACK a PC directory into a PC Fileset\n";
// The source's map gives member a the type DATA, which the repository's home
// does not know: a packed fileset says so after its completion text.
const char* const UNKNOWN_DATA_A = "     Unknown File Type DATA: D/a packed as DATA/a\n";

// Each entry gives the member name, the PC file name and the type, in that order: "a  b  DATA"
// stores D/b as DATA/a. Lines end in CR LF, added here, so callers pass them bare.
std::string map_of(const std::vector<std::string>& lines) {
  std::string s = MAP_HEADER;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// D holds a map file naming a text file and a binary file.
void make_source(const TempDir& t) {
  ASSERT_EQ(::mkdir((t / "D").c_str(), 0755), 0);
  write_file(t / "D/a", "alpha\r\nbeta\r\n");
  // A line of 200 characters passes the 132 limit for PC text, so b must come out of the fileset
  // with its CR LF intact, while a loses its CRs.
  write_file(t / "D/b", std::string(200, 'b') + "\r\n");
  // DATA becomes a prefix of the member name and NONE adds none, so the fileset lists DATA/a and
  // then b, in map order.
  write_file(t / "D/mapfile", map_of({"a                a              DATA", "b                b              NONE"}));
}

// One refused or failed run. The paths in kept are relative to the temporary directory.
struct PackFailure {
  const char* title;
  // Runs after make_source, so D already exists and a case may replace its map file.
  std::function<void(const TempDir&)> setup;
  // One line for each prompt that is reached: directory, destination, then y or n. A refused
  // destination ends the dialogue before the confirmation, so those cases give two lines; an empty
  // directory name ends it after one.
  std::string answers;  // after the menu choice
  std::string dialogue; // after the heading
  std::vector<std::string> kept;  // paths that must be exactly as before
  // The cases where the user backs out, by an empty directory name or by answering n, override
  // this with 0: an abort is not a failure.
  int status = 1;                 // batch exit status: 1 after a failure
};

// The dialogue strings echo answers as typed but quote names as the program took them: "F\"
// followed by two blanks is echoed with the blanks and refused without them. An empty destination
// answer stands for the source directory, as the cases asking to pack "D" into "D" show.
TEST(PackDialogue, RefusalsAndFailuresChangeNothing) {
  // The old content need not be a real archive, because it is compared only as bytes.
  auto fileset_f = [](const TempDir& t) { write_file(t / "F", "old fileset bytes"); };
  const PackFailure cases[] = {
      {"empty directory name", fileset_f, "\n",
       "     PC Directory Name: \n     Operation aborted\n", {"D", "F"}, 0},
      {"destination ending in a dot", fileset_f, "D\nF.\n",
       "     PC Directory Name: D\n     Destination Fileset Name: F.\n"
       "     Invalid Destination Fileset Name \"F.\"\n", {"D", "F"}},
      {"destination ending in a colon", fileset_f, "D\nF:\n",
       "     PC Directory Name: D\n     Destination Fileset Name: F:\n"
       "     Invalid Destination Fileset Name \"F:\"\n", {"D", "F"}},
      {"destination ending in a slash", fileset_f, "D\nF/\n",
       "     PC Directory Name: D\n     Destination Fileset Name: F/\n"
       "     Invalid Destination Fileset Name \"F/\"\n", {"D", "F"}},
      {"destination ending in a backslash after blanks", fileset_f, "D\nF\\  \n",
       "     PC Directory Name: D\n     Destination Fileset Name: F\\  \n"
       "     Invalid Destination Fileset Name \"F\\\"\n", {"D", "F"}},
      {"destination of blanks only", fileset_f, "D\n   \n",
       "     PC Directory Name: D\n     Destination Fileset Name:    \n"
       "     Invalid Destination Fileset Name \"\"\n", {"D", "F"}},
      {"answer no", fileset_f, "D\nF\nn\n",
       "     PC Directory Name: D\n     Destination Fileset Name: F\n"
       "     Pack directory \"D\" into Fileset \"F\"? (y/n) n\n     Operation aborted\n", {"D", "F"}, 0},
      {"no map file",
       [](const TempDir& t) {
         ::mkdir((t / "E").c_str(), 0755);
         write_file(t / "E/a", "a");
         write_file(t / "F", "old fileset bytes");
       },
       "E\nF\ny\n",
       "     PC Directory Name: E\n     Destination Fileset Name: F\n"
       "     Pack directory \"E\" into Fileset \"F\"? (y/n) y\n"
       "     Packing Fileset ... error\n     Can't access E/mapfile\n", {"D", "E", "F"}},
      {"map file that cannot be read (a folder of that name)",
       [](const TempDir& t) {
         ::mkdir((t / "E").c_str(), 0755);
         // Here mapfile exists but is a directory, and the expected message is the same as for a
         // missing one.
         write_file(t / "E/a", "a");
         ::mkdir((t / "E/mapfile").c_str(), 0755);
         write_file(t / "F", "old fileset bytes");
       },
       "E\nF\ny\n",
       "     PC Directory Name: E\n     Destination Fileset Name: F\n"
       "     Pack directory \"E\" into Fileset \"F\"? (y/n) y\n"
       "     Packing Fileset ... error\n     Can't access E/mapfile\n", {"D", "E", "F"}},
      {"map file names a missing PC file",
       [](const TempDir& t) {
         // The missing file stands between two good ones, so the failure comes with the list
         // partly worked through and must still leave F and the directory listing unchanged.
         write_file(t / "D/mapfile", map_of({"a  a  DATA", "gone  gone  DATA", "b  b  NONE"}));
         write_file(t / "F", "old fileset bytes");
       },
       "D\nF\ny\n",
       "     PC Directory Name: D\n     Destination Fileset Name: F\n"
       "     Pack directory \"D\" into Fileset \"F\"? (y/n) y\n"
       "     Packing Fileset ... error\n     Cannot access D/gone\n", {"D", "F"}},
      {"the same member twice",
       [](const TempDir& t) { write_file(t / "D/mapfile", map_of({"a  a  DATA", "a  b  DATA"})); },
       "D\n\ny\n",
       "     PC Directory Name: D\n     Destination Fileset Name: \n"
       "     Pack directory \"D\" into Fileset \"D\"? (y/n) y\n"
       "     Packing Fileset ... error\n     DATA/a file exists - can't overwrite\n", {"D"}},
      {"temporary name already taken",
       [](const TempDir& t) { write_file(t / "marlock.#!%", "a fileset an interrupted run left"); },
       "D\n\ny\n",
       "     PC Directory Name: D\n     Destination Fileset Name: \n"
       "     Pack directory \"D\" into Fileset \"D\"? (y/n) y\n"
       "     Packing Fileset ... error\n     Can't create marlock.#!%\n", {"D", "marlock.#!%"}},
      {"destination in a missing directory", [](const TempDir&) {}, "D\nnodir/F\ny\n",
       "     PC Directory Name: D\n     Destination Fileset Name: nodir/F\n"
       "     Pack directory \"D\" into Fileset \"nodir/F\"? (y/n) y\n"
       "     Packing Fileset ... error\n     Can't create nodir/marlock.#!%\n", {"D"}},
      {"destination is a named pipe", [](const TempDir& t) { ::mkfifo((t / "P").c_str(), 0644); },
       "D\nP\ny\n",
       "     PC Directory Name: D\n     Destination Fileset Name: P\n"
       "     Pack directory \"D\" into Fileset \"P\"? (y/n) y\n"
       "     Packing Fileset ... error\n     Can't create P\n", {"D", "P"}},
      {"destination is a dangling link", [](const TempDir& t) { ::symlink("nowhere", (t / "L").c_str()); },
       "D\nL\ny\n",
       "     PC Directory Name: D\n     Destination Fileset Name: L\n"
       "     Pack directory \"D\" into Fileset \"L\"? (y/n) y\n"
       "     Packing Fileset ... error\n     Can't create L\n", {"D", "L"}},
  };
  for (const PackFailure& c : cases) {
    SCOPED_TRACE(c.title);
    // A new directory for each case keeps one case's leftovers from blocking or hiding another's.
    TempDir t;
    make_source(t);
    c.setup(t);
    // Taken after setup, so that files the case itself adds, such as marlock.#!%, count as part of
    // the starting state.
    std::vector<std::string> before_names = names_in(t.path());
    std::map<std::string, std::map<std::string, std::string>> before;
    // A snapshot reads the bytes of regular files alone. The named pipe is recorded by its mode,
    // so the test does not block opening it, and the dangling link by its target text, so it
    // counts as present.
    for (const std::string& k : c.kept) before[k] = snapshot(t / k);
    // For the "answer no" case the whole input is 9, D, F, n, q, one to a line.
    RunResult r = run_batch("9\n" + c.answers + "q\n", t.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(screen_with(r.out, "Operation: PACK"), op_screen(HEADING + c.dialogue + "\n     "));
    for (const std::string& k : c.kept) EXPECT_EQ(snapshot(t / k), before[k]) << k;
    // The snapshots cover just the paths in kept; this catches a new name beside them, such as a
    // temporary archive left behind.
    EXPECT_EQ(names_in(t.path()), before_names);
  }
}

// The old destination directory cannot be removed completely (a hidden file
// stays): from then on the new archive is the one sure copy, so it is kept.
TEST(PackDialogue, DestinationDirectoryThatCannotGoKeepsTheNewFileset) {
  TempDir t;
  make_source(t);
  ::mkdir((t / "OLD").c_str(), 0755);
  // This name is what stops OLD from being removed; the visible file next to it does go.
  write_file(t / "OLD/.hidden", "h");
  write_file(t / "OLD/visible", "v");
  // Here the source is not the destination, so it must survive even though the destination is
  // damaged.
  auto source = snapshot(t / "D");
  RunResult r = run_batch("9\nD\nOLD\ny\nq\n", t.path());
  EXPECT_EQ(screen_with(r.out, "Operation: PACK"),
            op_screen(std::string(HEADING) +
                      "     PC Directory Name: D\n     Destination Fileset Name: OLD\n"
                      "     Pack directory \"D\" into Fileset \"OLD\"? (y/n) y\n"
                      "     Packing Fileset ... error\n     Can't overwrite OLD\n"
                      "     New Fileset kept as OLD.001\n"
                      "\n     "));
  EXPECT_EQ(snapshot(t / "D"), source);
  // OLD.001 is the new archive under its fallback name, and the exact list also shows that no
  // temporary name remains.
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"D", "OLD", "OLD.001"}));
  EXPECT_EQ(names_in(t / "OLD"), std::vector<std::string>{".hidden"});
  EXPECT_EQ(gnu_tar_names(t / "OLD.001"), "DATA/a\nb\n");
  EXPECT_EQ(gnu_tar_member(t / "OLD.001", "DATA/a"), "alpha\nbeta\n");
}

// One run that must complete; dest_answer is what is typed and dest is the name that results from
// it.
struct PackSuccess {
  const char* title;
  std::function<void(const TempDir&)> setup;
  // Differs from dest when it has trailing blanks ("NEW" and three blanks gives NEW) or is empty
  // (gives D, the source).
  std::string dest_answer;
  std::string dest;  // the name the dialogue shows and the fileset takes
  // Must be in byte order, capitals before small letters, because names_in sorts what it finds.
  std::vector<std::string> names_after;  // in the temporary directory
};

TEST(PackDialogue, DestinationsAreReplacedWhole) {
  const PackSuccess cases[] = {
      {"new file", [](const TempDir&) {}, "NEW", "NEW", {"D", "NEW"}},
      {"trailing blanks are dropped", [](const TempDir&) {}, "NEW   ", "NEW", {"D", "NEW"}},
      {"existing fileset file", [](const TempDir& t) { write_file(t / "F", "old fileset bytes"); }, "F", "F",
       {"D", "F"}},
      {"existing fileset file beside a file of the user's",
       [](const TempDir& t) {
         write_file(t / "F", "old fileset bytes");
         // An unrelated file with a name close to the program's own temporary name; its content is
         // checked again at the end of the loop.
         write_file(t / "marlock.old", "the user's own file");
       },
       "F", "F", {"D", "F", "marlock.old"}},
      {"existing read-only fileset file",
       [](const TempDir& t) {
         // Mode 0444 keeps an ordinary user from opening the file for writing, but replacing or
         // deleting it depends on the directory's permissions.
         write_file(t / "F", "old");
         ::chmod((t / "F").c_str(), 0444);
       },
       "F", "F", {"D", "F"}},
      {"existing tree with subdirectories and read-only files",
       [](const TempDir& t) {
         // T/s3 is read-only but empty, so removing it needs write permission on T alone. A
         // read-only directory that still has entries is the harder case, tested separately below.
         ASSERT_EQ(run_shell("cd '" + t.path() + "' && mkdir -p T/s1/s2 T/s3 && echo x > T/f && echo y > T/s1/s2/g"
                             " && chmod 444 T/f T/s1/s2/g && chmod 555 T/s3"),
                   0);
       },
       "T", "T", {"D", "T"}},
      {"the source directory itself", [](const TempDir& t) { write_file(t / "D/not-in-map", "z"); }, "", "D",
       {"D"}},
      {"a subdirectory's file", [](const TempDir& t) { ::mkdir((t / "sub").c_str(), 0755); }, "sub/F", "sub/F",
       {"D", "sub"}},
  };
  for (const PackSuccess& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir t;
    make_source(t);
    c.setup(t);
    RunResult r = run_batch("9\nD\n" + c.dest_answer + "\ny\nq\n", t.path());
    EXPECT_EQ(screen_with(r.out, "Operation: PACK"),
              op_screen(std::string(HEADING) + "     PC Directory Name: D\n     Destination Fileset Name: " +
                        c.dest_answer + "\n     Pack directory \"D\" into Fileset \"" + c.dest +
                        "\"? (y/n) y\n     Packing Fileset ... Operation complete\n" + UNKNOWN_DATA_A + "\n     "));
    // A note about an unknown file type does not turn a completed run into a failure.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(names_in(t.path()), c.names_after);
    // Where the destination was a directory, T or D itself, this shows that a file has taken its
    // place. It is an ASSERT because the checks below read that file.
    ASSERT_TRUE(fs::is_regular_file(t / c.dest));
    // The exact list also covers the case with D/not-in-map: a file the map does not name is not
    // packed, and it goes when D is replaced.
    EXPECT_EQ(gnu_tar_names(t / c.dest), "DATA/a\nb\n");
    EXPECT_EQ(gnu_tar_member(t / c.dest, "DATA/a"), "alpha\nbeta\n");
    EXPECT_EQ(gnu_tar_member(t / c.dest, "b"), std::string(200, 'b') + "\r\n");
    // For sub/F the listing above shows just sub, so the subdirectory is listed too, to find
    // anything left beside the fileset there.
    if (c.dest.find('/') != std::string::npos) {
      EXPECT_EQ(names_in(t / "sub"), std::vector<std::string>{"F"});
    }
    // Only one case creates this file; the others skip the check.
    if (file_exists(t / "marlock.old")) {
      EXPECT_EQ(read_file(t / "marlock.old"), "the user's own file");
    }
  }
}

// PC text (CR LF lines within 132 characters) goes in as analyser text;
// everything else goes in byte for byte, whatever the prefix says.
TEST(PackDialogue, TextIsDetectedByItsLines) {
  TempDir t;
  ::mkdir((t / "D").c_str(), 0755);
  // With 133 characters before the CR LF this is one past the limit, so the file is stored
  // unchanged.
  std::string long_line = std::string(133, 'x') + "\r\n";
  std::string just_fits = std::string(132, 'y') + "\r\nend\r\n";
  // The literal is split after \x1a because the a that follows would otherwise be read as another
  // hex digit. The text ends at that byte, leaving "a\nb\n", 4 bytes.
  write_file(t / "D/crlf", "a\r\nb\r\n\x1a" "after the end mark");
  write_file(t / "D/long", long_line + "z\r\n");
  write_file(t / "D/fits", just_fits);
  // Without a single CR LF this is not PC text, so its bytes are stored as they are.
  write_file(t / "D/lf", "x\ny\n");
  write_file(t / "D/empty", "");
  // The types contradict the contents on purpose: the PC text is called BIN and files that fail
  // the text test are called TEXT. Only fits has type NONE, so it alone gets no prefix and no
  // note.
  write_file(t / "D/mapfile", map_of({"crlf crlf BIN", "long long TEXT", "fits fits NONE", "lf lf TEXT",
                                      "empty empty TEXT"}));
  // Set after the file is written, since writing would renew the time. The fixed value shows that
  // a converted member still carries its source file's time.
  set_mtime(t / "D/crlf", 555555555);
  RunResult r = run_batch("9\nD\nF\ny\nq\n", t.path());
  EXPECT_EQ(screen_with(r.out, "Operation: PACK"),
            op_screen(std::string(HEADING) + "     PC Directory Name: D\n     Destination Fileset Name: F\n"
                      "     Pack directory \"D\" into Fileset \"F\"? (y/n) y\n"
                      "     Packing Fileset ... Operation complete\n"
                      "     Unknown File Type BIN: D/crlf packed as BIN/crlf\n"
                      "     Unknown File Type TEXT: D/long packed as TEXT/long\n"
                      "     Unknown File Type TEXT: D/lf packed as TEXT/lf\n"
                      "     Unknown File Type TEXT: D/empty packed as TEXT/empty\n\n     "));
  // Each line holds name, size, time and the bytes in hex. The long member keeps its 135 + 3 = 138
  // bytes; fits shrinks from 139 to 132 + 1 + 4 = 137 as two CRs go. The empty member has no hex,
  // so its line ends in a blank.
  EXPECT_EQ(tarfile_members(t / "F"),
            "BIN/crlf 4 555555555 " + hex_of("a\nb\n") + "\n" +
            "TEXT/long " + std::to_string(long_line.size() + 3) + " " + std::to_string(mtime_of(t / "D/long")) +
            " " + hex_of(long_line + "z\r\n") + "\n" +
            "fits 137 " + std::to_string(mtime_of(t / "D/fits")) + " " + hex_of(std::string(132, 'y') + "\nend\n") +
            "\n" + "TEXT/lf 4 " + std::to_string(mtime_of(t / "D/lf")) + " " + hex_of("x\ny\n") + "\n" +
            "TEXT/empty 0 " + std::to_string(mtime_of(t / "D/empty")) + " \n");
}

}  // namespace
}  // namespace marlock::test

namespace marlock::test {
namespace {

// Without the owner's write bit a directory's entries cannot be deleted by an
// ordinary user; the old tree goes all the same. Run as an ordinary user
// (nobody, when the tests run as root), from copies that user can reach.
TEST(PackDialogue, ReadOnlySubdirectoriesGoForAnOrdinaryUser) {
  TempDir t;
  make_source(t);
  // The modes are set last, because nothing could be created in T/ro once its write bit is gone.
  // Both T/ro and T/ro/deeper still hold entries, so deleting the tree needs more than plain
  // unlink calls.
  ASSERT_EQ(run_shell("cd '" + t.path() + "' && mkdir -p T/ro/deeper && echo x > T/ro/f && echo y > T/ro/deeper/g"
                      " && chmod 444 T/ro/f && chmod 555 T/ro/deeper T/ro"),
            0);
  if (!can_run_as_ordinary_user()) GTEST_SKIP() << "no setpriv to become an ordinary user";
  // Root is not held back by permission bits, so the run must be made as another user. That user
  // must own the tree, since only the owner or root may change a directory's mode.
  if (::geteuid() == 0) {
    ASSERT_EQ(run_shell("chown -R " + std::to_string(ORDINARY_ID) + ":" + std::to_string(ORDINARY_ID) + " '" +
                        t.path() + "'"),
              0);
  }
  RunResult r = ProgramsForAnyUser().run_batch("9\nD\nT\ny\nq\n", t.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(screen_with(r.out, "Operation: PACK"),
            op_screen(std::string(HEADING) + "     PC Directory Name: D\n     Destination Fileset Name: T\n"
                      "     Pack directory \"D\" into Fileset \"T\"? (y/n) y\n"
                      "     Packing Fileset ... Operation complete\n" + UNKNOWN_DATA_A + "\n     "));
  ASSERT_TRUE(fs::is_regular_file(t / "T"));
  EXPECT_EQ(gnu_tar_names(t / "T"), "DATA/a\nb\n");
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"D", "T"}));
}

}  // namespace
}  // namespace marlock::test

namespace marlock::test {
namespace {

// The default destination is the source directory itself: when it cannot be
// removed completely, its visible files are gone, so the new fileset, which
// holds them all, must stay.
TEST(PackDialogue, SourceDirectoryThatCannotGoKeepsTheNewFileset) {
  TempDir t;
  make_source(t);
  // As with OLD above, the hidden name keeps D from being removed.
  write_file(t / "D/.hidden", "h");
  // The empty line after D is the destination answer, which selects D itself.
  RunResult r = run_batch("9\nD\n\ny\nq\n", t.path());
  EXPECT_EQ(screen_with(r.out, "Operation: PACK"),
            op_screen(std::string(HEADING) +
                      "     PC Directory Name: D\n     Destination Fileset Name: \n"
                      "     Pack directory \"D\" into Fileset \"D\"? (y/n) y\n"
                      "     Packing Fileset ... error\n     Can't overwrite D\n"
                      "     New Fileset kept as D.001\n"
                      "\n     "));
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"D", "D.001"}));
  // The files a, b and mapfile are gone from D by now.
  EXPECT_EQ(names_in(t / "D"), std::vector<std::string>{".hidden"});
  // With the originals deleted, D.001 holds the remaining copy of both members, so their contents
  // are checked and not just their names.
  EXPECT_EQ(gnu_tar_member(t / "D.001", "DATA/a"), "alpha\nbeta\n");
  EXPECT_EQ(gnu_tar_member(t / "D.001", "b"), std::string(200, 'b') + "\r\n");
}

}  // namespace
}  // namespace marlock::test
