/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/*
 * The simulated WLAN radio: the state of the test interface and what each
 * test command does to it. Freestanding C with no framing: a front end
 * (tarvo-sim's netlink framing, or the kernel module) parses a request's
 * attributes, hands them over as a table and frames the result. Nothing is
 * allocated and nothing is used from the C library but memcpy and memset.
 */
#ifndef TARVO_MODEL_H
#define TARVO_MODEL_H

#include <linux/types.h>
#ifndef __KERNEL__
#include <stddef.h>
typedef __u8 u8;
typedef __u16 u16;
typedef __u32 u32;
typedef __s32 s32;
#endif

#include "attrs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Register words kept per register space; reads of others give 0. */
#define TARVO_MODEL_REG_SLOTS 128
/* Named debug values kept. */
#define TARVO_MODEL_DEBUG_SLOTS 16

/* Status words of the answers (enum tarvo_status): 0 done, else why not. */
enum tarvo_model_status {
	TARVO_MODEL_OK = TARVO_STATUS_OK,
	TARVO_MODEL_NOT_STARTED = TARVO_STATUS_NOT_STARTED,
	TARVO_MODEL_INVALID = TARVO_STATUS_INVALID,
	TARVO_MODEL_NO_ROOM = TARVO_STATUS_NO_ROOM,
};

/*
 * Why the radio refused a command, for the front end's extended error
 * answer: the text to give with the attribute at fault. A missing
 * attribute has no text; the front end names its type.
 */
enum tarvo_model_refusal {
	TARVO_REFUSED_NONE,
	TARVO_REFUSED_MISSING,
	TARVO_REFUSED_LENGTH,
	TARVO_REFUSED_ANSWER_LEN,
	TARVO_REFUSED_REG_SPACE,
	TARVO_REFUSED_REG_ALIGN,
	TARVO_REFUSED_DEBUG_NAME,
	TARVO_REFUSED_DEBUG_LEN,
	TARVO_REFUSED_NO_DEBUG,
};

#define TARVO_TEXT_LENGTH "attribute has the wrong length"
#define TARVO_TEXT_ANSWER_LEN "answer length differs from the command's answer"
#define TARVO_TEXT_REG_SPACE "no such register space"
#define TARVO_TEXT_REG_ALIGN "mac register offset is not 4-aligned"
#define TARVO_TEXT_DEBUG_NAME "debug name is empty or longer than 32 bytes"
#define TARVO_TEXT_DEBUG_LEN "debug name length differs from the payload"
#define TARVO_TEXT_NO_DEBUG "no debug value of that name"

struct tarvo_model_reg {
	u32 addr;
	u32 value;
	u8 used;
};

struct tarvo_model_debug {
	u8 name[DEBUG_NAME_MAX];
	u8 len;
	u32 value;
};

struct tarvo_model {
	u8 started; /* the test thread */
	u8 tx_running;
	u8 rx_running;
	u8 sine_wave;
	u8 lna_on;
	u8 speed_up;
	s32 channel;
	s32 rate;
	s32 band; /* 0: 2.4 GHz, 1: 5 GHz */
	s32 tx_mode;
	s32 tx_count;
	s32 pkt_length;
	s32 payload;
	u16 level_a; /* transmit power of the two chains */
	u16 level_b;
	u32 sblock_send_len, sblock_send_count;
	u32 sblock_recv_len, sblock_recv_count;
	u8 mac[MAC_ADDR_LEN];
	u32 rx_end_count;
	u32 rx_err_end_count;
	u32 fcs_fail_count;
	struct tarvo_model_reg regs[4][TARVO_MODEL_REG_SLOTS];
	struct tarvo_model_debug debug[TARVO_MODEL_DEBUG_SLOTS];
	u8 debug_used;
};

/*
 * One attribute of a request, as the front end found it: present or not,
 * and its payload (which may stand at any alignment).
 */
struct tarvo_model_attr {
	const u8 *data;
	u16 len;
	u8 present;
};

/*
 * What one test command gives: a refusal (a negative errno, for the front
 * end's netlink error, with why and the attribute at fault), or a status
 * word, or data bytes.
 */
struct tarvo_model_result {
	int error;
	int has_data;
	s32 status;
	u16 len;
	u16 bad_attr;
	u8 refusal;
	u8 data[REG_VALUES_MAX];
};

/* Puts the radio into its power-on state. */
void tarvo_model_init(struct tarvo_model *radio);

/*
 * Carries out test command cmd with the request's attributes
 * tb[0..ATTR_MAX] (numbers above ATTR_MAX are not looked at) and fills
 * *result. Every command run counts as time passing for the receive
 * counters. An unknown command gives -EOPNOTSUPP; a missing attribute or a
 * payload of the wrong length or form -EINVAL; an unknown debug name
 * -ENOENT.
 */
void tarvo_model_run(struct tarvo_model *radio, u32 cmd,
		     const struct tarvo_model_attr *tb,
		     struct tarvo_model_result *result);

#ifdef __cplusplus
}
#endif

#endif
