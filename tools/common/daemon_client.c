/* Connecting to tarvod, presenting the secret, and exchanging lines and
 * answers. */
#define _GNU_SOURCE
#include "daemon_client.h"
#include "monotonic.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

long long daemon_now_ms(void) { return monotonic_ms(); }

bool send_all(int fd, const char *data, size_t len) {
  while (len > 0) {
    ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= (size_t)n;
  }
  return true;
}

void answer_reader_init(struct answer_reader *reader, int fd) {
  reader->fd = fd;
  reader->start = reader->end = 0;
}

long answer_read(struct answer_reader *reader, long long deadline_ms, char **text) {
  char *answer = NULL;
  size_t len = 0, cap = 0;
  *text = NULL;
  for (;;) {
    if (reader->start < reader->end) {
      char *from = reader->buf + reader->start;
      size_t have = reader->end - reader->start;
      char *zero = memchr(from, '\0', have);
      size_t take = zero ? (size_t)(zero - from) : have;
      if (len + take + 1 > cap) {
        size_t want = cap ? cap : 256;
        while (want < len + take + 1) want *= 2;
        char *grown = realloc(answer, want);
        if (grown == NULL) {
          free(answer);
          return ANSWER_NO_MEMORY;
        }
        answer = grown;
        cap = want;
      }
      memcpy(answer + len, from, take);
      len += take;
      answer[len] = '\0';
      reader->start += take + (zero ? 1 : 0);
      if (zero) {
        *text = answer;
        return (long)len;
      }
    }
    reader->start = reader->end = 0;
    long long left = deadline_ms - daemon_now_ms();
    struct pollfd p = {reader->fd, POLLIN, 0};
    int ready = left > 0 ? poll(&p, 1, left > 0x7fffffff ? 0x7fffffff : (int)left) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (daemon_now_ms() < deadline_ms) continue;
      free(answer);
      return ANSWER_TIMEOUT;
    }
    ssize_t n = ready > 0 ? recv(reader->fd, reader->buf, sizeof reader->buf, 0) : -1;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      free(answer);
      return ANSWER_CLOSED;
    }
    reader->end = (size_t)n;
  }
}

/* Writes the reason into why, closes fd (unless -1) and returns -1. */
__attribute__((format(printf, 4, 5))) static int fail(char *why, size_t why_len, int fd, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(why, why_len, format, args);
  va_end(args);
  if (fd >= 0) close(fd);
  return -1;
}

/* Connects fd within the deadline, waiting for a connection in progress. */
static int connect_by(int fd, const struct sockaddr *addr, socklen_t len, long long deadline_ms) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  int err = 0;
  if (connect(fd, addr, len) != 0) {
    err = errno;
    while (err == EINPROGRESS || err == EINTR) {
      long long left = deadline_ms - daemon_now_ms();
      struct pollfd p = {fd, POLLOUT, 0};
      int ready = left > 0 ? poll(&p, 1, left > 0x7fffffff ? 0x7fffffff : (int)left) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return ready == 0 ? ETIMEDOUT : errno;
      socklen_t size = sizeof err;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
    }
  }
  if (fcntl(fd, F_SETFL, flags) != 0 && err == 0) err = errno;
  return err;
}

int daemon_connect_unix(const char *path, long long deadline_ms, char *why, size_t why_len) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof addr.sun_path) return fail(why, why_len, -1, "%s: socket path too long", path);
  strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(why, why_len, -1, "socket: %s", strerror(errno));
  int err;
  /* A full backlog refuses a Unix socket's connection at once, with no
   * way to wait for room: try again shortly until the deadline. */
  while ((err = connect_by(fd, (struct sockaddr *)&addr, sizeof addr, deadline_ms)) == EAGAIN &&
         daemon_now_ms() < deadline_ms)
    poll(NULL, 0, 10);
  if (err != 0) return fail(why, why_len, fd, "cannot connect to %s: %s", path, strerror(err));
  return fd;
}

/* The first line of the secret file, without its line feed. */
static bool read_secret(const char *path, char *secret, size_t secret_len, char *why, size_t why_len) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    snprintf(why, why_len, "cannot read the secret file %s: %s", path, strerror(errno));
    return false;
  }
  ssize_t n;
  do {
    n = read(fd, secret, secret_len - 1);
  } while (n < 0 && errno == EINTR);
  int err = errno;
  close(fd);
  if (n < 0) {
    snprintf(why, why_len, "cannot read the secret file %s: %s", path, strerror(err));
    return false;
  }
  secret[n] = '\0';
  secret[strcspn(secret, "\r\n")] = '\0';
  if (secret[0] == '\0') {
    snprintf(why, why_len, "no secret in %s", path);
    return false;
  }
  return true;
}

int daemon_connect_tcp(const char *host, const char *port, const char *secret_file, long long deadline_ms,
                       char *why, size_t why_len) {
  char endpoint[300];
  snprintf(endpoint, sizeof endpoint, "%s:%s", host, port);
  char secret[512];
  if (!read_secret(secret_file, secret, sizeof secret, why, why_len)) return -1;

  struct addrinfo hints, *found = NULL;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  int gai = getaddrinfo(host, port, &hints, &found);
  if (gai != 0) return fail(why, why_len, -1, "cannot resolve %s: %s", endpoint, gai_strerror(gai));
  int fd = -1, err = 0;
  for (struct addrinfo *ai = found; ai != NULL && fd < 0; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    err = connect_by(fd, ai->ai_addr, ai->ai_addrlen, deadline_ms);
    if (err != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return fail(why, why_len, -1, "cannot connect to %s: %s", endpoint, strerror(err));

  char line[sizeof secret + 8];
  int line_len = snprintf(line, sizeof line, "auth %s\n", secret);
  bool sent = send_all(fd, line, (size_t)line_len);
  memset(secret, 0, sizeof secret);
  memset(line, 0, sizeof line);
  if (!sent) return fail(why, why_len, fd, "%s: the daemon closed the connection", endpoint);
  struct answer_reader reader;
  answer_reader_init(&reader, fd);
  char *answer;
  long n = answer_read(&reader, deadline_ms, &answer);
  if (n == ANSWER_TIMEOUT) return fail(why, why_len, fd, "%s: no answer to the secret in time", endpoint);
  if (n < 0) return fail(why, why_len, fd, "%s: the daemon closed the connection", endpoint);
  if (strcmp(answer, "OK") != 0 || reader.start != reader.end) {
    fail(why, why_len, fd, "%s refused the secret: %s", endpoint, answer);
    free(answer);
    return -1;
  }
  free(answer);
  return fd;
}
