/*
 * Chooses the directory a run takes its ftinit and drives files from, and can fill a per-user one
 * from an installed copy. default_home only decides: it returns the path and passes back in
 * seed_from the directory to copy, empty when there is nothing to copy. seed_user_home does the
 * writing, so a caller that settles on another home in between creates nothing.
 */
#include "app/home.h"

#include <cerrno>
#include <memory>

#include "platform/dos_files.h"
#include "platform/dos_stream.h"
#include "platform/file_names.h"
#include "platform/process.h"
#include "platform/report.h"

namespace marlock {

namespace {

// The files a ready home holds.
constexpr const char* HOME_FILES[] = {FTINIT_NAME, DRIVES_NAME};

bool holds_ftinit(const std::string& dir) {
  DosStat st;
  return dos_stat((dir + "/" + FTINIT_NAME).c_str(), st) && st.kind == DosStat::REGULAR;
}

std::string env(const char* name) {
  const char* value = dos_getenv(name);
  return value != nullptr ? value : "";
}

// share/marlock of the installation the running program belongs to, or ""
// for a program that was not installed (one in its build tree).
std::string installed_share() {
  std::string bin = dos_program_dir();
  const std::string tail = "/bin";
  // The length test comes first, since the subtraction would wrap round for a path shorter than
  // "/bin". A program in /usr/local/bin gives /usr/local, to which the installed home's relative
  // path is added.
  if (bin.size() < tail.size() || bin.compare(bin.size() - tail.size(), tail.size(), tail) != 0) return "";
  std::string share = bin.substr(0, bin.size() - tail.size()) + "/" + MARLOCK_INSTALLED_HOME;
  return holds_ftinit(share) ? share : "";
}

std::string user_home() {
  std::string config = env("XDG_CONFIG_HOME");
  // A relative value is treated like an unset one, or the home would move with the current
  // directory.
  if (config.empty() || config[0] != '/') {
    std::string home = env("HOME");
    if (home.empty()) return "";
    config = home + "/.config";
  }
  return config + "/marlock";
}

// Every folder of path that is not there yet.
bool make_folders(const std::string& path) {
  // Starting at 1 skips a leading slash, and the end of the string counts as a separator: "/a/b"
  // tries "/a", then "/a/b".
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    DosStat st;
    if (dos_stat(part.c_str(), st)) continue;
    // EEXIST is no failure: another run may have made the folder since the test above.
    if (dos_mkdir(part.c_str()) != 0 && errno != EEXIST) {
      note_file_cause(part.c_str(), errno);
      return false;
    }
  }
  return true;
}

bool copy_file(const std::string& from, const std::string& to) {
  std::string bytes;
  if (!dos_read_whole(from.c_str(), bytes)) {
    note_file_cause(from.c_str(), errno);
    return false;
  }
  std::unique_ptr<DosFile> out = DosFile::create_new(to.c_str(), "wb");
  if (out == nullptr) {
    note_file_cause(to.c_str(), errno);
    return false;
  }
  bool written = out->write(bytes.data(), bytes.size()) == bytes.size();
  // close comes first in the condition so that it runs, and its error counts, even after a short
  // write.
  return out->close() == 0 && written;
}

}  // namespace

std::string expand_tilde(const std::string& path) {
  // Only the bare "~" form is expanded; "~name/x" stays as it is, and so does any path when HOME
  // is empty.
  if (path != "~" && path.compare(0, 2, "~/") != 0) return path;
  std::string home = env("HOME");
  return home.empty() ? path : home + path.substr(1);
}

std::string default_home(std::string& seed_from) {
  seed_from.clear();
  std::string named = env("MARLOCK_HOME");
  if (!named.empty()) return expand_tilde(named);
  if (holds_ftinit(MARLOCK_DEFAULT_HOME)) return MARLOCK_DEFAULT_HOME;
  std::string share = installed_share();
  std::string user = share.empty() ? "" : user_home();
  if (user.empty()) return MARLOCK_DEFAULT_HOME;
  seed_from = share;
  return user;
}

bool seed_user_home(const std::string& home, const std::string& seed_from) {
  if (seed_from.empty() || holds_ftinit(home)) return true;
  if (!make_folders(home)) return false;
  for (const char* name : HOME_FILES) {
    std::string to = home + "/" + name;
    // A file already there is kept, so a user's own drives file survives when only ftinit is
    // missing.
    if (dos_exists(to.c_str())) continue;
    if (!copy_file(seed_from + "/" + name, to)) return false;
  }
  say_error("made your home %s from %s", home.c_str(), seed_from.c_str());
  return true;
}

}  // namespace marlock
