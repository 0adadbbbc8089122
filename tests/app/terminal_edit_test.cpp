// A user at a terminal: answers edited with the keys of a shell (arrows,
// Home/End, Delete, history, Tab completion of PC paths), keys typed during
// work dropped before a key prompt, ASCII boxes under a locale that is not
// UTF-8, names that cannot drive the terminal, Ctrl-Z and a small terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "support/batch_home.h"
#include "support/terminal_run.h"
#include "support/testsupport.h"

namespace marlock {
namespace {

using namespace marlock::test;

const std::string MENU_PROMPT = "Enter Desired Operation Number: ";
const std::string MESSAGE_PROMPT = "     Message: ";
const std::string KEY_PROMPT = "Press any key to continue ... ";
const std::string LEFT = "\x1b[D", UP = "\x1b[A", HOME = "\x1b[H", END = "\x1b[F", DELETE = "\x1b[3~";

// The program on a pseudo-terminal (an xterm), with a home of its own and
// drive A on an empty 360 KB image; the working directory is work. preload:
// the settings of the test library preloaded into the program, when it is.
struct Session {
  explicit Session(std::vector<std::string> args = {"-Da"}, const std::string& locale = "C",
                   unsigned short columns = 80, unsigned short rows = 25, bool job_control = false,
                   const std::map<std::string, std::string>& preload = {})
      : rig("CONFIG REGULAR ASCII NOIMPORT NOEXPORT NOUPDATE NOEVENT\n", IMAGE_1200K) {
    ::mkdir(rig.work.c_str(), 0755);
    RunOptions opts;
    opts.env["TERM"] = "xterm";
    opts.env["LC_ALL"] = locale;
    opts.env["MARLOCK_DRIVE_A"] = rig.image;
    opts.cwd = rig.work;
    opts.columns = columns;
    opts.rows = rows;
    opts.job_control = job_control;
    if (!preload.empty()) {
      opts.env["LD_PRELOAD"] = MARLOCK_SLOWIO_LIBRARY;
      for (const auto& [name, value] : preload) opts.env[name] = value;
      // Under the sanitizers the preloaded library comes before their runtime.
      opts.env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
    }
    args.push_back(rig.home_switch());
    run = std::make_unique<TerminalRun>(marlock_exe(), args, opts);
  }
  // One ECHO: the message typed as keys; the screen's line the program printed.
  void echo(const std::string& keys) {
    std::size_t menus = count_of(run->out(), MENU_PROMPT);
    ASSERT_TRUE(run->wait_for(MENU_PROMPT, menus));
    run->send("15\r");
    ASSERT_TRUE(run->wait_for(MESSAGE_PROMPT, count_of(run->out(), MESSAGE_PROMPT) + 1));
    run->send(keys);
    ASSERT_TRUE(run->wait_for(KEY_PROMPT, count_of(run->out(), KEY_PROMPT) + 1));
    ASSERT_TRUE(run->wait_canonical(false));
    run->send("k");
    ASSERT_TRUE(run->wait_for(MENU_PROMPT, menus + 1));
  }
  void quit() {
    run->send("q\r");
    EXPECT_EQ(run->wait_exit(), 0);
    EXPECT_TRUE(run->mode_is_initial());
  }
  BatchHome rig;
  std::unique_ptr<TerminalRun> run;
};

// What ECHO printed for its message: the line after the echoed answer.
bool echoed(const std::string& out, const std::string& message) {
  return out.find("\r\n" + message + "\r\n\r\n     " + KEY_PROMPT) != std::string::npos;
}

TEST(TerminalEditing, ArrowsHomeEndAndDeleteEditTheAnswer) {
  Session s;
  ASSERT_TRUE(s.run->wait_for(MENU_PROMPT));
  s.echo("abd" + LEFT + "c" + HOME + "X" + END + "Y" + HOME + DELETE + "\r");
  EXPECT_TRUE(echoed(s.run->out(), "abcdY")) << s.run->out();
  s.quit();
}

TEST(TerminalEditing, EarlierAnswersComeBackWithUp) {
  Session s;
  ASSERT_TRUE(s.run->wait_for(MENU_PROMPT));
  s.echo("first answer\r");
  // The history holds the menu answer "15" last, and the message before it.
  s.echo(UP + UP + "\r");
  EXPECT_EQ(count_of(s.run->out(), "\r\nfirst answer\r\n\r\n     " + KEY_PROMPT), 2u) << s.run->out();
  s.quit();
}

TEST(TerminalEditing, NoEscapeSequenceEntersAnAnswer) {
  Session s;
  ASSERT_TRUE(s.run->wait_for(MENU_PROMPT));
  s.echo("ab\x1b[15~\x1bOPc\x1b[1;5Cd\r");
  EXPECT_TRUE(echoed(s.run->out(), "abcd")) << s.run->out();
  s.quit();
}

TEST(TerminalEditing, TabCompletesPcPathsOnlyWherePathsAreAsked) {
  Session s;
  ASSERT_EQ(::mkdir((s.rig.work + "/uniquely_named_dir").c_str(), 0755), 0);
  write_file(s.rig.work + "/uniquely_named_dir/inside.txt", "x\r\n");
  ASSERT_TRUE(s.run->wait_for(MENU_PROMPT));
  s.run->send("6\r");
  ASSERT_TRUE(s.run->wait_for("     PC Directory Name: "));
  s.run->send("uniq\t\r");
  ASSERT_TRUE(s.run->wait_for("     Directory of uniquely_named_dir/\r\n"));
  ASSERT_TRUE(s.run->wait_for("inside.txt"));
  ASSERT_TRUE(s.run->wait_for(KEY_PROMPT));
  ASSERT_TRUE(s.run->wait_canonical(false));
  s.run->send("k");
  // ECHO's message is no path: Tab completes nothing there.
  s.echo("uniq\t\r");
  EXPECT_TRUE(echoed(s.run->out(), "uniq")) << s.run->out();
  s.quit();
}

// Keys pressed while an operation works are dropped before its key prompt,
// so the result stays on the screen; a paste into a text prompt is kept.
TEST(TerminalEditing, TypeaheadIsDroppedBeforeTheKeyPrompt) {
  Session s;
  ASSERT_TRUE(s.run->wait_for(MENU_PROMPT));
  s.run->send("15\rpasted message\rz");
  ASSERT_TRUE(s.run->wait_for(KEY_PROMPT));
  ASSERT_TRUE(s.run->wait_canonical(false));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.run->wait_for("never shown", 1);
  EXPECT_TRUE(echoed(s.run->out(), "pasted message")) << s.run->out();
  EXPECT_EQ(count_of(s.run->out(), MENU_PROMPT), 1u) << "the typed-ahead z dismissed the result";
  s.run->send("k");
  ASSERT_TRUE(s.run->wait_for(MENU_PROMPT, 2));
  s.quit();
}

TEST(TerminalScreen, BoxesAreAsciiUnderALocaleThatIsNotUtf8) {
  const std::string top_ascii = "+" + std::string(58, '=') + "+";
  const std::string side_ascii = "|          ORMSBY ZOL 3300 DISKETTE ACCESS UTILITY         |";
  {
    Session s({"-Da"}, "C");
    ASSERT_TRUE(s.run->wait_for(MENU_PROMPT));
    EXPECT_NE(s.run->out().find(top_ascii), std::string::npos);
    EXPECT_NE(s.run->out().find(side_ascii), std::string::npos);
    EXPECT_EQ(s.run->out().find('\xCD'), std::string::npos);
    s.quit();
  }
  {
    Session s({"-Da"}, "C.UTF-8");
    ASSERT_TRUE(s.run->wait_for(MENU_PROMPT));
    EXPECT_NE(s.run->out().find("\u2554\u2550\u2550"), std::string::npos);
    EXPECT_EQ(s.run->out().find(top_ascii), std::string::npos);
    s.quit();
  }
}

// A member name holding an escape sequence: on the terminal its control
// bytes are '?', in a batch log they stay as they are.
TEST(TerminalScreen, ControlBytesOfANameAreShownAsQuestionMarks) {
  Session s;
  std::string tar = s.rig.dir / "evil.tar";
  ASSERT_EQ(run_shell("python3 -c \"import tarfile,io\nt=tarfile.open('" + tar +
                      "','w',format=tarfile.USTAR_FORMAT)\ni=tarfile.TarInfo('CONFIG/a\\x1b[2Jb')\ni.size=1\n"
                      "i.mtime=600000000\nt.addfile(i,io.BytesIO(b'x'))\nt.close()\"" +
                      " && dd if='" + tar + "' of='" + s.rig.image + "' conv=notrunc 2>/dev/null"),
            0);
  ASSERT_TRUE(s.run->wait_for(MENU_PROMPT));
  s.run->send("1\r");
  ASSERT_TRUE(s.run->wait_for(KEY_PROMPT));
  EXPECT_NE(s.run->out().find("a?[2Jb"), std::string::npos) << s.run->out();
  EXPECT_EQ(s.run->out().find("a\x1b[2Jb"), std::string::npos);
  ASSERT_TRUE(s.run->wait_canonical(false));
  s.run->send("k");
  ASSERT_TRUE(s.run->wait_for(MENU_PROMPT, 2));
  s.quit();
  RunResult batch = s.rig.run("1\n");
  EXPECT_NE(batch.out.find("a\x1b[2Jb"), std::string::npos);
}

TEST(TerminalScreen, ASmallTerminalIsWarnedOfOnce) {
  {
    Session s({"-Da"}, "C", 70, 20);
    ASSERT_TRUE(s.run->wait_for(MENU_PROMPT));
    EXPECT_EQ(count_of(s.run->out(), "marlock: the terminal is 70 by 20; the screens need 80 by 25\r\n"), 1u);
    s.quit();
  }
  {
    Session s({"-Da"}, "C", 80, 25);
    ASSERT_TRUE(s.run->wait_for(MENU_PROMPT));
    EXPECT_EQ(s.run->out().find("the screens need"), std::string::npos);
    s.quit();
  }
}

// Ctrl-Z at a key prompt stops the program with the terminal as the shell
// wants it (line mode, its own colours); fg brings the colours, the key mode
// and the prompt back.
TEST(TerminalSignals, CtrlZSuspendsWithTheTerminalPutBack) {
  Session s({"-Da", "-Cblue"}, "C", 80, 25, true);
  const std::string blue_text = "\x1b]4;7;rgb:55/ff/ff\x1b\\\x1b[37;40m";
  const std::string restore = "\x1b]4;7;rgb:aa/aa/aa\x1b\\\x1b[37;40m";
  ASSERT_TRUE(s.run->wait_for(MENU_PROMPT));
  s.run->send("cr\r");
  ASSERT_TRUE(s.run->wait_for(KEY_PROMPT));
  ASSERT_TRUE(s.run->wait_canonical(false));
  std::size_t colours_before = count_of(s.run->out(), blue_text);
  s.run->send("\x1a");
  ASSERT_TRUE(s.run->wait_for(restore));
  ASSERT_TRUE(s.run->wait_canonical(true));
  EXPECT_TRUE(s.run->mode_is_initial());
  ASSERT_TRUE(s.run->wait_job_stopped());
  s.run->signal_job(SIGCONT);
  ASSERT_TRUE(s.run->wait_for(KEY_PROMPT, 2));
  EXPECT_EQ(count_of(s.run->out(), blue_text), colours_before + 1);
  ASSERT_TRUE(s.run->wait_canonical(false));
  s.run->send("k");
  ASSERT_TRUE(s.run->wait_for(MENU_PROMPT, 2));
  s.quit();
}

// A signal that comes in at the very instant the line editor starts to wait
// for the menu's answer ends the run there and then, the terminal put back;
// it does not wait for a key.
TEST(TerminalSignals, ASignalAsTheEditorStartsToWaitEndsTheRunAtOnce) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    Session s({"-Da"}, "C", 80, 25, false, {{"MARLOCK_SIGNAL_AT_WAIT", std::to_string(sig)}});
    EXPECT_EQ(s.run->wait_exit(), 128 + sig);
    EXPECT_TRUE(s.run->mode_is_initial());
    EXPECT_NE(s.run->out().find(MENU_PROMPT), std::string::npos);
  }
}

