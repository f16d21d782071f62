// Any answer a driver may send, through every reply printer.
#include <netlink/msg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "commands/printers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = freopen("/dev/null", "w", stdout);
  (void)sink;
  // The bytes are the attribute stream after the generic-netlink header.
  std::string msg(NLMSG_HDRLEN + 4, '\0');
  msg.append(reinterpret_cast<const char *>(data), size);
  if (msg.size() > 65535) return 0;
  struct nlmsghdr hdr = {};
  hdr.nlmsg_len = static_cast<uint32_t>(msg.size());
  memcpy(msg.data(), &hdr, sizeof hdr);
  struct nl_msg *m = nlmsg_convert(reinterpret_cast<struct nlmsghdr *>(msg.data()));
  if (m == nullptr) return 0;
  nl_recvmsg_msg_cb_t printers[] = {print_status_reply, print_int_reply,   print_tx_power_reply, print_hex_reply,
                                    print_mac_reply,    print_rx_ok_reply, print_reg_values_reply};
  for (auto printer : printers)
    if (printer(m, nullptr) != NL_SKIP) __builtin_trap();
  nlmsg_free(m);
  return 0;
}
