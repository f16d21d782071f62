/* SPDX-License-Identifier: GPL-2.0 */
/* The simulated WLAN radio: the state of the test interface and what each
 * test command does to it. Freestanding C with no framing: a front end
 * (tarvo-sim's netlink framing, or the kernel module) parses a request's
 * attributes, hands them over as a table and frames the result. Nothing is
 * allocated and nothing is used from the C library but memcpy and memset. */
#ifndef TARVO_MODEL_H
#define TARVO_MODEL_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#include "attrs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Register words kept per register space; reads of others give 0. */
#define TARVO_MODEL_REG_SLOTS 128
/* Named debug values kept. */
#define TARVO_MODEL_DEBUG_SLOTS 16

/* Status words of the answers: 0 done, otherwise why not. */
enum tarvo_model_status {
	TARVO_MODEL_OK = 0,
	TARVO_MODEL_NOT_STARTED = 1, /* transmit or receive before "start" */
	TARVO_MODEL_INVALID = 2, /* a value outside what the radio takes */
	TARVO_MODEL_NO_ROOM = 3, /* register or debug table full */
};

struct tarvo_model_reg {
	uint32_t addr;
	uint32_t value;
	uint8_t used;
};

struct tarvo_model_debug {
	uint8_t name[DEBUG_NAME_MAX];
	uint8_t len;
	uint32_t value;
};

struct tarvo_model {
	uint8_t started; /* the test thread */
	uint8_t tx_running;
	uint8_t rx_running;
	uint8_t sine_wave;
	uint8_t lna_on;
	uint8_t speed_up;
	int32_t channel;
	int32_t rate;
	int32_t band; /* 0: 2.4 GHz, 1: 5 GHz */
	int32_t tx_mode;
	int32_t tx_count;
	int32_t pkt_length;
	int32_t payload;
	uint16_t level_a; /* transmit power of the two chains */
	uint16_t level_b;
	uint32_t sblock_send_len, sblock_send_count;
	uint32_t sblock_recv_len, sblock_recv_count;
	uint8_t mac[MAC_ADDR_LEN];
	uint32_t rx_end_count;
	uint32_t rx_err_end_count;
	uint32_t fcs_fail_count;
	struct tarvo_model_reg regs[4][TARVO_MODEL_REG_SLOTS];
	struct tarvo_model_debug debug[TARVO_MODEL_DEBUG_SLOTS];
	uint8_t debug_used;
};

/* One attribute of a request, as the front end found it: present or not,
 * and its payload (which may stand at any alignment). */
struct tarvo_model_attr {
	const uint8_t *data;
	uint16_t len;
	uint8_t present;
};

/* What one test command gives: a refusal (a negative errno, for the front
 * end's netlink error), or a status word, or data bytes. */
struct tarvo_model_result {
	int error;
	int has_data;
	int32_t status;
	uint16_t len;
	uint8_t data[REG_VALUES_MAX];
};

/* 1 when cmd is a test command of the table, 0 otherwise. */
int tarvo_model_has_command(uint32_t cmd);

/* Puts the radio into its power-on state. */
void tarvo_model_init(struct tarvo_model *radio);

/* Carries out test command cmd with the request's attributes
 * tb[0..ATTR_MAX] (numbers above ATTR_MAX are not looked at) and fills
 * *result. Every command run counts as time passing for the receive
 * counters. An unknown command gives -EOPNOTSUPP; a missing attribute or a payload of
 * the wrong length or form -EINVAL; an unknown debug name -ENOENT. */
void tarvo_model_run(struct tarvo_model *radio, uint32_t cmd, const struct tarvo_model_attr *tb,
		     struct tarvo_model_result *result);

#ifdef __cplusplus
}
#endif

#endif
