// Every wait for the user lets go of the archive the engine kept open, as the
// program wires its dialogue: after an engine call the image is locked, and
// once the dialogue has read an answer or a key another open of the image can
// take the lock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "app/app.h"
#include "frontend/dialogue.h"
#include "operations/op_common.h"
#include "support/session.h"
#include "support/screens.h"
#include "support/testsupport.h"

namespace marlock {
namespace {

using test::lock_free;
using test::Session;

constexpr int DRIVE_G = 6;

TEST(KeepOpenDialogue, EveryWaitForTheUserLetsTheArchiveGo) {
  enum Wait { READ_LINE, ASK_YES_NO, PRESS_ANY_KEY };
  struct Case { const char* what; Wait wait; bool batch; std::string output; std::string rest; };
  const Case cases[] = {
      {"read_line", READ_LINE, false, "", "next\n"},
      {"read_line in batch mode", READ_LINE, true, "answer\n", "next\n"},
      {"ask_yes_no", ASK_YES_NO, false, "", "next\n"},
      {"press_any_key", PRESS_ANY_KEY, false, test::KEY_PROMPT, "nswer\nnext\n"},
      {"press_any_key in batch mode, which reads nothing", PRESS_ANY_KEY, true, "", "answer\nnext\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    std::string image = dir / "disk.img";
    test::make_image(image, 368640, 0);
    test::ScopedEnv drive("MARLOCK_DRIVE_G", image);
    Session s("answer\nnext\n", c.batch);
    let_archive_go_before_waits(s.ctx);
    s.ctx.engine.tar_keep_open(true);
    ASSERT_EQ(s.ctx.engine.tar_init(DRIVE_G, nullptr), 0);
    ASSERT_FALSE(lock_free(image));
    char line[100] = {};
    if (c.wait == READ_LINE) read_line(s.ctx, line, sizeof line);
    int yes = c.wait == ASK_YES_NO ? ask_yes_no(s.ctx) : 0;
    if (c.wait == PRESS_ANY_KEY) press_any_key(s.ctx);
    EXPECT_TRUE(lock_free(image));
    EXPECT_EQ(yes, 0);
    if (c.wait == READ_LINE) {
      EXPECT_STREQ(line, "answer");
    }
    EXPECT_EQ(s.output(), c.output);
    EXPECT_EQ(s.rest_of_input(), c.rest);
  }
}

}  // namespace
}  // namespace marlock
