/* Where a daemon is reached or listens, as the programs' options write it:
 * a Unix socket's PATH, tcp:[HOST:]PORT, and an IPv6 address in brackets
 * (tcp:[::1]:PORT). Plain C, shared by tarvod, tarvoctl and tarvo-plan. */
#ifndef TARVO_TOOLS_ENDPOINT_H
#define TARVO_TOOLS_ENDPOINT_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host of a TCP endpoint when none is given. */
#define ENDPOINT_DEFAULT_HOST "127.0.0.1"
/* The longest host name or address taken. */
#define ENDPOINT_HOST_MAX 255

enum endpoint_kind { ENDPOINT_UNIX, ENDPOINT_TCP };

struct endpoint {
  enum endpoint_kind kind;
  const char *path;                 /* ENDPOINT_UNIX: points into the parsed text */
  char host[ENDPOINT_HOST_MAX + 1]; /* ENDPOINT_TCP: a name or an address; IPv6 without its brackets */
  bool ipv6;                        /* the host came in brackets, an IPv6 address */
  unsigned port;                    /* ENDPOINT_TCP: 0 to 65535 */
};

/* Parses [HOST:]PORT into a TCP endpoint: HOST is ENDPOINT_DEFAULT_HOST
 * unless given; a HOST that holds a colon is an IPv6 address in brackets
 * ([::1]:5000), and brackets hold nothing else; PORT is decimal, 0 to 65535
 * (whether 0 makes sense is the caller's to say). Returns false, with *out
 * undefined, for anything else: an empty HOST or PORT, a service name, a
 * HOST longer than ENDPOINT_HOST_MAX. */
bool endpoint_parse_host_port(const char *text, struct endpoint *out);

enum endpoint_problem {
  ENDPOINT_OK,
  ENDPOINT_EMPTY,         /* an empty text */
  ENDPOINT_PATH_TOO_LONG, /* a path that no Unix socket address holds */
  ENDPOINT_BAD_TCP,       /* tcp: without [HOST:]PORT after it */
};

/* Parses an endpoint: tcp:[HOST:]PORT (see endpoint_parse_host_port), or
 * else the path of a Unix socket, which out->path then points to (text must
 * outlive *out). */
enum endpoint_problem endpoint_parse(const char *text, struct endpoint *out);

/* Writes "HOST:PORT" of a TCP endpoint into text (len bytes, always
 * zero-terminated), an IPv6 host in brackets. */
void endpoint_host_port_text(const struct endpoint *ep, char *text, size_t len);

#ifdef __cplusplus
}
#endif

#endif
