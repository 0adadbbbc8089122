#include <string>
#include <vector>

#include "fileset/fileset.h"
#include "platform/dos_files.h"

namespace marlock {

namespace {

// A file below the tree: deleted, made writable first only when the delete was
// refused, so that a link's target keeps its permission bits.
void remove_file_entry(const std::string& child) {
  if (dos_remove(child.c_str()) == 0) return;
  if (dos_is_read_only(child.c_str()) && dos_make_writable(child.c_str()) == 0) dos_remove(child.c_str());
}

// Failures on single entries are not reported: the final rmdir tells.
void remove_entries(const char* dir) {
  if (dos_is_read_only(dir)) dos_make_writable(dir);
  std::vector<DosDirEntry> entries;
  if (!dos_list_dir(dir, entries)) return;
  for (const DosDirEntry& e : entries) {
    std::string child = std::string(dir) + "/" + e.name;
    if (e.directory) remove_tree(child.c_str());
    else remove_file_entry(child);
  }
}

}  // namespace

int remove_tree(const char* path) {
  DosStat st;
  if (!dos_stat(path, st)) return 0;
  if (st.kind == DosStat::REGULAR) return dos_remove(path) == 0 ? 1 : 0;
  if (st.kind != DosStat::DIRECTORY) return 1;
  // Deleting a directory's name as a file works only for a link to it: then
  // the link goes and the directory it leads to stays untouched.
  if (dos_remove(path) == 0) return 1;
  remove_entries(path);
  return dos_rmdir(path) == 0 ? 1 : 0;
}

}  // namespace marlock
