// Reply printers: one answer message in, one result line out.
#include "commands/printers.h"

#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "attrs.h"
#include "tarvo.h"

namespace {

// Parses the answer's attributes, which follow the generic-netlink header
// directly, and returns the one numbered type, or null. When the attribute
// is absent the printer's missing line is printed here.
struct nlattr *answer_attr(struct nl_msg *msg, int type, const char *missing) {
  struct nlattr *tb[ATTR_MAX + 1];
  struct genlmsghdr *gnlh = static_cast<struct genlmsghdr *>(nlmsg_data(nlmsg_hdr(msg)));
  nla_parse(tb, ATTR_MAX, genlmsg_attrdata(gnlh, 0), genlmsg_attrlen(gnlh, 0), nullptr);
  if (tb[type] == nullptr) puts(missing);
  return tb[type];
}

constexpr const char *NO_RESULT = "ret: Failed to get result! :end";

// The payload of the answer's attribute type when it has exactly len bytes,
// or null after printing why not.
const uint8_t *answer_payload(struct nl_msg *msg, int type, const char *missing, int len) {
  struct nlattr *attr = answer_attr(msg, type, missing);
  if (attr == nullptr) return nullptr;
  if (nla_len(attr) != len) {
    printf("ret: Invild len %d :end\n", nla_len(attr));
    return nullptr;
  }
  return static_cast<const uint8_t *>(nla_data(attr));
}

const uint8_t *answer_data(struct nl_msg *msg, int len) { return answer_payload(msg, ATTR_REPLY_DATA, NO_RESULT, len); }

// Payload words may stand at any offset.
uint32_t load_u32(const uint8_t *at) {
  uint32_t value;
  memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

extern "C" {

int print_status_reply(struct nl_msg *msg, void *) {
  if (const uint8_t *data = answer_payload(msg, ATTR_REPLY_STATUS, "ret: status Failed! :end", 4))
    printf("ret: status %d :end\n", static_cast<int32_t>(load_u32(data)));
  return NL_SKIP;
}

int print_int_reply(struct nl_msg *msg, void *) {
  if (const uint8_t *data = answer_data(msg, 4)) printf("ret: %d :end\n", static_cast<int32_t>(load_u32(data)));
  return NL_SKIP;
}

int print_tx_power_reply(struct nl_msg *msg, void *) {
  if (const uint8_t *data = answer_data(msg, 4)) {
    uint32_t word = load_u32(data);
    printf("ret: level_a:%d,level_b:%d :end\n", static_cast<int>(word & 0xffffu), static_cast<int>(word >> 16));
  }
  return NL_SKIP;
}

int print_hex_reply(struct nl_msg *msg, void *) {
  if (const uint8_t *data = answer_data(msg, 4)) printf("ret: 0x%08x :end\n", load_u32(data));
  return NL_SKIP;
}

int print_mac_reply(struct nl_msg *msg, void *) {
  if (const uint8_t *data = answer_data(msg, 6)) {
    char text[20];
    mac_addr_n2a(text, data);
    printf("ret: mac: %s :end\n", text);
  }
  return NL_SKIP;
}

int print_rx_ok_reply(struct nl_msg *msg, void *) {
  if (const uint8_t *data = answer_data(msg, 12)) {
    printf("ret: reg value: rx_end_count=%d rx_err_end_count=%d fcs_fail_count=%d :end\n",
           static_cast<int32_t>(load_u32(data)), static_cast<int32_t>(load_u32(data + 4)),
           static_cast<int32_t>(load_u32(data + 8)));
  }
  return NL_SKIP;
}

int print_reg_values_reply(struct nl_msg *msg, void *) {
  struct nlattr *attr = answer_attr(msg, ATTR_REPLY_DATA, NO_RESULT);
  if (attr == nullptr) return NL_SKIP;
  int len = nla_len(attr);
  if (len > REG_VALUES_MAX) {
    printf("ret: Invild len %d :end\n", len);
    return NL_SKIP;
  }
  uint8_t values[REG_VALUES_MAX];
  memcpy(values, nla_data(attr), len);
  fputs("reg values is :", stdout);
  for (int i = 0; i < len / 4; ++i) {
    if (i % 4 == 0) putchar('\n');
    printf("0x%08x\t", load_u32(values + 4 * i));
  }
  putchar('\n');
  return NL_SKIP;
}

}  // extern "C"
