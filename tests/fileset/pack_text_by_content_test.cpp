// PACK through the real program: which files are stored in the analyser's
// text form, and what each member then holds, checked against the rules as
// python3 works them out from the fileset that its tarfile reads; and the
// failures of single files, each with its exact dialogue and the files left.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "pack_unpack_helpers.h"
#include "support/any_user.h"
#include "support/text_member_model.h"

namespace marlock::test {
namespace {

const char* const HEADING = "\n     Operation: PACK a PC directory into a PC Fileset\n";
constexpr std::size_t WHOLE = 65536;  // the size up to which a PC file is read whole

// The text test in PC form and the conversion, written from the rules: a
// line ends at CR LF; a CR with any other byte counts 2 (that byte taken with
// it), every other byte 1; a line passing 132 makes the file no text; the end
// of the file ends the test, counting only lines that ended; 100 good lines
// settle it; text needs one good line. The analyser form of PC text drops the
// CR of each CR LF and ends at the first ^Z. For each member, python prints
// its name, whether the rule finds its file text, and whether the member's
// bytes and time are those the rule gives.
const char* const CHECK_PY = R"PY(import os, sys, tarfile

def is_pc_text(d):
    good, i, n = 0, 0, len(d)
    while good < 100:
        count = 0
        while count <= 132:
            if i >= n:
                return 1 if good > 0 else 0
            c = d[i]
            i += 1
            if c == 13:
                nxt = d[i] if i < n else None
                if i < n:
                    i += 1
                if nxt == 10:
                    break
                count += 2
            else:
                count += 1
        else:
            return 0
        good += 1
    return 1

def analyser_form(d):
    z = d.find(b'\x1a')
    if z >= 0:
        d = d[:z]
    return d.replace(b'\r\n', b'\n')

with tarfile.open(sys.argv[1]) as t:
    for m in t.getmembers():
        path = sys.argv[2] + '/' + m.name.split('/')[-1]
        d = open(path, 'rb').read()
        text = is_pc_text(d)
        want = analyser_form(d) if text else d
        got = t.extractfile(m).read()
        print(m.name, text, int(got == want and m.size == len(want)), int(m.mtime == int(os.stat(path).st_mtime)))
)PY";

std::string crlf_text(std::size_t size) {
  std::string s;
  for (std::size_t i = 0; s.size() < size; ++i) s += std::string(79, static_cast<char>('a' + i % 26)) + "\r\n";
  s.resize(size);
  return s;
}

std::string lines(const std::string& line, std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s += line;
  return s;
}

struct Edge {
  const char* name;
  std::string bytes;
  int text;  // what the rule says, worked out by hand
};

std::vector<Edge> edges() {
  return {
      {"empty", "", 0},
      {"crlf", "alpha\r\nbeta\r\n", 1},
      {"lf", "alpha\nbeta\n", 0},
      {"l132", std::string(132, 'x') + "\r\n", 1},
      {"l133", std::string(133, 'x') + "\r\n", 0},
      {"good100", lines("ok\r\n", 100) + std::string(200, 'L') + "\r\n", 1},
      {"good99", lines("ok\r\n", 99) + std::string(200, 'L') + "\r\n", 0},
      {"lonecr", "a\rb\r\nc\r\n", 1},
      {"crcrlf", "a\r\r\nb\r\n", 1},
      {"crend", "abc\r", 0},
      {"ctrlz", "abc\r\n\x1a" "def\r\n", 1},
      {"ctrlz1st", "\x1a" "abc\r\n", 1},
      {"binary", binary_bytes(3000), 0},
      {"t64k", crlf_text(WHOLE), 1},
      {"b64k", binary_bytes(WHOLE), 0},
      {"t64k1", crlf_text(WHOLE + 1), 1},
      {"tbig", crlf_text(3 * WHOLE + 777) + "\r", 1},
      {"b64k1", binary_bytes(WHOLE + 1), 0},
  };
}

std::string map_of(const std::vector<std::string>& names) {
  std::string s = MAP_HEADER;
  for (const std::string& n : names) s += n + "  " + n + "  DATA\r\n";
  return s;
}

// The notes after a completed PACK: every member of map_of has the type
// DATA, which the repository's home does not know.
std::string unknown_data(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += "     Unknown File Type DATA: D/" + n + " packed as DATA/" + n + "\n";
  return s;
}

std::string pack_dialogue(const std::string& ending) {
  return op_screen(std::string(HEADING) +
                   "     PC Directory Name: D\n     Destination Fileset Name: F\n"
                   "     Pack directory \"D\" into Fileset \"F\"? (y/n) y\n"
                   "     Packing Fileset ... " +
                   ending + "\n     ");
}

TEST(PackTextByContent, EachFileIsStoredAsTheTextRuleSays) {
  TempDir t;
  ASSERT_EQ(::mkdir((t / "D").c_str(), 0755), 0);
  std::vector<std::string> names;
  long mtime = 500000000;
  for (const Edge& e : edges()) {
    write_file(t / ("D/" + std::string(e.name)), e.bytes);
    set_mtime(t / ("D/" + std::string(e.name)), mtime += 86400);
    names.push_back(e.name);
  }
  write_file(t / "D/mapfile", map_of(names));
  RunResult r = run_batch("9\nD\nF\ny\nq\n", t.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(screen_with(r.out, "Operation: PACK"), pack_dialogue("Operation complete\n" + unknown_data(names)));
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"D", "F"}));
  write_file(t / "check.py", CHECK_PY);
  std::string report;
  ASSERT_EQ(run_shell("python3 '" + (t / "check.py") + "' '" + (t / "F") + "' '" + (t / "D") + "'", &report), 0);
  std::string expected;
  for (const Edge& e : edges()) expected += "DATA/" + std::string(e.name) + " " + std::to_string(e.text) + " 1 1\n";
  EXPECT_EQ(report, expected);
}

