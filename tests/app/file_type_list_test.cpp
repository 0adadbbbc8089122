// The numbered file-type list as a batch log shows it, for the counts that
// give two, three and five columns (and none at all). REMOVE is the menu
// choice that lists the types first thing.
#include <gtest/gtest.h>

#include <string>

#include "support/batch_home.h"
#include "support/testsupport.h"

namespace marlock {
namespace {

using namespace marlock::test;

// Gives a line with the seven fields an ftinit entry needs. The name is written with underscores,
// and the list shows them as blanks: LOGIC_DATA appears as LOGIC DATA.
std::string type_line(const std::string& name) { return name + " REGULAR ASCII IMPORT EXPORT NOUPDATE NOEVENT\n"; }

// The lines the log shows between REMOVE's "File Types:" line and the empty
// line that follows the list.
std::string listed(const std::string& ftinit) {
  // The temporary BatchHome lives until the end of this statement, so the run is over before it
  // goes; r keeps the log.
  RunResult r = BatchHome(ftinit, 0).run("rem\n\n");
  const std::string head = "     File Types:\n";
  std::size_t at = r.out.find(head);
  if (at == std::string::npos) return "<no list>";
  // The search starts at the line end of the heading itself. With no types the empty line follows
  // at once, end is that same position, and the length below comes to 0 instead of running on to a
  // later empty line.
  std::size_t end = r.out.find("\n\n", at + head.size() - 1);
  return r.out.substr(at + head.size(), end == std::string::npos ? std::string::npos : end + 1 - at - head.size());
}

TEST(FileTypeList, InTheBatchLog) {
  // The names are out of order on purpose of the case: the list comes back sorted by the shown
  // form. A B stands before AA because a blank sorts before "A", while an underscore would sort
  // after it.
  std::string seventeen;
  for (const char* n : {"STATE_DATA", "TIMING_DATA", "PATTERN_GEN", "SETUP", "SCREEN_IMAGE", "SYMBOLS", "TRIGGER_MENU",
                        "DISASM_TABLE", "TEST_SCRIPT", "NOTES", "SETUP_SET", "SCRIPT_SET", "A_B", "AA", "Z9",
                        "MEMORY_MAP", "BUS_CAPTURE"})
    seventeen += type_line(n);
  std::string thirty_three;
  // Counting down puts the file in the reverse of the listed order. Each name has 14 characters,
  // so it fits the buffer with its end mark.
  for (int i = 33; i >= 1; --i) {
    char name[20];
    std::snprintf(name, sizeof name, "T%02d_ABCDEFGHIJ", i);
    thirty_three += type_line(name);
  }
  // Numbers run down the columns, and the first columns take the extra entries: 3 is 2+1, 17 is
  // 6+6+5, 33 is 7+7+7+6+6. With five columns a name is cut where another column follows.
  const struct {
    const char* what;
    std::string ftinit;
    std::string list;
  } cases[] = {
      {"no types", "# none yet\n", ""},
      {"three types", type_line("LOGIC_DATA") + type_line("CONFIG") + type_line("SETUP"),
       "        1) CONFIG                           3) SETUP                           \n"
       "        2) LOGIC DATA                                                          \n"
},
      {"seventeen types", seventeen,
       "        1) A B                  7) PATTERN GEN         13) SYMBOLS             \n"
       "        2) AA                   8) SCREEN IMAGE        14) TEST SCRIPT         \n"
       "        3) BUS CAPTURE          9) SCRIPT SET          15) TIMING DATA         \n"
       "        4) DISASM TABLE        10) SETUP               16) TRIGGER MENU        \n"
       "        5) MEMORY MAP          11) SETUP SET           17) Z9                  \n"
       "        6) NOTES               12) STATE DATA                                  \n"
},
      {"thirty-three types", thirty_three,
       "        1) T01 ABCDE  8) T08 ABCDE 15) T15 ABCDE 22) T22 ABCDE 28) T28 ABCDEFGH\n"
       "        2) T02 ABCDE  9) T09 ABCDE 16) T16 ABCDE 23) T23 ABCDE 29) T29 ABCDEFGH\n"
       "        3) T03 ABCDE 10) T10 ABCDE 17) T17 ABCDE 24) T24 ABCDE 30) T30 ABCDEFGH\n"
       "        4) T04 ABCDE 11) T11 ABCDE 18) T18 ABCDE 25) T25 ABCDE 31) T31 ABCDEFGH\n"
       "        5) T05 ABCDE 12) T12 ABCDE 19) T19 ABCDE 26) T26 ABCDE 32) T32 ABCDEFGH\n"
       "        6) T06 ABCDE 13) T13 ABCDE 20) T20 ABCDE 27) T27 ABCDE 33) T33 ABCDEFGH\n"
       "        7) T07 ABCDE 14) T14 ABCDE 21) T21 ABCDEFGHIJ                          \n"
},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(listed(c.ftinit), c.list);
  }
}

}  // namespace
}  // namespace marlock