// Ctrl-Z at a text prompt, while the line editor has the terminal: stopped
// with the terminal as the shell wants it; after fg the colours and the
// prompt are there again and the prompt takes the answer.
TEST(TerminalSignals, CtrlZAtATextPrompt) {
  Session s({"-Da", "-Cblue"}, "C", 80, 25, true);
  const std::string restore = "\x1b]4;7;rgb:aa/aa/aa\x1b\\\x1b[37;40m";
  ASSERT_TRUE(s.run->wait_for(MENU_PROMPT));
  ASSERT_TRUE(s.run->wait_canonical(false));
  s.run->send("\x1a");
  ASSERT_TRUE(s.run->wait_for(restore));
  ASSERT_TRUE(s.run->wait_canonical(true));
  EXPECT_TRUE(s.run->mode_is_initial());
  std::size_t prompts = count_of(s.run->out(), MENU_PROMPT);
  ASSERT_TRUE(s.run->wait_job_stopped());
  s.run->signal_job(SIGCONT);
  ASSERT_TRUE(s.run->wait_for(MENU_PROMPT, prompts + 1));
  // The user types once the editor has the terminal again.
  ASSERT_TRUE(s.run->wait_canonical(false));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  s.run->send("echo\r");
  ASSERT_TRUE(s.run->wait_for(MESSAGE_PROMPT)) << s.run->out().substr(s.run->out().rfind(restore));
  s.run->send("after the stop\r");
  ASSERT_TRUE(s.run->wait_for(KEY_PROMPT));
  EXPECT_TRUE(echoed(s.run->out(), "after the stop")) << s.run->out();
  ASSERT_TRUE(s.run->wait_canonical(false));
  s.run->send("k");
  ASSERT_TRUE(s.run->wait_for(MENU_PROMPT, prompts + 2));
  s.quit();
}

