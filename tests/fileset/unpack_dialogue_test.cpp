// UNPACK through the real program in batch mode: refusals and failures put
// the fileset back as it was and leave no temporary file; the directory takes
// the fileset's place whenever the two names lead to the same place, and the
// fileset is deleted only when every member reached the directory.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "pack_unpack_helpers.h"

namespace marlock::test {
namespace {

const char* const HEADING = "\n     Operation: UNPACK a PC Fileset into a PC directory\n";

// A fileset F made by GNU tar from the given members (name, bytes).
void make_fileset(const TempDir& t, const std::string& fileset,
                  const std::vector<std::pair<std::string, std::string>>& members) {
  std::vector<StagedFile> files;
  for (const auto& [name, bytes] : members) files.push_back({name, bytes, 400000000});
  gnu_tar_fileset(fileset, t / ".stage", files);
}

void standard_fileset(const TempDir& t) { make_fileset(t, t / "F", {{"DATA/trace1", "one\ntwo\n"}, {"bin", "b"}}); }

std::string asked(const std::string& fileset, const std::string& dir_answer, const std::string& dir) {
  return "     PC Fileset Name: " + fileset + "\n     Destination Directory Name: " + dir_answer +
         "\n     Unpack Fileset \"" + fileset + "\" into directory \"" + dir + "\"? (y/n) y\n";
}

struct UnpackFailure {
  const char* title;
  std::function<void(const TempDir&)> setup;
  std::string answers;   // after the menu choice
  std::string dialogue;  // after the heading
  std::vector<std::string> kept;  // paths that must be exactly as before
  std::vector<std::string> names_after;  // visible names in the temporary directory
};

TEST(UnpackDialogue, RefusalsAndFailuresPutTheFilesetBack) {
  const UnpackFailure cases[] = {
      {"empty fileset name", standard_fileset, "\n", "     PC Fileset Name: \n     Operation aborted\n", {"F"},
       {"F"}},
      {"answer no", standard_fileset, "F\nD\nn\n",
       "     PC Fileset Name: F\n     Destination Directory Name: D\n"
       "     Unpack Fileset \"F\" into directory \"D\"? (y/n) n\n     Operation aborted\n",
       {"F"}, {"F"}},
      {"fileset name is a directory", [](const TempDir& t) { ::mkdir((t / "DIRF").c_str(), 0755); }, "DIRF\n\ny\n",
       asked("DIRF", "", "DIRF") + "     Temp file problem: DIRF is probably not a Fileset\n", {"DIRF"}, {"DIRF"}},
      {"no such fileset", [](const TempDir&) {}, "NOPE\nD\ny\n",
       asked("NOPE", "D", "D") + "     NOPE was not found\n", {}, {}},
      {"temporary name already taken",
       [](const TempDir& t) {
         standard_fileset(t);
         write_file(t / "marlock.#!%", "a fileset an interrupted run left");
       },
       "F\n\ny\n", asked("F", "", "F") + "     Temp file problem: marlock.#!% already exists\n",
       {"F", "marlock.#!%"}, {"F", "marlock.#!%"}},
      {"directory can be neither made nor found", standard_fileset, "F\nnodir/sub\ny\n",
       asked("F", "nodir/sub", "nodir/sub") + "     Unable to make directory nodir/sub\n", {"F"}, {"F"}},
      {"not a fileset", [](const TempDir& t) { write_file(t / "T", "just some text\nof two lines\n"); }, "T\n\ny\n",
       asked("T", "", "T") + "     T is not a Fileset\n", {"T"}, {"T"}},
      {"map file cannot be created",
       [](const TempDir& t) {
         standard_fileset(t);
         write_file(t / "X", "a plain file");
       },
       "F\nX\ny\n", asked("F", "X", "X") + "     Unable to create X/mapfile\n", {"F", "X"}, {"F", "X"}},
      {"a member whose name the scan cuts",
       [](const TempDir& t) { make_fileset(t, t / "F", {{"a", "a\n"}, {"DATA/averyveryverylongname", "x"}}); },
       "F\n\ny\n", asked("F", "", "F") + "     Unpacking Fileset ... Unpack error 5\n", {"F"}, {"F"}},
  };
  for (const UnpackFailure& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir t;
    c.setup(t);
    std::map<std::string, std::map<std::string, std::string>> before;
    for (const std::string& k : c.kept) before[k] = snapshot(t / k);
    RunResult r = run_batch("10\n" + c.answers + "q\n", t.path());
    EXPECT_EQ(r.status, c.dialogue.find("Operation aborted") != std::string::npos ? 0 : 1);
    EXPECT_EQ(screen_with(r.out, "Operation: UNPACK"), op_screen(HEADING + c.dialogue + "\n     "));
    for (const std::string& k : c.kept) EXPECT_EQ(snapshot(t / k), before[k]) << k;
    std::vector<std::string> after = names_in(t.path());
    after.erase(std::remove(after.begin(), after.end(), ".stage"), after.end());
    EXPECT_EQ(after, c.names_after);
  }
}

// A second name of the fileset under the temporary name (only a power
// failure can leave one without its note) holds nothing else: it goes, and
// the unpack works. Any other file there stays, and refuses the unpack (the
// table above).
TEST(UnpackDialogue, ALeftoverSecondNameOfTheFilesetGoes) {
  TempDir t;
  standard_fileset(t);
  ASSERT_EQ(::link((t / "F").c_str(), (t / "marlock.#!%").c_str()), 0);
  auto fileset = snapshot(t / "F");
  RunResult r = run_batch("10\nF\nD\ny\nq\n", t.path());
  EXPECT_EQ(screen_with(r.out, "Operation: UNPACK"),
            op_screen(HEADING + asked("F", "D", "D") + "     Unpacking Fileset ... Operation complete\n\n     "));
  EXPECT_EQ(snapshot(t / "F"), fileset);
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{".stage", "D", "F"}));
  EXPECT_EQ(names_in(t / "D"), (std::vector<std::string>{"bin", "mapfile", "trace1"}));
}

