// Helpers for the PACK and UNPACK tests: batch runs of the program, the one
// screen an operation prints, snapshots of directory trees, peers' views of
// an archive.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testsupport.h"

namespace marlock::test {

namespace fs = std::filesystem;

inline const std::string& screen_separator() {
  static const std::string s = "\n\n" + std::string(80, '=') + "\n";
  return s;
}

// The operation header box as the program writes it with LC_ALL=C (code page
// 437 bytes), preceded by the line end that follows the separator.
inline std::string op_header_rows() {
  std::string top = std::string(10, ' ') + "\xC9" + std::string(58, '\xCD') + "\xBB\n";
  std::string mid = std::string(10, ' ') + "\xBA" + std::string(10, ' ') +
                    "ORMSBY ZOL 3300 DISKETTE ACCESS UTILITY" + std::string(9, ' ') + "\xBA\n";
  std::string bottom = std::string(10, ' ') + "\xC8" + std::string(58, '\xCD') + "\xBC\n";
  return "\n" + top + mid + bottom;
}

// Runs the program in batch mode with the repository's home, the answers
// given and cwd as the current directory.
inline RunResult run_batch(const std::string& answers, const std::string& cwd,
                           const std::map<std::string, std::string>& env = {}) {
  RunOptions opts;
  opts.input = answers;
  opts.cwd = cwd;
  opts.env = env;
  return run_marlock({"-B", "-Da", "-H" + source_home()}, opts);
}

// The screens of a batch log (split at the separators new_screen writes).
inline std::vector<std::string> batch_screens(const std::string& out) {
  std::vector<std::string> screens;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = out.find(screen_separator(), start);
    screens.push_back(out.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + screen_separator().size();
  }
  return screens;
}

// The n-th screen (from 0) that holds the text, or "" when there is none.
inline std::string screen_with(const std::string& out, const std::string& text, int n = 0) {
  for (const std::string& s : batch_screens(out)) {
    if (s.find(text) != std::string::npos && n-- == 0) return s;
  }
  return "";
}

// A whole operation screen: the header box and then the dialogue text.
inline std::string op_screen(const std::string& dialogue) { return op_header_rows() + dialogue; }

// Every path below root with its kind, permission bits and bytes (links by
// their target text), so that "left as it was" can be compared exactly.
inline std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  auto add = [&](const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return;
    std::string rel = p.lexically_relative(root).string();
    // A directory's own time changes with every name made in it, so only
    // files carry theirs.
    std::string what = std::to_string(st.st_mode) + ":";
    if (S_ISLNK(st.st_mode)) what += "link:" + fs::read_symlink(p).string();
    else if (S_ISREG(st.st_mode)) what += std::to_string(st.st_mtime) + ":" + read_file(p.string());
    out[rel] = what;
  };
  add(root);
  if (fs::is_directory(fs::symlink_status(root))) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
      add(it->path());
  }
  return out;
}

// Names directly in dir (hidden ones included), sorted.
inline std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline void set_mtime(const std::string& path, long t) {
  std::string cmd = "touch -h -d @" + std::to_string(t) + " '" + path + "'";
  ASSERT_EQ(run_shell(cmd), 0) << cmd;
}

inline long mtime_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_mtime) : -1;
}

// The members of a tar archive as python3's tarfile reads them: one line per
// member "name size mtime" followed by the member's bytes in hex.
inline std::string python_members(const std::string& archive) {
  std::string out;
  std::string cmd = "python3 -c 'import sys,tarfile\n"
                    "with tarfile.open(sys.argv[1]) as t:\n"
                    "  for m in t.getmembers():\n"
                    "    print(m.name, m.size, m.mtime, t.extractfile(m).read().hex())' '" +
                    archive + "'";
  EXPECT_EQ(run_shell(cmd, &out), 0) << cmd;
  return out;
}

inline std::string hex_of(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// GNU tar's list of member names, one a line.
inline std::string gnu_tar_names(const std::string& archive) {
  std::string out;
  EXPECT_EQ(run_shell("tar -tf '" + archive + "'", &out), 0);
  return out;
}

// A member's bytes as GNU tar extracts them.
inline std::string gnu_tar_member(const std::string& archive, const std::string& member) {
  std::string out;
  EXPECT_EQ(run_shell("tar -xOf '" + archive + "' '" + member + "'", &out), 0);
  return out;
}

// The seven header lines of a map file, in the PC form.
inline std::string map_header() {
  return "#\r\n"
         "# MARLOCK - ORMSBY ZOL 3300 DISKETTE ACCESS UTILITY\r\n"
         "# Version 1.1\r\n"
         "# Fileset Map File\r\n"
         "#\r\n"
         "# ZOL-Name       PC-Name        Prefix\r\n"
         "#---------------------------------------------\r\n";
}

}  // namespace marlock::test
