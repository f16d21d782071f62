// SPDX-License-Identifier: GPL-2.0-only OR MIT
/*
 * The simulated radio: checks each test command's attributes as a careful
 * driver does, keeps the radio's state and gives the command's result.
 */
#include "tarvo_model.h"

#include <linux/errno.h>
#ifdef __KERNEL__
#include <linux/build_bug.h>
#include <linux/kernel.h>
#include <linux/string.h>
#else
#include <assert.h>
#include <string.h>
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#endif

/* A register answer of the most words a request can ask for fits. */
static_assert(4 * 255 <= REG_VALUES_MAX, "register answer room");
static_assert(MAC_ADDR_LEN <= REG_VALUES_MAX && 12 <= REG_VALUES_MAX,
	      "answer room");
/* A debug name's length fits its byte. */
static_assert(DEBUG_NAME_MAX <= 255, "debug name length");

static u32 load_u32(const u8 *p)
{
	u32 v;

	memcpy(&v, p, sizeof(v));
	return v;
}

static u16 load_u16(const u8 *p)
{
	u16 v;

	memcpy(&v, p, sizeof(v));
	return v;
}

static int bytes_equal(const u8 *a, const u8 *b, size_t n)
{
	size_t i;

	for (i = 0; i < n; ++i)
		if (a[i] != b[i])
			return 0;
	return 1;
}

/* Refuses the command with error, why, and the attribute at fault. */
static void refuse(struct tarvo_model_result *r, int error, u8 why, int type)
{
	r->error = error;
	r->refusal = why;
	r->bad_attr = (u16)type;
}

/*
 * The attribute of number type with exactly len payload bytes, or null
 * with the command refused.
 */
static const u8 *need(const struct tarvo_model_attr *tb, int type, size_t len,
		      struct tarvo_model_result *r)
{
	if (!tb[type].present) {
		refuse(r, -EINVAL, TARVO_REFUSED_MISSING, type);
		return NULL;
	}
	if (tb[type].len != len) {
		refuse(r, -EINVAL, TARVO_REFUSED_LENGTH, type);
		return NULL;
	}
	return tb[type].data;
}

/*
 * A request that names the answer length the command gives; 0 with the
 * command refused otherwise.
 */
static int answer_len_is(const struct tarvo_model_attr *tb, int type, u32 len,
			 struct tarvo_model_result *r)
{
	const u8 *p = need(tb, type, 4, r);

	if (!p)
		return 0;
	if (load_u32(p) != len) {
		refuse(r, -EINVAL, TARVO_REFUSED_ANSWER_LEN, type);
		return 0;
	}
	return 1;
}

/*
 * Receiving: every request that the radio handles while receiving counts
 * as time passing, so the counters grow from one query to the next.
 */
static void receive_tick(struct tarvo_model *radio)
{
	if (!radio->rx_running)
		return;
	radio->rx_end_count += 100;
	radio->rx_err_end_count += 2;
	radio->fcs_fail_count += 1;
}

static struct tarvo_model_reg *find_reg(struct tarvo_model *radio, u8 space,
					u32 addr, int add)
{
	struct tarvo_model_reg *slots = radio->regs[space];
	struct tarvo_model_reg *free_slot = NULL;
	int i;

	for (i = 0; i < TARVO_MODEL_REG_SLOTS; ++i) {
		if (slots[i].used && slots[i].addr == addr)
			return &slots[i];
		if (!slots[i].used && !free_slot)
			free_slot = &slots[i];
	}
	if (!add || !free_slot)
		return NULL;
	free_slot->used = 1;
	free_slot->addr = addr;
	free_slot->value = 0;
	return free_slot;
}

static struct tarvo_model_debug *find_debug(struct tarvo_model *radio,
					    const u8 *name, size_t len)
{
	int i;

	for (i = 0; i < radio->debug_used; ++i)
		if (radio->debug[i].len == len &&
		    bytes_equal(radio->debug[i].name, name, len))
			return &radio->debug[i];
	return NULL;
}