// A WRITE to a slow diskette: its progress text at once, then a live percent
// figure, erased before the completion text, which stands right after the
// progress text on the screen.
TEST(TerminalScreen, SlowWorkShowsAPercentFigure) {
  Session s({"-Da"}, "C", 80, 25, false, {{"MARLOCK_SLOW_MS", "40"}});
  write_file(s.rig.work + "/big.bin", std::string(300000, '\x01'));
  // Each answer once its prompt is up and the line editor has the terminal.
  const struct {
    std::string prompt, answer;
  } steps[] = {
      {MENU_PROMPT, "2\r"},
      {"     PC File Name: ", "big.bin\r"},
      {"     Diskette File Name: ", "big\r"},
      {"     ZOL 3300 File Type Number: ", "99\r"},
      {"(y/n) ", "y\r"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.prompt);
    ASSERT_TRUE(s.run->wait_for(step.prompt));
    ASSERT_TRUE(s.run->wait_canonical(false));
    s.run->send(step.answer);
  }
  ASSERT_TRUE(s.run->wait_for("     Writing file ... "));
  ASSERT_TRUE(s.run->wait_for("%"));
  ASSERT_TRUE(s.run->wait_for("Operation complete\r\n"));
  const std::string& out = s.run->out();
  std::string after = out.substr(out.find("     Writing file ... ") + 22);
  after = after.substr(0, after.find("Operation complete"));
  // Figures, each replacing the last, and at the end blanks over the last one.
  EXPECT_NE(after.find("%\b\b\b\b"), std::string::npos) << after;
  EXPECT_EQ(after.substr(after.size() - 12), "\b\b\b\b    \b\b\b\b") << after;
  ASSERT_TRUE(s.run->wait_for(KEY_PROMPT));
  ASSERT_TRUE(s.run->wait_canonical(false));
  s.run->send("k");
  ASSERT_TRUE(s.run->wait_for(MENU_PROMPT, 2));
  s.quit();
}

}  // namespace
}  // namespace marlock
