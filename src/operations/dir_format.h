// DIR and FORMAT run the command interpreter with a one-shot command and
// exchange data with it through the system's temporary file (TEMP_FILE_NAME)
// in the current directory. These are their pieces.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file_names.h"

namespace marlock {

constexpr int DIR_SLOTS = 200;       // listing entries DIR keeps
constexpr int DIR_NAME_WIDTH = 14;   // display name, blank-padded
constexpr int DIR_COLUMNS = 5;
constexpr int DIR_MORE_INDEX = 199;  // the cell that shows "More ......."

// One display name per slot (14 characters and a NUL); an empty slot ends
// the table.
using dir_listing_t = char[DIR_SLOTS][DIR_NAME_WIDTH + 1];

// Puts the interpreter's path into path: COMSPEC when set, otherwise
// marlock-cmd beside the running program. Returns the switch character:
// '-' when the path holds a '/', else '/'.
char find_comspec(std::string& path);

// The message for the DOS error number of an interpreter that could not be
// started.
void spawn_error_text(char* buffer, std::size_t size, int error);

// Fills table from the temporary file's listing: 1, or 0 when the file
// cannot be opened for text reading.
int read_dir_listing(dir_listing_t& table);

// One listing line into a display name in slot: 1 when the line gave an
// entry, 0 when it is to be skipped (the temporary file's own entry).
int parse_dir_line(char* slot, const char* line);

// Creates the temporary file with the two keyboard answers of the format
// command: 1, or 0 when it cannot be created.
int write_format_answers();

// The sorted entry shown at screen position p of n entries laid out in five
// columns that run downwards, the first n % 5 columns one entry longer.
int column_major_index(int n, int p);

// Sorts the names ascending by byte value (neighbour swaps until a pass
// makes none).
void sort_dir_listing(dir_listing_t& table);

}  // namespace marlock
