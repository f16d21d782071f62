/* Connecting to tarvod, proving the secret on TCP, and exchanging lines and
 * answers. */
#define _GNU_SOURCE
#include "daemon_client.h"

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
#include <unistd.h>

#include "handshake.h"
#include "monotonic.h"
#include "secret_file.h"

enum wait_result { WAIT_READY = 1, WAIT_TIMEOUT = 0, WAIT_FAILED = -1, WAIT_STOPPED = -2 };

/* Waits until fd has events, the deadline passes or stop_fd becomes
 * readable; an interrupted wait goes on. WAIT_FAILED with errno set. */
static enum wait_result wait_for(int fd, short events, long long deadline_ms, int stop_fd) {
  for (;;) {
    long long left = deadline_ms - monotonic_ms();
    struct pollfd p[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    int ready = poll(p, stop_fd >= 0 ? 2 : 1, left <= 0 ? 0 : left > 0x7fffffff ? 0x7fffffff : (int)left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return WAIT_FAILED;
    if (stop_fd >= 0 && p[1].revents) return WAIT_STOPPED;
    if (ready > 0) return WAIT_READY;
    if (left <= 0) return WAIT_TIMEOUT;
    /* poll rounds down to whole milliseconds: wait out the rest. */
  }
}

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

void answer_reader_init(struct answer_reader *reader, int fd, int stop_fd) {
  reader->fd = fd;
  reader->stop_fd = stop_fd;
  reader->start = reader->end = 0;
}

bool answer_pending(const struct answer_reader *reader) { return reader->start < reader->end; }

/* Reads the next answer as answer_read does, refusing one longer than max
 * bytes before its zero byte: the copy never grows beyond max + 1 bytes. */
static long answer_read_within(struct answer_reader *reader, long long deadline_ms, size_t max, char **text) {
  char *answer = NULL;
  size_t len = 0, cap = 0;
  *text = NULL;
  for (;;) {
    if (reader->start < reader->end) {
      char *from = reader->buf + reader->start;
      size_t have = reader->end - reader->start;
      char *zero = memchr(from, '\0', have);
      size_t take = zero ? (size_t)(zero - from) : have;
      if (len + take > max) {
        free(answer);
        return ANSWER_TOO_LONG;
      }
      if (len + take + 1 > cap) {
        size_t want = cap ? cap : 256;
        while (want < len + take + 1) want *= 2;
        if (want > max + 1) want = max + 1;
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
    enum wait_result waited = wait_for(reader->fd, POLLIN, deadline_ms, reader->stop_fd);
    ssize_t n = -1;
    if (waited == WAIT_READY) {
      n = recv(reader->fd, reader->buf, sizeof reader->buf, 0);
      if (n < 0 && errno == EINTR) continue;
    }
    if (n <= 0) {
      free(answer);
      return waited == WAIT_TIMEOUT ? ANSWER_TIMEOUT : waited == WAIT_STOPPED ? ANSWER_STOPPED : ANSWER_CLOSED;
    }
    reader->end = (size_t)n;
  }
}

long answer_read(struct answer_reader *reader, long long deadline_ms, char **text) {
  return answer_read_within(reader, deadline_ms, ANSWER_MAX_BYTES, text);
}

/* Writes the reason into why, closes fd (unless -1), sets errno to err and
 * returns DAEMON_CONNECT_FAILED. */
__attribute__((format(printf, 5, 6))) static int fail(char *why, size_t why_len, int fd, int err, const char *format,
                                                      ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(why, why_len, format, args);
  va_end(args);
  if (fd >= 0) close(fd);
  errno = err;
  return DAEMON_CONNECT_FAILED;
}

/* Connects fd within the deadline, waiting for a connection in progress.
 * Returns 0, an errno value, or -1 when stop_fd became readable. */
static int connect_by(int fd, const struct sockaddr *addr, socklen_t len, long long deadline_ms, int stop_fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  int err = 0;
  if (connect(fd, addr, len) != 0) {
    err = errno;
    while (err == EINPROGRESS || err == EINTR) {
      enum wait_result waited = wait_for(fd, POLLOUT, deadline_ms, stop_fd);
      if (waited == WAIT_STOPPED) return -1;
      if (waited != WAIT_READY) return waited == WAIT_TIMEOUT ? ETIMEDOUT : errno;
      socklen_t size = sizeof err;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
    }
  }
  if (fcntl(fd, F_SETFL, flags) != 0 && err == 0) err = errno;
  return err;
}

static int connect_unix_socket(const char *path, long long deadline_ms, int stop_fd, char *why, size_t why_len) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof addr.sun_path)
    return fail(why, why_len, -1, ENAMETOOLONG, "%s: socket path too long", path);
  strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(why, why_len, -1, errno, "socket: %s", strerror(errno));
  int err;
  /* A full backlog refuses a Unix socket's connection at once, with no
   * way to wait for room: try again shortly until the deadline. */
  while ((err = connect_by(fd, (struct sockaddr *)&addr, sizeof addr, deadline_ms, stop_fd)) == EAGAIN &&
         monotonic_ms() < deadline_ms) {
    if (wait_for(-1, 0, monotonic_ms() + 10, stop_fd) == WAIT_STOPPED) {
      err = -1;
      break;
    }
  }
  if (err == -1) {
    close(fd);
    return DAEMON_CONNECT_STOPPED;
  }
  if (err != 0) return fail(why, why_len, fd, err, "cannot connect to %s: %s", path, strerror(err));
  return fd;
}

/* The longest message of the handshake that a daemon sends: "challenge DN",
 * "OK DP", or a "FAIL ..." answer. */
#define HANDSHAKE_ANSWER_MAX 256

/* The client's side of the handshake on the connected fd: takes the
 * daemon's challenge, sends the proof, and checks the daemon's own. Returns
 * fd, or DAEMON_CONNECT_STOPPED or DAEMON_CONNECT_FAILED with fd closed.
 * Nothing is sent before a challenge of the right form has come, and the
 * caller sends nothing before the daemon has proved that it holds the
 * secret too. */
static int prove_and_check(int fd, const char *secret, const char *endpoint, long long deadline_ms, int stop_fd,
                           char *why, size_t why_len) {
  struct answer_reader reader;
  answer_reader_init(&reader, fd, stop_fd);
  char *answer;
  long n = answer_read_within(&reader, deadline_ms, HANDSHAKE_ANSWER_MAX, &answer);
  if (n == ANSWER_STOPPED) {
    close(fd);
    return DAEMON_CONNECT_STOPPED;
  }
  if (n == ANSWER_TIMEOUT) return fail(why, why_len, fd, ETIMEDOUT, "%s: no challenge in time", endpoint);
  if (n == ANSWER_CLOSED) return fail(why, why_len, fd, 0, "%s: the daemon closed the connection", endpoint);
  static const char challenge[] = "challenge ";
  const size_t challenge_len = sizeof challenge - 1;
  bool challenged = n == (long)(challenge_len + HANDSHAKE_HEX_LEN) && strncmp(answer, challenge, challenge_len) == 0 &&
                    handshake_is_hex(answer + challenge_len, HANDSHAKE_HEX_LEN) && !answer_pending(&reader);
  if (!challenged) {
    /* A daemon that cannot take the connection says why; anything else is no
     * daemon of ours. */
    if (n > 0 && strncmp(answer, "FAIL ", 5) == 0 && !answer_pending(&reader))
      fail(why, why_len, fd, 0, "%s refused the connection: %s", endpoint, answer);
    else
      fail(why, why_len, fd, 0, "%s did not prove that it holds the secret: it sent no challenge of the handshake",
           endpoint);
    free(answer);
    return DAEMON_CONNECT_FAILED;
  }
  char daemon_nonce[HANDSHAKE_HEX_LEN + 1], client_nonce[HANDSHAKE_HEX_LEN + 1];
  memcpy(daemon_nonce, answer + challenge_len, sizeof daemon_nonce);
  free(answer);
  char proof[HANDSHAKE_HEX_LEN + 1], expected[HANDSHAKE_HEX_LEN + 1];
  size_t secret_len = strlen(secret);
  if (!handshake_nonce(client_nonce) ||
      !handshake_proof(secret, secret_len, HANDSHAKE_CLIENT, daemon_nonce, client_nonce, proof) ||
      !handshake_proof(secret, secret_len, HANDSHAKE_DAEMON, daemon_nonce, client_nonce, expected))
    return fail(why, why_len, fd, 0, "%s: no random bytes or HMAC for the handshake", endpoint);
  char line[sizeof "auth " + 2 * (HANDSHAKE_HEX_LEN + 1)];
  int line_len = snprintf(line, sizeof line, "auth %s %s\n", client_nonce, proof);
  if (!send_all(fd, line, (size_t)line_len)) {
    explicit_bzero(expected, sizeof expected);
    return fail(why, why_len, fd, 0, "%s: the daemon closed the connection", endpoint);
  }
  n = answer_read_within(&reader, deadline_ms, HANDSHAKE_ANSWER_MAX, &answer);
  bool proved = n == (long)(3 + HANDSHAKE_HEX_LEN) && strncmp(answer, "OK ", 3) == 0 &&
                handshake_proof_matches(expected, answer + 3, HANDSHAKE_HEX_LEN) && !answer_pending(&reader);
  explicit_bzero(expected, sizeof expected);
  if (proved) {
    free(answer);
    return fd;
  }
  if (n == ANSWER_STOPPED) {
    close(fd);
    return DAEMON_CONNECT_STOPPED;
  }
  if (n == ANSWER_TIMEOUT) return fail(why, why_len, fd, ETIMEDOUT, "%s: no answer to the proof in time", endpoint);
  if (n == ANSWER_CLOSED) return fail(why, why_len, fd, 0, "%s: the daemon closed the connection", endpoint);
  if (n > 0 && strcmp(answer, "FAIL not authorised") == 0)
    fail(why, why_len, fd, 0, "%s refused the secret: %s", endpoint, answer);
  else
    fail(why, why_len, fd, 0, "%s did not prove that it holds the secret; nothing more was sent to it", endpoint);
  free(answer);
  return DAEMON_CONNECT_FAILED;
}

static int connect_tcp(const struct endpoint *ep, const char *secret_file, long long deadline_ms, int stop_fd,
                       char *why, size_t why_len) {
  char endpoint[ENDPOINT_HOST_MAX + 16];
  endpoint_host_port_text(ep, endpoint, sizeof endpoint);
  char secret[SECRET_MAX_BYTES + 1];
  if (!secret_file_read(secret_file, secret, why, why_len)) {
    errno = 0;
    return DAEMON_CONNECT_FAILED;
  }

  char port[8];
  snprintf(port, sizeof port, "%u", ep->port);
  struct addrinfo hints, *found = NULL;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = ep->ipv6 ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  int gai = getaddrinfo(ep->host, port, &hints, &found);
  if (gai != 0) {
    explicit_bzero(secret, sizeof secret);
    return fail(why, why_len, -1, 0, "cannot resolve %s: %s", endpoint, gai_strerror(gai));
  }
  int fd = -1, err = 0;
  for (struct addrinfo *ai = found; ai != NULL && fd < 0 && err != -1; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    err = connect_by(fd, ai->ai_addr, ai->ai_addrlen, deadline_ms, stop_fd);
    if (err != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (err == -1 || fd < 0) {
    explicit_bzero(secret, sizeof secret);
    if (err == -1) return DAEMON_CONNECT_STOPPED;
    return fail(why, why_len, -1, err, "cannot connect to %s: %s", endpoint, strerror(err));
  }

  int result = prove_and_check(fd, secret, endpoint, deadline_ms, stop_fd, why, why_len);
  explicit_bzero(secret, sizeof secret);
  return result;
}

int daemon_connect(const struct endpoint *ep, const char *secret_file, long long deadline_ms, int stop_fd, char *why,
                   size_t why_len) {
  if (ep->kind == ENDPOINT_TCP) return connect_tcp(ep, secret_file, deadline_ms, stop_fd, why, why_len);
  return connect_unix_socket(ep->path, deadline_ms, stop_fd, why, why_len);
}
