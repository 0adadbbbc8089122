// UNPACK of members of every kind, small ones (held whole while extracted)
// and ones just past that size: each PC file holds the member's bytes, or
// their PC form when the text test finds analyser text, and carries the
// member's time; what each should be is worked out by python3 from the
// documented rules. Then the ways off the usual road, each with the log and
// the files they always gave: a PC file that was there already, the names
// the conversion in place works with standing beside the file, a full disk.
#include <sys/stat.h>

#include "pack_unpack_helpers.h"
#include "support/text_member_model.h"

namespace marlock::test {
namespace {

const std::string UNPACK_HEADING = "\n     Operation: UNPACK a PC Fileset into a PC directory\n";

// The whole log of one UNPACK of F into D ending with the given completion.
std::string unpack_log(const std::string& completion) {
  return whole_run({{"10", UNPACK_HEADING + "     PC Fileset Name: F\n"
                                            "     Destination Directory Name: D\n"
                                            "     Unpack Fileset \"F\" into directory \"D\"? (y/n) y\n"
                                            "     Unpacking Fileset ... " +
                                completion + "\n     "}});
}

const std::string UNPACK_ANSWERS = "10\nF\nD\ny\n13\n";

std::vector<ModelMember> member_kinds() {
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "line " + std::to_string(i) + "\n";
  return {
      {"DATA/empty", "", 600000001},
      {"DATA/lftext", "one\ntwo\n", 600000002},
      {"DATA/crlf", "a\r\nb\r\n", 600000003},
      {"DATA/lonecr", "x\ry\nz\n", 600000004},
      {"DATA/ctrlz", "ab\n\x1a" "cd\n", 600000005},
      {"DATA/line132", std::string(132, 'x') + "\nend\n", 600000006},
      {"DATA/line133", std::string(133, 'y') + "\nend\n", 600000007},
      {"DATA/hundred", hundred + std::string(200, 'z') + "\n", 600000008},
      {"DATA/nolf", "no line end", 600000009},
      {"DATA/binary", binary_bytes(3000), 600000010},
      {"DATA/atlimit", lf_lines(MEMBER_LIMIT), 600000011},
      {"DATA/overlim", lf_lines(MEMBER_LIMIT + 1), 600000012},
      {"DATA/binlimit", binary_bytes(MEMBER_LIMIT), 600000013},
      {"DATA/binover", binary_bytes(MEMBER_LIMIT + 1), 600000014},
  };
}

std::string pc_name_of(const ModelMember& m) { return m.name.substr(m.name.find('/') + 1); }

TEST(UnpackSmallMembers, EveryKindAsTheRulesSay) {
  TempDir t;
  TextModel model(t.path());
  std::vector<ModelMember> members = member_kinds();
  model.archive(t / "F", members);
  const std::string fileset = read_file(t / "F");
  RunResult r = run_batch(UNPACK_ANSWERS, t.path());
  EXPECT_EQ(r.out, unpack_log("Operation complete\n"));
  std::vector<TextModel::Expected> expected = model.expected(members);
  std::vector<std::string> names = {"mapfile"};
  for (std::size_t i = 0; i < members.size(); ++i) {
    const ModelMember& m = members[i];
    SCOPED_TRACE(m.name);
    std::string pc = t / ("D/" + pc_name_of(m));
    names.push_back(pc_name_of(m));
    // The times first: reading the file may move its access time.
    FileTimes times = times_of(pc);
    bool text = expected[i].text;
    EXPECT_EQ(times.mtime, m.mtime);
    // A member too large to be held whole is tested by reading its PC file,
    // which may move the access time of one that stays as it is.
    if (text || m.bytes.size() <= MEMBER_LIMIT) {
      EXPECT_EQ(times.atime, m.mtime);
    }
    EXPECT_EQ(times.mode, new_file_mode());
    EXPECT_TRUE(read_file(pc) == expected[i].by_content);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names_in(t / "D"), names);
  // The fileset stays (D is another name), and no temporary file is left.
  EXPECT_FALSE(file_exists(t / "marlock.#!%"));
  EXPECT_TRUE(read_file(t / "F") == fileset);
}

// Files that were in the directory already: a text member's file is replaced
// by its converted copy (a new file, with the permissions of one), a file
// that stays as it is keeps its own.
TEST(UnpackSmallMembers, FilesThereAlreadyAreReplacedAsBefore) {
  TempDir t;
  TextModel model(t.path());
  const std::vector<ModelMember> members = {
      {"DATA/lftext", "one\ntwo\n", 610000001},
      {"DATA/binary", binary_bytes(700), 610000002},
      {"DATA/line133", std::string(133, 'y') + "\n", 610000003},
      {"DATA/fresh", "new\nfile\n", 610000004},
  };
  model.archive(t / "F", members);
  ASSERT_EQ(::mkdir((t / "D").c_str(), 0755), 0);
  for (const char* name : {"lftext", "binary", "line133"}) {
    write_file(t / ("D/" + std::string(name)), "the older file, longer than the member's bytes\n\n\n");
    ASSERT_EQ(::chmod((t / ("D/" + std::string(name))).c_str(), 0600), 0);
  }
  RunResult r = run_batch("10\nF\nD\ny\n13\n", t.path());
  EXPECT_EQ(r.out, unpack_log("Operation complete\n"));
  struct Expect {
    const char* pc;
    std::string bytes;
    long mtime;
    mode_t mode;
  };
  const Expect expected[] = {
      {"lftext", "one\r\ntwo\r\n", 610000001, new_file_mode()},
      {"binary", binary_bytes(700), 610000002, 0600},
      {"line133", std::string(133, 'y') + "\n", 610000003, 0600},
      {"fresh", "new\r\nfile\r\n", 610000004, new_file_mode()},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.pc);
    FileTimes times = times_of(t / ("D/" + std::string(e.pc)));
    EXPECT_EQ(times.mtime, e.mtime);
    EXPECT_EQ(times.mode, e.mode);
    EXPECT_TRUE(read_file(t / ("D/" + std::string(e.pc))) == e.bytes);
  }
  EXPECT_EQ(names_in(t / "D"), (std::vector<std::string>{"binary", "fresh", "lftext", "line133", "mapfile"}));
}

// The names the conversion in place works with, standing in the directory:
// "daltmp.bak" stops every conversion there (the file stays as extracted,
// with the member's time, and the unpack fails); a "daltmp.tmp" left by an
// earlier run is removed and the conversion goes on. A small text member and
// one too large to hold alike.
TEST(UnpackSmallMembers, ConversionNamesStandingBeside) {
  struct Case {
    const char* what;
    const char* beside;
    std::string completion;
    std::vector<std::string> names;  // what the directory then holds
    bool converted;                  // whether lftext has its PC form
    bool later;                      // ... and whether later was unpacked
  };
  const Case cases[] = {
      {"daltmp.bak", "daltmp.bak", "Unpack error 0\n", {"binary", "daltmp.bak", "lftext", "mapfile"}, false, false},
      {"daltmp.tmp", "daltmp.tmp", "Operation complete\n", {"binary", "later", "lftext", "mapfile"}, true, true},
  };
  for (const std::string& lftext : {std::string("one\ntwo\n"), lf_lines(70000)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", lftext of " + std::to_string(lftext.size()) + " bytes");
      const std::vector<ModelMember> members = {
          {"DATA/binary", binary_bytes(700), 620000001},
          {"DATA/lftext", lftext, 620000002},
          {"DATA/later", "not\nreached\n", 620000003},
      };
      TempDir t;
      TextModel model(t.path());
      model.archive(t / "F", members);
      const std::string fileset = read_file(t / "F");
      ASSERT_EQ(::mkdir((t / "D").c_str(), 0755), 0);
      write_file(t / ("D/" + std::string(c.beside)), "left here\n");
      RunResult r = run_batch("10\nF\nD\ny\n13\n", t.path());
      EXPECT_EQ(r.out, unpack_log(c.completion));
      EXPECT_EQ(names_in(t / "D"), c.names);
      FileTimes times = times_of(t / "D/lftext");
      EXPECT_EQ(times.mtime, 620000002);
      EXPECT_EQ(times.atime, 620000002);
      EXPECT_TRUE(read_file(t / "D/lftext") == (c.converted ? lf_to_crlf(lftext) : lftext));
      EXPECT_TRUE(read_file(t / "D/binary") == binary_bytes(700));
      if (c.later) {
        EXPECT_EQ(read_file(t / "D/later"), "not\r\nreached\r\n");
      } else {
        EXPECT_EQ(read_file(t / "D/daltmp.bak"), "left here\n");
      }
      // Failed or not, the fileset is back under its name (D is another one).
      EXPECT_TRUE(read_file(t / "F") == fileset);
      EXPECT_FALSE(file_exists(t / "marlock.#!%"));
    }
  }
}

