// The driver's answers to one request, checked beyond what the reply
// printers look at: whole datagrams, one answer per request carrying the
// result that the request asked for, then the acknowledgement, and error
// answers with a real errno.
#ifndef TARVO_TOOLS_TARVO_ANSWER_H
#define TARVO_TOOLS_TARVO_ANSWER_H

#include <netlink/handlers.h>
#include <linux/netlink.h>
#include <netlink/msg.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

// Checks the framing of one received datagram: it is one or more whole
// netlink messages, each at least its header; an error message holds the
// whole error record; a message of a family holds the generic-netlink
// header and attributes that fit it exactly. Returns true, or false with
// the reason in why.
bool datagram_well_formed(const unsigned char *data, size_t len, std::string *why);

// What the answers to one request came to.
struct answer_watch {
  uint32_t seq = 0;         // the request's sequence number
  int result_attr = 0;      // the attribute that the answer must carry
  long result_len = 0;      // and its payload length
  int answers = 0;          // messages of the family received
  bool acked = false;       // the acknowledgement came
  bool failed = false;      // an error answer came
  int error = 0;            // its errno as the driver sent it (negative when valid)
  std::string malformed;    // why the answers broke the protocol, when they did
  bool stop = false;        // nothing more to wait for

  // Takes from the built request what its answer must carry: the data
  // attribute with the answer length that the request names, or else the
  // 4-byte status word; and the sequence number that the send gave it.
  void expect(struct nl_msg *request);
  // Installs the checks on cb for the messages received and for the
  // acknowledgement and error answers; the reply printer stays as the
  // callback for valid messages. The callbacks hand each message to the
  // take_ functions below.
  void install(struct nl_cb *cb);

  // The checks themselves, over what was received (a message whose framing
  // datagram_well_formed has passed): each records what the message means
  // for the request and returns what libnl's loop is to do with it (NL_OK
  // to go on to the printer, NL_SKIP, NL_STOP).
  int take_message(const struct nlmsghdr *hdr);  // any message as it arrives
  int take_ack();                                // the acknowledgement
  int take_error(int err);                       // an error answer's errno
  // After the acknowledgement: the reason the answers were malformed, or
  // an empty text.
  std::string verdict() const;
};

#endif
