// Kernel generic netlink and the simulator's Unix socket behind libnl.
#include "transport.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "answer.h"
#include "monotonic.h"
#include "unix_socket.h"

namespace {

// The link that libnl's overrides serve: set while a link is open.
link_state *active = nullptr;

constexpr size_t RECEIVE_MAX = 16384;

// Waits until fd can be read or the deadline passes.
bool wait_readable(int fd) {
  for (;;) {
    long long left = active->deadline_ms - monotonic_ms();
    if (left <= 0) break;
    pollfd p = {fd, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the read reports it
  }
  active->timed_out = true;
  return false;
}

void dump(const char *direction, const struct nlmsghdr *hdr) {
  fprintf(stderr, "tarvo: %s: len=%u type=0x%x flags=0x%x seq=%u pid=%u\n", direction, hdr->nlmsg_len,
          hdr->nlmsg_type, hdr->nlmsg_flags, hdr->nlmsg_seq, hdr->nlmsg_pid);
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(hdr);
  for (uint32_t line = 0; line < hdr->nlmsg_len; line += 16) {
    fprintf(stderr, "  %04x:", line);
    for (uint32_t i = line; i < hdr->nlmsg_len && i < line + 16; ++i) fprintf(stderr, " %02x", bytes[i]);
    fputc('\n', stderr);
  }
}

// Every message sent and received: dumped, captured, or both.
void trace(bool outgoing, const struct nlmsghdr *hdr) {
  if (active->dumping) dump(outgoing ? "sent" : "received", hdr);
  if (active->capture != nullptr) pcap_write(active->capture, outgoing, hdr, hdr->nlmsg_len);
}

// Traces a datagram that has passed datagram_well_formed, message by message.
void trace_received(const unsigned char *data, size_t len) {
  for (size_t at = 0; at < len; at += NLMSG_ALIGN(reinterpret_cast<const struct nlmsghdr *>(data + at)->nlmsg_len))
    trace(false, reinterpret_cast<const struct nlmsghdr *>(data + at));
}

// Every datagram is checked whole before libnl walks it: libnl stops at the
// first message that does not fit and reports nothing.
int checked(unsigned char **buf, int n) {
  if (n < 0) return n;
  std::string why;
  if (datagram_well_formed(*buf, static_cast<size_t>(n), &why)) {
    if (active->dumping || active->capture != nullptr) trace_received(*buf, static_cast<size_t>(n));
    return n;
  }
  active->malformed = why;
  free(*buf);
  *buf = nullptr;
  return -NLE_MSG_TRUNC;
}

int trace_out(struct nl_msg *msg, void *) {
  trace(true, nlmsg_hdr(msg));
  return NL_OK;
}

// The socket does not block: the driver answers within the send, so the
// answer is mostly there already, and the wait comes only when it is not.
int kernel_recv(struct nl_sock *sk, struct sockaddr_nl *from, unsigned char **buf, struct ucred **creds) {
  int n;
  while ((n = nl_recv(sk, from, buf, creds)) == -NLE_AGAIN)
    if (!wait_readable(nl_socket_get_fd(sk))) return -NLE_AGAIN;
  return checked(buf, n);
}

// Bounds what a blocking call on the simulator's socket may wait (the
// connect, a send) to what is left of the exchange's deadline. Returns false
// once nothing is left.
bool bound_by_deadline(int fd) {
  long long left = active->deadline_ms - monotonic_ms();
  if (left <= 0) return false;
  timeval wait = {static_cast<time_t>(left / 1000), static_cast<suseconds_t>(left % 1000 * 1000)};
  return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) == 0;
}

int sim_send(struct nl_sock *, struct nl_msg *msg) {
  struct nlmsghdr *hdr = nlmsg_hdr(msg);
  trace(true, hdr);
  if (!bound_by_deadline(active->sim_fd)) {
    active->timed_out = true;
    return -NLE_AGAIN;
  }
  ssize_t n;
  do {
    n = send(active->sim_fd, hdr, hdr->nlmsg_len, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR && active->deadline_ms > monotonic_ms());
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) active->timed_out = true;
  return n < 0 ? -nl_syserr2nlerr(errno) : static_cast<int>(n);
}

int sim_recv(struct nl_sock *, struct sockaddr_nl *from, unsigned char **buf, struct ucred **creds) {
  if (creds) *creds = nullptr;
  memset(from, 0, sizeof *from);
  from->nl_family = AF_NETLINK;
  if (!wait_readable(active->sim_fd)) return -NLE_AGAIN;
  unsigned char *data = static_cast<unsigned char *>(malloc(RECEIVE_MAX));
  if (data == nullptr) return -NLE_NOMEM;
  ssize_t n;
  do {
    n = recv(active->sim_fd, data, RECEIVE_MAX, MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    free(data);
    return -nl_syserr2nlerr(errno);
  }
  if (static_cast<size_t>(n) > RECEIVE_MAX) {
    free(data);
    active->malformed = "a datagram of " + std::to_string(n) + " bytes, more than " + std::to_string(RECEIVE_MAX);
    return -NLE_MSG_TRUNC;
  }
  // A sequenced-packet socket reads 0 bytes both for an empty datagram and
  // at the end of the stream; only the end leaves the socket hung up.
  pollfd p = {active->sim_fd, POLLRDHUP, 0};
  if (n == 0 && poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP))) {
    free(data);
    return 0;
  }
  *buf = data;
  return checked(buf, static_cast<int>(n));
}