// A fileset that has the temporary name itself, or a name that leads there by
// a symbolic link, is the only copy: it is never taken for a second name.
TEST(UnpackDialogue, AFilesetUnderTheTemporaryNameStays) {
  for (const char* name : {"marlock.#!%", "L"}) {
    SCOPED_TRACE(name);
    TempDir t;
    make_fileset(t, t / "marlock.#!%", {{"DATA/trace1", "one\ntwo\n"}});
    if (std::string(name) == "L") {
      ASSERT_EQ(::symlink("marlock.#!%", (t / "L").c_str()), 0);
    }
    auto fileset = snapshot(t / "marlock.#!%");
    RunResult r = run_batch("10\n" + std::string(name) + "\nD\ny\nq\n", t.path());
    EXPECT_NE(r.out.find("Temp file problem: marlock.#!% already exists"), std::string::npos) << r.out;
    EXPECT_EQ(snapshot(t / "marlock.#!%"), fileset);
  }
}

// An existing directory is reused; when a member cannot be written there, the
// directory keeps what it had plus the new map file, and the fileset goes
// back. A directory in the way of a member is error 6; a text conversion that
// fails (its aside name is taken in the directory) is an unpack error of code 0.
TEST(UnpackDialogue, ReusedDirectoryStaysOnFailure) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> setup;  // D exists already
    const char* error;
    const char* own;                    // the user's file in D, kept
    std::vector<std::string> d_names;   // D afterwards; empty: not compared
  };
  const Case cases[] = {
      {"directory in a member's place",
       [](const TempDir& t) {
         ::mkdir((t / "D/trace1").c_str(), 0755);
         write_file(t / "D/own", "the user's own file");
       },
       "6", "own", {"mapfile", "own", "trace1"}},
      {"text conversion's aside name taken",
       [](const TempDir& t) { write_file(t / "D/daltmp.bak", "the user's own file"); }, "0", "daltmp.bak", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    standard_fileset(t);
    ::mkdir((t / "D").c_str(), 0755);
    c.setup(t);
    auto fileset = snapshot(t / "F");
    RunResult r = run_batch("10\nF\nD\ny\nq\n", t.path());
    EXPECT_EQ(screen_with(r.out, "Operation: UNPACK"),
              op_screen(HEADING + asked("F", "D", "D") + "     Unpacking Fileset ... Unpack error " + c.error +
                        "\n\n     "));
    EXPECT_EQ(snapshot(t / "F"), fileset);
    if (!c.d_names.empty()) {
      EXPECT_EQ(names_in(t / "D"), c.d_names);
    }
    EXPECT_EQ(read_file(t / ("D/" + std::string(c.own))), "the user's own file");
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{".stage", "D", "F"}));
  }
}

// However the directory's name is written, when it leads to the fileset's own
// place the directory replaces the fileset.
TEST(UnpackDialogue, SamePlaceWrittenDifferently) {
  for (const std::string form : {"./F", "F/", "sub/../F", "ABS"}) {
    SCOPED_TRACE(form);
    TempDir t;
    standard_fileset(t);
    ::mkdir((t / "sub").c_str(), 0755);
    std::string dir = form == "ABS" ? t / "F" : form;
    RunResult r = run_batch("10\nF\n" + dir + "\ny\nq\n", t.path());
    EXPECT_EQ(screen_with(r.out, "Operation: UNPACK"),
              op_screen(HEADING + asked("F", dir, dir) + "     Unpacking Fileset ... Operation complete\n\n     "));
    ASSERT_TRUE(fs::is_directory(t / "F"));
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{".stage", "F", "sub"}));
    EXPECT_EQ(names_in(t / "F"), (std::vector<std::string>{"bin", "mapfile", "trace1"}));
    EXPECT_EQ(read_file(t / "F/trace1"), "one\r\ntwo\r\n");
    EXPECT_EQ(mtime_of(t / "F/trace1"), 400000000);
  }
}

