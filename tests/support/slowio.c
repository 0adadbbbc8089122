/* Preloaded into the program by the terminal tests:
 *
 *   MARLOCK_SLOW_MS        every pwrite and pread waits that many milliseconds
 *                          first, so that a diskette image is as slow as a real
 *                          diskette drive and the work shows its progress
 *   MARLOCK_SIGNAL_AT_WAIT signal N is sent to the process right before its
 *                          first wait for the terminal's input (a read or ppoll
 *                          of descriptor 0): it lands at the very instant the
 *                          line editor starts to wait, which a test sending it
 *                          from outside can only hit by chance
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static void slow_down(void) {
  const char* ms = getenv("MARLOCK_SLOW_MS");
  if (ms == NULL) return;
  long n = strtol(ms, NULL, 10);
  struct timespec t = {n / 1000, (n % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (real == NULL) real = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  slow_down();
  return real(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) { return pwrite(fd, buf, count, offset); }

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (real == NULL) real = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  slow_down();
  return real(fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) { return pread(fd, buf, count, offset); }

static void signal_at_first_wait(int fd) {
  static int sent;
  const char* sig = getenv("MARLOCK_SIGNAL_AT_WAIT");
  if (fd != 0 || sent || sig == NULL) return;
  sent = 1;
  raise((int)strtol(sig, NULL, 10));
}

ssize_t read(int fd, void* buf, size_t count) {
  static ssize_t (*real)(int, void*, size_t);
  if (real == NULL) real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  signal_at_first_wait(fd);
  return real(fd, buf, count);
}

int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask) {
  static int (*real)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
  if (real == NULL) real = (int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*))dlsym(RTLD_NEXT, "ppoll");
  if (n > 0) signal_at_first_wait(fds[0].fd);
  return real(fds, n, timeout, mask);
}
