#include "tar/textconv.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/dos_files.h"
#include "platform/dos_stream.h"
#include "platform/file_names.h"

namespace marlock {

namespace {

constexpr std::size_t STREAM_BUFFER = 10240;
// TEXT_ASIDE_NAME is where an interrupted conversion of an earlier version
// of this program may have left a file's original. While a file of that name
// stands beside a file, nothing there is converted, so that it stays for the
// user to look at.

// Whether the file at path is the source, whose stream holds an exclusive
// lock: a second lock on the same file cannot be had. A file that cannot be
// told apart (locked by someone else) counts as the source.
bool is_locked_source(const char* path) {
  auto probe = DosFile::open(path, "rb");
  return probe != nullptr && !probe->lock_exclusive();
}

// Removes a leftover of an earlier run at path, but never when it is the
// very file being converted; true when it went.
bool remove_leftover(const char* path, DosFile& source) {
  return source.lock_exclusive() && !is_locked_source(path) && dos_remove(path) == 0;
}

// Creates the temporary copy at path. A leftover of an earlier run is
// removed first; the new file is made without following a link or reusing
// a file.
std::unique_ptr<DosFile> create_temporary(const char* path, DosFile& source) {
  auto out = DosFile::create_new(path, "wb");
  if (out == nullptr && errno == EEXIST && remove_leftover(path, source)) out = DosFile::create_new(path, "wb");
  if (out != nullptr) out->set_buffer(STREAM_BUFFER);
  return out;
}

// The PC text rules over a run of blocks: CR LF becomes LF, a CR followed by
// anything else stays, and the first ^Z ends the text. A CR at the end of a
// block waits for the next block's first byte.
struct pc_text_filter {
  bool pending_cr = false;
  bool ended = false;

  // At most n + 1 bytes go to out. The runs between CRs are found with
  // memchr and copied whole, up to the first ^Z.
  std::size_t run(const unsigned char* in, std::size_t n, unsigned char* out) {
    std::size_t o = 0;
    std::size_t i = 0;
    if (n == 0) return 0;
    if (pending_cr) {
      pending_cr = false;
      bool pair = in[0] == '\n';
      out[o++] = pair ? '\n' : '\r';
      if (pair) i = 1;
    }
    std::size_t end = n;
    if (const void* z = std::memchr(in + i, 0x1A, n - i)) {
      end = static_cast<std::size_t>(static_cast<const unsigned char*>(z) - in);
      ended = true;
    }
    while (i < end) {
      const void* cr = std::memchr(in + i, '\r', end - i);
      std::size_t span = cr ? static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - (in + i)) : end - i;
      std::memcpy(out + o, in + i, span);
      o += span;
      i += span;
      if (cr == nullptr) break;
      ++i;
      if (i < end) {
        bool pair = in[i] == '\n';
        out[o++] = pair ? '\n' : '\r';
        if (pair) ++i;
      } else if (ended) {
        out[o++] = '\r';  // a CR before the ^Z stays
      } else {
        pending_cr = true;  // the next block's first byte decides
      }
    }
    return o;
  }
  // A CR that ends the text stays.
  std::size_t finish(unsigned char* out) {
    if (!pending_cr) return 0;
    pending_cr = false;
    out[0] = '\r';
    return 1;
  }
};

// LF becomes CR LF; every other byte, CR and ^Z included, stays.
struct analyser_text_filter {
  bool ended = false;

  // At most 2 * n bytes go to out.
  std::size_t run(const unsigned char* in, std::size_t n, unsigned char* out) {
    std::size_t o = 0;
    std::size_t i = 0;
    while (i < n) {
      const void* lf = std::memchr(in + i, '\n', n - i);
      std::size_t span = lf ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - (in + i)) : n - i;
      std::memcpy(out + o, in + i, span);
      o += span;
      i += span;
      if (lf == nullptr) break;
      out[o++] = '\r';
      out[o++] = '\n';
      ++i;
    }
    return o;
  }
  std::size_t finish(unsigned char*) { return 0; }
};

