// Helpers for the PACK and UNPACK tests: batch runs of the program,
// snapshots of directory trees, peers' views of an archive.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/peers.h"
#include "support/screens.h"
#include "support/testsupport.h"

namespace marlock::test {

namespace fs = std::filesystem;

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

// A file to put in a fileset: its member name, bytes and (when not -1) time.
struct StagedFile {
  std::string name;
  std::string bytes;
  long mtime = -1;
};

// Writes the files below stage (making their directories) and packs them with
// GNU tar into a V7 fileset, members in the order given.
inline void gnu_tar_fileset(const std::string& fileset, const std::string& stage,
                            const std::vector<StagedFile>& files) {
  std::string names;
  for (const StagedFile& f : files) {
    std::string path = stage + "/" + f.name;
    ASSERT_EQ(run_shell("mkdir -p \"$(dirname '" + path + "')\""), 0);
    write_file(path, f.bytes);
    if (f.mtime != -1) set_mtime(path, f.mtime);
    names += " '" + f.name + "'";
  }
  ASSERT_EQ(run_shell("tar --format=v7 -cf '" + fileset + "' -C '" + stage + "'" + names), 0);
}

}  // namespace marlock::test
