// PACK and UNPACK.
#pragma once

#include "frontend/context.h"

namespace marlock {

void pack_operation(Context& ctx);
void unpack_operation(Context& ctx);
// 0, 1 no map file, 2 an engine call failed.
int pack_fileset(Context& ctx, const char* dir, const char* tarfile);
// 1 success, 0 failure.
int unpack_fileset(Context& ctx, const char* tarfile, const char* dir);
// Removes a file or a directory tree: 1, or 0 on failure.
int remove_tree(const char* path);

}  // namespace marlock
