// Any datagrams a driver may send in answer to a request, through the tool's
// checks, libnl's receive loop and the request's reply printer. The first
// byte picks the request; the rest is datagrams, each after its 16-bit
// length. The same datagrams go straight through the checks too.
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "answer.h"
#include "attrs.h"
#include "commands/printers.h"

namespace {

constexpr uint32_t SEQ = 1000;
constexpr uint16_t FAMILY = 0x20;

const uint8_t *input;
size_t input_left;

// libnl's receive override: the next datagram of the input, checked as the
// tool's transport checks it; the end of the input ends the link.
int next_datagram(struct nl_sock *, struct sockaddr_nl *from, unsigned char **buf, struct ucred **creds) {
  if (creds) *creds = nullptr;
  memset(from, 0, sizeof *from);
  if (input_left < 2) return 0;
  size_t len = input[0] | input[1] << 8;
  input += 2;
  input_left -= 2;
  if (len > input_left) len = input_left;
  unsigned char *data = static_cast<unsigned char *>(malloc(len ? len : 1));
  memcpy(data, input, len);
  input += len;
  input_left -= len;
  std::string why;
  if (!datagram_well_formed(data, len, &why)) {
    if (why.empty()) __builtin_trap();
    free(data);
    return -NLE_MSG_TRUNC;
  }
  *buf = data;
  return static_cast<int>(len);
}

struct request_kind {
  int attr;  // the answer-length attribute, or 0 for a status request
  uint32_t len;
  nl_recvmsg_msg_cb_t printer;
};

const request_kind KINDS[] = {
    {0, 0, print_status_reply},
    {ATTR_GET_CHANNEL, 4, print_int_reply},
    {ATTR_GET_MAC, 6, print_mac_reply},
    {ATTR_GET_RX_OK, 12, print_rx_ok_reply},
    {ATTR_GET_REG_LEN, 8, print_reg_values_reply},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = freopen("/dev/null", "w", stdout);
  (void)sink;
  if (size == 0) return 0;
  const request_kind &kind = KINDS[data[0] % (sizeof KINDS / sizeof KINDS[0])];
  input = data + 1;
  input_left = size - 1;

  struct nl_cb *cb = nl_cb_alloc(NL_CB_DEFAULT);
  struct nl_sock *sk = nl_socket_alloc_cb(cb);
  struct nl_msg *request = nlmsg_alloc();
  // The sequence number is checked by the tool's own checks alone.
  nl_socket_disable_auto_ack(sk);
  genlmsg_put(request, 0, SEQ, FAMILY, 0, 0, 1, 1);
  if (kind.attr != 0) nla_put_u32(request, kind.attr, kind.len);
  nl_cb_overwrite_recv(cb, next_datagram);
  nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, kind.printer, nullptr);

  answer_watch watch;
  watch.install(cb);
  watch.expect(request);
  int err = 0;
  bool closed = false;
  while (err >= 0 && !watch.stop && !closed) {
    err = nl_recvmsgs_report(sk, cb);
    closed = err == 0;
  }
  // A run that ends with the acknowledgement and no complaint had exactly
  // one answer, of the length asked for.
  if (watch.acked && watch.verdict().empty() && watch.answers != 1) __builtin_trap();
  if (watch.failed && watch.verdict().empty() && (watch.error < -4095 || watch.error > -1)) __builtin_trap();

  // The same datagrams straight through the checks, without libnl's loop:
  // the same invariants hold.
  answer_watch direct;
  direct.expect(request);
  for (size_t at = 1; at + 2 <= size && !direct.stop;) {
    size_t len = data[at] | data[at + 1] << 8;
    at += 2;
    if (len > size - at) len = size - at;
    const uint8_t *datagram = data + at;
    at += len;
    std::string why;
    if (!datagram_well_formed(datagram, len, &why)) break;
    for (size_t m = 0; m < len && !direct.stop;) {
      struct nlmsghdr hdr;
      memcpy(&hdr, datagram + m, sizeof hdr);
      // A copy, aligned, of the whole message.
      std::string message(reinterpret_cast<const char *>(datagram + m), hdr.nlmsg_len);
      alignas(8) unsigned char aligned[65536];
      memcpy(aligned, message.data(), message.size());
      const struct nlmsghdr *msg = reinterpret_cast<const struct nlmsghdr *>(aligned);
      if (direct.take_message(msg) == NL_OK && msg->nlmsg_type == NLMSG_ERROR) {
        const struct nlmsgerr *e = static_cast<const struct nlmsgerr *>(NLMSG_DATA(msg));
        if (e->error == 0)
          direct.take_ack();
        else
          direct.take_error(e->error);
      }
      m += NLMSG_ALIGN(hdr.nlmsg_len);
    }
  }
  if (direct.acked && direct.verdict().empty() && direct.answers != 1) __builtin_trap();
  if (direct.failed && direct.verdict().empty() && (direct.error < -4095 || direct.error > -1)) __builtin_trap();

  nlmsg_free(request);
  nl_socket_free(sk);
  nl_cb_put(cb);
  return 0;
}
