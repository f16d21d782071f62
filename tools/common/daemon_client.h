/* The client side of tarvod's protocol, for tarvoctl and for any station
 * program: connecting, presenting the secret on TCP, sending lines and
 * reading answers. Plain C, so that a client needs no C++ runtime.
 *
 * The protocol: a client sends command lines ended by a line feed; the daemon
 * answers each with exactly one answer ended by a zero byte. A TCP client
 * first sends the line "auth SECRET" and gets "OK" (then the session goes on)
 * or one "FAIL ..." answer (then the daemon closes the connection). */
#ifndef TARVO_TOOLS_DAEMON_CLIENT_H
#define TARVO_TOOLS_DAEMON_CLIENT_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Milliseconds on the monotonic clock. */
long long daemon_now_ms(void);

/* Connects to the daemon's Unix socket at path by deadline_ms (monotonic,
 * see daemon_now_ms). Returns the connected stream socket (close-on-exec;
 * the caller closes it), or -1 with the reason in why (why_len bytes,
 * always zero-terminated). */
int daemon_connect_unix(const char *path, long long deadline_ms, char *why, size_t why_len);

/* Connects to the daemon on TCP at host and port (a name or an address, and
 * a number or a service) by deadline_ms, and presents the secret read from
 * the first line of secret_file; the daemon's "OK" is consumed here. Returns
 * the connected socket, or -1 with the reason, never the secret, in why. */
int daemon_connect_tcp(const char *host, const char *port, const char *secret_file, long long deadline_ms,
                       char *why, size_t why_len);

/* Sends all len bytes, without SIGPIPE; false when the peer has gone or the
 * send failed. */
bool send_all(int fd, const char *data, size_t len);

/* Reads answers from a stream socket in whole blocks; bytes after one
 * answer's zero byte are kept for the next. Initialise with
 * answer_reader_init. */
struct answer_reader {
  int fd;
  size_t start, end;
  char buf[4096];
};

void answer_reader_init(struct answer_reader *reader, int fd);

/* The results of answer_read besides an answer's length. */
enum answer_read_failure {
  ANSWER_TIMEOUT = -1,  /* no whole answer before the deadline */
  ANSWER_CLOSED = -2,   /* the daemon closed the connection or the read failed */
  ANSWER_NO_MEMORY = -3,
};

/* Reads the next answer up to its zero byte, waiting until deadline_ms. Returns its length and sets *text to a
 * zero-terminated copy without the zero byte of the wire, which the caller
 * frees; or one of answer_read_failure, with *text null. */
long answer_read(struct answer_reader *reader, long long deadline_ms, char **text);

#ifdef __cplusplus
}
#endif

#endif
