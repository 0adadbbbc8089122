// DELETE and INIT in batch mode; the diskette afterwards as GNU tar sees it.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/op_batch.h"
#include "support/peers.h"

using namespace optest;
using marlock::test::gnu_tar_member;
using marlock::test::run_shell;

namespace {

// "name size" per member, and the data of each member, as GNU tar reads them.
std::string gnu_tar_contents(const std::string& image) {
  // In GNU tar's verbose listing field 3 is the size and field 6 the name, so a 700-byte member
  // comes out as "WAVE/a 700". Splitting at blanks suits the sample, whose names hold none.
  std::string out;
  // gtest's ASSERT macros need a void function; this one returns a string, so EXPECT is used and
  // the text is returned even after a failure.
  EXPECT_EQ(run_shell("tar -tvf '" + image + "' | awk '{print $6, $3}'", &out), 0);
  return out;
}

// The members differ in ways the cases rely on: "plain" has no type directory, "a" and "c" share
// the type WAVE, and LOGIC_DATA is shown as "LOGIC DATA". The data ends inside a 512-byte tar
// block every time; the 11000 bytes of "plain" take 22 blocks (11264 bytes), which have to move
// correctly when an earlier member goes.
const std::vector<Member> SAMPLE = {
    {"WAVE/a", std::string(700, 'a')},
    {"NOTES/b", "bee\n"},
    {"plain", std::string(11000, 'p')},
    {"WAVE/c", "sea"},
    {"LOGIC_DATA/d", "dee"},
};

}  // namespace