static void data_u32(struct tarvo_model_result *r, u32 v)
{
	memcpy(r->data, &v, 4);
	r->len = 4;
	r->has_data = 1;
}

/* What the rows of the command list tell the radio. */
enum tarvo_model_kind {
	TARVO_KIND_SIMPLE,
	TARVO_KIND_SETTER,
	TARVO_KIND_QUERY,
	TARVO_KIND_SBLOCK,
	TARVO_KIND_SET_MAC,
	TARVO_KIND_SET_REG,
	TARVO_KIND_GET_REG,
	TARVO_KIND_SET_DEBUG,
	TARVO_KIND_GET_DEBUG,
};

struct tarvo_model_row {
	u32 cmd;
	u16 attr; /* a setting's value, or a query's answer length */
	u16 answer_len;
	u8 kind;
};

static const struct tarvo_model_row rows[] = {
#define TARVO_COMMAND(word, synopsis, help, number, builder, kind, answer, \
		      readback, status, attr, ...)                         \
	{ (number), (attr), TARVO_ANSWER_LEN_##answer, TARVO_KIND_##kind },
#include "commands.def"
#undef TARVO_COMMAND
};

/*
 * The attribute of command cmd's row if the row is of the kind given, or
 * 0; with the length of the row's answer in *len.
 */
static int row_attr(u32 cmd, u8 kind, u32 *len)
{
	size_t i;

	for (i = 0; i < ARRAY_SIZE(rows); ++i) {
		if (rows[i].cmd != cmd)
			continue;
		if (rows[i].kind != kind)
			return 0;
		*len = rows[i].answer_len;
		return rows[i].attr;
	}
	return 0;
}

static s32 apply_setting(struct tarvo_model *radio, u32 cmd, s32 v)
{
	switch (cmd) {
	case TARVO_CMD_SET_CHANNEL:
		if (!((v >= 1 && v <= 14) || (v >= 36 && v <= 165)))
			return TARVO_MODEL_INVALID;
		radio->channel = v;
		radio->band = v >= 36;
		return TARVO_MODEL_OK;
	case TARVO_CMD_SET_RATE:
		radio->rate = v;
		return TARVO_MODEL_OK;
	case TARVO_CMD_SET_BAND:
		if (v != 0 && v != 1)
			return TARVO_MODEL_INVALID;
		radio->band = v;
		return TARVO_MODEL_OK;
	case TARVO_CMD_SET_TX_POWER:
		if (v < 0 || v > 0xffff)
			return TARVO_MODEL_INVALID;
		radio->level_a = (u16)v;
		radio->level_b = (u16)v;
		return TARVO_MODEL_OK;
	case TARVO_CMD_SET_TX_MODE:
		radio->tx_mode = v;
		return TARVO_MODEL_OK;
	case TARVO_CMD_SET_TX_COUNT:
		if (v < 0)
			return TARVO_MODEL_INVALID;
		radio->tx_count = v;
		return TARVO_MODEL_OK;
	case TARVO_CMD_SET_RX_COUNT:
		radio->rx_end_count = (u32)v;
		radio->rx_err_end_count = 0;
		radio->fcs_fail_count = 0;
		return TARVO_MODEL_OK;
	case TARVO_CMD_SET_PKT_LENGTH:
		if (v < 1 || v > 65535)
			return TARVO_MODEL_INVALID;
		radio->pkt_length = v;
		return TARVO_MODEL_OK;
	default:
		return TARVO_MODEL_INVALID;
	}
}

/* The argument-less commands; 0 for any other command. */
static int control(struct tarvo_model *radio, u32 cmd,
		   struct tarvo_model_result *r)
{
	int needs_thread =
		cmd == TARVO_CMD_TX_START || cmd == TARVO_CMD_TX_STOP ||
		cmd == TARVO_CMD_RX_START || cmd == TARVO_CMD_RX_STOP ||
		cmd == TARVO_CMD_SIN_WAVE;

