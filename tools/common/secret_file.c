/* Reading the TCP clients' secret from its file. */
#define _GNU_SOURCE
#include "secret_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

bool secret_read(int fd, const char *path, char *secret, char *why, size_t why_len) {
  /* Room for the longest secret, a carriage return and the line feed: what
   * is beyond them cannot make a longer first line acceptable. */
  char buf[SECRET_MAX_BYTES + 2];
  size_t have = 0;
  while (have < sizeof buf && memchr(buf, '\n', have) == NULL) {
    ssize_t n = read(fd, buf + have, sizeof buf - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      snprintf(why, why_len, "cannot read the secret file %s: %s", path, strerror(errno));
      explicit_bzero(buf, sizeof buf);
      return false;
    }
    if (n == 0) break;
    have += (size_t)n;
  }
  char *feed = memchr(buf, '\n', have);
  size_t len = feed ? (size_t)(feed - buf) : have;
  if (len > 0 && buf[len - 1] == '\r') --len;
  bool fits = len >= SECRET_MIN_BYTES && len <= SECRET_MAX_BYTES && memchr(buf, '\0', len) == NULL;
  if (fits) {
    memcpy(secret, buf, len);
    secret[len] = '\0';
  } else {
    snprintf(why, why_len, "the secret file %s must hold a secret of %d to %d bytes on its first line", path,
             SECRET_MIN_BYTES, SECRET_MAX_BYTES);
  }
  explicit_bzero(buf, sizeof buf);
  return fits;
}

bool secret_file_read(const char *path, char *secret, char *why, size_t why_len) {
  /* Never blocks in the open: a FIFO, a terminal or a device at the path is
   * opened without waiting and then refused. */
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    snprintf(why, why_len, "cannot read the secret file %s: %s", path, strerror(errno));
    return false;
  }
  struct stat st;
  bool ok = false;
  if (fstat(fd, &st) != 0)
    snprintf(why, why_len, "cannot read the secret file %s: %s", path, strerror(errno));
  else if (!S_ISREG(st.st_mode))
    snprintf(why, why_len, "the secret file %s is not a regular file", path);
  else
    ok = secret_read(fd, path, secret, why, why_len);
  close(fd);
  return ok;
}
