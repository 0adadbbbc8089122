/*
 * Turns a drive number into the path of its medium and the size a format gives it. The path comes
 * from an environment variable, which map_drive sets, then from the drives file, then from the
 * floppy defaults of A and B. The file is read again at each lookup, so edits to it count at once.
 */
#include "platform/drives.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/media_kinds.h"

#include "platform/file_names.h"

namespace marlock {

namespace {

int64_t parse_size(const std::string& word) {
  // An unknown word gives 0, which resolve_drive replaces with the default size.
  const media_kind* m = media_kind_of_word(word);
  return m != nullptr ? m->bytes : 0;
}

// Finds the `drives` line of a letter: "LETTER PATH [SIZE]". A relative PATH
// is taken relative to home_dir.
bool find_drives_line(char letter, const char* home_dir, std::string& path, int64_t& size) {
  std::string home = home_dir ? home_dir : "";
  std::ifstream f(home + "/" + DRIVES_NAME);
  if (!f) return false;
  std::string line;
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string l, p, s;
    if (!(words >> l) || l[0] == '#') continue;
    if (l.size() != 1 || std::toupper(static_cast<unsigned char>(l[0])) != letter) continue;
    // A line without a path is passed over, so a later line for the same letter can still match.
    if (!(words >> p)) continue;
    words >> s;
    path = (p[0] == '/') ? p : home + "/" + p;
    size = parse_size(s);
    return true;
  }
  return false;
}

}  // namespace

bool map_drive(int drive, const char* path) {
  if (drive < 0 || drive > 25) return false;
  std::string var = std::string("MARLOCK_DRIVE_") + static_cast<char>('A' + drive);
  return ::setenv(var.c_str(), path, 1) == 0;
}

bool resolve_drive(int drive, const char* home_dir, DriveMedium& out) {
  if (drive < 0 || drive > 25) return false;
  char letter = static_cast<char>('A' + drive);
  std::string line_path;
  int64_t line_size = 0;
  // Read even when the variable will name the path, because the size comes only from this line.
  bool have_line = find_drives_line(letter, home_dir, line_path, line_size);
  out.format_size = line_size ? line_size : media_format_default().bytes;

  std::string var = std::string("MARLOCK_DRIVE_") + letter;
  // A variable set to nothing counts as unset.
  if (const char* env = std::getenv(var.c_str()); env != nullptr && *env) {
    out.path = env;
    return true;
  }
  if (have_line) {
    out.path = line_path;
    return true;
  }
  if (letter == 'A' || letter == 'B') {
    out.path = letter == 'A' ? "/dev/fd0" : "/dev/fd1";
    return true;
  }
  return false;
}

}  // namespace marlock
