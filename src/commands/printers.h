// Reply printers: turn the driver's answer to one test command into a result
// line ("ret: ... :end") or the register listing on standard output. Each has
// libnl's callback form and returns NL_SKIP (1) in every case.
#ifndef TARVO_COMMANDS_PRINTERS_H
#define TARVO_COMMANDS_PRINTERS_H

struct nl_msg;

extern "C" {

// ATTR_REPLY_STATUS, 4 bytes: "ret: status %d :end".
int print_status_reply(struct nl_msg *msg, void *arg);
// ATTR_REPLY_DATA, 4 bytes: "ret: %d :end".
int print_int_reply(struct nl_msg *msg, void *arg);
// ATTR_REPLY_DATA, 4 bytes: two unsigned 16-bit levels, low half first.
int print_tx_power_reply(struct nl_msg *msg, void *arg);
// ATTR_REPLY_DATA, 4 bytes: "ret: 0x%08x :end".
int print_hex_reply(struct nl_msg *msg, void *arg);
// ATTR_REPLY_DATA, 6 bytes: "ret: mac: xx:xx:xx:xx:xx:xx :end".
int print_mac_reply(struct nl_msg *msg, void *arg);
// ATTR_REPLY_DATA, 12 bytes: the three receive counters.
int print_rx_ok_reply(struct nl_msg *msg, void *arg);
// ATTR_REPLY_DATA, 0 to 1024 bytes: "reg values is :" and four words a line.
int print_reg_values_reply(struct nl_msg *msg, void *arg);

}  // extern "C"

#endif
