// SPDX-License-Identifier: GPL-2.0
/* The simulated radio: checks each test command's attributes as a careful
 * driver does, keeps the radio's state and gives the command's result. */
#include "tarvo_model.h"

#include <linux/errno.h>
#ifdef __KERNEL__
#include <linux/string.h>
#else
#include <string.h>
#endif

#include "tarvo_command_numbers.h"

static uint32_t load_u32(const uint8_t *p)
{
	uint32_t v;

	memcpy(&v, p, sizeof(v));
	return v;
}

static uint16_t load_u16(const uint8_t *p)
{
	uint16_t v;

	memcpy(&v, p, sizeof(v));
	return v;
}

static int bytes_equal(const uint8_t *a, const uint8_t *b, size_t n)
{
	size_t i;

	for (i = 0; i < n; ++i)
		if (a[i] != b[i])
			return 0;
	return 1;
}

/* The attribute of number type with exactly len payload bytes, or null. */
static const uint8_t *need(const struct tarvo_model_attr *tb, int type, size_t len)
{
	if (!tb[type].present || tb[type].len != len)
		return NULL;
	return tb[type].data;
}

/* A request that names the answer length the command gives. */
static int answer_len_is(const struct tarvo_model_attr *tb, int type, uint32_t len)
{
	const uint8_t *p = need(tb, type, 4);

	return p && load_u32(p) == len;
}

/* Receiving: every request that the radio handles while receiving counts
 * as time passing, so the counters grow from one query to the next. */
static void receive_tick(struct tarvo_model *radio)
{
	if (!radio->rx_running)
		return;
	radio->rx_end_count += 100;
	radio->rx_err_end_count += 2;
	radio->fcs_fail_count += 1;
}

static struct tarvo_model_reg *find_reg(struct tarvo_model *radio, uint8_t space, uint32_t addr,
					int add)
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

static struct tarvo_model_debug *find_debug(struct tarvo_model *radio, const uint8_t *name,
					    size_t len)
{
	int i;

	for (i = 0; i < radio->debug_used; ++i)
		if (radio->debug[i].len == len && bytes_equal(radio->debug[i].name, name, len))
			return &radio->debug[i];
	return NULL;
}

static void data_u32(struct tarvo_model_result *r, uint32_t v)
{
	memcpy(r->data, &v, 4);
	r->len = 4;
	r->has_data = 1;
}

/* The one-number settings: the value attribute of the command's row. */
#define TARVO_MODEL_SETTER_SETTER(number, attr) \
	case number:                            \
		return attr;
#define TARVO_MODEL_SETTER_SIMPLE(number, attr)
#define TARVO_MODEL_SETTER_QUERY(number, attr)
#define TARVO_MODEL_SETTER_SBLOCK(number, attr)
#define TARVO_MODEL_SETTER_SET_MAC(number, attr)
#define TARVO_MODEL_SETTER_SET_REG(number, attr)
#define TARVO_MODEL_SETTER_GET_REG(number, attr)
#define TARVO_MODEL_SETTER_SET_DEBUG(number, attr)
#define TARVO_MODEL_SETTER_GET_DEBUG(number, attr)
static int setting_attr(uint32_t cmd)
{
	switch (cmd) {
#define TARVO_COMMAND(word, synopsis, help, number, builder, kind, answer, readback, status, attr, ...) \
	TARVO_MODEL_SETTER_##kind(number, attr)
#include "commands.def"
#undef TARVO_COMMAND
	default:
		return 0;
	}
}

/* The single-value queries: the attribute of the command's row that
 * carries the answer length, and the length its answer kind has. */
#define TARVO_MODEL_QUERY_QUERY(number, attr, answer) \
	case number:                                  \
		*len = TARVO_ANSWER_LEN_##answer;     \
		return attr;
#define TARVO_MODEL_QUERY_SIMPLE(number, attr, answer)
#define TARVO_MODEL_QUERY_SETTER(number, attr, answer)
#define TARVO_MODEL_QUERY_SBLOCK(number, attr, answer)
#define TARVO_MODEL_QUERY_SET_MAC(number, attr, answer)
#define TARVO_MODEL_QUERY_SET_REG(number, attr, answer)
#define TARVO_MODEL_QUERY_GET_REG(number, attr, answer)
#define TARVO_MODEL_QUERY_SET_DEBUG(number, attr, answer)
#define TARVO_MODEL_QUERY_GET_DEBUG(number, attr, answer)
static int query_attr(uint32_t cmd, uint32_t *len)
{
	switch (cmd) {
#define TARVO_COMMAND(word, synopsis, help, number, builder, kind, answer, readback, status, attr, ...) \
	TARVO_MODEL_QUERY_##kind(number, attr, answer)
#include "commands.def"
#undef TARVO_COMMAND
	default:
		return 0;
	}
}

