// marlock-cmd's dir: the DOS directory listing that DIR reads back. Heading
// and summary lines begin with a blank; each entry line has the name in
// columns 0-7, the extension in 9-11, then the size right-aligned in 10
// columns (or <DIR>), the date and the time.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "cmd/marlock_cmd.h"
#include "platform/dos_files.h"

namespace marlock::cmd {

namespace {

constexpr std::size_t HEADING_WIDTH = 79;  // characters of a heading line before its line end

struct DirRequest {
  std::string dir;        // the directory searched
  std::string pattern;    // * and ? pattern, or an exact name; "" for all
  bool wildcard = false;  // pattern holds * or ?
};

struct ListEntry {
  std::string name;
  bool directory = false;
  int64_t size = 0;
  int64_t mtime = 0;
};

// Bytes of the UTF-8 character that starts at s[i]: 1 for a plain byte and
// for a byte that does not start a whole sequence.
std::size_t utf8_length(const std::string& s, std::size_t i) {
  unsigned char u = static_cast<unsigned char>(s[i]);
  std::size_t n = u >= 0xF0 && u < 0xF8 ? 4 : u >= 0xE0 ? 3 : u >= 0xC0 ? 2 : 1;
  if (u >= 0xF8 || i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// A DOS short name has no room for blanks or control characters; keeping
// them would also let a file name break the listing's line layout. The cut
// never splits a UTF-8 character, which would show as a broken one.
std::string short_part(const std::string& s, bool drop_dots, std::size_t width) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    std::size_t n = utf8_length(s, i);
    if (c == ' ' || (drop_dots && c == '.')) {
      ++i;
      continue;
    }
    if (out.size() + n > width) break;
    unsigned char u = static_cast<unsigned char>(c);
    if (n == 1) out.push_back(u < 0x20 || u == 0x7F ? '_' : c);
    else out.append(s, i, n);
    i += n;
  }
  return out;
}

DirRequest split_request(const std::string& path) {
  DirRequest req;
  std::size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  req.wildcard = last.find_first_of("*?") != std::string::npos;
  DosStat st;
  if (!req.wildcard && dos_stat(path.c_str(), st) && st.kind == DosStat::DIRECTORY) {
    req.dir = path;
    return req;
  }
  req.dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  req.pattern = last;
  return req;
}

bool matches(const DirRequest& req, const std::string& name) {
  if (req.pattern.empty() || req.pattern == "*.*") return true;  // "*.*" is every name, as on DOS
  if (!req.wildcard) return name == req.pattern;
  return ::fnmatch(req.pattern.c_str(), name.c_str(), 0) == 0;
}

ListEntry entry_of(const std::string& dir, const std::string& name) {
  ListEntry e;
  e.name = name;
  struct stat s;
  std::string path = dir + "/" + name;
  if (::stat(path.c_str(), &s) == 0 || ::lstat(path.c_str(), &s) == 0) {
    e.directory = S_ISDIR(s.st_mode);
    e.size = static_cast<int64_t>(s.st_size);
    e.mtime = static_cast<int64_t>(s.st_mtime);
  }
  return e;
}

std::vector<ListEntry> search(const DirRequest& req) {
  std::vector<DosDirEntry> found;
  std::vector<ListEntry> out;
  if (!dos_list_dir(req.dir.c_str(), found)) return out;
  for (const auto& f : found) {
    if (matches(req, f.name)) out.push_back(entry_of(req.dir, f.name));
  }
  std::sort(out.begin(), out.end(), [](const ListEntry& a, const ListEntry& b) { return a.name < b.name; });
  return out;
}

void print_entry(const std::string& base, const std::string& ext, const ListEntry& e) {
  char size_field[32];
  if (e.directory) std::snprintf(size_field, sizeof size_field, "   <DIR>  ");
  else std::snprintf(size_field, sizeof size_field, "%10lld", static_cast<long long>(e.size));
  time_t t = static_cast<time_t>(e.mtime);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  std::printf("%-8s %-3s%s  %2d-%02d-%02d  %2d:%02d%c\n", base.c_str(), ext.c_str(), size_field, tm.tm_mon + 1,
              tm.tm_mday, tm.tm_year % 100, hour, tm.tm_min, tm.tm_hour < 12 ? 'a' : 'p');
}

void print_self_and_parent(const std::string& dir) {
  ListEntry self = entry_of(dir, "."), parent = entry_of(dir, "..");
  print_entry(".", "", self);
  print_entry("..", "", parent);
}

// The reader takes a listing line in pieces of at most 80 characters and
// would read the rest of a longer heading as an entry, so a long path goes
// on over further lines that also begin with a blank.
void print_heading(const std::string& path) {
  std::string text = " Directory of ";
  for (char c : path) text.push_back(static_cast<unsigned char>(c) < 0x20 ? '_' : c);
  std::printf("\n");
  for (std::size_t at = 0; at < text.size();) {
    std::string line = at == 0 ? "" : " ";
    std::size_t take = std::min(text.size() - at, HEADING_WIDTH - line.size());
    line += text.substr(at, take);
    at += take;
    std::printf("%s\n", line.c_str());
  }
  std::printf("\n");
}

long long bytes_free(const std::string& dir) {
  struct statvfs v;
  if (::statvfs(dir.c_str(), &v) != 0) return 0;
  return static_cast<long long>(v.f_bavail) * static_cast<long long>(v.f_frsize);
}

}  // namespace

void dos_short_name(const std::string& name, std::string& base, std::string& ext) {
  std::size_t dot = name.rfind('.');
  bool has_ext = dot != std::string::npos && dot != 0;
  base = short_part(has_ext ? name.substr(0, dot) : name, true, 8);
  ext = has_ext ? short_part(name.substr(dot + 1), true, 3) : "";
  if (base.empty()) base = "_";
}

int run_dir(const std::vector<std::string>& args) {
  if (args.size() > 1) {
    std::fprintf(stderr, "Too many parameters - %s\n", args[1].c_str());
    return 1;
  }
  std::string path = args.empty() ? "." : args[0];
  DirRequest req = split_request(path);
  std::vector<ListEntry> entries = search(req);
  print_heading(path);
  if (entries.empty()) {
    std::printf("File not found\n");
    return 0;
  }
  if (req.pattern.empty()) print_self_and_parent(req.dir);
  for (const auto& e : entries) {
    std::string base, ext;
    dos_short_name(e.name, base, ext);
    print_entry(base, ext, e);
  }
  std::size_t count = entries.size() + (req.pattern.empty() ? 2 : 0);
  std::printf(" %9zu File(s) %12lld bytes free\n", count, bytes_free(req.dir));
  return 0;
}

}  // namespace marlock::cmd
