/* Parsing the programs' endpoints. */
#include "endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/un.h>

#include "number_option.h"

/* Turns the text of an endpoint into a struct endpoint and a TCP endpoint back into text.
   endpoint_parse looks at the prefix first: what follows tcp: goes to endpoint_parse_host_port,
   and other text is kept as a socket path. The host is copied into the struct, while the path only
   points into the caller's text. */
bool endpoint_parse_host_port(const char *text, struct endpoint *out) {
  memset(out, 0, sizeof *out);
  out->kind = ENDPOINT_TCP;
  const char *port = text;
  if (text[0] == '[') {
    const char *close = strchr(text, ']');
    if (close == NULL || close[1] != ':') return false;
    /* For "[::1]:5000" the closing bracket is at index 4, so len is 3 and the port starts at index
       6. */
    size_t len = (size_t)(close - text - 1);
    if (len == 0 || len > ENDPOINT_HOST_MAX) return false;
    memcpy(out->host, text + 1, len);
    out->host[len] = '\0';
    struct in6_addr unused;
    if (inet_pton(AF_INET6, out->host, &unused) != 1) return false;
    out->ipv6 = true;
    port = close + 2;
  } else {
    const char *colon = strchr(text, ':');
    if (colon != NULL) {
      size_t len = (size_t)(colon - text);
      /* A second colon: an IPv6 address without its brackets, whose last
       * group could be taken for the port. */
      if (len == 0 || len > ENDPOINT_HOST_MAX || strchr(colon + 1, ':') != NULL || strcspn(text, "[]") < len)
        return false;
      memcpy(out->host, text, len);
      out->host[len] = '\0';
      port = colon + 1;
    } else {
      strcpy(out->host, ENDPOINT_DEFAULT_HOST);
    }
  }
  long number;
  /* number_parse would accept a sign, so the first character must be a digit: "+80" is refused
     here, as is an empty port. */
  if (port[0] < '0' || port[0] > '9' || !number_parse(port, 0, 65535, &number)) return false;
  out->port = (unsigned)number;
  return true;
}

enum endpoint_problem endpoint_parse(const char *text, struct endpoint *out) {
  /* The prefix wins over a file of that name; a socket called tcp:x has to be written ./tcp:x. */
  if (strncmp(text, "tcp:", 4) == 0) return endpoint_parse_host_port(text + 4, out) ? ENDPOINT_OK : ENDPOINT_BAD_TCP;
  memset(out, 0, sizeof *out);
  out->kind = ENDPOINT_UNIX;
  out->path = text;
  if (text[0] == '\0') return ENDPOINT_EMPTY;
  /* A length equal to the array's size is refused too, since the terminating zero needs a byte. */
  if (strlen(text) >= sizeof((struct sockaddr_un *)NULL)->sun_path) return ENDPOINT_PATH_TOO_LONG;
  return ENDPOINT_OK;
}

void endpoint_host_port_text(const struct endpoint *ep, char *text, size_t len) {
  snprintf(text, len, ep->ipv6 ? "[%s]:%u" : "%s:%u", ep->host, ep->port);
}
