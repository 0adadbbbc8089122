#include "platform/dos_stream.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <cstring>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_files.h"
#include "platform/file_names.h"
#include "platform/report.h"

namespace marlock {

namespace {

// Splits a DOS mode into the stdio mode and the text flag; false for a mode
// this system does not use.
bool parse_mode(const char* mode, char* stdio_mode, bool* text) {
  if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return false;
  bool plus = false, binary = false, textual = false;
  for (const char* p = mode + 1; *p; ++p) {
    if (*p == '+') plus = true;
    else if (*p == 'b') binary = true;
    else if (*p == 't') textual = true;
    else return false;
  }
  if (binary && textual) return false;
  int n = 0;
  stdio_mode[n++] = mode[0];
  if (plus) stdio_mode[n++] = '+';
  stdio_mode[n] = '\0';
  *text = !binary;
  return true;
}

// The stdio mode of a new file made in mode: false (EINVAL) for a mode that
// does not write.
bool new_file_mode(const char* mode, char* m, bool* text) {
  if (parse_mode(mode, m, text) && m[0] != 'r') return true;
  errno = EINVAL;
  return false;
}

}  // namespace

std::unique_ptr<DosFile> DosFile::open(const char* path, const char* mode) {
  char m[4];
  bool text = false;
  if (!parse_mode(mode, m, &text)) {
    errno = EINVAL;
    return nullptr;
  }
  FILE* f = std::fopen(path, m);
  if (f == nullptr) return nullptr;
  return std::unique_ptr<DosFile>(new DosFile(f, text, path));
}

std::unique_ptr<DosFile> DosFile::open_direct(const char* path) {
  // Not blocking has no effect on a regular file's reads.
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<DosFile>(new DosFile(fd, path));
}

bool DosFile::stream() {
  if (f_ != nullptr) return true;
  if (fd_ < 0) return false;
  FILE* f = ::fdopen(fd_, "r");
  if (f == nullptr) {
    read_error_ = true;
    return false;
  }
  f_ = f;
  fd_ = -1;
  if (buffer_size_ > 0) put_buffer();
  return true;
}

std::unique_ptr<DosFile> DosFile::create_unnamed(const char* path, const char* mode) {
  char m[4];
  bool text = false;
  if (!new_file_mode(mode, m, &text)) return nullptr;
  std::string dir = path;
  std::size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);  // as fopen makes a file
  if (fd < 0 && errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL) return nullptr;
  if (fd < 0) {
    // A file system without unnamed files: the name goes as soon as it is made.
    std::unique_ptr<DosFile> named = create_new(path, "w+b");
    if (named != nullptr) ::unlink(path);
    if (named != nullptr) named->text_ = text;
    return named;
  }
  FILE* f = ::fdopen(fd, "w+");
  if (f == nullptr) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<DosFile>(new DosFile(f, text, path));
}

std::unique_ptr<DosFile> DosFile::create_new(const char* path, const char* mode) {
  char m[4];
  bool text = false;
  if (!new_file_mode(mode, m, &text)) return nullptr;
  // "x" creates with O_EXCL, which refuses any existing name, a symbolic
  // link included (dangling or not), so no link is ever followed; "e" keeps
  // the file from programs this one starts.
  char create_mode[6];
  std::size_t n = std::strlen(m);
  std::memcpy(create_mode, m, n);
  std::memcpy(create_mode + n, "xe", 3);
  FILE* f = std::fopen(path, create_mode);
  if (f == nullptr) return nullptr;
  return std::unique_ptr<DosFile>(new DosFile(f, text, path));
}

