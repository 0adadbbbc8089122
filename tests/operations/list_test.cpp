// LIST in batch mode on disk images.
#include <string>
#include <vector>

#include "support/op_batch.h"

using namespace optest;

namespace {

// The blank line and five blanks that close a LIST screen are added here, so callers pass only the
// listed lines, each with its own newline.
std::string list_log(const std::string& screen) { return whole_run({{"1", LIST_HEADING + screen + "\n     "}}); }

// 2 January 1988 10:30 GMT
constexpr int64_t JAN_02_1988_1030 = 568117800;

}  // namespace

// With no call of tar_image the drive holds the image as Rig made it, which LIST must take for a
// diskette without files, not for an error.
TEST(List, EmptyDiskette) {
  Rig rig;
  auto r = rig.run("1\n13\n");
  EXPECT_EQ(r.out, list_log("     The diskette contains no files\n"));
  EXPECT_EQ(r.status, 0);
}

// Order follows the bytes of the stored names: LOGICX comes before LOGIC_DATA because 'X' is below
// '_', though the heading shows a blank there, which would sort first. Capitals precede small
// letters, so Beta comes before alpha and Zed before wave. Members without a type go last whatever
// their names.
TEST(List, GroupsSortedWithNoFiletypeLast) {
  Rig rig;
  // The members are stored out of order so that the listing has to sort them. Times 0 and
  // 315532799 give "Date unknown"; 315532800, the first second of 1980, is the earliest one shown
  // as a date.
  rig.tar_image({
      {"WAVE/beta", std::string(1234, 'b'), JAN_02_1988_1030},
      {"notype", "x", 567993600},
      {"WAVE/alpha", "", 0},
      {"wave/lower", std::string(100000, 'l'), 315532799},  // one second before 1980
      {"LOGIC_DATA/d1", "d", 315532800},
      {"LOGICX/x1", "x", 567993600},
      {"WAVE/Beta", "B", 1700000000},
      {"Zed/z", "z", 567993600},
      {"another", "aa", 567993600},
  });
  auto r = rig.run("1\n13\n");
  EXPECT_EQ(r.out, list_log("     LOGICX\n"
                            "          x1                       1 bytes   Jan 01 00:00 1988\n"
                            "     LOGIC DATA\n"
                            "          d1                       1 bytes   Jan 01 00:00 1980\n"
                            "     WAVE\n"
                            "          Beta                     1 bytes   Nov 14 22:13 2023\n"
                            "          alpha                    0 bytes   Date unknown     \n"
                            "          beta                  1234 bytes   Jan 02 10:30 1988\n"
                            "     Zed\n"
                            "          z                        1 bytes   Jan 01 00:00 1988\n"
                            "     wave\n"
                            "          lower               100000 bytes   Date unknown     \n"
                            "     {No Filetype}\n"
                            "          another                  2 bytes   Jan 01 00:00 1988\n"
                            "          notype                   1 bytes   Jan 01 00:00 1988\n"));
}

// One heading and the 14 files fa to fn make 15 lines. A page that is exactly full at the end of
// the listing must not bring up a --More-- prompt.
TEST(List, FifteenLinesFillOnePage) {
  Rig rig;
  std::vector<Member> members;
  std::string lines = "     WAVE\n";
  for (char c = 'a'; c < 'a' + 14; ++c) {
    // No time is given, so the date expected below, 1 January 1988, is the one the helper puts in
    // by default.
    members.push_back({std::string("WAVE/f") + c, "12"});
    lines += std::string("          f") + c + "                       2 bytes   Jan 01 00:00 1988\n";
  }
  rig.tar_image(members);
  auto r = rig.run("1\n13\n");
  EXPECT_EQ(r.out, list_log(lines));
}

// The heading and 15 files make 16 lines, so only fo moves to the second page, and it stands there
// without WAVE above it.
TEST(List, SixteenLinesGiveASecondPageWithoutRepeatedHeading) {
  Rig rig;
  std::vector<Member> members;
  for (char c = 'a'; c < 'a' + 15; ++c) members.push_back({std::string("WAVE/f") + c, "12"});
  rig.tar_image(members);
  auto r = rig.run("1\n13\n");
  std::string page1 = "     WAVE\n";
  for (char c = 'a'; c < 'a' + 14; ++c) {
    page1 += std::string("          f") + c + "                       2 bytes   Jan 01 00:00 1988\n";
  }
  // The new screen follows the prompt directly: the batch input has no line for --More--, and none
  // is echoed in the log.
  EXPECT_EQ(r.out, list_log(page1 + "\n     --More--   " + screen_header() + LIST_HEADING +
                            "          fo                       2 bytes   Jan 01 00:00 1988\n"));
}

// NOTES and its 13 files take 14 lines, which leaves the 15th for the WAVE heading. The heading is
// not held back to stay with its file, so w opens the next page alone.
TEST(List, HeadingAsLastLineOfAPage) {
  Rig rig;
  std::vector<Member> members;
  for (char c = 'a'; c < 'a' + 13; ++c) members.push_back({std::string("NOTES/n") + c, "1"});
  members.push_back({"WAVE/w", "1"});
  rig.tar_image(members);
  auto r = rig.run("1\n13\n");
  std::string page1 = "     NOTES\n";
  for (char c = 'a'; c < 'a' + 13; ++c) {
    page1 += std::string("          n") + c + "                       1 bytes   Jan 01 00:00 1988\n";
  }
  page1 += "     WAVE\n";
  EXPECT_EQ(r.out, list_log(page1 + "\n     --More--   " + screen_header() + LIST_HEADING +
                            "          w                        1 bytes   Jan 01 00:00 1988\n"));
}

