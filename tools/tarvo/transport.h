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
  long timeout_ms;         // for the whole exchange, from link_open on
  bool dump;               // dump every message sent and received on stderr
  pcap_writer *capture;    // or null: write every message sent and received into it
};

// Opens the link on a socket that uses cb. Returns true, or false with the
// reason in why.
bool link_open(struct nl_sock *sk, struct nl_cb *cb, const link_options &options, std::string *why);

// True once a receive gave up because the deadline had passed.
bool link_timed_out();

// Why a datagram received was refused as malformed; empty while none was.
const std::string &link_malformed();

// Closes the simulator's socket, if one was opened.
void link_close();

#endif
