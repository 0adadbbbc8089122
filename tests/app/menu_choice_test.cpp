// The menu's choice from an answer, and the menu it shows, each run
// in-process on the program's own menu table.
#include <gtest/gtest.h>

#include <string>

#include "app/app.h"
#include "frontend/dialogue.h"
#include "support/screens.h"
#include "support/session.h"

namespace marlock {
namespace {

using test::Session;

// The number of the operation chosen, or -1 for an invalid choice.
int chosen(Context& ctx) {
  const menu_item* item = choose_operation(ctx, main_menu());
  return item != nullptr ? item->number : -1;
}

TEST(ChooseOperation, NumbersNamesAndPrefixesInTableOrder) {
  const struct {
    const char* answer;
    int number;
  } cases[] = {
      {"1", 1},      {"3", 3},       {"3   ", 3},     {"3abc", 3},    {"03", 3},       {"13", 13},
      {"14", 14},    {"15", 15},     {" 3", -1},      {"0", -1},      {"16", -1},      {"99", -1},
      {"999999999", -1},             {"", -1},        {"   ", -1},    {"list", 1},     {"LiSt", 1},
      {"l", 1},      {"LIS", 1},     {"lists", -1},   {"w", 2},       {"r", 3},        {"re", 3},
      {"rea", 3},    {"rem", 12},    {"d", 4},        {"de", 4},      {"di", 6},       {"i", 5},
      {"f", 7},      {"c", 8},       {"ch", 8},       {"cr", 14},     {"credits", 14}, {"p", 9},
      {"u", 10},     {"a", 11},      {"q", 13},       {"quit", 13},   {"e", 15},       {"echo  ", 15},
      {"x", -1},     {"l ist", -1},  {"-1", -1},      {"#", -1},      {"ädd", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("answer \"") + c.answer + "\"");
    Session s(std::string(c.answer) + "\n");
    EXPECT_EQ(chosen(s.ctx), c.number);
  }
}

TEST(ChooseOperation, LongAnswerIsCutToNineCharacters) {
  // "l", eight blanks and "x" keeps "l" and the blanks, trimmed to "l".
  Session s("l        x\nq\n");
  EXPECT_EQ(chosen(s.ctx), 1);
  EXPECT_EQ(s.rest_of_input(), "q\n");
  // Cut to "listxxxxx", which is no beginning of LIST.
  Session t("listxxxxxxxxxx\n");
  EXPECT_EQ(chosen(t.ctx), -1);
}

TEST(ChooseOperation, EndOfInputIsQuit) {
  Session s("", true);
  EXPECT_EQ(chosen(s.ctx), 13);
  const std::string out = s.output();
  const std::string tail = test::MENU_PROMPT + test::END_OF_FILE;
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST(ShowMenu, PrintsTheThirteenListedOperations) {
  Session s("");
  show_menu(s.ctx, main_menu());
  EXPECT_EQ(s.output(), test::MENU_TEXT);
}

}  // namespace
}  // namespace marlock
