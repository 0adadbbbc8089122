// PACK and UNPACK killed right before a chosen change of a file, then the
// program started again: every file and directory involved is exactly as
// before the operation or exactly as after it, the start says in one line
// which of the two it made of it, and its log is otherwise that of any start.
// Two runs in one directory take turns; DIR leaves a fileset alone.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "pack_unpack_helpers.h"

namespace marlock::test {
namespace {

constexpr long OLD_TIME = 567993600;  // 1 January 1988
constexpr int KILLED = 128 + 9;

// D holds a map file naming a text file and a binary file, dated long ago.
void make_source(const std::string& d) {
  ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\r\n";
  write_file(d + "/a", text);
  std::string bytes;
  for (int i = 0; i < 30000; ++i) bytes += static_cast<char>((i * 7919) >> 3);
  write_file(d + "/b", bytes);
  write_file(d + "/mapfile", MAP_HEADER + "a                a              DATA\r\nb                b              NONE\r\n");
  for (const char* f : {"/a", "/b", "/mapfile"}) set_mtime(d + f, OLD_TIME);
}

// Every path below root by kind and bytes, with the time of the files that
// keep an old one (a file made by the run is new, whenever that was).
std::map<std::string, std::string> state_of(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& [path, what] : snapshot(root)) {
    std::string kept = what;
    std::size_t colon = what.find(':');
    std::size_t time_end = what.find(':', colon + 1);
    if (colon != std::string::npos && time_end != std::string::npos &&
        std::stol(what.substr(colon + 1, time_end - colon - 1)) > OLD_TIME + 86400)
      kept = what.substr(0, colon + 1) + "new" + what.substr(time_end);
    out[path] = kept;
  }
  return out;
}

// The log of a start that quits at once, and what it says beyond that.
struct Start {
  std::string said;  // lines the log holds that a plain start does not
  bool otherwise_plain = false;
};

Start start_again(const std::string& work, const std::string& plain_log) {
  RunResult r = run_batch("13\n", work);
  Start s;
  // A plain log is the same in every directory; the start's lines come
  // right after the title.
  std::size_t i = 0;
  while (i < r.out.size() && i < plain_log.size() && r.out[i] == plain_log[i]) ++i;
  std::size_t extra = r.out.size() >= plain_log.size() ? r.out.size() - plain_log.size() : 0;
  s.said = r.out.substr(i, extra);
  s.otherwise_plain = r.out.substr(0, i) + r.out.substr(i + extra) == plain_log;
  return s;
}

std::vector<long> spread(long count, long points) {
  std::set<long> ks;
  for (long i = 0; i < points; ++i) ks.insert(1 + (count - 1) * i / (points - 1));
  return {ks.begin(), ks.end()};
}

// line with the work directory where it says WORK.
std::string in_work(std::string line, const std::string& work) {
  std::size_t at = line.find("WORK");
  if (at != std::string::npos) line.replace(at, 4, work);
  return line;
}

struct ExchangeCase {
  const char* title;
  std::function<void(const std::string& work)> setup;
  std::string answers;
  std::string undone_line;    // said when the start undid the change
  std::string finished_line;  // said when it finished it ("": it never does)
};

TEST(InterruptedExchange, NextStartLeavesBeforeOrAfterAndSaysWhich) {
  auto packed = [](const std::string& work) {
    make_source(work + "/D");
    ASSERT_NE(run_batch("9\nD\nF\ny\n13\n", work).out.find("Packing Fileset ... Operation complete"),
              std::string::npos);
    fs::remove_all(work + "/D");
  };
  auto source_and_fileset = [](const std::string& work) {
    make_source(work + "/D");
    write_file(work + "/F", "old fileset bytes");
  };
  const ExchangeCase cases[] = {
      {"UNPACK into its own name", packed, "10\nF\n\ny\n13\n", "     F: put back after an interrupted UNPACK\n",
       "     F: the interrupted UNPACK into WORK/F is finished\n"},
      // The fileset stays under its name and is read through a second one:
      // the next start removes that name and the directory the run made.
      {"UNPACK into another directory", packed, "10\nF\nE\ny\n13\n",
       "     F: the interrupted UNPACK into WORK/E is undone\n", ""},
      {"PACK over an existing fileset", source_and_fileset, "9\nD\nF\ny\n13\n",
       "     F: the unfinished Fileset of an interrupted PACK is removed\n",
       "     F: the interrupted PACK is finished\n"},
      {"PACK into its own directory", [](const std::string& work) { make_source(work + "/D"); }, "9\nD\n\ny\n13\n",
       "     D: the unfinished Fileset of an interrupted PACK is removed\n",
       "     D: the interrupted PACK is finished\n"},
      // Nothing is replaced, so nothing waits for the new fileset to be
      // stable, and the next start never finishes such a PACK: it undoes it.
      {"PACK into a new name", [](const std::string& work) { make_source(work + "/D"); }, "9\nD\nF\ny\n13\n",
       "     F: the unfinished Fileset of an interrupted PACK is removed\n", ""},
  };
  TempDir plain;
  const std::string plain_log = run_batch("13\n", plain.path()).out;
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir ref;
    std::string work = ref / "work";
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    c.setup(work);
    auto before = state_of(work);
    long count = 0;
    RunResult whole = run_marlock_killed_at({"-B", "-Da", "-H" + source_home()}, {c.answers, {}, {}, work}, 0, &count);
    ASSERT_EQ(whole.status, 0);
    auto after = state_of(work);
    ASSERT_NE(before, after);
    std::set<std::string> said;
    for (long k : spread(count, 24)) {
      SCOPED_TRACE("killed before change " + std::to_string(k) + " of " + std::to_string(count));
      TempDir t;
      std::string w = t / "work";
      ASSERT_EQ(::mkdir(w.c_str(), 0755), 0);
      c.setup(w);
      RunResult r = run_marlock_killed_at({"-B", "-Da", "-H" + source_home()}, {c.answers, {}, {}, w}, k);
      EXPECT_EQ(r.status, KILLED);
      Start s = start_again(w, plain_log);
      EXPECT_TRUE(s.otherwise_plain);
      auto now = state_of(w);
      std::string undone = in_work(c.undone_line, w), finished = in_work(c.finished_line, w);
      if (now == before) {
        EXPECT_TRUE(s.said.empty() || s.said == undone) << s.said;
      } else if (now == after) {
        EXPECT_TRUE(s.said.empty() || s.said == finished) << s.said;
      } else {
        ADD_FAILURE() << "neither as before nor as after";
      }
      said.insert(s.said == finished ? c.finished_line : s.said == undone ? c.undone_line : s.said);
    }
    // The points reach both sides of the change.
    EXPECT_TRUE(said.count(c.undone_line) == 1);
    EXPECT_TRUE(said.count(c.finished_line) == 1);
  }
}