// Bytes to ask the source for next: no more than its length says is left,
// so that no read is spent on finding an end the length already tells. A
// length of 0 is no promise (some files report none), so such a file is
// read to its end.
std::size_t next_want(int64_t left, bool limited, std::size_t block = STREAM_BUFFER) {
  if (!limited || left >= static_cast<int64_t>(block)) return block;
  return static_cast<std::size_t>(left);
}

// Runs the source's bytes through the filter into the destination; true
// when neither stream failed. Both streams are binary: the filter applies
// the text rules.
template <typename Filter>
bool filter_stream(DosFile& in, int64_t size, DosFile& out, Filter& filter) {
  unsigned char chunk[STREAM_BUFFER];
  unsigned char converted[2 * STREAM_BUFFER + 1];
  bool limited = size > 0;
  int64_t left = size;
  while (!filter.ended) {
    std::size_t want = next_want(left, limited);
    if (want == 0) break;
    std::size_t got = in.read(chunk, want);
    left -= static_cast<int64_t>(got);
    std::size_t n = filter.run(chunk, got, converted);
    if (n > 0 && out.write(converted, n) != n) return false;
    if (got < want) break;  // the end of the file, or a failed read
  }
  std::size_t n = filter.finish(converted);
  if (n > 0 && out.write(converted, n) != n) return false;
  return !in.error() && !out.error();
}

std::unique_ptr<DosFile> open_source(const char* path, DosStat& st) {
  auto in = DosFile::open(path, "rb");
  if (in == nullptr) return nullptr;
  if (!in->stat(st) || st.kind != DosStat::REGULAR) return nullptr;
  in->set_buffer(STREAM_BUFFER);
  return in;
}

// Converts and closes both streams; the destination's close flushes its
// buffer, so a full disk shows there.
template <typename Filter>
bool convert_and_close(std::unique_ptr<DosFile> in, int64_t size, std::unique_ptr<DosFile> out) {
  Filter filter;
  bool ok = filter_stream(*in, size, *out, filter);
  in->close();
  if (out->close() != 0) ok = false;
  return ok;
}

// The directory part of path, with its final '/', or "" for a bare name.
std::string directory_of(const char* path) {
  std::string p(path);
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

// How the converted copy that replaces a file is dated.
enum class copy_time { made, kept, given };

// The converted copy is made beside the file, so that the rename that puts
// it in place never crosses file systems, and it takes the file's place in
// one step: until then the file is as it was, and on any failure the copy
// goes and the file stays.
int replace_by_pc_copy(const char* path, copy_time rule, int64_t mtime) {
  std::string dir = directory_of(path);
  std::string temp = dir + TEXT_TEMP_NAME;
  DosStat st;
  auto in = open_source(path, st);
  if (in == nullptr || dos_exists((dir + TEXT_ASIDE_NAME).c_str())) return 0;
  auto out = create_temporary(temp.c_str(), *in);
  if (out == nullptr) return 0;
  analyser_text_filter filter;
  bool ok = filter_stream(*in, st.size, *out, filter);
  if (ok && rule != copy_time::made) {
    int64_t t = rule == copy_time::kept ? st.mtime : mtime;
    // Only a failed write of the data fails the conversion; times that
    // cannot be set leave the copy as good as any.
    if (out->set_times(t, t) != 0 && out->error()) ok = false;
  }
  in->close();
  if (out->close() != 0) ok = false;
  if (ok && dos_replace(temp.c_str(), path) == 0) return 1;
  dos_remove(temp.c_str());
  return 0;
}

// The text test's bytes a block at a time: the source is asked for no more
// than the length says is left, so that no read is spent on finding an end
// that the length already tells (a length of 0 is no promise: some files
// report none, and those are read to their end). Lines are measured by
// searching the block.
class text_test_reader {
 public:
  text_test_reader(text_test_source& source, int64_t size) : source_(source), left_(size > 0 ? size : -1) {}

  int line(int form) { return form == 0 ? pc_line() : analyser_line(); }

 private:
  int getc() {
    if (pos_ == end_ && !refill()) return -1;
    return block_[pos_++];
  }

  bool refill() {
    if (left_ == 0) return false;
    std::size_t want = left_ > 0 && left_ < static_cast<int64_t>(STREAM_BUFFER) ? static_cast<std::size_t>(left_)
                                                                                 : STREAM_BUFFER;
    end_ = source_.read(block_, want);
    pos_ = 0;
    if (end_ == 0) left_ = 0;
    else if (left_ > 0) left_ -= static_cast<int64_t>(end_);
    return end_ > 0;
  }

  // How far the search may go from pos_: to the block's end, or to where
  // count would pass the line limit.
  std::size_t span(int count) const {
    std::size_t room = static_cast<std::size_t>(TEXT_LINE_MAX + 1 - count);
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
      if (count > TEXT_LINE_MAX) return count;
    }
  }

  // A CR ends the line with a LF behind it, and counts 2 with anything else
  // (the end of the bytes included, which the next read then finds).
  int pc_line() {
    int count = 0;
    for (;;) {
      if (pos_ == end_ && !refill()) return -1;
      std::size_t n = span(count);
      const void* cr = std::memchr(block_ + pos_, '\r', n);
      if (cr == nullptr) {
        pos_ += n;
        count += static_cast<int>(n);
        if (count > TEXT_LINE_MAX) return count;
        continue;
      }
      std::size_t k = static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - (block_ + pos_));
      pos_ += k + 1;
      count += static_cast<int>(k);
      if (getc() == '\n') return count;
      count += 2;
      if (count > TEXT_LINE_MAX) return count;
    }
  }

  text_test_source& source_;
  int64_t left_;  // bytes still to come; -1 when the length is no guide
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  unsigned char block_[STREAM_BUFFER];
};