// A full disk: with room for the member's bytes but not for its PC form the
// conversion fails (the file stays as extracted, with the member's time);
// with no room for its bytes the extraction fails with a write error and
// leaves no file. A directory the unpack made goes again.
TEST(UnpackSmallMembers, FullDisk) {
  struct Case {
    const char* what;
    rlim_t over;  // the room beyond the member's bytes
    bool existing_dir;
    std::string completion;
    bool big_left;  // the raw bytes stay in big
  };
  // 36000 bytes are held whole, 100000 not; lines of 80 bytes.
  for (std::size_t size : {36000, 100000}) {
    for (const Case& c : {Case{"room for the bytes only, new directory", 200, false, "Unpack error 0\n", false},
                          Case{"room for the bytes only, existing directory", 200, true, "Unpack error 0\n", true},
                          Case{"no room for the bytes, existing directory", 0, true, "Unpack error 7\n", false},
                          Case{"room for the PC form", size / 80, true, "Operation complete\n", false}}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(size) + " bytes");
      const std::string big = lf_lines(size);
      rlim_t limit = c.over == 0 ? 20000 : size + c.over;
      TempDir t;
      TextModel model(t.path());
      model.archive(t / "F", {{"DATA/small", "a\nb\n", 630000001}, {"DATA/big", big, 630000002}});
      const std::string fileset = read_file(t / "F");
      if (c.existing_dir) {
        ASSERT_EQ(::mkdir((t / "D").c_str(), 0755), 0);
      }
      RunResult r = run_with_file_limit({"-B", "-Da", "-H" + source_home()}, "10\nF\nD\ny\n13\n", t.path(), t.path(),
                                        limit);
      EXPECT_EQ(r.status, c.completion == "Operation complete\n" ? 0 : 1);
      EXPECT_EQ(r.out, unpack_log(c.completion));
      EXPECT_TRUE(read_file(t / "F") == fileset);
      if (!c.existing_dir) {
        EXPECT_FALSE(file_exists(t / "D"));
        continue;
      }
      EXPECT_EQ(read_file(t / "D/small"), "a\r\nb\r\n");
      if (c.completion == "Operation complete\n") {
        EXPECT_TRUE(read_file(t / "D/big") == model.expected({{"DATA/big", big, 0}})[0].pc);
      } else if (c.big_left) {
        FileTimes times = times_of(t / "D/big");
        EXPECT_EQ(times.mtime, 630000002);
        EXPECT_EQ(times.atime, 630000002);
        EXPECT_TRUE(read_file(t / "D/big") == big);
      } else {
        EXPECT_FALSE(file_exists(t / "D/big"));
      }
      EXPECT_FALSE(file_exists(t / "D/daltmp.tmp"));
    }
  }
}

}  // namespace
}  // namespace marlock::test
