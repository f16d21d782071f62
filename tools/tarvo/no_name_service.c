// The static tool's answer to the three name-service look-ups that libnl's
// address and protocol helpers make and that glibc marks as needing its
// shared libraries at run time, which a static program cannot load safely:
// there is no name service. The tool looks up neither host names nor
// protocol names (libnl falls back to numbers where it would show a
// protocol's name); libnl's other address helpers stay linked, unused.
#include <errno.h>
#include <netdb.h>
#include <stddef.h>

int __wrap_getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res);
struct protoent *__wrap_getprotobyname(const char *name);
struct protoent *__wrap_getprotobynumber(int proto);

int __wrap_getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res) {
  (void)node;
  (void)service;
  (void)hints;
  *res = NULL;
  errno = ENOSYS;
  return EAI_SYSTEM;
}

struct protoent *__wrap_getprotobyname(const char *name) {
  (void)name;
  return NULL;
}

struct protoent *__wrap_getprotobynumber(int proto) {
  (void)proto;
  return NULL;
}
