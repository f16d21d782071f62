// The host side of a test command: running the command-line tool, reading its
// result log back, and answering the client.
#ifndef TARVO_RELAY_RELAY_H
#define TARVO_RELAY_RELAY_H

// Size of the result text of one call, its terminating zero included.
constexpr int RESULT_BUF_SIZE = 128;

extern "C" {

// Runs the tool with the argc words of argv as arguments and waits for it;
// the tool is looked for in the absolute entries of PATH only. For
// "lna_status", "get_rx_ok" and "get_reg" the matching reader fills
// result_buf (RESULT_BUF_SIZE bytes, empty on entry) from the result log,
// which is locked and blanked before the tool starts, cut after what the run
// wrote once it has ended, and read back through
// the same open file (see result_log_acquire). Returns the wait status of
// the run as system() gives it, -1 when the tool could not be started (or
// another run held the log beyond the wait), or 1 when a word is null or the
// command line would pass its 128 characters (nothing is run).
int __handle_cmd(int argc, char **argv, char *result_buf);

// Result-log readers. Each reads the run's log from its start through
// log_fd (left open and at its place for the caller), a regular file opened
// for reading and writing; log_fd -1 stands for a log that could not be
// had. Each writes only result_buf, and only once the log was opened; a
// missing log leaves it as it was.
void handle_reply_int_data(int log_fd, char *result_buf);
void handle_reply_rx_ok_data(int log_fd, char *result_buf);
void handle_reply_get_reg_data(int log_fd, char *result_buf);

}  // extern "C"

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

extern "C" {

// Writes "OK"/"FAIL" (ok non-zero/zero), one space and text when text is not
// null, and a terminating zero byte to client_fd in one write. Returns 0 when
// the write was accepted, -1 for a negative descriptor or a failed write,
// each reported on standard error. A peer that has gone raises no SIGPIPE.
int reply_to_client(int client_fd, const char *text, int ok);

// Prints the usage listing on standard output: every command, or only the one
// named by filter; help texts when detail is 0 or more.
void print_usage(const char *filter, int detail);

}  // extern "C"

#endif
