// Unix sockets of the programs: addresses, owner-only listeners, clients,
// and the stop signals that their main loops wait for.
#ifndef TARVO_TOOLS_UNIX_SOCKET_H
#define TARVO_TOOLS_UNIX_SOCKET_H

#include <stddef.h>
#include <sys/un.h>

#include <string>

#include "daemon_client.h"

// Fills addr with path; false when the path does not fit.
bool unix_address(const char *path, sockaddr_un *addr);

// A listening socket of the given type (SOCK_STREAM, SOCK_SEQPACKET) at
// path, owner-only from the moment it exists. A socket file that nobody
// listens on, left from an earlier run, is replaced. Returns the descriptor
// (close-on-exec), or -1 with the reason in why.
int listen_unix(const char *path, int type, std::string *why);

// A socket of the given type connected to path, or -1 with the reason
// (without the path) in why.
int connect_unix(const char *path, int type, std::string *why);

// Blocks SIGINT and SIGTERM in this thread and those it starts, and returns
// a descriptor that becomes readable when one arrives, or -1.
int stop_signal_fd();

#endif
