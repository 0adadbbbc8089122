#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "fileset/fileset.h"
#include "platform/dos_files.h"

namespace marlock {

std::string path_beside(const char* path, const char* leaf) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return leaf;
  if (slash == path) return std::string("/") + leaf;
  return std::string(path, static_cast<std::size_t>(slash - path)) + "/" + leaf;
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

bool unpacked_every_member(const dir_table& table, int unpacked) {
  std::set<std::string> names;
  for (const dir_entry& e : table) {
    if (e.name[0] == '\0') return false;
    std::string member = e.type[0] != '\0' ? std::string(e.type) + "/" + e.name : std::string(e.name);
    // Extraction finds a member by name, so a second one of the same name
    // never reaches the directory.
    if (!names.insert(member).second) return false;
  }
  return unpacked >= 0 && static_cast<std::size_t>(unpacked) == table.size();
}

bool stands_in_place(const char* fileset, const char* dir) {
  // The fileset's name was freed by moving the fileset aside, so if it leads
  // to a directory holding the very map file just written into dir, the two
  // names lead to the same place.
  DosStat here, there;
  if (!dos_stat(fileset, here) || here.kind != DosStat::DIRECTORY) return false;
  if (!dos_stat(dir, there) || there.kind != DosStat::DIRECTORY) return false;
  std::string map_here = std::string(fileset) + "/mapfile";
  std::string map_there = std::string(dir) + "/mapfile";
  DosStat a, b;
  if (!dos_stat(map_here.c_str(), a) || !dos_stat(map_there.c_str(), b)) return false;
  return a.size == b.size && a.mtime == b.mtime && a.mode == b.mode && a.uid == b.uid && a.gid == b.gid &&
         here.mtime == there.mtime && here.mode == there.mode;
}

}  // namespace marlock