TEST(UnpackDialogue, OtherDirectoryLeavesTheFilesetAsItWas) {
  TempDir t;
  standard_fileset(t);
  auto fileset = snapshot(t / "F");
  RunResult r = run_batch("10\nF\nD\ny\nq\n", t.path());
  EXPECT_EQ(screen_with(r.out, "Operation: UNPACK"),
            op_screen(HEADING + asked("F", "D", "D") + "     Unpacking Fileset ... Operation complete\n\n     "));
  EXPECT_EQ(snapshot(t / "F"), fileset);
  EXPECT_EQ(names_in(t / "D"), (std::vector<std::string>{"bin", "mapfile", "trace1"}));
  EXPECT_EQ(read_file(t / "D/bin"), "b");
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{".stage", "D", "F"}));
}

// Two members of one name: extraction by name gives both PC files the first
// one's bytes, so the fileset must not be deleted; it is kept under a name no
// later operation deletes.
TEST(UnpackDialogue, MembersLeftOutKeepTheFileset) {
  TempDir t;
  standard_fileset(t);
  write_file(t / ".stage/DATA/trace1", "newer\n");
  ASSERT_EQ(run_shell("tar --format=v7 -rf '" + (t / "F") + "' -C '" + (t / ".stage") + "' DATA/trace1"), 0);
  std::string original = read_file(t / "F");
  RunResult r = run_batch("10\nF\n\ny\nq\n", t.path());
  EXPECT_EQ(screen_with(r.out, "Operation: UNPACK"),
            op_screen(HEADING + asked("F", "", "F") +
                      "     Unpacking Fileset ... Operation complete\n"
                      "     Not every member could be unpacked; Fileset F kept as F.001\n\n     "));
  EXPECT_EQ(read_file(t / "F.001"), original);
  EXPECT_TRUE(fs::is_directory(t / "F"));
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{".stage", "F", "F.001"}));
}

// More members than a table of 200 entries would hold, two of them with
// colliding PC names: unpacked into the fileset's own name, every member
// reaches the directory under a name of its own, so the fileset may go; packed
// back, the archive holds every member with its own bytes.
TEST(UnpackDialogue, ManyMembersAndCollidingPcNamesAllReachTheDirectory) {
  TempDir t;
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 0; i < 205; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%03d", i);
    members.push_back({name, std::string("bytes of ") + name});
  }
  members.push_back({"DATA/trace.abc_1", "first\nof two\n"});
  members.push_back({"DATA/trace.xbc_1", "second\n"});
  make_fileset(t, t / "F", members);
  RunResult r = run_batch("10\nF\n\ny\n9\nF\n\ny\nq\n", t.path());
  EXPECT_EQ(screen_with(r.out, "Operation: UNPACK"),
            op_screen(HEADING + asked("F", "", "F") + "     Unpacking Fileset ... Operation complete\n\n     "));
  EXPECT_NE(screen_with(r.out, "Operation: PACK").find("     Packing Fileset ... Operation complete\n"),
            std::string::npos);
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{".stage", "F"}));
  ASSERT_TRUE(fs::is_regular_file(t / "F"));
  std::string listed = gnu_tar_names(t / "F");
  std::string expected_names;
  for (const auto& [name, bytes] : members) expected_names += name + "\n";
  EXPECT_EQ(listed, expected_names);
  for (const auto& [name, bytes] : members) EXPECT_EQ(gnu_tar_member(t / "F", name), bytes) << name;
}

// Unpacked into its own directory, a member takes the fileset's name: the
// fileset cannot go back under it and is kept under a name that stays.
TEST(UnpackDialogue, FilesetThatCannotGoBackIsKept) {
  TempDir t;
  make_fileset(t, t / "F", {{"F", "member named like the fileset\n"}});
  std::string original = read_file(t / "F");
  RunResult r = run_batch("10\nF\n.\ny\nq\n", t.path());
  EXPECT_EQ(screen_with(r.out, "Operation: UNPACK"),
            op_screen(HEADING + asked("F", ".", ".") +
                      "     Unpacking Fileset ... Operation complete\n"
                      "     Fileset F could not be put back; it is kept as F.001\n\n     "));
  EXPECT_EQ(read_file(t / "F.001"), original);
  EXPECT_EQ(read_file(t / "F"), "member named like the fileset\r\n");
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{".stage", "F", "F.001", "mapfile"}));
}

}  // namespace
}  // namespace marlock::test
