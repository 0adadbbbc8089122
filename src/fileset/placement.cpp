#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>

#include "fileset/fileset.h"
#include "platform/dos_files.h"
#include "platform/dos_stream.h"
#include "platform/file_names.h"

namespace marlock {

std::string path_beside(const char* path, const char* leaf) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return leaf;
  if (slash == path) return std::string("/") + leaf;
  return std::string(path, static_cast<std::size_t>(slash - path)) + "/" + leaf;
}

bool remove_second_name(const std::string& temp, const char* fileset) {
  // Never a name the fileset cannot do without: the fileset's own name when
  // that is the temporary one, a name that a symbolic link leads to, the
  // only name of a file.
  const char* slash = std::strrchr(fileset, '/');
  if (std::strcmp(slash != nullptr ? slash + 1 : fileset, TEMP_FILE_NAME) == 0) return false;
  if (dos_is_link(fileset) || dos_is_link(temp.c_str())) return false;
  DosStat f;
  return dos_stat(fileset, f) && f.links >= 2 && dos_names_file(temp.c_str(), f) && dos_remove(temp.c_str()) == 0;
}

bool keep_file(const char* from, const char* path, std::string& kept) {
  for (int n = 1; n <= 999; ++n) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ".%03d", n);
    std::string candidate = std::string(path) + suffix;
    DosStat st;
    if (dos_stat(candidate.c_str(), st)) continue;
    if (dos_rename(from, candidate.c_str()) != 0) return false;
    kept = candidate;
    return true;
  }
  return false;
}

namespace {

// What stands at the name, when it is what a new fileset replaces.
bool replaceable(const char* fileset, DosStat& st) {
  return dos_stat(fileset, st) && (st.kind == DosStat::REGULAR || st.kind == DosStat::DIRECTORY);
}

}  // namespace

bool replaces_something(const char* fileset) {
  DosStat st;
  return replaceable(fileset, st);
}

placement place_new_fileset(const char* temp, const char* fileset) {
  placement p;
  DosStat st;
  if (!replaceable(fileset, st)) {
    // Nothing there (a dangling link counts as taken), or a device or pipe,
    // which is never replaced.
    p.placed = dos_rename(temp, fileset) == 0;
    return p;
  }
  if (st.kind == DosStat::REGULAR) {
    p.placed = dos_replace(temp, fileset) == 0;
    p.cannot_overwrite = !p.placed;
    return p;
  }
  // A directory cannot be replaced in one step: from the first deletion on,
  // the new fileset holds the only copy of the data.
  p.old_gone = true;
  if (remove_tree(fileset) == 0) {
    p.cannot_overwrite = true;
    return p;
  }
  p.placed = dos_rename(temp, fileset) == 0;
  return p;
}

bool unpacked_every_member(const dir_table& table, int unpacked) {
  std::unordered_set<std::string> names;
  names.reserve(table.size());
  for (const dir_entry& e : table) {
    if (e.name[0] == '\0') return false;
    std::string member = e.type[0] != '\0' ? std::string(e.type) + "/" + e.name : std::string(e.name);
    // Extraction finds a member by name, so a second one of the same name
    // never reaches the directory.
    if (!names.insert(member).second) return false;
  }
  return unpacked >= 0 && static_cast<std::size_t>(unpacked) == table.size();
}

bool exists_as(const std::string& path, DosStat::Kind kind) {
  DosStat st;
  return dos_stat(path.c_str(), st) && st.kind == kind;
}

bool stands_in_place(const char* fileset, const char* dir) {
  // The unpack just wrote the map file into dir; without it there is nothing
  // that could stand in the fileset's place.
  if (!exists_as(std::string(dir) + "/" + MAPFILE_NAME, DosStat::REGULAR)) return false;
  if (!exists_as(fileset, DosStat::DIRECTORY)) return false;
  // Two names lead to the same place when a file made fresh under one shows
  // under the other, and goes from there when it is deleted. Looks are not
  // enough: two directories can hold map files of the same bytes and times.
  // Members never take the probe's name, and an existing file of that name is
  // never reused, so the probe is the operation's own.
  const std::string probe = std::string(dir) + "/" + TEMP_FILE_NAME;
  const std::string seen = std::string(fileset) + "/" + TEMP_FILE_NAME;
  std::unique_ptr<DosFile> f = DosFile::create_new(probe.c_str(), "wb");
  if (f == nullptr) return false;
  bool shows = f->close() == 0 && exists_as(seen, DosStat::REGULAR);
  bool gone = dos_remove(probe.c_str()) == 0 && !exists_as(seen, DosStat::REGULAR);
  return shows && gone;
}

}  // namespace marlock
