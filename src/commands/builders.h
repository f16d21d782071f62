// The request builders of the test commands; each follows the contract of
// cmd_handler in commands/cmd.h.
#ifndef TARVO_COMMANDS_BUILDERS_H
#define TARVO_COMMANDS_BUILDERS_H

#include "commands/cmd.h"

#define TARVO_BUILDER(name) \
  int name(struct cmd_state *state, struct nl_cb *cb, struct nl_msg *msg, int argc, char **argv)

extern "C" {

// No attribute: the command number alone says what is wanted. Words are
// ignored. Installs print_status_reply; returns 0.
TARVO_BUILDER(handle_simple_cmd);

// One-number setters: exactly one word, converted as by strtol base 10 and
// clamped to 32 bits, put as the command's value attribute. Installs
// print_status_reply; returns 0, 1 or -105.
TARVO_BUILDER(handle_set_band);
TARVO_BUILDER(handle_set_pkt_length);
TARVO_BUILDER(handle_set_rate);
TARVO_BUILDER(handle_set_channel);
TARVO_BUILDER(handle_set_tx_power);
TARVO_BUILDER(handle_set_rx_count);
TARVO_BUILDER(handle_set_tx_mode);
TARVO_BUILDER(handle_set_tx_count);

// set_sblock and get_sblock: <send_len> [count], put as ATTR_SBLOCK with
// count 0 when absent. Returns 0, 1 (no word or more than two) or -105.
TARVO_BUILDER(handle_sblock);

// Queries: no words; put the answer length that their printer demands.
// Returns 0, 1 or -105.
TARVO_BUILDER(handle_get_pkt_length);
TARVO_BUILDER(handle_get_channel);
TARVO_BUILDER(handle_get_band);
TARVO_BUILDER(handle_get_payload);
TARVO_BUILDER(handle_get_bandwidth);
TARVO_BUILDER(handle_get_rx_ok);
TARVO_BUILDER(handle_get_tx_mode);
TARVO_BUILDER(handle_get_rssi);
TARVO_BUILDER(handle_get_rate);
TARVO_BUILDER(handle_get_tx_power);
TARVO_BUILDER(handle_get_mac);
TARVO_BUILDER(handle_lna_status);

// <xx:xx:xx:xx:xx:xx>; cuts its word in place at the colons. Refuses a bad
// address with "ret: invalid mac address :end" on stderr (2).
TARVO_BUILDER(handle_set_mac);
// <mac/phy0/phy1/rf> <addr_offset> <value>, hexadecimal numbers. Refuses an
// unknown space or a mac offset that is not 4-aligned with a result line on
// stdout (2).
TARVO_BUILDER(handle_set_reg);
// <mac/phy0/phy1/rf> <addr_offset> [count]. Refuses a count above 255 or
// negative (2), then an unknown space (1), then a misaligned mac offset (2),
// each with a result line on stdout.
TARVO_BUILDER(handle_get_reg);
// <value_name> <value>; a name of at most 32 characters, else a message on
// stderr (2).
TARVO_BUILDER(handle_set_debug);
// <value_name>; a name of at most 32 characters, else a message on stderr (2).
TARVO_BUILDER(handle_get_debug);

}  // extern "C"

#endif
