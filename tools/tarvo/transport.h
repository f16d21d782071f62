// The tool's link to the driver's test interface: kernel generic netlink, or
// the simulated interface on a Unix socket. Either way libnl's own send and
// receive loop runs; the simulator is plugged in with libnl's send and
// receive overrides, and every wait for an answer is bounded.
#ifndef TARVO_TOOLS_TARVO_TRANSPORT_H
#define TARVO_TOOLS_TARVO_TRANSPORT_H

#include <netlink/handlers.h>
#include <netlink/socket.h>

#include <string>

#include "pcap_writer.h"

struct link_options {
  const char *sim_socket;  // null: kernel generic netlink
  long timeout_ms;         // for the whole exchange, from open_link on
  bool dump;               // dump every message sent and received on stderr
  pcap_writer *capture;    // or null: write every message sent and received into it
};

// What an open link keeps: the simulator's socket (or -1 for kernel
// generic netlink), the deadline of the whole exchange, how messages are
// traced, and what went wrong.
struct link_state {
  int sim_fd = -1;
  long long deadline_ms = 0;
  bool timed_out = false;
  bool dumping = false;
  pcap_writer *capture = nullptr;
  std::string malformed;
};

// One run's link: everything the exchange keeps (the simulator's socket,
// the deadline, what went wrong) in one object. libnl's send and receive
// overrides carry no argument of their own, so one link is open at a time.
class driver_link {
 public:
  driver_link() = default;
  ~driver_link() { close_link(); }
  driver_link(const driver_link &) = delete;
  driver_link &operator=(const driver_link &) = delete;

  // Opens the link on a socket that uses cb; the deadline of the whole
  // exchange starts now, and bounds the connect to the simulator too.
  // Returns true, or false with the reason in why (and timed_out() set when
  // the simulator did not take the connection before the deadline).
  bool open_link(struct nl_sock *sk, struct nl_cb *cb, const link_options &options, std::string *why);

  // True once a receive gave up because the deadline had passed.
  bool timed_out() const { return state_.timed_out; }

  // Why a datagram received was refused as malformed; empty while none was.
  const std::string &malformed() const { return state_.malformed; }

  // Closes the simulator's socket, if one was opened; the link may be
  // opened again.
  void close_link();

 private:
  link_state state_;
};

#endif
