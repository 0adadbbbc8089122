// The ftinit both the ADD and REMOVE tests start from: a comment, a blank
// line and three types in PC form, one of them a fileset type.
#pragma once

inline const char* const kThreeTypes =
    "# ZOL 3300 file types\r\n"
    "\r\n"
    "WAVE REGULAR BINARY IMPORT EXPORT UPDATE EVENT\r\n"
    "SETUP REGULAR ASCII NOIMPORT NOEXPORT NOUPDATE NOEVENT\r\n"
    "LOGIC_DATA FILESET BINARY IMPORT NOEXPORT NOUPDATE NOEVENT\r\n";
