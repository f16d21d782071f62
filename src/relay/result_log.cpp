// The result log of one run, as the relay holds it: opened without following
// a link, a regular file, locked and blanked before the tool starts, cut
// after what the run wrote once it has ended, and read back through the same
// open file.
//
// Why this gives each call its own answer, whoever else runs the tool: the
// relay takes an exclusive flock on the log and keeps it until its reader is
// done; the tool it starts inherits that very open file on
// TARVO_RESULT_LOG_FD and writes through it, while every other run of the
// tool opens the log itself and must take the same lock first, so it waits
// until the relay has read. The reader reads the inode that the relay locked
// and blanked, so neither an earlier run's lines, nor a file put at the path
// meanwhile, nor another run's output can reach the reply.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "relay/log_file.h"
#include "relay/relay.h"
#include "tarvo_build_config.h"

namespace {

// A run of the tool by hand holds the lock for at most its own timeout;
// the relay waits a while longer than that, never for ever.
constexpr long LOCK_WAIT_MS = 2L * TARVO_TIMEOUT_MS + 1000;

long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Takes the lock without blocking, retrying with a growing pause until the
// deadline. flock has no timed form, and the host's signals are its own.
bool lock_before(int fd, long long deadline) {
  long pause_ms = 1;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (now_ms() >= deadline) return false;
    timespec pause = {0, pause_ms * 1000000L};
    nanosleep(&pause, nullptr);
    if (pause_ms < 20) pause_ms *= 2;
  }
}

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

int result_log_acquire() {
  long long deadline = now_ms() + LOCK_WAIT_MS;
  for (;;) {
    struct stat at_path;
    // Whatever is not a regular file at the path (a FIFO, a device, a
    // directory) is never opened: opening it could block or act on it.
    if (lstat(TARVO_RESULT_LOG, &at_path) == 0 && !S_ISREG(at_path.st_mode)) return RESULT_LOG_UNUSABLE;
    int fd = open(TARVO_RESULT_LOG, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return RESULT_LOG_UNUSABLE;
    // The tool finds the log on TARVO_RESULT_LOG_FD; the relay's own copy
    // stays on another number so that handing it over is a plain dup2.
    if (fd == TARVO_RESULT_LOG_FD) {
      int moved = fcntl(fd, F_DUPFD_CLOEXEC, TARVO_RESULT_LOG_FD + 1);
      close(fd);
      if (moved < 0) return RESULT_LOG_UNUSABLE;
      fd = moved;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      close(fd);
      return RESULT_LOG_UNUSABLE;
    }
    if (!lock_before(fd, deadline)) {
      close(fd);
      return RESULT_LOG_BUSY;
    }
    // The file may have been replaced at the path while the relay waited;
    // the tool and everyone else would then use the new one.
    if (lstat(TARVO_RESULT_LOG, &at_path) != 0 || !same_file(at_path, opened)) {
      close(fd);
      if (now_ms() >= deadline) return RESULT_LOG_BUSY;
      continue;
    }
    if (!log_file_blank(fd)) {
      close(fd);
      return RESULT_LOG_UNUSABLE;
    }
    return fd;
  }
}
