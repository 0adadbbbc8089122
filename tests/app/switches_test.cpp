// The switch rules, checked on the settings that parse_switches leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "support/session.h"

namespace marlock {
namespace {

struct Parsed {
  bool valid;
  Settings settings;
  std::string output;
  std::vector<std::string> args_after;  // the argument texts afterwards
};

// Runs parse_switches on private, writable copies of the arguments, since it may change their text
// in place, and gathers the result, the settings, the output and the changed texts.
Parsed parse(const std::vector<std::string>& args) {
  test::Session s("");
  std::vector<std::vector<char>> texts;
  texts.push_back({'m', '\0'});
  // The extra 1 copies the terminating NUL, so each buffer is a complete C string.
  for (const std::string& a : args) texts.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
  std::vector<char*> argv;
  for (auto& t : texts) argv.push_back(t.data());
  // The closing null is not counted: argc comes from texts, which holds the program name and the
  // arguments.
  argv.push_back(nullptr);
  Settings settings;
  // Home and colour start non-empty, so a bare -H or -C that cleared them would show up as a
  // difference.
  std::snprintf(settings.home_dir, sizeof settings.home_dir, "/marlock");
  std::snprintf(settings.colour_name, sizeof settings.colour_name, "default");
  Parsed p;
  p.valid = parse_switches(static_cast<int>(texts.size()), argv.data(), settings, s.ctx.con);
  p.settings = settings;
  p.output = s.output();
  // Read from the buffers argv points into, so edits made in place are seen; index 0, the program
  // name, is left out.
  for (std::size_t i = 1; i < texts.size(); ++i) p.args_after.emplace_back(texts[i].data());
  return p;
}

TEST(ParseSwitches, ValuesAndTheirLimits) {
  const std::string h120(120, 'h');
  const std::string c12 = "abcdefghijkl";
  // Settings made before an invalid argument stay and later ones are not applied: -Cred -x -Cblue
  // -B leaves red and batch 0. A repeated switch takes its last value. Overlong values are cut,
  // 120 h's to 99 and twelve colour letters to nine.
  const struct {
    std::vector<std::string> args;
    bool valid;
    int batch;
    std::string home, colour, drive;
  } cases[] = {
      {{}, true, 0, "/marlock", "default", ""},
      {{"-B"}, true, 1, "/marlock", "default", ""},
      {{"/b"}, true, 1, "/marlock", "default", ""},
      {{"-Bxyz"}, true, 1, "/marlock", "default", ""},
      {{"-Cblue"}, true, 0, "/marlock", "blue", ""},
      {{"/cKY"}, true, 0, "/marlock", "KY", ""},
      {{"-C" + c12}, true, 0, "/marlock", "abcdefghi", ""},
      {{"-C"}, true, 0, "/marlock", "default", ""},
      {{"-Da"}, true, 0, "/marlock", "default", "a"},
      {{"-dB:"}, true, 0, "/marlock", "default", "B"},
      {{"-D1"}, true, 0, "/marlock", "default", "1"},
      {{"-D"}, true, 0, "/marlock", "default", ""},
      {{"-Hc:\\tools\\zol"}, true, 0, "c:/tools/zol", "default", ""},
      {{"/h/opt/zol"}, true, 0, "/opt/zol", "default", ""},
      {{"-H" + h120}, true, 0, std::string(99, 'h'), "default", ""},
      {{"-H"}, true, 0, "/marlock", "default", ""},
      {{"-Da", "-Db", "-Cred", "-Cgreen", "-Hone", "-Htwo"}, true, 0, "two", "green", "b"},
      {{"-Cred", "-x", "-Cblue", "-B"}, false, 0, "/marlock", "red", ""},
      {{"x", "-B"}, false, 0, "/marlock", "default", ""},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += "[" + a + "] ";
    SCOPED_TRACE(joined);
    Parsed p = parse(c.args);
    EXPECT_EQ(p.valid, c.valid);
    EXPECT_EQ(p.settings.batch_mode, c.batch);
    EXPECT_EQ(p.settings.home_dir, c.home);
    EXPECT_EQ(p.settings.colour_name, c.colour);
    EXPECT_EQ(p.settings.disk_drive, c.drive);
  }
}

TEST(ParseSwitches, BackslashesOfTheHomeArgumentBecomeSlashes) {
  // The colour argument holds a backslash too, to show that only the home argument is rewritten.
  Parsed p = parse({"-B", "-Hc:\\a\\b", "-Cx\\y"});
  ASSERT_TRUE(p.valid);
  EXPECT_EQ(p.args_after, (std::vector<std::string>{"-B", "-Hc:/a/b", "-Cx\\y"}));
}

TEST(ParseSwitches, StopsAtTheFirstInvalidArgument) {
  // The q would be invalid as well, so the exact output with a single message proves that parsing
  // ended at -z.
  Parsed p = parse({"-B", "-z", "q"});
  EXPECT_FALSE(p.valid);
  EXPECT_EQ(p.output, "Invalid switch: \"z\"\n");
}

TEST(ComposePaths, ThreeNamesInTheHomeDirectory) {
  Settings s;
  std::snprintf(s.home_dir, sizeof s.home_dir, "c:/tools/zol");
  compose_ftinit_paths(s);
  EXPECT_STREQ(s.ftinit_path, "c:/tools/zol/ftinit");
  EXPECT_STREQ(s.ftinit_tmp_path, "c:/tools/zol/ftinit.tmp");
  EXPECT_STREQ(s.ftinit_bak_path, "c:/tools/zol/ftinit.bak");
  // 99 characters is the longest home the switch cases above keep; with the 11 of "/ftinit.tmp"
  // the path is 110 characters and must come out uncut.
  std::memset(s.home_dir, 'h', 99);
  s.home_dir[99] = '\0';
  compose_ftinit_paths(s);
  EXPECT_EQ(std::string(s.ftinit_tmp_path), std::string(99, 'h') + "/ftinit.tmp");
}

}  // namespace
}  // namespace marlock
