/* Preloaded into the program by the kill tests: counts the calls that change
 * a file (data written to a regular file or block device, names made, renamed
 * or removed, sizes, times and stable storage) and stops the process right
 * before the k-th of them, so that every interruption point is repeatable.
 *
 *   MARLOCK_KILL_COUNTER  a file of 8 bytes that holds the count, shared by
 *                         every process of the run (required)
 *   MARLOCK_KILL_AT       k: the k-th call is not made; 0 or unset only counts
 *   MARLOCK_KILL_SIGNAL   "KILL" (default) dies by SIGKILL there; "STOP"
 *                         stops the process and makes the call once it goes on
 *                         (the test sends its signal meanwhile)
 *   MARLOCK_NO_HARD_LINKS set: a hard link cannot be made (EPERM, as on a
 *                         file system that has none); the call changes nothing
 *                         and is not counted
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static volatile uint64_t* counter;
static uint64_t kill_at;
static int stop_instead;
static int no_hard_links;

__attribute__((constructor)) static void killpoint_init(void) {
  no_hard_links = getenv("MARLOCK_NO_HARD_LINKS") != NULL;
  const char* path = getenv("MARLOCK_KILL_COUNTER");
  if (path == NULL) return;
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  void* p = mmap(NULL, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return;
  counter = (volatile uint64_t*)p;
  const char* at = getenv("MARLOCK_KILL_AT");
  kill_at = at ? strtoull(at, NULL, 10) : 0;
  const char* sig = getenv("MARLOCK_KILL_SIGNAL");
  stop_instead = sig != NULL && strcmp(sig, "STOP") == 0;
}

/* One call that changes a file is about to be made. */
static void point(void) {
  if (counter == NULL) return;
  int saved = errno;
  uint64_t n = __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);
  if (kill_at != 0 && n == kill_at) {
    if (stop_instead) {
      raise(SIGSTOP);
    } else {
      raise(SIGKILL);
    }
  }
  errno = saved;
}

/* Writes count only where they reach a file: not a pipe or a terminal. */
static int changes_file(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

static int stream_changes_file(FILE* f) {
  int fd = f ? fileno(f) : -1;
  return fd >= 0 && changes_file(fd);
}

static int mode_changes(const char* mode) { return mode && (strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+')); }

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* buf, size_t n) {
  if (changes_file(fd)) point();
  return NEXT(write)(fd, buf, n);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  if (changes_file(fd)) point();
  return NEXT(pwrite)(fd, buf, n, at);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  if (changes_file(fd)) point();
  return NEXT(pwrite64)(fd, buf, n, at);
}
ssize_t writev(int fd, const struct iovec* iov, int count) {
  if (changes_file(fd)) point();
  return NEXT(writev)(fd, iov, count);
}
size_t fwrite(const void* buf, size_t size, size_t n, FILE* f) {
  if (stream_changes_file(f)) point();
  return NEXT(fwrite)(buf, size, n, f);
}
int fputc(int c, FILE* f) {
  if (stream_changes_file(f)) point();
  return NEXT(fputc)(c, f);
}
int fputs(const char* s, FILE* f) {
  if (stream_changes_file(f)) point();
  return NEXT(fputs)(s, f);
}
int fflush(FILE* f) {
  if (stream_changes_file(f)) point();
  return NEXT(fflush)(f);
}
int fclose(FILE* f) {
  if (stream_changes_file(f)) point();
  return NEXT(fclose)(f);
}
FILE* fopen(const char* path, const char* mode) {
  if (mode_changes(mode)) point();
  return NEXT(fopen)(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
  if (mode_changes(mode)) point();
  return NEXT(fopen64)(path, mode);
}
static int open_changes(int flags) { return (flags & (O_CREAT | O_TRUNC)) != 0; }
/* Whether open was given a mode: only with O_CREAT or O_TMPFILE. */
static int has_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }
int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = has_mode(flags) ? va_arg(ap, mode_t) : 0;
  va_end(ap);
  if (open_changes(flags)) point();
  return NEXT(open)(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = has_mode(flags) ? va_arg(ap, mode_t) : 0;
  va_end(ap);
  if (open_changes(flags)) point();
  return NEXT(open64)(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = has_mode(flags) ? va_arg(ap, mode_t) : 0;
  va_end(ap);
  if (open_changes(flags)) point();
  return NEXT(openat)(dir, path, flags, mode);
}
int creat(const char* path, mode_t mode) {
  point();
  return NEXT(creat)(path, mode);
}
int rename(const char* from, const char* to) {
  point();
  return NEXT(rename)(from, to);
}
int renameat(int fd1, const char* from, int fd2, const char* to) {
  point();
  return NEXT(renameat)(fd1, from, fd2, to);
}
int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned flags) {
  point();
  return NEXT(renameat2)(fd1, from, fd2, to, flags);
}
int unlink(const char* path) {
  point();
  return NEXT(unlink)(path);
}
int unlinkat(int dir, const char* path, int flags) {
  point();
  return NEXT(unlinkat)(dir, path, flags);
}
int rmdir(const char* path) {
  point();
  return NEXT(rmdir)(path);
}
int mkdir(const char* path, mode_t mode) {
  point();
  return NEXT(mkdir)(path, mode);
}
int link(const char* from, const char* to) {
  if (no_hard_links) {
    errno = EPERM;
    return -1;
  }
  point();
  return NEXT(link)(from, to);
}
int linkat(int fd1, const char* from, int fd2, const char* to, int flags) {
  if (no_hard_links) {
    errno = EPERM;
    return -1;
  }
  point();
  return NEXT(linkat)(fd1, from, fd2, to, flags);
}
int symlink(const char* target, const char* path) {
  point();
  return NEXT(symlink)(target, path);
}
int ftruncate(int fd, off_t size) {
  point();
  return NEXT(ftruncate)(fd, size);
}
int truncate(const char* path, off_t size) {
  point();
  return NEXT(truncate)(path, size);
}
int fsync(int fd) {
  point();
  return NEXT(fsync)(fd);
}
int fdatasync(int fd) {
  point();
  return NEXT(fdatasync)(fd);
}
int futimens(int fd, const struct timespec times[2]) {
  point();
  return NEXT(futimens)(fd, times);
}
int utimensat(int dir, const char* path, const struct timespec times[2], int flags) {
  point();
  return NEXT(utimensat)(dir, path, times, flags);
}
int fchmod(int fd, mode_t mode) {
  point();
  return NEXT(fchmod)(fd, mode);
}
int chmod(const char* path, mode_t mode) {
  point();
  return NEXT(chmod)(path, mode);
}
