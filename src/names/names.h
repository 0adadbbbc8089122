// Diskette file names, PC path components and text-file detection.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marlock {

int is_valid_disk_name(const char* name);
int is_disk_name_char(int c);
// The part of path after its last '\\', '/' or ':'.
void base_name(const char* path, char* out, std::size_t out_size);
// 1 when the file looks like text: form 0 PC (CR LF), form 1 analyser (LF).
int is_text_file(const char* path, int form);
// Characters that reading the file in text mode yields, or -1.
int64_t text_file_size(const char* path);

}  // namespace marlock
