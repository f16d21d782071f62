// The static tool's answer to the name-service look-ups in libnl's address
// and protocol helpers: there is no name service. glibc's would load shared
// libraries at run time, which a static program cannot do safely, and the
// tool looks up neither host names nor protocol names; libnl falls back to
// numbers where it would show a protocol's name.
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
