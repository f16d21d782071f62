// libnl's receive loop fed with a crafted answer instead of a socket.
#include "command_support.h"

namespace tarvo_test {

namespace {

std::string pending;

int recv_pending(struct nl_sock *, struct sockaddr_nl *from, unsigned char **buf, struct ucred **creds) {
  memset(from, 0, sizeof *from);
  if (creds) *creds = nullptr;
  *buf = static_cast<unsigned char *>(malloc(pending.size()));
  memcpy(*buf, pending.data(), pending.size());
  return static_cast<int>(pending.size());
}

}  // namespace

int receive(struct nl_cb *cb, const std::string &datagram) {
  pending = datagram;
  nl_cb_overwrite_recv(cb, recv_pending);
  struct nl_sock *sock = nl_socket_alloc_cb(cb);
  nl_socket_disable_seq_check(sock);
  int err = nl_recvmsgs(sock, cb);
  nl_socket_free(sock);
  return err;
}

}  // namespace tarvo_test