struct FileFailure {
  const char* title;
  std::function<void(const TempDir&)> setup;
  std::string ending;  // after "Packing Fileset ... "
  std::string err = "";  // standard error
};

// D names a text file a, a binary file b and what the case adds.
void make_dir(const TempDir& t, const std::vector<std::string>& extra) {
  ASSERT_EQ(::mkdir((t / "D").c_str(), 0755), 0);
  write_file(t / "D/a", "alpha\r\nbeta\r\n");
  write_file(t / "D/b", binary_bytes(900));
  std::vector<std::string> names = {"a", "b"};
  names.insert(names.end(), extra.begin(), extra.end());
  write_file(t / "D/mapfile", map_of(names));
}

// Every failure leaves the directory, and whatever stood beside it, as it
// was: no fileset, no temporary archive, no converted copy.
TEST(PackTextByContent, FailuresOfSingleFilesLeaveEverythingAsItWas) {
  const FileFailure cases[] = {
      {"a missing file", [](const TempDir& t) { make_dir(t, {"gone"}); }, "error\n     Cannot access D/gone\n",
       "marlock: D/gone: No such file or directory\n"},
      {"a directory",
       [](const TempDir& t) {
         make_dir(t, {"sub"});
         ::mkdir((t / "D/sub").c_str(), 0755);
       },
       "error\n     D/sub is not a regular file - aborted\n"},
      {"a named pipe",
       [](const TempDir& t) {
         make_dir(t, {"pipe"});
         ::mkfifo((t / "D/pipe").c_str(), 0644);
       },
       "error\n     D/pipe is not a regular file - aborted\n"},
      {"the same member twice",
       [](const TempDir& t) {
         make_dir(t, {});
         write_file(t / "D/mapfile", map_of({"a", "b"}) + "a  b  DATA\r\n");
       },
       "error\n     DATA/a file exists - can't overwrite\n"},
      {"a text file while the converted copy's name is a directory",
       [](const TempDir& t) {
         make_dir(t, {});
         ::mkdir((t / "daltmp.tmp").c_str(), 0755);
       },
       "error\n     Text file conversion failed\n"},
  };
  for (const FileFailure& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir t;
    c.setup(t);
    std::vector<std::string> before_names = names_in(t.path());
    auto before = snapshot(t.path());
    RunResult r = run_batch("9\nD\nF\ny\nq\n", t.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(screen_with(r.out, "Operation: PACK"), pack_dialogue(c.ending));
    EXPECT_EQ(names_in(t.path()), before_names);
    EXPECT_EQ(snapshot(t.path()), before);
  }
}

// A file left under the converted copy's name by an earlier run is no
// obstacle: it is replaced by the copy, which goes when the member is in.
TEST(PackTextByContent, AnOldConvertedCopyIsReplacedAndGoes) {
  TempDir t;
  make_dir(t, {});
  write_file(t / "daltmp.tmp", "left over");
  RunResult r = run_batch("9\nD\nF\ny\nq\n", t.path());
  EXPECT_EQ(screen_with(r.out, "Operation: PACK"), pack_dialogue("Operation complete\n" + unknown_data({"a", "b"})));
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"D", "F"}));
  EXPECT_EQ(gnu_tar_member(t / "F", "DATA/a"), "alpha\nbeta\n");
  EXPECT_EQ(gnu_tar_member(t / "F", "DATA/b"), binary_bytes(900));
}