	if (needs_thread && !radio->started) {
		r->status = TARVO_MODEL_NOT_STARTED;
		return 1;
	}
	switch (cmd) {
	case TARVO_CMD_START:
		radio->started = 1;
		break;
	case TARVO_CMD_STOP:
		radio->started = 0;
		radio->tx_running = 0;
		radio->rx_running = 0;
		radio->sine_wave = 0;
		break;
	case TARVO_CMD_TX_START:
		radio->tx_running = 1;
		break;
	case TARVO_CMD_TX_STOP:
		radio->tx_running = 0;
		radio->sine_wave = 0;
		break;
	case TARVO_CMD_RX_START:
		radio->rx_running = 1;
		break;
	case TARVO_CMD_RX_STOP:
		radio->rx_running = 0;
		break;
	case TARVO_CMD_SIN_WAVE:
		radio->sine_wave = 1;
		radio->tx_running = 1;
		break;
	case TARVO_CMD_LNA_ON:
		radio->lna_on = 1;
		break;
	case TARVO_CMD_LNA_OFF:
		radio->lna_on = 0;
		break;
	case TARVO_CMD_SPEED_UP:
		radio->speed_up = 1;
		break;
	case TARVO_CMD_SPEED_DOWN:
		radio->speed_up = 0;
		break;
	default:
		return 0;
	}
	r->status = TARVO_MODEL_OK;
	return 1;
}

/*
 * What the radio answers to a query of its rows: writes the answer into r
 * and returns 1, or returns 0 for a command that it has no answer for.
 */
static int query_value(struct tarvo_model *radio, u32 cmd,
		       struct tarvo_model_result *r)
{
	switch (cmd) {
	case TARVO_CMD_GET_CHANNEL:
		data_u32(r, (u32)radio->channel);
		return 1;
	case TARVO_CMD_GET_RATE:
		data_u32(r, (u32)radio->rate);
		return 1;
	case TARVO_CMD_GET_BAND:
		data_u32(r, (u32)radio->band);
		return 1;
	case TARVO_CMD_GET_BANDWIDTH:
		data_u32(r, radio->band ? 40u : 20u);
		return 1;
	case TARVO_CMD_GET_PAYLOAD:
		data_u32(r, (u32)radio->payload);
		return 1;
	case TARVO_CMD_GET_TX_MODE:
		data_u32(r, (u32)radio->tx_mode);
		return 1;
	case TARVO_CMD_GET_PKT_LENGTH:
		data_u32(r, (u32)radio->pkt_length);
		return 1;
	case TARVO_CMD_LNA_STATUS:
		data_u32(r, radio->lna_on);
		return 1;
	case TARVO_CMD_GET_RSSI:
		/* The low-noise amplifier lifts the signal by 7 dB. */
		data_u32(r, (u32)(radio->lna_on ? -38 : -45));
		return 1;
	case TARVO_CMD_GET_TX_POWER:
		data_u32(r, (u32)radio->level_a | ((u32)radio->level_b << 16));
		return 1;
	case TARVO_CMD_GET_MAC:
		memcpy(r->data, radio->mac, MAC_ADDR_LEN);
		r->len = MAC_ADDR_LEN;
		r->has_data = 1;
		return 1;
	case TARVO_CMD_GET_RX_OK:
		memcpy(r->data, &radio->rx_end_count, 4);
		memcpy(r->data + 4, &radio->rx_err_end_count, 4);
		memcpy(r->data + 8, &radio->fcs_fail_count, 4);
		r->len = 12;
		r->has_data = 1;
		return 1;
	default:
		return 0;
	}
}

/*
 * The queries: a request that names the answer length of the command's
 * answer kind gets the radio's answer; 0 for a command that is no query.
 */
static int query(struct tarvo_model *radio, u32 cmd,
		 const struct tarvo_model_attr *tb,
		 struct tarvo_model_result *r)
{
	u32 len = 0;
	int attr = row_attr(cmd, TARVO_KIND_QUERY, &len);

	if (!attr)
		return 0;
	if (answer_len_is(tb, attr, len, r) && !query_value(radio, cmd, r))
		r->error = -EOPNOTSUPP;
	return 1;
}