// Connects to the simulator within the exchange's deadline. A Unix socket's
// connect never completes in the background: without blocking it fails at
// once while the listener's backlog is full (a simulator that is stopped or
// busy), and poll cannot tell when room is made. Linux bounds the blocking
// connect by the socket's send timeout instead, and wakes it as soon as the
// simulator accepts; once the deadline has passed it fails with EAGAIN,
// which is the driver not answering in time.
bool sim_connect(const char *path, std::string *why) {
  sockaddr_un addr;
  if (!unix_address(path, &addr)) {
    *why = std::string("cannot connect to the simulator at ") + path + ": socket path too long";
    return false;
  }
  active->sim_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  int err = errno;
  while (active->sim_fd >= 0) {
    if (!bound_by_deadline(active->sim_fd)) {
      err = errno;
      if (active->deadline_ms - monotonic_ms() <= 0) active->timed_out = true;
      break;
    }
    if (connect(active->sim_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return true;
    err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      active->timed_out = true;
      break;
    }
    if (err != EINTR) break;
  }
  if (active->sim_fd >= 0) close(active->sim_fd);
  active->sim_fd = -1;
  *why = std::string("cannot connect to the simulator at ") + path + ": " + strerror(err);
  return false;
}

}  // namespace

bool driver_link::take_kept(bool kernel) const {
  if (!kept_ || sk_ == nullptr || kernel != kernel_) return false;
  int fd = kernel ? nl_socket_get_fd(sk_) : state_.sim_fd;
  if (fd < 0) return false;
  // Between exchanges nothing is to be read: a late answer, a hang-up, a
  // receive buffer that overran, or the controller's notice that a family
  // came or went (the family number found may now be another family's).
  pollfd p = {fd, POLLIN | POLLRDHUP, 0};
  int ready;
  do ready = poll(&p, 1, 0);
  while (ready < 0 && errno == EINTR);
  return ready == 0;
}

struct nl_sock *driver_link::open_link(struct nl_cb *cb, const link_options &options, std::string *why, bool keep) {
  bool kernel = options.sim_socket == nullptr;
  bool reuse = keep && (kernel || strcmp(kept_path_.c_str(), options.sim_socket) == 0) && take_kept(kernel);
  if (reuse) {
    // The kept socket takes this exchange's callbacks.
    nl_socket_set_cb(sk_, cb);
  } else {
    close_link();
    sk_ = nl_socket_alloc_cb(cb);
    if (sk_ == nullptr) {
      *why = "out of memory";
      return nullptr;
    }
  }
  int sim_fd = state_.sim_fd;
  state_ = link_state();
  state_.sim_fd = sim_fd;
  state_.deadline_ms = monotonic_ms() + options.timeout_ms;
  state_.dumping = options.dump;
  state_.capture = options.capture;
  active = &state_;
  if (state_.dumping || state_.capture != nullptr) nl_cb_set(cb, NL_CB_MSG_OUT, NL_CB_CUSTOM, trace_out, nullptr);
  if (!kernel) {
    if (!reuse && !sim_connect(options.sim_socket, why)) return nullptr;
    if (!reuse && keep) {
      kept_ = true;
      kernel_ = false;
      kept_path_ = options.sim_socket;
    }
    nl_cb_overwrite_send(cb, sim_send);
    nl_cb_overwrite_recv(cb, sim_recv);
    return sk_;
  }
  nl_cb_overwrite_recv(cb, kernel_recv);
  if (reuse) return sk_;
  int err = genl_connect(sk_);
  if (err == 0) err = nl_socket_set_nonblocking(sk_);
  if (err != 0) {
    *why = std::string("cannot connect to generic netlink: ") + nl_geterror(err);
    return nullptr;
  }
  if (keep && !notify_refused_) {
    // A member of the controller's "notify" group before the family is
    // looked up, so that a family that goes (or comes) after the look-up
    // leaves its notice on the socket. Where that cannot be, nothing is
    // kept and every exchange looks the family up on a socket of its own
    // (and does not ask for the group again).
    int group = genl_ctrl_resolve_grp(sk_, "nlctrl", "notify");
    if (group >= 0 && nl_socket_add_membership(sk_, group) == 0) {
      kept_ = true;
      kernel_ = true;
    } else if (!state_.timed_out && state_.malformed.empty()) {
      notify_refused_ = true;
    }
  }
  return sk_;
}

void driver_link::finish(bool settled) {
  if (!kept_ || !settled) {
    close_link();
    return;
  }
  if (active == &state_) active = nullptr;
}

void driver_link::close_link() {
  if (state_.sim_fd >= 0) close(state_.sim_fd);
  state_.sim_fd = -1;
  // libnl closes the socket's descriptor with it.
  if (sk_ != nullptr) nl_socket_free(sk_);
  sk_ = nullptr;
  kept_ = false;
  kernel_ = false;
  family_ = -1;
  if (active == &state_) active = nullptr;
}
