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
#include <unistd.h>

#include "relay/log_file.h"
#include "relay/result_log.h"
#include "tarvo_build_config.h"

namespace {

// A run of the tool by hand holds the lock for at most its own timeout;
// the relay waits a while longer than that, never for ever.
constexpr long LOCK_WAIT_MS = 2L * TARVO_TIMEOUT_MS + 1000;

}  // namespace

int result_log_acquire(long long (*now_ms)()) {
  long long deadline = now_ms() + LOCK_WAIT_MS;
  for (;;) {
    // The tool finds the log on TARVO_RESULT_LOG_FD; the relay's own copy
    // stays above it so that handing it over is a plain dup2.
    log_file_failure failure;
    int fd = log_file_open(TARVO_RESULT_LOG, TARVO_RESULT_LOG_FD + 1, &failure);
    if (fd < 0) return RESULT_LOG_UNUSABLE;
    if (!log_file_lock(fd, deadline, now_ms)) {
      close(fd);
      return RESULT_LOG_BUSY;
    }
    // The file may have been replaced at the path while the relay waited;
    // the tool and everyone else would then use the new one.
    bool replaced;
    if (!log_file_take_over(fd, TARVO_RESULT_LOG, &replaced)) {
      close(fd);
      if (!replaced) return RESULT_LOG_UNUSABLE;
      if (now_ms() >= deadline) return RESULT_LOG_BUSY;
      continue;
    }
    return fd;
  }
}
