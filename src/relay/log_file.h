// How a run blanks the result log and how the log is brought to what the run
// wrote: shared by the relay and the command-line tool, which both hold the
// log under the same lock.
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

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Leaves no byte of an earlier run readable in the regular file fd. Returns
// false with errno set when that could not be done.
inline bool log_file_blank(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (st.st_size == 0) return true;
  // Wherever no hole can be made (the file system, a sandbox's filter),
  // emptying outright does as well.
  if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, st.st_size) == 0) return true;
  return ftruncate(fd, 0) == 0;
}

// Cuts a blanked log at its first zero byte, which is where the text that a
// run wrote into it ends: a run that wrote nothing leaves an empty log, and
// one that ended before cutting leaves none of the cleared room after its
// text. Result lines are text and hold no zero byte. Returns false with
// errno set when the log could not be read or cut.
inline bool log_file_trim(int fd) {
  char chunk[512];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd, chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    if (const void *zero = memchr(chunk, '\0', static_cast<size_t>(n)))
      return ftruncate(fd, at + (static_cast<const char *>(zero) - chunk)) == 0;
    at += n;
  }
}

#endif
