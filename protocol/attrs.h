/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * The test attribute set: the attributes of requests and answers of the
 * WLAN driver's generic-netlink test interface, and the register spaces.
 * The command and attribute numbers come from the command list
 * (commands.def), through the family's header tarvo_genl.h; the payload
 * layouts are here. Payload integers are in host byte order; the register
 * and debug payloads are packed, with 32-bit fields at unaligned offsets.
 * Plain C, so that the driver side (the simulator's core, the kernel
 * module) speaks from the same numbers.
 */
#ifndef TARVO_PROTOCOL_ATTRS_H
#define TARVO_PROTOCOL_ATTRS_H

#include "tarvo_genl.h"

/*
 * The highest attribute number that the reply printers parse and that a
 * request may carry.
 */
enum { ATTR_MAX = TARVO_REQUEST_ATTR_MAX };

/* Register spaces: the first byte of ATTR_SET_REG and ATTR_GET_REG. */
enum tarvo_reg_space {
	REG_SPACE_MAC = 0,
	REG_SPACE_PHY0 = 1,
	REG_SPACE_PHY1 = 2,
	REG_SPACE_RF = 3,
};

/* Payload sizes of the packed and fixed-layout attributes. */
enum tarvo_attr_size {
	MAC_ADDR_LEN = 6,
	SET_REG_PAYLOAD_LEN = 9,
	GET_REG_PAYLOAD_LEN = 6,
	SBLOCK_PAYLOAD_LEN = 8,
	DEBUG_NAME_MAX = 32,
	/* Longest register answer: 256 words. */
	REG_VALUES_MAX = 1024,
};

/*
 * The kinds of answer (answers.def); the payload length of each is in
 * tarvo_genl.h.
 */
enum tarvo_answer_kind {
#define TARVO_ANSWER(kind, attr, len, printer) TARVO_ANSWER_##kind,
#include "answers.def"
#undef TARVO_ANSWER
};

#endif
