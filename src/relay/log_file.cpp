// The result log as a file: open, lock, recognise, blank and cut.
#include "relay/log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// The longest pause between two tries of the lock: a run waiting for
// another takes the lock within this long of its being let go.
constexpr long LOCK_PAUSE_MAX_MS = 4;

// True when opened (a descriptor's fstat) is the regular file that stands
// at path itself.
bool stands_at(const struct stat &opened, const char *path) {
  struct stat at_path;
  return S_ISREG(opened.st_mode) && lstat(path, &at_path) == 0 && S_ISREG(at_path.st_mode) &&
         opened.st_dev == at_path.st_dev && opened.st_ino == at_path.st_ino;
}

// Blanks fd, a regular file of size bytes.
bool blank(int fd, off_t size) {
  if (size == 0) return true;
  // Wherever no hole can be made (the file system, a sandbox's filter),
  // emptying outright does as well.
  if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, size) == 0) return true;
  return ftruncate(fd, 0) == 0;
}

// Cuts the log at its first zero byte at or after at, which holds none
// before at. A read shorter than asked for has met the file's end: regular
// files are read whole up to it.
bool trim_from(int fd, off_t at) {
  char chunk[512];
  for (;;) {
    ssize_t n = pread(fd, chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    if (const void *zero = memchr(chunk, '\0', static_cast<size_t>(n)))
      return ftruncate(fd, at + (static_cast<const char *>(zero) - chunk)) == 0;
    if (static_cast<size_t>(n) < sizeof chunk) return true;
    at += n;
  }
}

}  // namespace

int log_file_open(const char *path, int lowest_fd, log_file_failure *failure) {
  struct stat st;
  if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    *failure = LOG_FILE_NOT_REGULAR;
    return -1;
  }
  int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd >= 0 && fd < lowest_fd) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, lowest_fd);
    int err = errno;
    close(fd);
    errno = err;
    fd = moved;
  }
  if (fd < 0) {
    *failure = LOG_FILE_NOT_OPENED;
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *failure = LOG_FILE_NOT_REGULAR;
    return -1;
  }
  return fd;
}

bool log_file_lock(int fd, long long deadline_ms, long long (*now_ms)()) {
  long pause_ms = 1;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (now_ms() >= deadline_ms) {
      errno = EWOULDBLOCK;
      return false;
    }
    timespec pause = {0, pause_ms * 1000000L};
    nanosleep(&pause, nullptr);
    if (pause_ms < LOCK_PAUSE_MAX_MS) pause_ms *= 2;
  }
}

bool log_file_is_at(int fd, const char *path) {
  struct stat opened;
  return fstat(fd, &opened) == 0 && stands_at(opened, path);
}

bool log_file_take_over(int fd, const char *path, bool *replaced) {
  struct stat opened;
  *replaced = false;
  if (fstat(fd, &opened) != 0) return false;
  if (!stands_at(opened, path)) {
    *replaced = true;
    return false;
  }
  return blank(fd, opened.st_size);
}

bool log_file_handover_entry(int fd, char *entry, size_t cap) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  int n = snprintf(entry, cap, "%s=%llu:%llu", LOG_FILE_HANDOVER_VARIABLE, static_cast<unsigned long long>(st.st_dev),
                   static_cast<unsigned long long>(st.st_ino));
  return n > 0 && static_cast<size_t>(n) < cap;
}

bool log_file_is_handed_over(int fd, const char *identity) {
  struct stat st;
  char own[64];
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_RDWR || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  snprintf(own, sizeof own, "%llu:%llu", static_cast<unsigned long long>(st.st_dev),
           static_cast<unsigned long long>(st.st_ino));
  return strcmp(own, identity) == 0;
}

bool log_file_blank(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && blank(fd, st.st_size);
}

bool log_file_trim(int fd) { return trim_from(fd, 0); }

bool log_file_trim_read(int fd, char *text, size_t cap, bool *more) {
  // The text and one byte more in one read: where it ends, and whether it
  // goes on past what the caller takes.
  size_t got = 0;
  bool ended = false;
  while (got < cap && !ended) {
    ssize_t n = pread(fd, text + got, cap - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      text[0] = '\0';
      *more = false;
      return false;
    }
    got += static_cast<size_t>(n);
    ended = static_cast<size_t>(n) < cap - (got - static_cast<size_t>(n));
  }
  size_t len = got;
  bool cut = true;
  if (const void *zero = memchr(text, '\0', got)) {
    len = static_cast<size_t>(static_cast<const char *>(zero) - text);
    cut = ftruncate(fd, static_cast<off_t>(len)) == 0;
  } else if (!ended) {
    // Longer than cap bytes: the rest is looked through for its end.
    cut = trim_from(fd, static_cast<off_t>(got));
  }
  size_t taken = len < cap - 1 ? len : cap - 1;
  text[taken] = '\0';
  *more = len > taken;
  return cut;
}
