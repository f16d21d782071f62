/* The static tarvoctl's address look-up. glibc's name service needs its
 * shared libraries at run time, which a static program cannot load safely,
 * so the static build looks up no host names: a numeric IPv4 or IPv6
 * address and "localhost" (127.0.0.1, then ::1) are all it takes, and any
 * other name is refused with an error that says so. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

int __wrap_getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res);
void __wrap_freeaddrinfo(struct addrinfo *ai);
const char *__wrap_gai_strerror(int code);
const char *__real_gai_strerror(int code);

/* One answer and its address in one block, freed at once. */
struct one_address {
  struct addrinfo ai;
  union {
    struct sockaddr_in in;
    struct sockaddr_in6 in6;
  } addr;
};

static int add_address(int family, const void *bytes, unsigned port, const struct addrinfo *hints,
                       struct addrinfo ***tail) {
  struct one_address *a = calloc(1, sizeof *a);
  if (a == NULL) return EAI_MEMORY;
  a->ai.ai_family = family;
  a->ai.ai_socktype = hints->ai_socktype != 0 ? hints->ai_socktype : SOCK_STREAM;
  a->ai.ai_protocol = hints->ai_protocol;
  a->ai.ai_addr = (struct sockaddr *)&a->addr;
  if (family == AF_INET) {
    a->addr.in.sin_family = AF_INET;
    a->addr.in.sin_port = htons((unsigned short)port);
    memcpy(&a->addr.in.sin_addr, bytes, sizeof a->addr.in.sin_addr);
    a->ai.ai_addrlen = sizeof a->addr.in;
  } else {
    a->addr.in6.sin6_family = AF_INET6;
    a->addr.in6.sin6_port = htons((unsigned short)port);
    memcpy(&a->addr.in6.sin6_addr, bytes, sizeof a->addr.in6.sin6_addr);
    a->ai.ai_addrlen = sizeof a->addr.in6;
  }
  **tail = &a->ai;
  *tail = &a->ai.ai_next;
  return 0;
}

int __wrap_getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res) {
  static const struct addrinfo no_hints;
  if (hints == NULL) hints = &no_hints;
  *res = NULL;
  /* The service is the port's number: the endpoint's parser takes no
   * service names. */
  char *end;
  unsigned long port = service != NULL ? strtoul(service, &end, 10) : 0;
  if (node == NULL || (service != NULL && (*end != '\0' || port > 65535))) return EAI_NONAME;
  int family = hints->ai_family;
  if (family != AF_UNSPEC && family != AF_INET && family != AF_INET6) return EAI_FAMILY;

  struct in_addr v4;
  struct in6_addr v6;
  bool localhost = strcasecmp(node, "localhost") == 0;
  if (localhost) {
    v4.s_addr = htonl(INADDR_LOOPBACK);
    v6 = in6addr_loopback;
  }
  bool take_v4 = family != AF_INET6 && (localhost || inet_aton(node, &v4) != 0);
  bool take_v6 = family != AF_INET && (localhost || inet_pton(AF_INET6, node, &v6) == 1);
  if (!take_v4 && !take_v6) return EAI_NONAME;

  struct addrinfo **tail = res;
  int err = take_v4 ? add_address(AF_INET, &v4, (unsigned)port, hints, &tail) : 0;
  if (err == 0 && take_v6) err = add_address(AF_INET6, &v6, (unsigned)port, hints, &tail);
  if (err != 0) {
    __wrap_freeaddrinfo(*res);
    *res = NULL;
  }
  return err;
}

void __wrap_freeaddrinfo(struct addrinfo *ai) {
  while (ai != NULL) {
    struct addrinfo *next = ai->ai_next;
    free(ai);
    ai = next;
  }
}

const char *__wrap_gai_strerror(int code) {
  if (code == EAI_NONAME) return "this tarvoctl looks up no host names; give a numeric address or localhost";
  return __real_gai_strerror(code);
}
