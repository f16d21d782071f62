/* The client side of tarvod's protocol, for tarvoctl, tarvo-plan and any
 * station program: connecting, the handshake on TCP, sending lines and
 * reading answers. Plain C, so that a client needs no C++ runtime (it needs
 * nettle for the handshake).
 *
 * The protocol: a client sends command lines ended by a line feed; the daemon
 * answers each with exactly one answer ended by a zero byte. On TCP both
 * sides first prove that they hold the secret, which never crosses the wire
 * (handshake.h): the daemon sends "challenge DN", the client answers the line
 * "auth CN CP", and the daemon answers "OK DP" (then the session goes on) or
 * "FAIL not authorised" (then it closes the connection). A client believes
 * nothing and sends nothing more before it has checked DP.
 *
 * Deadlines are milliseconds on the monotonic clock (monotonic_ms). Every
 * wait also ends when the stop descriptor given, unless -1, becomes readable
 * (a signal descriptor, so that a run can be stopped); it is never read. */
#ifndef TARVO_TOOLS_DAEMON_CLIENT_H
#define TARVO_TOOLS_DAEMON_CLIENT_H

#include <stdbool.h>
#include <stddef.h>

#include "endpoint.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest answer taken; a longer one is not a daemon's, and is refused
 * (ANSWER_TOO_LONG) without being held whole. */
#define ANSWER_MAX_BYTES (1L << 20)

/* daemon_connect's results besides a descriptor. */
enum daemon_connect_failure {
  DAEMON_CONNECT_FAILED = -1,
  DAEMON_CONNECT_STOPPED = -2, /* the stop descriptor became readable */
};

/* Connects to the daemon at ep by deadline_ms. A Unix socket whose queue is
 * full is tried again until the deadline (a deadline already passed tries
 * once). On TCP the handshake is made here with the secret read with
 * secret_file_read from secret_file; a peer that does not prove that it holds
 * the secret is refused before anything but the client's own proof is sent.
 * Returns the connected stream socket (close-on-exec; the caller closes it);
 * DAEMON_CONNECT_STOPPED; or DAEMON_CONNECT_FAILED with the reason, never the
 * secret, in why (why_len bytes, always zero-terminated) and errno set to the
 * cause (EAGAIN for a full queue, ETIMEDOUT past the deadline, 0 when the
 * secret file cannot be used, the daemon refused the proof, or the peer
 * broke the handshake or did not prove the secret). */
int daemon_connect(const struct endpoint *ep, const char *secret_file, long long deadline_ms, int stop_fd, char *why,
                   size_t why_len);

/* Sends all len bytes, without SIGPIPE; false when the peer has gone or the
 * send failed. */
bool send_all(int fd, const char *data, size_t len);

/* Reads answers from a stream socket in whole blocks; bytes after one
 * answer's zero byte are kept for the next (pending tells whether there
 * are). Initialise with answer_reader_init. */
struct answer_reader {
  int fd;
  int stop_fd;
  size_t start, end;
  char buf[4096];
};

/* Reads from fd; every wait also ends on stop_fd (-1: none). */
void answer_reader_init(struct answer_reader *reader, int fd, int stop_fd);

/* True when bytes beyond the last answer read have arrived. */
bool answer_pending(const struct answer_reader *reader);

/* The results of answer_read besides an answer's length. */
enum answer_read_failure {
  ANSWER_TIMEOUT = -1, /* no whole answer before the deadline */
  ANSWER_CLOSED = -2,  /* the daemon closed the connection or the read failed */
  ANSWER_NO_MEMORY = -3,
  ANSWER_STOPPED = -4,  /* the stop descriptor became readable */
  ANSWER_TOO_LONG = -5, /* more than ANSWER_MAX_BYTES before the zero byte */
};

/* Reads the next answer up to its zero byte, waiting until deadline_ms.
 * Returns its length and sets *text to a zero-terminated copy without the
 * zero byte of the wire, which the caller frees; or one of
 * answer_read_failure, with *text null. */
long answer_read(struct answer_reader *reader, long long deadline_ms, char **text);

#ifdef __cplusplus
}
#endif

#endif
