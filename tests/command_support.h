// Helpers for driving rows of the command table the way a dispatcher does:
// a real libnl request with the row's command number, the row's builder, and
// libnl's own receive loop fed with a crafted answer.
#ifndef TARVO_TESTS_COMMAND_SUPPORT_H
#define TARVO_TESTS_COMMAND_SUPPORT_H

#include <netlink/genl/genl.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/socket.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "commands/cmd.h"

namespace tarvo_test {

constexpr int TEST_FAMILY = 0x1f;

inline const cmd *find_row(const std::string &name) {
  refresh_cmd_stride();
  for (const cmd *row = cmd_first(); cmd_valid(row); row = cmd_next(row))
    if (name == row->name) return row;
  return nullptr;
}

// Bytes as lower-case hexadecimal pairs separated by spaces.
inline std::string hex(const std::string &bytes) {
  std::string out;
  char pair[4];
  for (unsigned char c : bytes) {
    snprintf(pair, sizeof pair, out.empty() ? "%02x" : " %02x", c);
    out += pair;
  }
  return out;
}

// A request under construction, as the dispatcher prepares it.
struct request {
  explicit request(const cmd *row, size_t size = 0) {
    msg = size ? nlmsg_alloc_size(size) : nlmsg_alloc();
    cb = nl_cb_alloc(NL_CB_DEFAULT);
    genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, TEST_FAMILY, 0, 0, static_cast<uint8_t>(row->code), 1);
  }
  ~request() {
    nlmsg_free(msg);
    nl_cb_put(cb);
  }
  // Everything after the generic-netlink header.
  std::string attributes() const {
    struct nlmsghdr *hdr = nlmsg_hdr(msg);
    const char *start = reinterpret_cast<const char *>(nlmsg_data(hdr)) + GENL_HDRLEN;
    return std::string(start, reinterpret_cast<const char *>(hdr) + hdr->nlmsg_len);
  }
  struct nl_msg *msg;
  struct nl_cb *cb;
};

// Builds an answer message: generic-netlink header, then the given attribute
// bytes (already framed).
inline std::string answer(const std::string &attrs, uint8_t command = 0) {
  std::string msg(NLMSG_HDRLEN + GENL_HDRLEN, '\0');
  struct nlmsghdr hdr = {};
  hdr.nlmsg_len = static_cast<uint32_t>(msg.size() + attrs.size());
  hdr.nlmsg_type = TEST_FAMILY;
  memcpy(msg.data(), &hdr, sizeof hdr);
  msg[NLMSG_HDRLEN] = static_cast<char>(command);
  return msg + attrs;
}

// One attribute in netlink form: length, type, payload, zero fill to 4.
inline std::string attr(uint16_t type, const std::string &payload) {
  uint16_t head[2] = {static_cast<uint16_t>(4 + payload.size()), type};
  std::string out(reinterpret_cast<const char *>(head), 4);
  out += payload;
  out.append((4 - payload.size() % 4) % 4, '\0');
  return out;
}

inline std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// Runs libnl's receive loop on cb with the given datagram as what the
// socket received.
int receive(struct nl_cb *cb, const std::string &datagram);

}  // namespace tarvo_test

#endif