static int32_t apply_setting(struct tarvo_model *radio, uint32_t cmd, int32_t v)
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
		radio->level_a = (uint16_t)v;
		radio->level_b = (uint16_t)v;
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
		radio->rx_end_count = (uint32_t)v;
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
static int control(struct tarvo_model *radio, uint32_t cmd, struct tarvo_model_result *r)
{
	int needs_thread = cmd == TARVO_CMD_TX_START || cmd == TARVO_CMD_TX_STOP ||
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

/* What the radio answers to a query of its rows: writes the answer into r
 * and returns 1, or returns 0 for a command that it has no answer for. */
static int query_value(struct tarvo_model *radio, uint32_t cmd, struct tarvo_model_result *r)
{
	switch (cmd) {
	case TARVO_CMD_GET_CHANNEL:
		data_u32(r, (uint32_t)radio->channel);
		return 1;
	case TARVO_CMD_GET_RATE:
		data_u32(r, (uint32_t)radio->rate);
		return 1;
	case TARVO_CMD_GET_BAND:
		data_u32(r, (uint32_t)radio->band);
		return 1;
	case TARVO_CMD_GET_BANDWIDTH:
		data_u32(r, radio->band ? 40u : 20u);
		return 1;
	case TARVO_CMD_GET_PAYLOAD:
		data_u32(r, (uint32_t)radio->payload);
		return 1;
	case TARVO_CMD_GET_TX_MODE:
		data_u32(r, (uint32_t)radio->tx_mode);
		return 1;
	case TARVO_CMD_GET_PKT_LENGTH:
		data_u32(r, (uint32_t)radio->pkt_length);
		return 1;
	case TARVO_CMD_LNA_STATUS:
		data_u32(r, radio->lna_on);
		return 1;
	case TARVO_CMD_GET_RSSI:
		/* The low-noise amplifier lifts the signal by 7 dB. */
		data_u32(r, (uint32_t)(radio->lna_on ? -38 : -45));
		return 1;
	case TARVO_CMD_GET_TX_POWER:
		data_u32(r, (uint32_t)radio->level_a | ((uint32_t)radio->level_b << 16));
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

/* The queries: a request that names the answer length of the command's
 * answer kind gets the radio's answer; 0 for a command that is no query. */
static int query(struct tarvo_model *radio, uint32_t cmd, const struct tarvo_model_attr *tb,
		 struct tarvo_model_result *r)
{
	uint32_t len = 0;
	int attr = query_attr(cmd, &len);

	if (!attr)
		return 0;
	if (!answer_len_is(tb, attr, len))
		r->error = -EINVAL;
	else if (!query_value(radio, cmd, r))
		r->error = -EOPNOTSUPP;
	return 1;
}

/* The register space and offset that begin a register payload: 0, or
 * -EINVAL for a space that does not exist or a mac offset that is not
 * 4-aligned. */
static int reg_target(const uint8_t *p, uint32_t *addr)
{
	if (p[0] > REG_SPACE_RF)
		return -EINVAL;
	*addr = load_u32(p + 1);
	if (p[0] == REG_SPACE_MAC && (*addr & 3u))
		return -EINVAL;
	return 0;
}

static void set_reg(struct tarvo_model *radio, const struct tarvo_model_attr *tb,
		    struct tarvo_model_result *r)
{
	const uint8_t *p = need(tb, ATTR_SET_REG, SET_REG_PAYLOAD_LEN);
	struct tarvo_model_reg *reg;
	uint32_t addr;

	if (!p || reg_target(p, &addr) != 0) {
		r->error = -EINVAL;
		return;
	}
	reg = find_reg(radio, p[0], addr, 1);
	if (!reg) {
		r->status = TARVO_MODEL_NO_ROOM;
		return;
	}
	reg->value = load_u32(p + 5);
	r->status = TARVO_MODEL_OK;
}

static void get_reg(struct tarvo_model *radio, const struct tarvo_model_attr *tb,
		    struct tarvo_model_result *r)
{
	const uint8_t *p = need(tb, ATTR_GET_REG, GET_REG_PAYLOAD_LEN);
	uint32_t addr;
	unsigned int i;

	if (!p || reg_target(p, &addr) != 0 || !answer_len_is(tb, ATTR_GET_REG_LEN, 4u * p[5])) {
		r->error = -EINVAL;
		return;
	}
	for (i = 0; i < p[5]; ++i) {
		struct tarvo_model_reg *reg = find_reg(radio, p[0], addr + 4u * i, 0);
		uint32_t v = reg ? reg->value : 0;

		memcpy(r->data + 4u * i, &v, 4);
	}
	r->len = (uint16_t)(4u * p[5]);
	r->has_data = 1;
}

static void set_debug(struct tarvo_model *radio, const struct tarvo_model_attr *tb,
		      struct tarvo_model_result *r)
{
	const struct tarvo_model_attr *a = &tb[ATTR_SET_DEBUG];
	struct tarvo_model_debug *d;
	uint16_t len;

	if (!a->present || a->len < 6) {
		r->error = -EINVAL;
		return;
	}
	len = load_u16(a->data);
	if (len == 0 || len > DEBUG_NAME_MAX || a->len != len + 6u) {
		r->error = -EINVAL;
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
		d->len = (uint8_t)len;
	}
	d->value = load_u32(a->data + 2 + len);
	r->status = TARVO_MODEL_OK;
}

static void get_debug(struct tarvo_model *radio, const struct tarvo_model_attr *tb,
		      struct tarvo_model_result *r)
{
	const struct tarvo_model_attr *a = &tb[ATTR_GET_DEBUG];
	struct tarvo_model_debug *d;

	if (!answer_len_is(tb, ATTR_GET_DEBUG_LEN, 4) || !a->present || a->len == 0 ||
	    a->len > DEBUG_NAME_MAX) {
		r->error = -EINVAL;
		return;
	}
	d = find_debug(radio, a->data, a->len);
	if (!d) {
		r->error = -ENOENT;
		return;
	}
	data_u32(r, d->value);
}

static void sblock(struct tarvo_model *radio, uint32_t cmd, const struct tarvo_model_attr *tb,
		   struct tarvo_model_result *r)
{
	const uint8_t *p = need(tb, ATTR_SBLOCK, SBLOCK_PAYLOAD_LEN);

	if (!p) {
		r->error = -EINVAL;
		return;
	}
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

static void run_other(struct tarvo_model *radio, uint32_t cmd, const struct tarvo_model_attr *tb,
		      struct tarvo_model_result *r)
{
	const uint8_t *p;

	switch (cmd) {
	case TARVO_CMD_SET_MAC:
		p = need(tb, ATTR_SET_MAC, MAC_ADDR_LEN);
		if (!p) {
			r->error = -EINVAL;
			return;
		}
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

int tarvo_model_has_command(uint32_t cmd)
{
	switch (cmd) {
#define TARVO_COMMAND(word, synopsis, help, number, builder, ...) case number:
#include "commands.def"
#undef TARVO_COMMAND
		return 1;
	default:
		return 0;
	}
}

void tarvo_model_init(struct tarvo_model *radio)
{
	static const uint8_t default_mac[MAC_ADDR_LEN] = { 0x02, 0x00, 0x00, 0x00, 0x00, 0x01 };

	memset(radio, 0, sizeof(*radio));
	radio->channel = 1;
	radio->rate = 1;
	radio->pkt_length = 1024;
	radio->level_a = 16;
	radio->level_b = 16;
	memcpy(radio->mac, default_mac, sizeof(default_mac));
}

void tarvo_model_run(struct tarvo_model *radio, uint32_t cmd, const struct tarvo_model_attr *tb,
		     struct tarvo_model_result *result)
{
	int attr = setting_attr(cmd);
	const uint8_t *p;

	receive_tick(radio);
	result->error = 0;
	result->has_data = 0;
	result->status = 0;
	result->len = 0;
	if (attr) {
		p = need(tb, attr, 4);
		if (!p)
			result->error = -EINVAL;
		else
			result->status = apply_setting(radio, cmd, (int32_t)load_u32(p));
		return;
	}
	if (control(radio, cmd, result) || query(radio, cmd, tb, result))
		return;
	run_other(radio, cmd, tb, result);
}
