// The diskette file-name rule, PC path components and the text-file test.
#include "names/names.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/dos_files.h"
#include "platform/dos_stream.h"
#include "tar/textconv.h"

namespace marlock {

namespace {

// Characters a ZOL 3300 file name may hold; all of them are also valid in a
// PC file name, which is why the PC name mapping relies on the same set.
constexpr char DISK_NAME_CHARS[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.$#&@!%()-_{}^'";

constexpr int MAX_DISK_NAME = 14;
constexpr std::size_t SNIFF_BUFFER = 10240;

bool is_path_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

// Opens path and gives it the shared 10240-byte buffer; a refused buffer only
// costs speed, so it is reported and the stream used as it is. Only a regular
// file counts as one that can be opened: opening a pipe waits for a writer,
// and a device may never reach an end. size is the file's length then.
std::unique_ptr<DosFile> open_sniffing(const char* path, const char* mode, int64_t& size) {
  DosStat st;
  if (!dos_stat(path, st) || st.kind != DosStat::REGULAR) return nullptr;
  size = st.size;
  auto stream = DosFile::open(path, mode);
  if (stream && stream->set_buffer(SNIFF_BUFFER) != 0) std::fputs("setvbuf call failed\n", stdout);
  return stream;
}

// The text test's bytes, read from the open file.
class stream_source : public text_test_source {
 public:
  explicit stream_source(DosFile& stream) : stream_(stream) {}
  std::size_t read(unsigned char* buffer, std::size_t n) override { return stream_.read(buffer, n); }

 private:
  DosFile& stream_;
};

}  // namespace

int is_disk_name_char(int c) {
  // A table of the set, made once: every PC name made for a member asks it
  // for each of its characters.
  static const auto table = [] {
    std::array<bool, 256> t{};
    for (const char* p = DISK_NAME_CHARS; *p; ++p) t[static_cast<unsigned char>(*p)] = true;
    return t;
  }();
  return c >= 0 && c < 256 && table[static_cast<std::size_t>(c)] ? 1 : 0;
}

int is_valid_disk_name(const char* name) {
  int length = 0;
  bool dot_seen = false;
  for (const char* p = name; *p; ++p, ++length) {
    if (!is_disk_name_char(static_cast<unsigned char>(*p))) return 0;
    if (*p != '.') continue;
    if (p == name || p[1] == '\0' || dot_seen) return 0;
    dot_seen = true;
  }
  return length <= MAX_DISK_NAME ? 1 : 0;
}

void base_name(const char* path, char* out, std::size_t out_size) {
  if (out_size == 0) return;
  const char* start = path;
  for (std::size_t i = std::strlen(path); i > 0; --i) {
    if (is_path_separator(path[i - 1])) {
      start = path + i;
      break;
    }
  }
  std::size_t n = std::min(std::strlen(start), out_size - 1);
  std::memcpy(out, start, n);
  out[n] = '\0';
}

int is_text_file(const char* path, int form) {
  int64_t size = 0;
  auto stream = open_sniffing(path, "rb", size);
  if (!stream) return 0;
  stream_source source(*stream);
  int result = looks_like_text(source, size, form);
  stream->close();
  return result;
}

int64_t text_file_size(const char* path) {
  int64_t size = 0;
  auto stream = open_sniffing(path, "rt", size);
  if (!stream) return -1;
  char chunk[4096];
  int64_t count = 0;
  std::size_t got;
  while ((got = stream->read(chunk, sizeof chunk)) > 0) count += static_cast<int64_t>(got);
  // A read that failed on the way leaves the size unknown, not smaller.
  bool failed = stream->error();
  stream->close();
  return failed ? -1 : count;
}

}  // namespace marlock