bool dos_read_whole(const char* path, std::string& bytes) {
  bytes.clear();
  std::unique_ptr<DosFile> f = DosFile::open(path, "rb");
  DosStat st;
  // A device may read without end.
  if (f == nullptr || !f->stat(st) || st.kind != DosStat::REGULAR) return false;
  char buffer[8192];
  for (std::size_t n; (n = f->read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  return !f->error();
}

std::unique_ptr<DosFile> DosFile::open_output(const char* path, const char* mode) {
  struct stat s;
  if (::lstat(path, &s) != 0 || (!S_ISREG(s.st_mode) && !S_ISLNK(s.st_mode))) return open(path, mode);
  if (S_ISREG(s.st_mode) && ::access(path, W_OK) != 0) return nullptr;
  char m[4];
  bool text = false;
  if (!parse_mode(mode, m, &text) || m[0] != 'w') {
    errno = EINVAL;
    return nullptr;
  }
  const char* slash = std::strrchr(path, '/');
  std::string beside = slash == nullptr ? std::string() : std::string(path, static_cast<std::size_t>(slash - path + 1));
  beside += OUTPUT_COPY_PREFIX;
  beside += "XXXXXX";
  std::unique_ptr<ChangeGuard> hold(new ChangeGuard(ChangeGuard::FINISH));
  int fd = ::mkostemp(&beside[0], O_CLOEXEC);
  if (fd < 0) return nullptr;
  // The new file takes the old one's permissions; a link's place gets those
  // a file made new would get.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, S_ISREG(s.st_mode) ? (s.st_mode & 07777) : (0666 & ~mask));
  if (S_ISREG(s.st_mode) && ::fchown(fd, s.st_uid, s.st_gid) != 0) {
    // Only the owner's own files keep their owner when another user replaces them.
  }
  // Held while it is written: a later run's clean-up leaves it alone then.
  ::flock(fd, LOCK_EX | LOCK_NB);
  FILE* f = ::fdopen(fd, m[1] == '+' ? "w+" : "w");
  if (f == nullptr) {
    ::close(fd);
    ::unlink(beside.c_str());
    return nullptr;
  }
  std::unique_ptr<DosFile> file(new DosFile(f, text, path));
  file->hold_ = std::move(hold);
  file->replaces_ = path;
  file->beside_ = beside;
  return file;
}

namespace {

// The buffer of the stream closed last serves the next one of its size: a
// run of the program opens a file or two per member.
thread_local std::unique_ptr<char[]> spare_buffer;
thread_local std::size_t spare_size = 0;

}  // namespace

DosFile::~DosFile() { close(); }

int DosFile::close() { return finish(nullptr); }

int DosFile::close_beside(std::string& beside) { return finish(&beside); }

// Closes the stream; a copy beside another takes that one's place unless
// `beside` is given, which then receives its name.
int DosFile::finish(std::string* beside) {
  if (f_ == nullptr && fd_ >= 0) {
    // A direct stream only reads.
    int r = ::close(fd_);
    fd_ = -1;
    if (r != 0) note_file_cause(path_.c_str(), errno);
    return r == 0 ? 0 : -1;
  }
  if (f_ == nullptr) return 0;
  bool keep = replacing() && !abandoned_ && !write_error_ && std::fflush(f_) == 0 && ::fsync(fileno(f_)) == 0;
  int r = std::fclose(f_);
  f_ = nullptr;
  if (buffer_ != nullptr) {
    spare_buffer = std::move(buffer_);
    spare_size = buffer_size_;
  }
  if (r != 0 && !write_error_) note_file_cause(path_.c_str(), errno);
  bool ok = r == 0 && !write_error_;
  if (replacing()) {
    if (ok && keep && beside != nullptr) *beside = beside_;
    else if (ok && keep && dos_replace(beside_.c_str(), replaces_.c_str()) != 0) ok = false;
    if (!ok || !keep) ::unlink(beside_.c_str());
    replaces_.clear();
    hold_.reset();
  }
  return ok ? 0 : -1;
}

void DosFile::write_failed() {
  if (!write_error_) note_file_cause(path_.c_str(), errno);
  write_error_ = true;
}

int DosFile::set_buffer(std::size_t size) {
  buffer_size_ = size;
  return f_ != nullptr ? put_buffer() : 0;
}

int DosFile::put_buffer() {
  if (spare_buffer != nullptr && spare_size == buffer_size_) buffer_ = std::move(spare_buffer);
  else buffer_.reset(new char[buffer_size_]);
  return std::setvbuf(f_, buffer_.get(), _IOFBF, buffer_size_);
}

// Text mode reads a block of bytes straight into the caller's buffer and
// applies the rules there: every byte gives at most one character, so no
// more bytes are taken than characters asked for. A CR that ends the block
// looks at the next byte as text_getc does; the bytes read past a ^Z are
// given back, so the stream stands where reading by character leaves it.
std::size_t DosFile::read(void* buffer, std::size_t n) {
  if (f_ == nullptr) return read_direct(static_cast<unsigned char*>(buffer), n);
  if (!text_) return std::fread(buffer, 1, n, f_);
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < n && !ctrl_z_seen_) {
    std::size_t want = n - done;
    unsigned char* block = out + done;
    std::size_t got = std::fread(block, 1, want, f_);
    std::size_t end = got;
    if (const void* z = std::memchr(block, 0x1A, got)) {
      end = static_cast<std::size_t>(static_cast<const unsigned char*>(z) - block);
      ctrl_z_seen_ = true;
      if (got - end > 1) fseeko(f_, -static_cast<off_t>(got - end - 1), SEEK_CUR);
    }
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < end) {
      const void* cr = std::memchr(block + i, '\r', end - i);
      std::size_t span = cr ? static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - (block + i)) : end - i;
      if (o != i) std::memmove(block + o, block + i, span);
      o += span;
      i += span;
      if (cr == nullptr) break;
      ++i;
      if (i < end) {
        bool pair = block[i] == '\n';
        if (pair) ++i;
        block[o++] = pair ? '\n' : '\r';
      } else if (i < got || got < want) {
        block[o++] = '\r';  // the ^Z or the end of the file follows
      } else {
        int d = getc_unlocked(f_);
        if (d != '\n' && d != EOF) std::ungetc(d, f_);
        block[o++] = d == '\n' ? '\n' : '\r';
      }
    }
    done += o;
    if (got < want) break;
  }
  return done;
}

