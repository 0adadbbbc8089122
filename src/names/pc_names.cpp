// The mapping of analyser names to PC names.
#include "names/pc_names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "names/names.h"
#include "platform/file_names.h"

namespace marlock {

namespace {

constexpr std::size_t PC_BASE_MAX = 8;
constexpr std::size_t PC_EXT_MAX = 3;

std::string upper_case(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// base + "@k" within 8 characters, then the extension.
std::string marked_name(const std::string& base, const std::string& ext, unsigned k) {
  // The base gives up as many characters as the marker needs: ABCDEFGH becomes ABCDEF@1, and with
  // k = 10 ABCDE@10.
  std::string marker = "@" + std::to_string(k);
  std::string name = base.substr(0, PC_BASE_MAX - marker.size()) + marker;
  if (!ext.empty()) name += "." + ext;
  return name;
}

}  // namespace

// pc_name needs 13 bytes: 8 for the base, a dot, 3 for the extension and the terminator. Leading
// dots are skipped, so a name made only of dots gives an empty result.
void map_to_pc_name(const char* zol_name, char* pc_name) {
  const char* p = zol_name;
  while (*p == '.') ++p;
  const char* dot = std::strchr(p, '.');
  std::size_t n = std::min(dot != nullptr ? static_cast<std::size_t>(dot - p) : std::strlen(p), PC_BASE_MAX);
  std::memcpy(pc_name, p, n);
  if (dot != nullptr) {
    // The extension keeps its last three characters, dots left out;
    // underscores go first where it is longer, because they carry the least
    // meaning in an analyser name.
    const char* ext = dot + 1;
    const char* end = ext + std::strlen(ext);
    std::size_t length = 0;
    for (const char* c = ext; c < end; ++c) length += *c != '.';
    // "a_b_c" has five characters and becomes "abc", while "c_1" fits and keeps its underscore.
    bool without_underscores = length > PC_EXT_MAX;
    char last[PC_EXT_MAX];
    std::size_t k = 0;
    for (const char* c = end; c > ext && k < PC_EXT_MAX;) {
      --c;
      // The array fills from its right end because the extension is read backwards; a shorter one
      // therefore starts at PC_EXT_MAX - k.
      if (*c != '.' && !(without_underscores && *c == '_')) last[PC_EXT_MAX - ++k] = *c;
    }
    // An extension with nothing left, such as "____", adds no dot either.
    if (k > 0) {
      pc_name[n++] = '.';
      std::memcpy(pc_name + n, last + PC_EXT_MAX - k, k);
      n += k;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_disk_name_char(static_cast<unsigned char>(pc_name[i]))) pc_name[i] = '@';
  }
  pc_name[n] = '\0';
}

void make_distinct_pc_name(char* pc_name, pc_name_set& taken) {
  std::string name = pc_name;
  if (name.empty()) return;
  if (taken.count(upper_case(name)) != 0) {
    std::size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    unsigned k = 1;
    do {
      name = marked_name(base, ext, k++);
    } while (taken.count(upper_case(name)) != 0);
    std::snprintf(pc_name, 13, "%s", name.c_str());
  }
  // The final name is recorded, so later calls with the same set avoid it.
  taken.insert(upper_case(name));
}

pc_name_set reserved_pc_names() {
  pc_name_set reserved;
  for (const char* name : RESERVED_PC_NAMES) reserved.insert(upper_case(name));
  return reserved;
}

bool is_reserved_pc_name(const char* leaf) {
  for (const char* name : RESERVED_PC_NAMES) {
    if (std::strcmp(leaf, name) == 0) return true;
  }
  return false;
}

std::vector<std::string> table_pc_names(const dir_table& table) {
  std::vector<std::string> names;
  names.reserve(table.size());
  // Starting from the reserved names makes a member that maps to one of them take a marker.
  pc_name_set taken = reserved_pc_names();
  for (const dir_entry& entry : table) {
    char pc_name[13] = {};
    // An unnamed entry still adds an empty string, which keeps each result at its entry's index.
    // Table order decides who keeps a contested name: the earlier entry does.
    if (entry.name[0] != '\0') {
      map_to_pc_name(entry.name, pc_name);
      make_distinct_pc_name(pc_name, taken);
    }
    names.emplace_back(pc_name);
  }
  return names;
}

}  // namespace marlock