// Bytes in memory, handed out as a file would give them.
class memory_source : public text_test_source {
 public:
  memory_source(const unsigned char* bytes, std::size_t n) : bytes_(bytes), left_(n) {}
  std::size_t read(unsigned char* buffer, std::size_t n) override {
    std::size_t k = n < left_ ? n : left_;
    if (k > 0) std::memcpy(buffer, bytes_, k);
    bytes_ += k;
    left_ -= k;
    return k;
  }

 private:
  const unsigned char* bytes_;
  std::size_t left_;
};

}  // namespace

int looks_like_text(text_test_source& source, int64_t size, int form) {
  text_test_reader reader(source, size);
  int good_lines = 0;
  while (good_lines < TEXT_TEST_LINES) {
    int length = reader.line(form);
    if (length < 0) break;
    if (length > TEXT_LINE_MAX) return 0;
    ++good_lines;
  }
  return good_lines > 0 ? 1 : 0;
}

int looks_like_text(const unsigned char* bytes, std::size_t n, int form) {
  memory_source source(bytes, n);
  return looks_like_text(source, static_cast<int64_t>(n), form);
}

void text_pc_form(const unsigned char* bytes, std::size_t n, std::vector<uint8_t>& out) {
  out.resize(2 * n);
  analyser_text_filter filter;
  out.resize(filter.run(bytes, n, out.data()));
}

bool text_conversion_names_taken(const char* path) {
  std::string dir = directory_of(path);
  return dos_exists((dir + TEXT_ASIDE_NAME).c_str()) || dos_exists((dir + TEXT_TEMP_NAME).c_str());
}

int text_from_pc(const char* source, const char* destination) {
  DosStat st;
  auto in = open_source(source, st);
  if (in == nullptr) return 0;
  auto out = create_temporary(destination, *in);
  if (out == nullptr) return 0;
  if (convert_and_close<pc_text_filter>(std::move(in), st.size, std::move(out))) return 1;
  dos_remove(destination);
  return 0;
}

int text_to_pc(const char* path) { return replace_by_pc_copy(path, copy_time::made, 0); }

int text_to_pc_dated(const char* path, int64_t mtime) { return replace_by_pc_copy(path, copy_time::given, mtime); }

int text_to_pc_keeping_time(const char* path) { return replace_by_pc_copy(path, copy_time::kept, 0); }

