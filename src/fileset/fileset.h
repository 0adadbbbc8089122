// PACK and UNPACK.
#pragma once

#include <string>

#include "frontend/context.h"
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
// 0, 1 no map file, 2 an engine call failed.
int pack_fileset(Context& ctx, const char* dir, const char* tarfile);
// 1 success, 0 failure.
int unpack_fileset(Context& ctx, const char* tarfile, const char* dir);
// As above; *unpacked counts the map entries whose member reached the directory.
int unpack_fileset(Context& ctx, const char* tarfile, const char* dir, int* unpacked);
// Removes a file or a directory tree: 1, or 0 on failure. A symbolic link is
// removed itself, never what it leads to.
int remove_tree(const char* path);

// The temporary archive and the fileset moved aside (TEMP_FILE_NAME) both
// lie in the fileset's own directory, so that no rename crosses file systems.

// leaf in the directory of path ("dir/name" gives "dir/leaf", "name" gives
// "leaf", "/name" gives "/leaf").
std::string path_beside(const char* path, const char* leaf);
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
