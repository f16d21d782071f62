// What every request builder does with the exchange: put attributes and
// install the reply printer.
#ifndef TARVO_COMMANDS_REQUEST_H
#define TARVO_COMMANDS_REQUEST_H

#include <errno.h>
#include <netlink/attr.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <stdint.h>

// The builders' result when an attribute does not fit into the request.
constexpr int BUILD_NO_ROOM = -ENOBUFS;

// Appends one attribute; false when the request has no room for it.
inline bool put_attr(struct nl_msg *msg, int type, int len, const void *data) {
  return nla_put(msg, type, len, data) >= 0;
}

inline bool put_u32(struct nl_msg *msg, int type, uint32_t value) {
  return put_attr(msg, type, sizeof value, &value);
}

// The printer handles every valid message of the answer; the last step of a
// builder, on success only.
inline int install_printer(struct nl_cb *cb, nl_recvmsg_msg_cb_t printer) {
  nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, printer, nullptr);
  return 0;
}

#endif