// The steps of filter_stream, one block at a time: read, convert, and at
// the end the filter's last byte. The blocks are larger than a stream's
// buffer: a large file is read in fewer calls.
constexpr std::size_t READER_BLOCK = 65536;

struct pc_text_reader::state {
  state(DosFile& in, int64_t size) : in(in), limited(size > 0), left(size) {}
  DosFile& in;
  bool limited;
  int64_t left;
  pc_text_filter filter;
  bool reading = true;
  bool done = false;
  unsigned char chunk[READER_BLOCK];
  unsigned char converted[READER_BLOCK + 2];
  std::size_t have = 0;
  std::size_t at = 0;

  // False once nothing more comes.
  bool refill() {
    at = have = 0;
    if (done) return false;
    if (reading && !filter.ended) {
      std::size_t want = next_want(left, limited, READER_BLOCK);
      if (want > 0) {
        std::size_t got = in.read(chunk, want);
        left -= static_cast<int64_t>(got);
        have = filter.run(chunk, got, converted);
        if (got == want && !filter.ended) return true;
      }
    }
    reading = false;
    have += filter.finish(converted + have);
    done = true;
    return have > 0;
  }
};

pc_text_reader::pc_text_reader(DosFile& source, int64_t size) : s_(new state(source, size)) {}
pc_text_reader::~pc_text_reader() = default;

std::size_t pc_text_reader::read(unsigned char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (s_->at == s_->have) {
      if (!s_->refill()) break;
      continue;
    }
    std::size_t k = std::min(n - done, s_->have - s_->at);
    std::memcpy(out + done, s_->converted + s_->at, k);
    s_->at += k;
    done += k;
  }
  return done;
}

bool pc_text_reader::failed() const { return s_->in.error(); }

int64_t text_analyser_size(DosFile& source, int64_t size) {
  pc_text_reader reader(source, size);
  unsigned char scratch[STREAM_BUFFER];
  int64_t total = 0;
  for (std::size_t got; (got = reader.read(scratch, sizeof scratch)) > 0;) total += static_cast<int64_t>(got);
  return reader.failed() ? -1 : total;
}

int text_from_pc_stream(DosFile& source, int64_t size, DosFile& destination) {
  pc_text_filter filter;
  bool ok = filter_stream(source, size, destination, filter);
  if (!destination.flush()) ok = false;
  return ok ? 1 : 0;
}

void text_analyser_form(const unsigned char* bytes, std::size_t n, std::vector<uint8_t>& out) {
  pc_text_filter filter;
  out.resize(n + 1);
  std::size_t o = filter.run(bytes, n, out.data());
  o += filter.finish(out.data() + o);
  out.resize(o);
}

int text_from_pc_bytes(const unsigned char* bytes, std::size_t n, DosFile& destination) {
  pc_text_filter filter;
  unsigned char converted[STREAM_BUFFER + 1];
  std::size_t at = 0;
  // Block by block, as a stream's bytes would go, so that the destination
  // sees writes of the same sizes.
  while (at < n && !filter.ended) {
    std::size_t k = n - at < STREAM_BUFFER ? n - at : STREAM_BUFFER;
    std::size_t out = filter.run(bytes + at, k, converted);
    if (out > 0 && destination.write(converted, out) != out) return 0;
    at += k;
  }
  std::size_t out = filter.finish(converted);
  if (out > 0 && destination.write(converted, out) != out) return 0;
  return destination.flush() && !destination.error() ? 1 : 0;
}

std::unique_ptr<DosFile> text_scratch(const char* path, DosFile& source) {
  // What stands at the name is dealt with as for a named copy: a leftover
  // of an earlier run goes, anything else (source itself, a folder) refuses
  // the copy.
  bool taken = dos_exists(path) || dos_is_link(path);
  if (taken && !remove_leftover(path, source)) {
    errno = EEXIST;
    return nullptr;
  }
  std::unique_ptr<DosFile> out = DosFile::create_unnamed(path, "w+b");
  if (out != nullptr) out->set_buffer(STREAM_BUFFER);
  return out;
}

}  // namespace marlock
