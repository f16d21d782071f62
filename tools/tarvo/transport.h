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

  // Opens the link on a socket of the link's own that uses cb, and returns
  // that socket (the link frees it); the deadline of the whole exchange
  // starts now, and bounds the connect to the simulator too. Returns null
  // with the reason in why (and timed_out() set when the simulator did not
  // take the connection before the deadline).
  //
  // With keep, the socket, and on it the connection to the simulator or to
  // generic netlink, outlives the exchange when finish() is told it ended
  // cleanly, and the next open_link with keep takes it again if nothing has
  // come in on it since: no late answer, no hang-up, and on generic netlink
  // no notice from the controller that a family came or went (the kept
  // socket is a member of its "notify" group before the family is looked
  // up). Anything there, and the connection is closed and made afresh.
  // While a connection is kept, family() gives the family number found on
  // it.
  struct nl_sock *open_link(struct nl_cb *cb, const link_options &options, std::string *why, bool keep = false);

  // The family number remembered on a kept connection, or -1.
  int family() const { return family_; }
  // Remembers the family number found on a kept connection.
  void remember_family(int family) { family_ = kept_ ? family : -1; }

  // Ends the exchange: a kept link whose exchange settled (every answer to
  // it read, nothing left over) stays open for the next; otherwise, or
  // without keep, it is closed as close_link does.
  void finish(bool settled);

  // True once a receive gave up because the deadline had passed.
  bool timed_out() const { return state_.timed_out; }

  // Why a datagram received was refused as malformed; empty while none was.
  const std::string &malformed() const { return state_.malformed; }

  // Closes the simulator's socket, if one was opened, and frees the link's
  // socket; the link may be opened again.
  void close_link();

 private:
  // True when the kept connection can be taken for this exchange: there is
  // one, of this kind, and nothing has come in on it.
  bool take_kept(bool kernel) const;

  link_state state_;
  struct nl_sock *sk_ = nullptr;
  bool kernel_ = false;  // sk_ is connected to generic netlink
  bool kept_ = false;  // the connection in state_ is one to keep
  std::string kept_path_;  // the simulator's socket that it connects to
  bool notify_refused_ = false;  // generic netlink's notify group cannot be had
  int family_ = -1;
};

#endif
