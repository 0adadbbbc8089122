// The drive choice: the answer's first character decides the letter shown in
// messages and the drive number handed to the engine.
#include <gtest/gtest.h>

#include <string>

#include "frontend/dialogue.h"
#include "frontend/drive.h"
#include "support/session.h"
#include "support/screens.h"

namespace marlock {
namespace {

using test::Session;

// Checks choose_drive by the letter and number it leaves in the settings, the text it prints and
// the input it uses up. A preset drive takes the place of the question, so those rows expect no
// PROMPT. An answer or preset that does not start with a letter gives "?" and -1 with a warning,
// followed outside batch mode by the key prompt.
const std::string& PROMPT = test::DRIVE_PROMPT;
const std::string& UNKNOWN = test::UNKNOWN_DRIVE;
const std::string& KEY = test::KEY_PROMPT;

TEST(ChooseDrive, AnswerGivesLetterAndNumber) {
  const struct {
    const char* what;
    std::string preset;  // disk_drive before the call (as -D leaves it)
    std::string input;
    bool batch;
    const char* letter;
    // Counted from A without regard to case: "b" and "B" give 1, "z" gives 25.
    int number;
    std::string output;
  } cases[] = {
      {"lower case", "", "b\n", false, "B", 1, PROMPT},
      {"upper case", "", "B\n", false, "B", 1, PROMPT},
      {"with colon", "", "B:\n", false, "B", 1, PROMPT},
      {"a", "", "a\n", false, "A", 0, PROMPT},
      {"z", "", "z\n", false, "Z", 25, PROMPT},
      {"long answer", "", "cdefg\nk", false, "C", 2, PROMPT},
      {"empty answer", "", "\nk", false, "?", -1, PROMPT + UNKNOWN + KEY},
      {"digit", "", "1\nk", false, "?", -1, PROMPT + UNKNOWN + KEY},
      {"blank then letter", "", " a\nk", false, "?", -1, PROMPT + UNKNOWN + KEY},
      {"end of input", "", "", false, "?", -1, PROMPT + UNKNOWN + KEY},
      {"batch echo, no key prompt", "", "\n", true, "?", -1, PROMPT + "\n" + UNKNOWN},
      {"batch letter", "", "# which\nd\n", true, "D", 3, PROMPT + "d\n"},
      {"preset lower z", "z", "", false, "Z", 25, ""},
      {"preset A", "A", "", false, "A", 0, ""},
      {"preset digit", "1", "k", false, "?", -1, UNKNOWN + KEY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session s(c.input, c.batch);
    std::snprintf(s.ctx.settings.disk_drive, sizeof s.ctx.settings.disk_drive, "%s", c.preset.c_str());
    // No row expects 7, so a number left untouched by choose_drive fails in each of them.
    s.ctx.settings.disk_drive_number = 7;
    choose_drive(s.ctx);
    EXPECT_STREQ(s.ctx.settings.disk_drive, c.letter);
    EXPECT_EQ(s.ctx.settings.disk_drive_number, c.number);
    EXPECT_EQ(s.output(), c.output);
  }
}

// The first newline is the empty drive answer; the key prompt then takes the "k" alone.
TEST(ChooseDrive, KeyPromptTakesOneByteOfRedirectedInput) {
  Session s("\nkq\n");
  choose_drive(s.ctx);
  EXPECT_EQ(s.rest_of_input(), "q\n");
}

}  // namespace
}  // namespace marlock
