// PACK and UNPACK.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frontend/context.h"
#include "platform/change_guard.h"
#include "platform/dos_files.h"
#include "tar/tar.h"

namespace marlock {

void pack_operation(Context& ctx);
void unpack_operation(Context& ctx);
// The work of PACK and UNPACK after their questions, shared with the
// one-shot commands; each reports as ctx's face does and is true when the
// job succeeded.
bool pack_directory(Context& ctx, const char* dir, const char* fileset);
bool unpack_to_directory(Context& ctx, const char* fileset, const char* dir);
// A destination fileset name PACK can use: not empty and not ending in a
// directory or drive separator (otherwise reported).
bool fileset_name_ok(Context& ctx, const char* fileset);
// 0, 1 no map file, 2 an engine call failed. tarfile is a new archive of the
// run's own (PACK's temporary one, in the folder the run holds locked): no
// other writer changes it meanwhile.
int pack_fileset(Context& ctx, const char* dir, const char* tarfile);
// The same; unknown_types (when not null) gets one text for each member whose
// file type is not in the file-type table (such members are packed all the
// same: the analyser may know the type).
int pack_fileset(Context& ctx, const char* dir, const char* tarfile, std::vector<std::string>* unknown_types);
// 1 success, 0 failure.
int unpack_fileset(Context& ctx, const char* tarfile, const char* dir);
// As above; *unpacked counts the map entries whose member reached the directory.
int unpack_fileset(Context& ctx, const char* tarfile, const char* dir, int* unpacked);
// Removes a file or a directory tree: 1, or 0 on failure. A symbolic link is
// removed itself, never what it leads to.
int remove_tree(const char* path);

// The temporary archive and the fileset moved aside (TEMP_FILE_NAME) both
// lie in the fileset's own directory, so that no rename crosses file systems.

// How far an exchange got, as its note says: UNPACK moves the fileset aside
// and then has it unpacked; PACK builds the new fileset and then has it
// built, complete and on stable storage.
constexpr const char* FILESET_MOVED = "moved";
constexpr const char* FILESET_UNPACKED = "unpacked";
constexpr const char* FILESET_BUILDING = "building";
constexpr const char* FILESET_BUILT = "built";

// The fileset's directory while PACK or UNPACK works in it: locked (a second
// run waits for its turn), with what an interrupted run left there finished
// or undone first, and a note of each step that a later run can act on.
// The note goes with the object; a signal that would end the program waits
// for it too.
class FilesetExchange {
 public:
  FilesetExchange(Context& ctx, const char* fileset);
  ~FilesetExchange();
  FilesetExchange(const FilesetExchange&) = delete;
  FilesetExchange& operator=(const FilesetExchange&) = delete;
  // dir_is_new: the directory dir is made by this unpack (an undo removes it).
  // stable false: the note need not last through a power loss (an unpack
  // that reads the fileset through a second name, leaving it where it is).
  void note_unpack(const char* step, const char* dir, bool dir_is_new, bool stable = true);
  // stable false: the note need not last through a power loss (a PACK that
  // replaces nothing, whose interruption then only leaves its own file).
  void note_pack(const char* step, const char* dir, bool stable = true);

 private:
  DosDirLock lock_;
  std::unique_ptr<ChangeGuard> hold_;  // from the turn on: a run waiting for it may be ended
  std::string dir_;
  std::string leaf_;
  void write_note(const std::vector<std::string>& lines, bool stable);
  bool noted_ = false;
  bool synced_ = false;  // a note went to stable storage: so does its removal
};

// The directory a fileset lies in ("." for a name without one).
std::string directory_of(const char* path);
// Finishes or undoes what an interrupted PACK or UNPACK left in dir, saying
// so in one line each; the caller holds dir's lock.
void recover_fileset_directory(Context& ctx, const char* dir);

// What became of a new fileset put under its name.
struct placement {
  bool placed = false;
  bool cannot_overwrite = false;  // what stood there could not go (else: the name could not be given)
  bool old_gone = false;          // what stood there is gone: the new fileset is the only copy
};
// Puts the complete fileset temp under the name fileset: a file there is
// replaced in one step, a directory removed first; a device or pipe stays.
placement place_new_fileset(const char* temp, const char* fileset);
// Whether placing a new fileset under that name takes the place of
// something: an old fileset, or a directory (the one packed into its own
// name).
bool replaces_something(const char* fileset);

// Whether path names something of this kind (a link counts as what it
// leads to).
bool exists_as(const std::string& path, DosStat::Kind kind);
// leaf in the directory of path ("dir/name" gives "dir/leaf", "name" gives
// "leaf", "/name" gives "/leaf").
std::string path_beside(const char* path, const char* leaf);
// Removes temp when it is only a second name of the file fileset names (a
// hard link, made to read the fileset by): true then.
bool remove_second_name(const std::string& temp, const char* fileset);
// Renames the file from to the first free name path.001 ... path.999 (no
// operation deletes those): true with kept set, false when none could be used.
bool keep_file(const char* from, const char* path, std::string& kept);
// True when every member of table reached the directory: each has a name, no
// two share a member name, and unpacked map entries cover them all.
bool unpacked_every_member(const dir_table& table, int unpacked);
// True when the name fileset (moved aside before) now leads to the directory
// dir that the unpack filled, whatever the two names look like.
bool stands_in_place(const char* fileset, const char* dir);

}  // namespace marlock
