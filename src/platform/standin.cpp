/*
 * Keeps a small text note in a folder and clears out unfinished output files. A note is written in
 * full under a second name and then takes the old one's place; when it must be stable, the file is
 * synced before that step and the folder after it. Unfinished outputs are picked by name first,
 * then by a lock that nobody holds.
 */
#include "platform/standin.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_files.h"
#include "platform/file_names.h"
#include "platform/dos_stream.h"

namespace marlock {

namespace {

std::string in_dir(const char* dir, const char* name) { return std::string(dir) + "/" + name; }

// The name the next note is written under before it takes the note's place.
std::string next_note_path(const char* dir) { return in_dir(dir, STANDIN_NOTE_NAME) + "~"; }

bool is_unfinished_output_name(const char* name) {
  std::size_t n = std::strlen(OUTPUT_COPY_PREFIX);
  // The prefix and the six characters that make the name unique.
  return std::strncmp(name, OUTPUT_COPY_PREFIX, n) == 0 && std::strlen(name) == n + 6;
}

}  // namespace

// A flock ends with its holder, so one that can be taken at once means no writer holds the file.
// Links, folders and files that cannot be opened count as not left behind.
bool left_behind(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

bool write_standin_note(const char* dir, const std::vector<std::string>& lines, bool stable) {
  std::string next = next_note_path(dir);
  dos_remove(next.c_str());
  std::unique_ptr<DosFile> f = DosFile::create_new(next.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = true;
  for (const std::string& line : lines) ok = ok && f->puts(line.c_str()) == 0 && f->puts("\n") == 0;
  ok = ok && (!stable || f->sync()) && f->close() == 0;
  if (!ok || dos_replace(next.c_str(), in_dir(dir, STANDIN_NOTE_NAME).c_str()) != 0) {
    f.reset();
    dos_remove(next.c_str());
    return false;
  }
  // False from here means only that the folder's sync failed: the new note already stands.
  return !stable || dos_sync_dir(dir);
}

bool read_standin_note(const char* dir, std::vector<std::string>& lines) {
  lines.clear();
  std::unique_ptr<DosFile> f = DosFile::open(in_dir(dir, STANDIN_NOTE_NAME).c_str(), "rb");
  if (f == nullptr) return false;
  std::string line;
  // Only a line end completes a line: "a\nb" gives just "a".
  for (int c = f->getc(); c != EOF; c = f->getc()) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    lines.push_back(line);
    line.clear();
  }
  return true;
}

void remove_standin_note(const char* dir, bool stable) {
  std::string next = next_note_path(dir);
  if (dos_exists(next.c_str())) dos_remove(next.c_str());
  if (dos_remove(in_dir(dir, STANDIN_NOTE_NAME).c_str()) == 0 && stable) dos_sync_dir(dir);
}

std::vector<std::string> remove_unfinished_outputs(const char* dir) {
  std::vector<std::string> removed;
  DIR* d = ::opendir(dir);
  if (d == nullptr) return removed;
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    if (is_unfinished_output_name(e->d_name)) names.push_back(e->d_name);
  }
  ::closedir(d);
  // Removal waits until the folder has been read through, so that it does not change under
  // readdir.
  for (const std::string& name : names) {
    std::string path = in_dir(dir, name.c_str());
    if (left_behind(path) && dos_remove(path.c_str()) == 0) removed.push_back(name);
  }
  return removed;
}

}  // namespace marlock
