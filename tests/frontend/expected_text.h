// The fixed screens of the dialogue as they appear in a log written under the
// C locale (box characters as single code page 437 bytes).
#pragma once

#include <string>

namespace marlock::test {

// Builds the fixed texts that the dialogue and screen tests compare output with, from single box
// lines up to the complete menu screen. Longer strings are joined from shorter ones while the
// program starts, in the order of their definitions. A string must therefore stay below the ones
// it uses, or it would be built from parts that are not yet initialised.
inline const std::string SEPARATOR = "\n\n" + std::string(80, '=') + "\n";
// Ten columns of indent and a box 60 wide, two corners with 58 between them, centre the box in an
// 80-column row.
inline const std::string BOX_INDENT(10, ' ');
inline const std::string BOX_TOP = BOX_INDENT + "\xC9" + std::string(58, '\xCD') + "\xBB\n";
inline const std::string BOX_BOTTOM = BOX_INDENT + "\xC8" + std::string(58, '\xCD') + "\xBC\n";

// The caller has to make before, the length of text and after add up to 58, or the right side will
// not line up with the corners. UTILITY has 39 characters, hence 10 + 39 + 9.
inline std::string box_side(std::size_t before, const std::string& text, std::size_t after) {
  return BOX_INDENT + "\xBA" + std::string(before, ' ') + text + std::string(after, ' ') + "\xBA\n";
}
inline const std::string BOX_BLANK = box_side(58, "", 0);
inline const std::string UTILITY = "ORMSBY ZOL 3300 DISKETTE ACCESS UTILITY";

// When the spare columns are odd in number, the extra one goes to the left: 58 - 39 leaves 19,
// split as 10 and 9.
inline const std::string HEADER = "\n" + BOX_TOP + box_side(10, UTILITY, 9) + BOX_BOTTOM;
inline const std::string TITLE = "\n\n\n" + BOX_TOP + BOX_BLANK + box_side(26, "MARLOCK", 25) + BOX_BLANK +
                                 box_side(10, UTILITY, 9) + box_side(24, "Version 1.1", 23) + BOX_BLANK + BOX_BLANK +
                                 BOX_BLANK + BOX_BLANK + BOX_BOTTOM + "\n\n\n";

inline const std::string MENU_TEXT =
    "\n\n"
    "          MARLOCK Operations:\n\n"
    "                    1)  LIST    ZOL 3300 Diskette contents\n"
    "                    2)  WRITE   file to ZOL 3300 Diskette\n"
    "                    3)  READ    file from ZOL 3300 Diskette\n"
    "                    4)  DELETE  file from ZOL 3300 Diskette\n"
    "                    5)  INIT    formatted ZOL 3300 Diskette\n"
    "                    6)  DIR     PC directory contents\n"
    "                    7)  FORMAT  and Init ZOL 3300 Diskette\n"
    "                    8)  CHANGE  drive for ZOL 3300 Diskette\n"
    "                    9)  PACK    PC directory into PC Fileset\n"
    "                    10) UNPACK  PC Fileset into PC directory\n"
    "                    11) ADD     support for new File Type\n"
    "                    12) REMOVE  support for existing File Type\n"
    "                    13) QUIT    \n";
inline const std::string MENU_PROMPT = "\n          Enter Desired Operation Number: ";
// The menu screen without its screen start: header, menu and prompt.
inline const std::string MENU = HEADER + MENU_TEXT + MENU_PROMPT;
inline const std::string END_OF_FILE = "End-of-File encountered\n";

inline const std::string DRIVE_PROMPT =
    "          Which PC drive will be used to hold\n"
    "          the ZOL 3300 Diskette? (A,B,C,D ...) ";
// The ten blanks at the end indent the key prompt, which follows on the same line outside batch
// mode.
inline const std::string UNKNOWN_DRIVE = "          Unknown diskette drive name, but proceeding.\n          ";
inline const std::string KEY_PROMPT = "Press any key to continue ... ";

}  // namespace marlock::test
