// The request builders of the test commands; each follows the contract of
// cmd_handler in commands/cmd.h.
#ifndef TARVO_COMMANDS_BUILDERS_H
#define TARVO_COMMANDS_BUILDERS_H

#include "commands/cmd.h"

#define TARVO_BUILDER(name) \
  int name(struct cmd_state *state, struct nl_cb *cb, struct nl_msg *msg, int argc, char **argv)

extern "C" {

// Every row's builder, declared from the command list (a shared builder is
// declared once per row that names it). What each kind does:
//
// SIMPLE (handle_simple_cmd): no attribute; the command number alone says
// what is wanted. Words are ignored. Installs print_status_reply; returns 0.
//
// SETTER: exactly one word, converted as by strtol base 10 and clamped to 32
// bits, put as the row's attribute. Installs print_status_reply; returns 0,
// 1 or -105. Generated from the row (commands/value_builders.cpp).
//
// QUERY: no words; puts the answer length of the row's answer kind as the
// row's attribute and installs that kind's printer. Returns 0, 1 or -105.
// Generated from the row.
//
// SBLOCK (handle_sblock, set_sblock and get_sblock): <send_len> [count],
// put as ATTR_SBLOCK with count 0 when absent. Returns 0, 1 (no word or
// more than two) or -105.
//
// SET_MAC: <xx:xx:xx:xx:xx:xx>; cuts its word in place at the colons.
// Refuses a bad address with "ret: invalid mac address :end" on stderr (2).
//
// SET_REG: <mac/phy0/phy1/rf> <addr_offset> <value>, hexadecimal numbers.
// Refuses an unknown space or a mac offset that is not 4-aligned with a
// result line on stdout (2).
//
// GET_REG: <mac/phy0/phy1/rf> <addr_offset> [count]. Refuses a count above
// 255 or negative (2), then an unknown space (1), then a misaligned mac
// offset (2), each with a result line on stdout.
//
// SET_DEBUG: <value_name> <value>; a name of at most 32 characters, else a
// message on stderr (2). GET_DEBUG: <value_name>; the same refusal.
#define TARVO_COMMAND(word, synopsis, help, number, builder, ...) TARVO_BUILDER(builder);
#include "commands.def"
#undef TARVO_COMMAND

}  // extern "C"

#endif
