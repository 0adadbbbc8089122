// The fixed screens of the dialogue as they appear in a log written under the
// C locale (box characters as single code page 437 bytes): the separator a
// batch run writes before every screen, the header box, the title, the menu
// and the prompts every operation shares. Written out here by hand, not made
// by the program's own screen code, so that a fault there still shows.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace marlock::test {

inline const std::string SEPARATOR = "\n\n" + std::string(80, '=') + "\n";
inline const std::string BOX_INDENT(10, ' ');
inline const std::string BOX_TOP = BOX_INDENT + "\xC9" + std::string(58, '\xCD') + "\xBB\n";
inline const std::string BOX_BOTTOM = BOX_INDENT + "\xC8" + std::string(58, '\xCD') + "\xBC\n";

inline std::string box_side(std::size_t before, const std::string& text, std::size_t after) {
  return BOX_INDENT + "\xBA" + std::string(before, ' ') + text + std::string(after, ' ') + "\xBA\n";
}
inline const std::string BOX_BLANK = box_side(58, "", 0);
inline const std::string UTILITY = "ORMSBY ZOL 3300 DISKETTE ACCESS UTILITY";

// The header box of every operation screen, after the line end that follows
// the separator.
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
inline const std::string UNKNOWN_DRIVE = "          Unknown diskette drive name, but proceeding.\n          ";
inline const std::string KEY_PROMPT = "Press any key to continue ... ";

// One 79-character line of a two-column file type list, the items (such as
// " 1) WAVE") starting at columns 7 and 43.
inline std::string type_list_line(const std::string& left, const std::string& right = "") {
  std::string line = std::string(7, ' ') + left;
  line.resize(43, ' ');
  line += right;
  line.resize(79, ' ');
  return line + "\n";
}

// The seven header lines an unpacked fileset's map file begins with, in the
// PC form.
inline const std::string MAP_HEADER =
    "#\r\n"
    "# MARLOCK - ORMSBY ZOL 3300 DISKETTE ACCESS UTILITY\r\n"
    "# Version 1.1\r\n"
    "# Fileset Map File\r\n"
    "#\r\n"
    "# ZOL-Name       PC-Name        Prefix\r\n"
    "#---------------------------------------------\r\n";

// ---- whole screens of a batch log ----

// The start of an operation screen: separator and header box.
inline std::string screen_header() { return SEPARATOR + HEADER; }
// The title screen with its separator.
inline std::string screen_title() { return SEPARATOR + TITLE; }
// The menu screen with its separator and the echoed answer.
inline std::string menu_screen(const std::string& answer) { return SEPARATOR + MENU + answer + "\n"; }
// An operation screen after its separator: the header box, then the dialogue.
inline std::string op_screen(const std::string& dialogue) { return HEADER + dialogue; }

// The whole log of a batch run that starts one operation per screen, each
// given as (menu answer, dialogue after the header box), and then quits.
std::string whole_run(const std::vector<std::pair<std::string, std::string>>& operations);

// The screens of a batch log, split at the separators.
std::vector<std::string> batch_screens(const std::string& out);
// The n-th screen (from 0) that holds the text, or "" when there is none.
std::string screen_with(const std::string& out, const std::string& text, int n = 0);

}  // namespace marlock::test
