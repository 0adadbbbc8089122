/*
 * Copies the programs and the home tree into a temporary folder, opens the copies to every user
 * and runs them without root's rights. The constructor does the copying and then checks that the
 * whole way down to the folder can be entered. A batch run only builds its switches and goes
 * through run_marlock, which puts setpriv in front when the effective user is root.
 */
#include "support/any_user.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace marlock::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* SETPRIV = "/usr/bin/setpriv";

// Opens path to every user: a directory or program for reading and
// entering, another file for reading.
void open_to_all(const fs::path& path) {
  // Bits are only added, and the owner's execute bit marks a program: 0700 becomes 0755, 0600
  // becomes 0644.
  fs::permissions(path, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
  if (fs::is_directory(path) || (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none) {
    fs::permissions(path, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  }
}

// Every directory from the root down to dir must let others enter it.
void require_reachable(const fs::path& dir) {
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
      throw std::runtime_error(p.string() + " cannot be entered by every user: set TMPDIR elsewhere");
    }
    // The root is its own parent, so without this the loop would never end.
    if (p == p.root_path()) break;
  }
}

}  // namespace

bool can_run_as_ordinary_user() { return ::geteuid() != 0 || ::access(SETPRIV, X_OK) == 0; }

ProgramsForAnyUser::ProgramsForAnyUser() {
  const fs::path root = dir_.path();
  const fs::path bin = root / "bin";
  fs::create_directory(bin);
  // marlock finds marlock-cmd beside itself.
  fs::copy_file(marlock_exe(), bin / "marlock");
  fs::copy_file(marlock_cmd_exe(), bin / "marlock-cmd");
  fs::copy(source_home(), root / "home", fs::copy_options::recursive);
  // The recursive iterator does not yield the folder it starts from.
  open_to_all(root);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) open_to_all(entry.path());
  require_reachable(root);
  marlock_ = (bin / "marlock").string();
  home_ = (root / "home").string();
}

RunResult ProgramsForAnyUser::run_marlock(const std::vector<std::string>& args, const RunOptions& opts) const {
  if (::geteuid() != 0) return run_program(marlock_, args, opts);
  // Clearing the groups keeps root's supplementary groups from giving the child extra access.
  std::vector<std::string> as_user = {"--reuid=" + std::to_string(ORDINARY_ID),
                                      "--regid=" + std::to_string(ORDINARY_ID), "--clear-groups", marlock_};
  as_user.insert(as_user.end(), args.begin(), args.end());
  return run_program(SETPRIV, as_user, opts);
}

RunResult ProgramsForAnyUser::run_batch(const std::string& input, const std::string& cwd) const {
  RunOptions opts;
  opts.input = input;
  opts.cwd = cwd;
  return run_marlock({"-B", "-Da", "-H" + home_}, opts);
}

}  // namespace marlock::test
