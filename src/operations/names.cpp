// The diskette file-name rule, PC path components and the text-file test.
#include "operations/names.h"

#include <cstdio>
#include <cstring>

#include "platform/dos_files.h"
#include "platform/dos_stream.h"

namespace marlock {

namespace {

// Characters a ZOL 3300 file name may hold; all of them are also valid in a
// PC file name, which is why the PC name mapping relies on the same set.
constexpr char DISK_NAME_CHARS[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.$#&@!%()-_{}^'";

constexpr int MAX_DISK_NAME = 14;
constexpr int MAX_TEXT_LINE = 132;
constexpr int SNIFF_LINES = 100;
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

// The sniffed file's bytes a block at a time: the stream is asked for no
// more than the file's length, so that no read is spent on finding an end
// that the length already tells (a length of 0 is no promise: some files
// report none, and those are read to their end). Lines are measured by
// searching the block, with the counting rules of line_length.
class sniff_reader {
 public:
  sniff_reader(DosFile& stream, int64_t size) : stream_(stream), left_(size > 0 ? size : -1) {}

  int line(int form) { return form == 0 ? pc_line() : analyser_line(); }

 private:
  int getc() {
    if (pos_ == end_ && !refill()) return EOF;
    return block_[pos_++];
  }

  bool refill() {
    if (left_ == 0) return false;
    std::size_t want = left_ > 0 && left_ < static_cast<int64_t>(SNIFF_BUFFER) ? static_cast<std::size_t>(left_)
                                                                                 : SNIFF_BUFFER;
    end_ = stream_.read(block_, want);
    pos_ = 0;
    if (end_ == 0) left_ = 0;
    else if (left_ > 0) left_ -= static_cast<int64_t>(end_);
    return end_ > 0;
  }

  // How far the search may go from pos_: to the block's end, or to where
  // count would pass the line limit.
  std::size_t span(int count) const {
    std::size_t room = static_cast<std::size_t>(MAX_TEXT_LINE + 1 - count);
    return end_ - pos_ < room ? end_ - pos_ : room;
  }

  int analyser_line() {
    int count = 0;
    for (;;) {
      if (pos_ == end_ && !refill()) return -1;
      std::size_t n = span(count);
      const void* lf = std::memchr(block_ + pos_, '\n', n);
      if (lf != nullptr) {
        std::size_t k = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - (block_ + pos_));
        pos_ += k + 1;
        return count + static_cast<int>(k);
      }
      pos_ += n;
      count += static_cast<int>(n);
      if (count > MAX_TEXT_LINE) return count;
    }
  }

  // A CR ends the line with a LF behind it, and counts 2 with anything else
  // (the end of the file included, which the next read then finds).
  int pc_line() {
    int count = 0;
    for (;;) {
      if (pos_ == end_ && !refill()) return -1;
      std::size_t n = span(count);
      const void* cr = std::memchr(block_ + pos_, '\r', n);
      if (cr == nullptr) {
        pos_ += n;
        count += static_cast<int>(n);
        if (count > MAX_TEXT_LINE) return count;
        continue;
      }
      std::size_t k = static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - (block_ + pos_));
      pos_ += k + 1;
      count += static_cast<int>(k);
      if (getc() == '\n') return count;
      count += 2;
      if (count > MAX_TEXT_LINE) return count;
    }
  }

  DosFile& stream_;
  int64_t left_;  // bytes the file still holds; -1 when its length is no guide
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  unsigned char block_[SNIFF_BUFFER];
};

// One line of PC text: a CR that is not part of a CR LF pair is counted with
// the character that follows it.
int pc_line_length(DosFile& stream) {
  int count = 0;
  while (count <= MAX_TEXT_LINE) {
    int c = stream.getc();
    if (c == EOF) return -1;
    if (c == '\r') {
      int d = stream.getc();
      if (d == '\n') return count;
      count += 2;
    } else {
      count += 1;
    }
  }
  return count;
}

int analyser_line_length(DosFile& stream) {
  int count = 0;
  while (count <= MAX_TEXT_LINE) {
    int c = stream.getc();
    if (c == EOF) return -1;
    if (c == '\n') return count;
    count += 1;
  }
  return count;
}

}  // namespace

int is_disk_name_char(int c) {
  for (const char* p = DISK_NAME_CHARS; *p; ++p) {
    if (static_cast<unsigned char>(*p) == c) return 1;
  }
  return 0;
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
  std::snprintf(out, out_size, "%s", start);
}

int line_length(DosFile& stream, int form) {
  return form == 0 ? pc_line_length(stream) : analyser_line_length(stream);
}

int is_text_file(const char* path, int form) {
  int64_t size = 0;
  auto stream = open_sniffing(path, "rb", size);
  if (!stream) return 0;
  sniff_reader reader(*stream, size);
  int good_lines = 0;
  bool too_long = false;
  while (good_lines < SNIFF_LINES) {
    int length = reader.line(form);
    if (length < 0) break;
    if (length > MAX_TEXT_LINE) {
      too_long = true;
      break;
    }
    ++good_lines;
  }
  stream->close();
  return !too_long && good_lines > 0 ? 1 : 0;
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