/*
 * The register space and offset that begin the register payload of
 * attribute type: 1, or 0 with the command refused for a space that does
 * not exist or a mac offset that is not 4-aligned.
 */
static int reg_target(const u8 *p, int type, u32 *addr,
		      struct tarvo_model_result *r)
{
	if (p[0] > REG_SPACE_RF) {
		refuse(r, -EINVAL, TARVO_REFUSED_REG_SPACE, type);
		return 0;
	}
	*addr = load_u32(p + 1);
	if (p[0] == REG_SPACE_MAC && (*addr & 3u)) {
		refuse(r, -EINVAL, TARVO_REFUSED_REG_ALIGN, type);
		return 0;
	}
	return 1;
}

static void set_reg(struct tarvo_model *radio,
		    const struct tarvo_model_attr *tb,
		    struct tarvo_model_result *r)
{
	const u8 *p = need(tb, ATTR_SET_REG, SET_REG_PAYLOAD_LEN, r);
	struct tarvo_model_reg *reg;
	u32 addr;

	if (!p || !reg_target(p, ATTR_SET_REG, &addr, r))
		return;
	reg = find_reg(radio, p[0], addr, 1);
	if (!reg) {
		r->status = TARVO_MODEL_NO_ROOM;
		return;
	}
	reg->value = load_u32(p + 5);
	r->status = TARVO_MODEL_OK;
}

static void get_reg(struct tarvo_model *radio,
		    const struct tarvo_model_attr *tb,
		    struct tarvo_model_result *r)
{
	const u8 *p = need(tb, ATTR_GET_REG, GET_REG_PAYLOAD_LEN, r);
	unsigned int i, count;
	u32 addr;

	if (!p || !reg_target(p, ATTR_GET_REG, &addr, r))
		return;
	count = p[5];
	if (!answer_len_is(tb, ATTR_GET_REG_LEN, 4u * count, r))
		return;
	/* count is a byte: its answer fits (the static_assert above). */
	for (i = 0; i < count; ++i) {
		struct tarvo_model_reg *reg;
		u32 v;

		reg = find_reg(radio, p[0], addr + 4u * i, 0);
		v = reg ? reg->value : 0;
		memcpy(r->data + 4u * i, &v, 4);
	}
	r->len = (u16)(4u * count);
	r->has_data = 1;
}

static void set_debug(struct tarvo_model *radio,
		      const struct tarvo_model_attr *tb,
		      struct tarvo_model_result *r)
{
	const struct tarvo_model_attr *a = &tb[ATTR_SET_DEBUG];
	struct tarvo_model_debug *d;
	u16 len;

	if (!a->present) {
		refuse(r, -EINVAL, TARVO_REFUSED_MISSING, ATTR_SET_DEBUG);
		return;
	}
	if (a->len < 6) {
		refuse(r, -EINVAL, TARVO_REFUSED_LENGTH, ATTR_SET_DEBUG);
		return;
	}
	len = load_u16(a->data);
	if (len == 0 || len > DEBUG_NAME_MAX) {
		refuse(r, -EINVAL, TARVO_REFUSED_DEBUG_NAME, ATTR_SET_DEBUG);
		return;
	}
	if (a->len != len + 6u) {
		refuse(r, -EINVAL, TARVO_REFUSED_DEBUG_LEN, ATTR_SET_DEBUG);
		return;
	}
	d = find_debug(radio, a->data + 2, len);
	if (!d) {
		if (radio->debug_used == TARVO_MODEL_DEBUG_SLOTS) {
			r->status = TARVO_MODEL_NO_ROOM;
			return;
		}
		d = &radio->debug[radio->debug_used++];
		memcpy(d->name, a->data + 2, len);
		d->len = (u8)len;
	}
	d->value = load_u32(a->data + 2 + len);
	r->status = TARVO_MODEL_OK;
}

static void get_debug(struct tarvo_model *radio,
		      const struct tarvo_model_attr *tb,
		      struct tarvo_model_result *r)
{
	const struct tarvo_model_attr *a = &tb[ATTR_GET_DEBUG];
	struct tarvo_model_debug *d;