// As fread does: up to n bytes, fewer only at the end of the file or at a
// failure.
std::size_t DosFile::read_direct(unsigned char* buffer, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd_, buffer + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      (r == 0 ? direct_eof_ : read_error_) = true;
      break;
    }
    done += static_cast<std::size_t>(r);
  }
  return done;
}

std::size_t DosFile::write(const void* buffer, std::size_t n) {
  if (f_ == nullptr && !stream()) {
    errno = EBADF;
    write_failed();
    return 0;
  }
  const auto* in = static_cast<const unsigned char*>(buffer);
  if (!text_) {
    std::size_t w = std::fwrite(in, 1, n, f_);
    if (w < n) write_failed();
    return w;
  }
  std::size_t done = 0;
  while (done < n) {
    const void* lf = std::memchr(in + done, '\n', n - done);
    std::size_t run = lf ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - (in + done)) : n - done;
    if (run > 0 && std::fwrite(in + done, 1, run, f_) < run) {
      write_failed();
      return done;
    }
    done += run;
    if (lf == nullptr) break;
    if (std::fwrite("\r\n", 1, 2, f_) < 2) {
      write_failed();
      return done;
    }
    ++done;
  }
  return done;
}

int DosFile::putc(int c) {
  unsigned char b = static_cast<unsigned char>(c);
  return write(&b, 1) == 1 ? b : EOF;
}

int DosFile::puts(const char* s) {
  std::size_t n = std::strlen(s);
  return write(s, n) == n ? 0 : EOF;
}

int DosFile::printf(const char* format, ...) {
  char small[512];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  if (n < 0) return n;
  if (static_cast<std::size_t>(n) < sizeof small) return write(small, n) == static_cast<std::size_t>(n) ? n : -1;
  std::unique_ptr<char[]> big(new char[n + 1]);
  va_start(ap, format);
  std::vsnprintf(big.get(), n + 1, format, ap);
  va_end(ap);
  return write(big.get(), n) == static_cast<std::size_t>(n) ? n : -1;
}

char* DosFile::gets(char* buffer, int n) {
  if (n <= 0) return nullptr;
  int i = 0;
  while (i < n - 1) {
    int c = getc();
    if (c == EOF) break;
    buffer[i++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[i] = '\0';
  return i == 0 ? nullptr : buffer;
}

std::size_t DosFile::read_at(void* buffer, std::size_t n, int64_t at) {
  auto* p = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(descriptor(), p + done, n - done, static_cast<off_t>(at) + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

std::size_t DosFile::write_at(const void* buffer, std::size_t n, int64_t at) {
  if (!flush()) return 0;
  const auto* p = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(descriptor(), p + done, n - done, static_cast<off_t>(at) + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      write_failed();
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  return done;
}

int DosFile::seek(int64_t offset, int whence) {
  int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  ctrl_z_seen_ = false;
  direct_eof_ = false;
  if (f_ == nullptr) return ::lseek(fd_, static_cast<off_t>(offset), w) < 0 ? -1 : 0;
  return fseeko(f_, static_cast<off_t>(offset), w);
}

int64_t DosFile::tell() {
  return static_cast<int64_t>(f_ != nullptr ? ftello(f_) : ::lseek(fd_, 0, SEEK_CUR));
}

bool DosFile::error() const { return write_error_ || read_error_ || (f_ != nullptr && std::ferror(f_) != 0); }

bool DosFile::eof() const { return ctrl_z_seen_ || (f_ != nullptr ? std::feof(f_) != 0 : direct_eof_); }

bool DosFile::stat(DosStat& st) const { return dos_fstat(descriptor(), st); }

int DosFile::set_times(int64_t atime, int64_t mtime) {
  if (!flush()) return -1;
  struct timespec ts[2];
  ts[0].tv_sec = static_cast<time_t>(atime);
  ts[0].tv_nsec = 0;
  ts[1].tv_sec = static_cast<time_t>(mtime);
  ts[1].tv_nsec = 0;
  return ::futimens(descriptor(), ts) == 0 ? 0 : -1;
}

bool DosFile::lock_exclusive() { return ::flock(descriptor(), LOCK_EX | LOCK_NB) == 0; }

// A failed flush may leave nothing for the close to write: the failure is
// kept for the close to report.
bool DosFile::flush() {
  if (f_ == nullptr || std::fflush(f_) == 0) return true;
  write_failed();
  return false;
}
bool DosFile::sync() { return (f_ == nullptr || std::fflush(f_) == 0) && ::fsync(descriptor()) == 0; }

}  // namespace marlock
