// The result log as a file, for the relay and the command-line tool alike:
// how it is opened, locked, recognised at its path, blanked and cut. Both
// hold the log under the same exclusive flock, so these are the one place
// where that lock and the file's handling are written. Nothing here
// allocates; failures are reported as results and errno.
//
// Blanking turns the log's old bytes into zero bytes (a hole where whole
// blocks can be freed), never readable as an earlier run's text, and keeps
// its length; the run then writes its text from the start and cuts the file
// after it. The file is emptied outright only where no hole can be made,
// and when a run has nothing to write. Emptying a file outright on every
// run is what an ext4 file system answers with a write-out of the file at
// its close (its protection of files rewritten by truncation), which the
// next run's truncation then waits for: several hundred microseconds per
// command.
#ifndef TARVO_RELAY_LOG_FILE_H
#define TARVO_RELAY_LOG_FILE_H

#include <stddef.h>

// Why log_file_open gave no descriptor.
enum log_file_failure {
  LOG_FILE_NOT_REGULAR = 1,  // a link, a FIFO, a device or a directory at the path
  LOG_FILE_NOT_OPENED,       // the open (or the move of its descriptor) failed; errno tells why
};

// Opens the log at path for reading and writing, creating it (mode 0644)
// when missing: without following a link, without blocking, close-on-exec,
// and only when it is a regular file, before the open and after it (opening
// anything else could block or act on it). The descriptor is never below
// lowest_fd. Returns the descriptor, or -1 with *failure set (and errno for
// LOG_FILE_NOT_OPENED).
int log_file_open(const char *path, int lowest_fd, log_file_failure *failure);

// Takes an exclusive flock on fd, waiting while another open file holds it
// until now_ms() reaches deadline_ms (both on the clock that now_ms reads).
// flock has no timed form, and a library may not take its host's signals,
// so the wait retries without blocking, after a pause of a few
// milliseconds at most. Returns true once the lock is held; false with errno
// EWOULDBLOCK when it was held elsewhere beyond the deadline, or with the
// lock's own error.
bool log_file_lock(int fd, long long deadline_ms, long long (*now_ms)());

// True when fd is open on the regular file that stands at path itself (not
// behind a link): the same device and inode.
bool log_file_is_at(int fd, const char *path);

// Takes the log open on fd over for one run once its lock is held: true when
// it is the regular file that stands at path (as log_file_is_at) and has
// been blanked (as log_file_blank), from one look at the open file. False,
// with *replaced, when another file stands at the path by now; false with
// errno set when it could not be looked at or blanked.
bool log_file_take_over(int fd, const char *path, bool *replaced);

// How the relay names the log that it hands the tool on
// TARVO_RESULT_LOG_FD: this variable in the tool's environment holds the
// file's device and inode ("dev:ino", decimal). A descriptor 3 that a
// program merely inherited is not taken for the log unless it is that very
// file; one that is, is the run's log whatever stands at the path by then.
constexpr char LOG_FILE_HANDOVER_VARIABLE[] = "TARVO_RESULT_LOG_HANDED_OVER";

// Writes the environment entry "TARVO_RESULT_LOG_HANDED_OVER=dev:ino" for
// the file open on fd into entry (cap bytes). Returns false when fd cannot
// be looked at or the entry does not fit.
bool log_file_handover_entry(int fd, char *entry, size_t cap);

// True when fd is open for reading and writing on the regular file that
// identity (the variable's value) names.
bool log_file_is_handed_over(int fd, const char *identity);

// Leaves no byte of an earlier run readable in the regular file fd. Returns
// false with errno set when that could not be done.
bool log_file_blank(int fd);

// Cuts a blanked log at its first zero byte, which is where the text that a
// run wrote into it ends: a run that wrote nothing leaves an empty log, and
// one that ended before cutting leaves none of the cleared room after its
// text. Result lines are text and hold no zero byte. Returns false with
// errno set when the log could not be read or cut.
bool log_file_trim(int fd);

// Cuts the log as log_file_trim does and takes the run's text from its start
// into text (cap bytes, more than 0): at most cap - 1 bytes, then a zero
// byte. *more tells whether the text goes on past what was taken. Most runs'
// text is read once, by the same read that finds where it ends. Returns what
// log_file_trim returns.
bool log_file_trim_read(int fd, char *text, size_t cap, bool *more);

#endif
