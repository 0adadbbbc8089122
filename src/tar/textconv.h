// Text conversion between the PC form (CR LF, ^Z ends the text) and the
// analyser form (LF). None of these touch the engine's error report.
#pragma once

namespace marlock {

// PC text file source -> analyser form in destination: 1 or 0.
int text_from_pc(const char* source, const char* destination);
// Analyser form source -> PC text form in destination: 1 or 0.
int text_copy_to_pc(const char* source, const char* destination);
// Converts path from the analyser form to the PC form in place: 1, or 0 with
// path unchanged and no temporary file left.
int text_to_pc(const char* path);

}  // namespace marlock
