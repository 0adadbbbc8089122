// What went wrong, told on standard error: one line "marlock: " followed by
// the drive or file and the system's reason, for the failures whose dialogue
// message names no cause. Standard output (the dialogue, the batch log) never
// gets these lines.
#pragma once

namespace marlock {

// Writes "marlock: ", the text and a line end to standard error at once.
void say_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The cause of the latest failure, noted where it is known (the drive's
// medium, a PC file that would not open) and told when the dialogue reports
// the failure. A later note replaces an earlier one.
void note_cause(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "PATH: <the system's text for error>".
void note_file_cause(const char* path, int error);
// "drive X (PATH): <what>" for drive number drive (0 is A).
void note_drive_cause(int drive, const char* path, const char* what);
void clear_cause();
// The noted cause, or "" when none is noted.
const char* noted_cause();
// Tells the noted cause with say_error and forgets it; false when none was
// noted.
bool report_cause();

}  // namespace marlock
