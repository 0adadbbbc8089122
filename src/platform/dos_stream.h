// DOS-style file streams: the "t" modes and the plain "r", "w", "a" are text
// mode (CR LF becomes LF and the first ^Z ends the data on reading, LF becomes
// CR LF on writing); the "b" modes move bytes unchanged.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/change_guard.h"

namespace marlock {

struct DosStat;

class DosFile {
 public:
  // Opens path in one of the modes "r", "w", "a", "rt", "wt", "at", "rb",
  // "wb", "ab", "r+", "w+", "r+b", "w+b", "r+t", "w+t". Returns null on
  // failure, with errno set.
  static std::unique_ptr<DosFile> open(const char* path, const char* mode);
  // As open(path, "rb"), for a file read in large pieces or whole: a read
  // goes from the file straight into the caller's buffer. The stream's own
  // buffering is set up only once a call needs it (a character read, a
  // write), from where the reads before it left off. A named pipe opens at
  // once (its reads then find no writer) and a terminal does not become the
  // process's own: a file's kind may be looked at through the open stream.
  static std::unique_ptr<DosFile> open_direct(const char* path);
  // Creates a new file for a temporary copy: never follows a symbolic link
  // and never reuses an existing file (fails with EEXIST then).
  static std::unique_ptr<DosFile> create_new(const char* path, const char* mode);
  // Creates a file that has no name, in path's folder, for reading and
  // writing (mode "w+b" or "w+t"): a copy that only this run uses and
  // that nothing is left of when the run is killed.
  static std::unique_ptr<DosFile> create_unnamed(const char* path, const char* mode);

  // Opens an output file: a name that is no regular file or link (a device,
  // a pipe) is opened as it is; any other name gets a new file beside it
  // (created as create_new does), which close() puts in its place in one
  // rename once all of it is written and on stable storage, so the old
  // content stays until then and a symbolic link there is replaced, never
  // written through. An existing file that may not be written is refused.
  static std::unique_ptr<DosFile> open_output(const char* path, const char* mode);

  ~DosFile();
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  // Closes the stream; 0 on success, -1 when a buffered write failed. A file
  // written beside the one it replaces takes that one's place now, unless it
  // was abandoned or a write failed: then it is removed.
  int close();
  // As close(), but a complete file written beside another stays beside it:
  // `beside` then names it, for the caller to finish and put in place (or
  // remove). A file that is no such copy is closed as close() does.
  int close_beside(std::string& beside);
  // The file written beside another is not wanted: close() removes it.
  void abandon() { abandoned_ = true; }
  bool replacing() const { return !replaces_.empty(); }

  // Gives the stream a full buffer of `size` bytes (10240 in this system).
  int set_buffer(std::size_t size);

  // One character, or EOF at the end of the data (text mode: after a ^Z).
  // A binary stream hands out the byte straight from its buffer.
  int getc() {
    if (f_ == nullptr && !stream()) return EOF;
    return text_ ? text_getc() : getc_unlocked(f_);
  }
  // Up to n bytes (text mode: n characters after the CR LF and ^Z rules).
  std::size_t read(void* buffer, std::size_t n);
  // Writes n bytes (text mode: each LF goes out as CR LF); returns how many of
  // the caller's bytes were written.
  std::size_t write(const void* buffer, std::size_t n);
  int putc(int c);
  int puts(const char* s);  // no line end added; 0 or EOF
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // fgets: at most n - 1 characters, the line feed kept when it fits; null at
  // the end of the data before any character.
  char* gets(char* buffer, int n);

  // Binary transfers at byte position at, past the stream's buffer and
  // position (both left as they are): as many bytes as moved, fewer at the
  // end of the file or at a failure (a write's failure is kept as write()
  // keeps it).
  std::size_t read_at(void* buffer, std::size_t n, int64_t at);
  std::size_t write_at(const void* buffer, std::size_t n, int64_t at);

  // whence 0 from the start, 1 from the current position, 2 from the end.
  int seek(int64_t offset, int whence);
  int64_t tell();
  bool error() const;
  bool eof() const;
  bool text_mode() const { return text_; }

  // File status of the open stream.
  bool stat(DosStat& st) const;
  // Sets the open file's access and modification times (seconds since 1970);
  // buffered data are written first, so that no later write of this stream
  // changes them again. 0 or -1.
  int set_times(int64_t atime, int64_t mtime);
  // Exclusive advisory lock (flock) held until close; false when another
  // process holds it.
  bool lock_exclusive();
  // Data on stable storage (fsync).
  bool sync();
  // Buffered data handed to the system (fflush).
  bool flush();

 private:
  DosFile(FILE* f, bool text, const char* path) : f_(f), text_(text), path_(path) {}
  DosFile(int fd, const char* path) : f_(nullptr), text_(false), fd_(fd), path_(path) {}
  // The stdio stream of a direct stream, made now if it has none yet; false
  // when it cannot be made.
  bool stream();
  // The descriptor under the stream.
  int descriptor() const { return f_ != nullptr ? fileno(f_) : fd_; }
  std::size_t read_direct(unsigned char* buffer, std::size_t n);
  int put_buffer();
  // Inline: the file types and the listing files are read a character at a
  // time.
  int text_getc() {
    if (ctrl_z_seen_) return EOF;
    int c = getc_unlocked(f_);
    if (c == 0x1A) {
      ctrl_z_seen_ = true;
      return EOF;
    }
    if (c == '\r') {
      int d = getc_unlocked(f_);
      if (d == '\n') return '\n';
      if (d != EOF) std::ungetc(d, f_);
    }
    return c;
  }
  int finish(std::string* beside);
  // A write, flush or close failed: kept for close, and its cause noted for
  // the report on standard error.
  void write_failed();
  FILE* f_;  // null for a direct stream until it needs one
  bool text_;
  int fd_ = -1;  // a direct stream's file until it has f_
  bool direct_eof_ = false;
  bool read_error_ = false;
  bool ctrl_z_seen_ = false;
  bool write_error_ = false;
  std::string path_;  // as opened, for the report of a failure
  std::unique_ptr<char[]> buffer_;
  std::size_t buffer_size_ = 0;
  std::string replaces_;  // the file a file written beside replaces at close
  std::string beside_;    // that file's own name
  std::unique_ptr<ChangeGuard> hold_;  // while it is written: the old file goes only for a complete copy
  bool abandoned_ = false;
};

// The bytes of the regular file path, as they are: false when it cannot be
// read or is no regular file.
bool dos_read_whole(const char* path, std::string& bytes);

}  // namespace marlock
