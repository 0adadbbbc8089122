// The names of the files this system keeps or makes for itself.
#pragma once

namespace marlock {

// In the home directory: the file-type table, the copy a change writes
// before it replaces the table, the previous table kept aside, and the list
// of drives with their media.
constexpr const char* FTINIT_NAME = "ftinit";
constexpr const char* FTINIT_TMP_NAME = "ftinit.tmp";
constexpr const char* FTINIT_BAK_NAME = "ftinit.bak";
constexpr const char* DRIVES_NAME = "drives";

// In an unpacked fileset: the list of its members and their PC names.
constexpr const char* MAPFILE_NAME = "mapfile";

// Beside a PC file being converted between text forms: the converted copy,
// and the original kept aside while the copy takes its place.
constexpr const char* TEXT_TEMP_NAME = "daltmp.tmp";
constexpr const char* TEXT_ASIDE_NAME = "daltmp.bak";

// The temporary file of the system: the archive PACK builds and the fileset
// UNPACK moves aside (both in the fileset's directory), and the file DIR and
// FORMAT exchange with the command interpreter (in the working directory).
constexpr const char* TEMP_FILE_NAME = "marlock.#!%";
// In a directory where PACK or UNPACK works: the note of what stands in for
// what, so that the next run can finish or undo an interrupted exchange.
// Hidden, so that directory listings leave it out.
constexpr const char* STANDIN_NOTE_NAME = ".marlock.#!%";
// Beside a PC file being replaced: the start of the name of the new copy,
// which takes the file's place only when it is complete.
constexpr const char* OUTPUT_COPY_PREFIX = ".marlock.#!%.";

// The names above that may stand in a directory beside the PC files of a
// fileset's members: no member may be given one of them.
constexpr const char* RESERVED_PC_NAMES[] = {MAPFILE_NAME, TEMP_FILE_NAME, TEXT_TEMP_NAME, TEXT_ASIDE_NAME};

}  // namespace marlock
