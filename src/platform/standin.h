// Notes of the files that stand in for others while an operation changes a
// directory (a fileset moved aside, an archive being built), so that the
// next run finishes or undoes what an interrupted one left. A directory holds
// one note at a time: runs that change it take turns on its lock.
#pragma once

#include <string>
#include <vector>

#include "platform/file_names.h"

namespace marlock {

// Writes the note of dir (its lines, none holding a line end), in place of
// an older one in one step, on stable storage unless stable is false (the
// note then lasts through an interruption, not through a power loss): true,
// or false.
bool write_standin_note(const char* dir, const std::vector<std::string>& lines, bool stable = true);
// The note's lines; false when dir holds none.
bool read_standin_note(const char* dir, std::vector<std::string>& lines);
// Removes the note, on stable storage too unless stable is false (a note
// that was not written stable needs no wait to go).
void remove_standin_note(const char* dir, bool stable = true);

// Removes from dir the files that an output interrupted while written beside
// the file it replaces left (DosFile::open_output); a file that a running
// program holds locked is left alone. Returns the names removed.
std::vector<std::string> remove_unfinished_outputs(const char* dir);
// True when path is a regular file that no program holds locked.
bool left_behind(const std::string& path);

}  // namespace marlock
