// Writing a whole buffer to a descriptor, across short writes and
// interruptions.
#ifndef TARVO_TOOLS_WRITE_ALL_H
#define TARVO_TOOLS_WRITE_ALL_H

#include <errno.h>
#include <stddef.h>
#include <unistd.h>

// Writes len bytes of data to fd. Returns false, with errno set by the
// failed write (or 0 when a write wrote nothing), when not all were written.
inline bool write_all(int fd, const void *data, size_t len) {
  const char *p = static_cast<const char *>(data);
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

#endif