// A member of a multi-volume file shows its volume, except for a file that
// fills its one diskette.
TEST(List, MultiVolumeMembers) {
  struct Case {
    const char* what;
    std::string header;
    char fill;  // the member's data and the rest of the image
    std::string screen;
  };
  // The last three arguments end in the volume number and the volume count. The second size, 719 *
  // 512 = 368128, is all that a 360 KB image holds after one header block, so its data runs to the
  // very end with no closing zero blocks behind it.
  const Case cases[] = {
      {"piece of three", v7_header("WAVE/big.dat", 1000000, 567993600, 1, 2, 3), 'd',
       "     WAVE\n"
       "          big.dat            1000000 bytes   Jan 01 00:00 1988   Volume 2 of 3\n"},
      {"file filling one diskette is volume one of one", v7_header("full", 719 * 512, 567993600, 1, 1, 1), 'f',
       "     {No Filetype}\n"
       "          full                368128 bytes   Jan 01 00:00 1988\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    std::string image = c.header;
    // The fill stands for file data up to the end of the image. It is no valid header, so a
    // listing that looked for another member inside it would fail.
    image.resize(IMAGE_360K, c.fill);
    write_file(rig.image, image);
    auto r = rig.run("1\n13\n");
    EXPECT_EQ(r.out, list_log(c.screen));
  }
}

TEST(List, Failures) {
  struct Case { const char* what; unsigned char fill; bool present; std::string screen; };
  // The 0xF6 fill must be told apart from the empty diskette above: it gives a checksum error and
  // the hint at INIT. In the second case fill is not used, since the image is removed.
  const Case cases[] = {
      {"formatted but not initialised", 0xF6, true,
       "     File header checksum error\n"
       "     Uninitialized or non-ZOL diskette; see INIT Operation.\n"},
      {"no diskette in the drive", 0, false, "     Unable to access diskette\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    if (c.present) {
      make_image(rig.image, IMAGE_360K, c.fill);
    } else {
      std::remove(rig.image.c_str());
    }
    auto r = rig.run("1\n13\n");
    EXPECT_EQ(r.out, list_log(c.screen));
  }
}

TEST(List, ListsEveryMemberOfALargeDirectory) {
  // More members than the 199 the diskette's directory table once held.
  Rig rig;
  std::vector<Member> members;
  std::string lines = "     WAVE\n";
  int line = 1;
  std::string expected;
  for (int i = 0; i < 230; ++i) {
    char name[16];
    // Three digits with leading zeros make the sorted order the same as the counting order, so the
    // expected lines can be built in this loop.
    std::snprintf(name, sizeof name, "m%03d", i);
    members.push_back({std::string("WAVE/") + name, ""});
    lines += std::string("          ") + name + "                     0 bytes   Jan 01 00:00 1988\n";
    // The count starts at 1 for the heading, so the first page takes 14 names and later ones 15.
    // After 14 + 14 * 15 = 224 names the 15th prompt comes, and 6 names remain. The test on 229
    // keeps a prompt from following the last name.
    if (++line == 15 && i != 229) {
      lines += "\n     --More--   " + screen_header() + LIST_HEADING;
      line = 0;
    }
  }
  rig.tar_image(members);
  auto r = rig.run("1\n13\n");
  EXPECT_EQ(r.out, list_log(lines));
}

TEST(List, MoreTypesThanTheFileTypeTableHolds) {
  Rig rig;
  std::vector<Member> members;
  // Types are stored from T44 down to T00, so the order on the screen can only come from sorting.
  for (int i = 44; i >= 0; --i) {
    char name[24];
    std::snprintf(name, sizeof name, "T%02d/f", i);
    members.push_back({name, "1"});
  }
  rig.tar_image(members);
  auto r = rig.run("1\n13\n");
  std::string lines;
  int line = 0;
  for (int i = 0; i < 45; ++i) {
    char heading[24];
    std::snprintf(heading, sizeof heading, "     T%02d\n", i);
    for (const std::string& text :
         {std::string(heading), std::string("          f                        1 bytes   Jan 01 00:00 1988\n")}) {
      // Testing before a line is added means no prompt follows the last one: 45 types of two lines
      // make 90 lines, six full pages and five prompts. As 15 is odd, page one ends with the
      // heading T07 and its file opens page two.
      if (line == 15) {
        lines += "\n     --More--   " + screen_header() + LIST_HEADING;
        line = 0;
      }
      lines += text;
      ++line;
    }
  }
  EXPECT_EQ(r.out, list_log(lines));
}

// A member whose size field reads as -1 (37777777777 in 32 bits) ends the
// listing with the size error; nothing of the members is shown.
TEST(List, SizeFieldOfAllOnes) {
  Rig rig;
  // The three data bytes are padded with 509 zeros to a full block of 512, so that the second
  // header starts on a block boundary, at byte 1024.
  std::string image = v7_header("WAVE/a", 3, 567993600) + std::string("abc") + std::string(509, '\0') +
                      v7_header("WAVE/bad", 037777777777LL, 567993600);
  image.resize(IMAGE_360K, 'd');
  write_file(rig.image, image);
  auto r = rig.run("1\n13\n");
  EXPECT_EQ(r.out, list_log("     File has invalid size\n"));
}
