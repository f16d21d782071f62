// The result log as the relay holds it for one run: opened, locked and
// blanked before the tool starts, read back through the same open file.
#ifndef TARVO_RELAY_RESULT_LOG_H
#define TARVO_RELAY_RESULT_LOG_H

// What result_log_acquire gives when it gives no log.
constexpr int RESULT_LOG_UNUSABLE = -1;  // not a regular file, a link, or cannot be opened for writing
constexpr int RESULT_LOG_BUSY = -2;      // another run held the lock beyond the relay's wait

// Opens the result log for one run, creating it when missing: without
// following a link, without blocking, only when it is a regular file. Takes
// an exclusive flock on it, waiting, bounded on the clock now_ms, for a run
// of the tool started elsewhere, and blanks it (relay/log_file.h). Returns
// the descriptor (close-on-exec, above TARVO_RESULT_LOG_FD), which holds the
// lock until it is closed, or one of the two codes above.
int result_log_acquire(long long (*now_ms)());

#endif