// A fileset in another folder than the current one: the start does not look
// there, but the next UNPACK of it tidies up first, says so, and works. The
// killed run read the fileset through a second name and left it where it
// was; where the file system gives a file no second name (a hard link), it
// moved the fileset aside, as into its own name, and the next UNPACK puts it
// back.
TEST(InterruptedExchange, TheNextUnpackThereIsNotRefused) {
  struct Way {
    const char* title;
    std::map<std::string, std::string> env;
    bool fileset_stays;  // under its name while the run unpacks it
    std::string said;    // WORK: the work directory
  };
  const Way ways[] = {
      {"read through a second name", {}, true, "     sub/F: the interrupted UNPACK into WORK/sub/G is undone\n"},
      {"no hard links", {{"MARLOCK_NO_HARD_LINKS", "1"}}, false, "     sub/F: put back after an interrupted UNPACK\n"},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.title);
    TempDir t;
    std::string work = t / "work";
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((work + "/sub").c_str(), 0755), 0);
    make_source(work + "/D");
    ASSERT_EQ(run_batch("9\nD\nsub/F\ny\n13\n", work).status, 0);
    fs::remove_all(work + "/D");
    const std::string fileset = read_file(work + "/sub/F");
    const std::string answers = "10\nsub/F\nsub/G\ny\n13\n";
    const std::vector<std::string> args = {"-B", "-Da", "-H" + source_home()};
    RunOptions opts{answers, way.env, {}, work};
    RunResult whole = run_marlock_killed_at(args, opts, 0);
    EXPECT_EQ(whole.status, 0);
    EXPECT_NE(whole.out.find("Unpacking Fileset ... Operation complete"), std::string::npos);
    EXPECT_EQ(read_file(work + "/sub/F"), fileset);
    EXPECT_EQ(names_in(work + "/sub"), (std::vector<std::string>{"F", "G"}));
    bool aside = false;
    // The first change after which the temporary name stands.
    for (long k = 1; k < 80 && !aside; ++k) {
      fs::remove_all(work + "/sub");
      ASSERT_EQ(::mkdir((work + "/sub").c_str(), 0755), 0);
      write_file(work + "/sub/F", fileset);
      run_marlock_killed_at(args, opts, k);
      aside = file_exists(work + "/sub/marlock.#!%");
    }
    ASSERT_TRUE(aside);
    EXPECT_EQ(file_exists(work + "/sub/F"), way.fileset_stays);
    std::string said = in_work(way.said, work);
    RunResult r = run_batch(answers, work);
    EXPECT_EQ(screen_with(r.out, "Operation: UNPACK"),
              op_screen("\n     Operation: UNPACK a PC Fileset into a PC directory\n     PC Fileset Name: sub/F\n"
                        "     Destination Directory Name: sub/G\n"
                        "     Unpack Fileset \"sub/F\" into directory \"sub/G\"? (y/n) y\n" +
                        said + "     Unpacking Fileset ... Operation complete\n\n     "));
    EXPECT_EQ(read_file(work + "/sub/F"), fileset);
    EXPECT_EQ(names_in(work + "/sub"), (std::vector<std::string>{"F", "G"}));
    EXPECT_EQ(names_in(work + "/sub/G"), (std::vector<std::string>{"a", "b", "mapfile"}));
  }
}