// A file that cannot be read is refused as one that cannot be opened. Run as
// an unprivileged user, for whom the permission bits hold, from copies that
// user can reach.
TEST(PackTextByContent, AnUnreadableFileCannotBeAccessed) {
  TempDir t;
  make_dir(t, {"secret"});
  write_file(t / "D/secret", "hidden\r\n");
  ASSERT_EQ(::chmod((t / "D/secret").c_str(), 0), 0);
  ASSERT_EQ(::chmod(t.path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod((t / "D").c_str(), 0777), 0);
  auto before = snapshot(t.path());
  if (!can_run_as_ordinary_user()) GTEST_SKIP() << "no setpriv to become an ordinary user";
  RunResult r = ProgramsForAnyUser().run_batch("9\nD\nF\ny\nq\n", t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "marlock: D/secret: Permission denied\n");
  EXPECT_EQ(screen_with(r.out, "Operation: PACK"), pack_dialogue("error\n     Cannot access D/secret\n"));
  EXPECT_EQ(snapshot(t.path()), before);
}

// A full disk: the fileset cannot grow as far as it must. Text is converted
// without a copy (in memory, or as it is copied in), so for text too it is
// the fileset's write that fails.
TEST(PackTextByContent, AFullDiskFailsTheFileAndLeavesNothingBehind) {
  struct Case {
    const char* title;
    std::string bytes;
    std::string ending;
  };
  const Case cases[] = {
      {"text", crlf_text(30000), "error\n     Write error\n"},
      {"small text", crlf_text(WHOLE - 1000), "error\n     Write error\n"},
      {"large text", crlf_text(WHOLE + 5000), "error\n     Write error\n"},
      {"binary", binary_bytes(30000), "error\n     Write error\n"},
      {"large binary", binary_bytes(WHOLE + 5000), "error\n     Write error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir t;
    TempDir scratch;
    make_dir(t, {"big"});
    write_file(t / "D/big", c.bytes);
    auto before = snapshot(t.path());
    std::vector<std::string> before_names = names_in(t.path());
    RunResult r = run_with_file_limit({"-B", "-Da", "-H" + source_home()}, "9\nD\nF\ny\nq\n", t.path(),
                                      scratch.path(), 20000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(screen_with(r.out, "Operation: PACK"), pack_dialogue(c.ending));
    EXPECT_EQ(names_in(t.path()), before_names);
    EXPECT_EQ(snapshot(t.path()), before);
  }
}

// Many small files on a full disk, and one named in the map file that is
// not there, after the point where the fileset could grow no further: the
// write's failure is the one told, as when every member went out at once.
TEST(PackTextByContent, AFullDiskBeforeAMissingFileIsAWriteError) {
  TempDir t;
  TempDir scratch;
  ASSERT_EQ(::mkdir((t / "D").c_str(), 0755), 0);
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    std::string name = "f" + std::to_string(i);
    if (i != 30) write_file(t / ("D/" + name), i % 3 == 0 ? crlf_text(700) : binary_bytes(900));
    names.push_back(name);
  }
  write_file(t / "D/mapfile", map_of(names));
  auto before = snapshot(t.path());
  std::vector<std::string> before_names = names_in(t.path());
  RunResult r = run_with_file_limit({"-B", "-Da", "-H" + source_home()}, "9\nD\nF\ny\nq\n", t.path(),
                                    scratch.path(), 20000);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(screen_with(r.out, "Operation: PACK"), pack_dialogue("error\n     Write error\n"));
  EXPECT_EQ(names_in(t.path()), before_names);
  EXPECT_EQ(snapshot(t.path()), before);
}

}  // namespace
}  // namespace marlock::test
