// Text conversion between the PC form (CR LF, ^Z ends the text) and the
// analyser form (LF). None of these touch the engine's error report.
#pragma once

#include <cstdint>
#include <memory>

namespace marlock {

class DosFile;

// PC text file source -> analyser form in destination: 1 or 0.
int text_from_pc(const char* source, const char* destination);
// Analyser form source -> PC text form in destination: 1 or 0.
int text_copy_to_pc(const char* source, const char* destination);
// Converts path from the analyser form to the PC form in place: 1, or 0 with
// path unchanged and no temporary file left. The converted file is new, with
// the time of its making.
int text_to_pc(const char* path);
// As text_to_pc; the converted file's access and modification times are both
// mtime.
int text_to_pc_dated(const char* path, int64_t mtime);
// As text_to_pc; the converted file's access and modification times are both
// the modification time the file had before.
int text_to_pc_keeping_time(const char* path);

// The analyser form of the PC text in source, a binary stream at its start
// holding size bytes (0: read to its end), written to destination, whose
// buffered bytes are then handed to the system: 1, or 0 when either stream
// failed.
int text_from_pc_stream(DosFile& source, int64_t size, DosFile& destination);
// Creates the temporary copy of source's text at path, for writing and
// reading back ("w+b"): never through a link, never into a file that is
// already there, but a leftover of an earlier run is removed first (never
// when it is source itself). Null when it cannot be made.
std::unique_ptr<DosFile> text_temporary(const char* path, DosFile& source);

}  // namespace marlock