// A directory held by another run: the program started with answers waits
// for its turn; its log and status once it is done.
struct Waiting {
  pid_t pid;
  std::string log;
};

Waiting start_waiting(const TempDir& t, const std::string& name, const std::string& answers,
                      const std::string& work) {
  std::string in = t / (name + ".in"), out = t / (name + ".out");
  write_file(in, answers);
  pid_t pid = ::fork();
  if (pid == 0) {
    int i = ::open(in.c_str(), O_RDONLY), o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(i, 0);
    ::dup2(o, 1);
    RunOptions opts;
    opts.cwd = work;
    exec_in_child(marlock_exe(), {"-B", "-Da", "-H" + source_home()}, opts);
  }
  return {pid, out};
}

int wait_for(pid_t pid) {
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(InterruptedExchange, TwoUnpacksInOneDirectoryTakeTurnsAndBothSucceed) {
  TempDir t;
  std::string work = t / "work";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  make_source(work + "/D");
  ASSERT_EQ(run_batch("9\nD\nA\ny\n9\nD\nB\ny\n13\n", work).status, 0);
  auto source = snapshot(work + "/D");
  fs::remove_all(work + "/D");
  auto filesets = snapshot(work);
  // Held here first, so that both runs come to the directory while it is taken.
  int held = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Waiting a = start_waiting(t, "a", "10\nA\n\ny\n13\n", work);
  Waiting b = start_waiting(t, "b", "10\nB\n\ny\n13\n", work);
  ::usleep(400000);
  EXPECT_EQ(snapshot(work), filesets);
  ::close(held);
  EXPECT_EQ(wait_for(a.pid), 0);
  EXPECT_EQ(wait_for(b.pid), 0);
  for (const Waiting* w : {&a, &b}) {
    EXPECT_NE(read_file(w->log).find("     Unpacking Fileset ... Operation complete\n"), std::string::npos);
  }
  for (const char* name : {"A", "B"}) {
    SCOPED_TRACE(name);
    auto got = snapshot(work + "/" + name);
    ASSERT_TRUE(fs::is_directory(work + "/" + name));
    for (const char* f : {"a", "b"}) EXPECT_EQ(got[f], source[f]) << f;
  }
  EXPECT_EQ(names_in(work), (std::vector<std::string>{"A", "B"}));
}

TEST(InterruptedExchange, TwoPacksInOneDirectoryTakeTurnsAndBothSucceed) {
  TempDir t;
  std::string work = t / "work";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  make_source(work + "/D");
  make_source(work + "/E");
  int held = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Waiting a = start_waiting(t, "a", "9\nD\n\ny\n13\n", work);
  Waiting b = start_waiting(t, "b", "9\nE\n\ny\n13\n", work);
  ::usleep(400000);
  EXPECT_TRUE(fs::is_directory(work + "/D") && fs::is_directory(work + "/E"));
  ::close(held);
  EXPECT_EQ(wait_for(a.pid), 0);
  EXPECT_EQ(wait_for(b.pid), 0);
  for (const Waiting* w : {&a, &b}) {
    EXPECT_NE(read_file(w->log).find("     Packing Fileset ... Operation complete\n"), std::string::npos);
  }
  for (const char* name : {"D", "E"}) {
    EXPECT_EQ(gnu_tar_names(work + "/" + name), "DATA/a\nb\n") << name;
  }
  EXPECT_EQ(names_in(work), (std::vector<std::string>{"D", "E"}));
}

// DIR's exchange file holding a fileset (one that an older version's UNPACK
// left there): it stays as it is, and DIR says why it lists nothing; a
// leftover of DIR's own goes as before, the log unchanged.
TEST(InterruptedExchange, DirLeavesAFilesetUnderTheExchangeName) {
  TempDir t;
  std::string work = t / "work";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  make_source(work + "/D");
  ASSERT_EQ(run_batch("9\nD\nF\ny\n13\n", work).status, 0);
  fs::remove_all(work + "/D");
  std::string plain = screen_with(run_batch("6\n\n13\n", work).out, "Operation: DIR");
  ASSERT_EQ(::rename((work + "/F").c_str(), (work + "/marlock.#!%").c_str()), 0);
  std::string fileset = read_file(work + "/marlock.#!%");
  RunResult r = run_batch("6\n\n13\n", work);
  EXPECT_EQ(screen_with(r.out, "Operation: DIR"),
            op_screen("\n     Operation: DIR the contents of a PC directory\n\n     PC Directory Name: \n"
                      "     Directory of " + work + "\n\n     "
                      "marlock.#!% holds data that are not an exchange of DIR or FORMAT; it is left as it is\n"
                      "     Operation aborted\n\n     "));
  EXPECT_EQ(read_file(work + "/marlock.#!%"), fileset);
  EXPECT_EQ(r.status, 1);  // the DIR failed
  // A listing left by an interrupted DIR is its own exchange.
  write_file(work + "/marlock.#!%", " Volume in drive C\r\nA        TXT       12 01-01-88  12:00a\r\n");
  write_file(work + "/F", fileset);
  EXPECT_EQ(screen_with(run_batch("6\n\n13\n", work).out, "Operation: DIR"), plain);
  EXPECT_FALSE(file_exists(work + "/marlock.#!%"));
}

}  // namespace
}  // namespace marlock::test