// DELETE asks for the name, the type number and a confirmation, in that order. Number 3 leads to
// WAVE, 1 to LOGIC_DATA and 99 to a member without a type directory. The cases take out the first,
// an inner and the last member, so the gap is closed at different places in the archive.
TEST(Delete, RemovesTheMemberAndKeepsTheOthers) {
  struct Case { const char* what; std::string answers; std::string screen; std::string left; };
  const Case cases[] = {
      {"typed member", "a\n3\ny\n",
       "     Diskette File Name: a\n" + type_list("3") +
           "     Delete WAVE \"a\" from diskette? (y/n) y\n"
           "     Deleting file ... Operation complete\n",
       "NOTES/b 4\nplain 11000\nWAVE/c 3\nLOGIC_DATA/d 3\n"},
      {"untyped member", "plain\n99\ny\n",
       "     Diskette File Name: plain\n" + type_list("99") +
           "     Delete \"plain\" from diskette? (y/n) y\n"
           "     Deleting file ... Operation complete\n",
       "WAVE/a 700\nNOTES/b 4\nWAVE/c 3\nLOGIC_DATA/d 3\n"},
      {"member in the middle", "c\n3\ny\n",
       "     Diskette File Name: c\n" + type_list("3") +
           "     Delete WAVE \"c\" from diskette? (y/n) y\n"
           "     Deleting file ... Operation complete\n",
       "WAVE/a 700\nNOTES/b 4\nplain 11000\nLOGIC_DATA/d 3\n"},
      {"last member, of a type shown with a blank", "d\n1\ny\n",
       "     Diskette File Name: d\n" + type_list("1") +
           "     Delete LOGIC DATA \"d\" from diskette? (y/n) y\n"
           "     Deleting file ... Operation complete\n",
       "WAVE/a 700\nNOTES/b 4\nplain 11000\nWAVE/c 3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.tar_image(SAMPLE);
    // The first case sends "4\na\n3\ny\n13\n": the menu choice, the three answers, then the next
    // menu choice. Each case builds its image anew, so no deletion carries over.
    auto r = rig.run("4\n" + c.answers + "13\n");
    EXPECT_EQ(r.out, whole_run({{"4", DELETE_HEADING + c.screen + "\n     "}}));
    EXPECT_EQ(gnu_tar_contents(rig.image), c.left);
    for (const Member& m : SAMPLE) {
      // The blank after the name matches the one between name and size, so a name cannot match as
      // the beginning of a longer one. A deleted member is not found in the list and its data is
      // not asked for.
      if (c.left.find(m.name + " ") != std::string::npos) {
        EXPECT_EQ(gnu_tar_member(rig.image, m.name), m.data);
      }
    }
  }
}

// Each case stops at a later point of the dialogue than the one before, up to the write itself.
// NOTES/b exists, but type 3 makes the program look for WAVE/b, so the name alone is not enough
// for a match.
TEST(Delete, RefusalsLeaveTheDisketteAsItWas) {
  struct Case { const char* what; std::string answers; std::string screen; bool protect = false; };
  const Case cases[] = {
      {"empty name", "\n", "     Diskette File Name: \n     Operation aborted\n"},
      {"invalid type number", "a\n0\n", "     Diskette File Name: a\n" + type_list("0") +
                                            "     Invalid File Type Number \"0\"\n"},
      {"negative answer", "a\n3\nn\n",
       "     Diskette File Name: a\n" + type_list("3") +
           "     Delete WAVE \"a\" from diskette? (y/n) n\n     Operation aborted\n"},
      {"name held only under another type", "b\n3\ny\n",
       "     Diskette File Name: b\n" + type_list("3") +
           "     Delete WAVE \"b\" from diskette? (y/n) y\n"
           "     Deleting file ... WAVE/b not found\n"},
      {"write-protected diskette", "a\n3\ny\n",
       "     Diskette File Name: a\n" + type_list("3") +
           "     Delete WAVE \"a\" from diskette? (y/n) y\n"
           "     Deleting file ... Write error\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.tar_image(SAMPLE);
    if (c.protect) {
      // The mode is changed only after tar_image has written the file, since the rig needs write
      // permission itself.
      ASSERT_EQ(::chmod(rig.image.c_str(), 0444), 0);
    }
    const std::string before = read_file(rig.image);
    auto r = rig.run("4\n" + c.answers + "13\n");
    EXPECT_EQ(r.out, whole_run({{"4", DELETE_HEADING + c.screen + "\n     "}}));
    EXPECT_EQ(read_file(rig.image), before);
  }
}

// Only the type number varies here. "399" is cut to "39" before it is judged, which is why the
// echo and the message both show 39.
TEST(Delete, TypeNumberIsReadAsADecimalNumber) {
  // Leading blanks, a sign and leading zeros are allowed, and what follows
  // the digits is ignored; the answer holds at most two characters.
  struct Case { std::string answer; std::string echoed; bool valid; };
  const Case cases[] = {
      {"+3", "+3", true}, {" 3", " 3", true}, {"3x", "3x", true}, {"03", "03", true},
      {"-3", "-3", false}, {"x3", "x3", false}, {"399", "39", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Rig rig;
    rig.tar_image(SAMPLE);
    // A valid number leads on to the confirmation, which takes the extra "n". An invalid one ends
    // the operation at once, and an "n" sent then would be read as the next menu choice.
    auto r = rig.run("4\na\n" + c.answer + (c.valid ? "\nn\n" : "\n") + "13\n");
    std::string screen = "     Diskette File Name: a\n" + type_list(c.echoed);
    screen += c.valid ? "     Delete WAVE \"a\" from diskette? (y/n) n\n     Operation aborted\n"
                      : "     Invalid File Type Number \"" + c.echoed + "\"\n";
    EXPECT_EQ(r.out, whole_run({{"4", DELETE_HEADING + screen + "\n     "}}));
  }
}

// LIST follows in the same run, so the program must see the emptied diskette without being started
// again.
TEST(Init, EmptiesTheDiskette) {
  Rig rig;
  rig.tar_image(SAMPLE);
  auto r = rig.run("5\ny\n1\n13\n");
  EXPECT_EQ(r.out, whole_run({{"5", INIT_HEADING +
                                        "     This will erase everything on the diskette.   Continue? (y/n) y\n"
                                        "     Initializing diskette ... Operation complete\n\n     "},
                              {"1", LIST_HEADING + "     The diskette contains no files\n\n     "}}));
  // Two zero blocks of 512 bytes mark the end of a tar archive; at the very start they make it an
  // empty one.
  EXPECT_EQ(read_file(rig.image).substr(0, 1024), std::string(1024, '\0'));
}

// INIT writes just those first 1024 bytes. The 0xF6 fill behind them must survive, which shows
// that nothing more is overwritten. The answer "Yes" counts as consent and is echoed in full.
TEST(Init, InitialisesAFormattedDiskette) {
  Rig rig;
  make_image(rig.image, IMAGE_1200K, 0xF6);
  auto r = rig.run("5\nYes\n13\n");
  EXPECT_EQ(r.out, whole_run({{"5", INIT_HEADING +
                                        "     This will erase everything on the diskette.   Continue? (y/n) Yes\n"
                                        "     Initializing diskette ... Operation complete\n\n     "}}));
  std::string image = read_file(rig.image);
  EXPECT_EQ(image.substr(0, 1024), std::string(1024, '\0'));
  EXPECT_EQ(image.substr(1024), std::string(IMAGE_1200K - 1024, '\xF6'));
}

// The text in tail follows the echoed answer. Anything but consent, an empty line included,
// aborts. A write-protected image gives another message here than under DELETE.
TEST(Init, DeclinedOrFailed) {
  struct Case { const char* what; std::string answer; bool present; std::string tail; bool protect = false; };
  const Case cases[] = {
      {"negative answer", "n", true, "     Operation aborted\n"},
      {"empty answer", "", true, "     Operation aborted\n"},
      {"no diskette", "y", false, "     Initializing diskette ... Unable to access diskette\n"},
      {"write-protected diskette", "y", true, "     Initializing diskette ... End-of-media during write\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.tar_image(SAMPLE);
    // The rig makes the image first in every case, so "no diskette" means taking the file away
    // again.
    if (!c.present) std::remove(rig.image.c_str());
    if (c.protect) {
      ASSERT_EQ(::chmod(rig.image.c_str(), 0444), 0);
    }
    const std::string before = c.present ? read_file(rig.image) : "";
    auto r = rig.run("5\n" + c.answer + "\n13\n");
    EXPECT_EQ(r.out, whole_run({{"5", INIT_HEADING + "     This will erase everything on the diskette.   Continue? (y/n) " +
                                          c.answer + "\n" + c.tail + "\n     "}}));
    if (c.present) {
      EXPECT_EQ(read_file(rig.image), before);
    } else {
      // INIT must not create an image where none was.
      EXPECT_FALSE(file_exists(rig.image));
    }
  }
}