	if (!answer_len_is(tb, ATTR_GET_DEBUG_LEN, 4, r))
		return;
	if (!a->present) {
		refuse(r, -EINVAL, TARVO_REFUSED_MISSING, ATTR_GET_DEBUG);
		return;
	}
	if (a->len == 0 || a->len > DEBUG_NAME_MAX) {
		refuse(r, -EINVAL, TARVO_REFUSED_DEBUG_NAME, ATTR_GET_DEBUG);
		return;
	}
	d = find_debug(radio, a->data, a->len);
	if (!d) {
		refuse(r, -ENOENT, TARVO_REFUSED_NO_DEBUG, ATTR_GET_DEBUG);
		return;
	}
	data_u32(r, d->value);
}

static void sblock(struct tarvo_model *radio, u32 cmd,
		   const struct tarvo_model_attr *tb,
		   struct tarvo_model_result *r)
{
	const u8 *p = need(tb, ATTR_SBLOCK, SBLOCK_PAYLOAD_LEN, r);

	if (!p)
		return;
	if (!radio->started) {
		r->status = TARVO_MODEL_NOT_STARTED;
		return;
	}
	if (cmd == TARVO_CMD_SET_SBLOCK) {
		radio->sblock_send_len = load_u32(p);
		radio->sblock_send_count = load_u32(p + 4);
	} else {
		radio->sblock_recv_len = load_u32(p);
		radio->sblock_recv_count = load_u32(p + 4);
	}
	r->status = TARVO_MODEL_OK;
}

static void run_other(struct tarvo_model *radio, u32 cmd,
		      const struct tarvo_model_attr *tb,
		      struct tarvo_model_result *r)
{
	const u8 *p;

	switch (cmd) {
	case TARVO_CMD_SET_MAC:
		p = need(tb, ATTR_SET_MAC, MAC_ADDR_LEN, r);
		if (!p)
			return;
		memcpy(radio->mac, p, MAC_ADDR_LEN);
		r->status = TARVO_MODEL_OK;
		return;
	case TARVO_CMD_SET_SBLOCK:
	case TARVO_CMD_GET_SBLOCK:
		sblock(radio, cmd, tb, r);
		return;
	case TARVO_CMD_SET_REG:
		set_reg(radio, tb, r);
		return;
	case TARVO_CMD_GET_REG:
		get_reg(radio, tb, r);
		return;
	case TARVO_CMD_SET_DEBUG:
		set_debug(radio, tb, r);
		return;
	case TARVO_CMD_GET_DEBUG:
		get_debug(radio, tb, r);
		return;
	default:
		r->error = -EOPNOTSUPP;
		return;
	}
}

void tarvo_model_init(struct tarvo_model *radio)
{
	static const u8 default_mac[MAC_ADDR_LEN] = { 0x02, 0x00, 0x00,
						      0x00, 0x00, 0x01 };

	memset(radio, 0, sizeof(*radio));
	radio->channel = 1;
	radio->rate = 1;
	radio->pkt_length = 1024;
	radio->level_a = 16;
	radio->level_b = 16;
	memcpy(radio->mac, default_mac, sizeof(default_mac));
}

void tarvo_model_run(struct tarvo_model *radio, u32 cmd,
		     const struct tarvo_model_attr *tb,
		     struct tarvo_model_result *result)
{
	u32 len = 0;
	int attr = row_attr(cmd, TARVO_KIND_SETTER, &len);
	const u8 *p;

	receive_tick(radio);
	result->error = 0;
	result->has_data = 0;
	result->status = 0;
	result->len = 0;
	result->bad_attr = 0;
	result->refusal = TARVO_REFUSED_NONE;
	if (attr) {
		p = need(tb, attr, 4, result);
		if (p)
			result->status =
				apply_setting(radio, cmd, (s32)load_u32(p));
		return;
	}
	if (control(radio, cmd, result) || query(radio, cmd, tb, result))
		return;
	run_other(radio, cmd, tb, result);
}
