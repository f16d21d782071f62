/* The simulated radio: parses each test request as a careful driver would,
 * keeps the radio's state, and writes the answer messages. */
#include "sim_core.h"

#include <linux/errno.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <string.h>

#include "commands/attrs.h"
#include "tarvo_command_numbers.h"


#define ALIGN4(n) (((n) + 3u) & ~(size_t)3u)
#define NLA_HDR 4u

struct attr {
  const uint8_t *data;
  uint16_t len;
  uint8_t present;
};

/* Where the answer messages are written. */
struct out {
  uint8_t *buf;
  size_t cap;
  size_t len;
};

static uint32_t load_u32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

static uint16_t load_u16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

static int bytes_equal(const uint8_t *a, const uint8_t *b, size_t n) {
  size_t i;
  for (i = 0; i < n; ++i)
    if (a[i] != b[i]) return 0;
  return 1;
}

/* Appends n bytes (zero bytes when data is null); 0 when out is full. */
static int put_bytes(struct out *o, const void *data, size_t n) {
  if (n > o->cap - o->len) return 0;
  if (data)
    memcpy(o->buf + o->len, data, n);
  else
    memset(o->buf + o->len, 0, n);
  o->len += n;
  return 1;
}

static int put_attr(struct out *o, uint16_t type, const void *data, size_t n) {
  struct nlattr head;
  size_t pad = ALIGN4(n) - n;
  head.nla_len = (uint16_t)(NLA_HDR + n);
  head.nla_type = type;
  return put_bytes(o, &head, sizeof head) && put_bytes(o, data, n) && put_bytes(o, 0, pad);
}

static int put_u32_attr(struct out *o, uint16_t type, uint32_t v) { return put_attr(o, type, &v, sizeof v); }

/* Starts an answer to req: netlink and generic-netlink headers. Returns the
 * message's offset, to be closed by end_msg. */
static size_t begin_msg(struct out *o, const struct nlmsghdr *req, uint16_t type, uint16_t flags,
                        uint8_t cmd) {
  size_t at = o->len;
  struct nlmsghdr hdr;
  struct genlmsghdr genl;
  hdr.nlmsg_len = 0;
  hdr.nlmsg_type = type;
  hdr.nlmsg_flags = flags;
  hdr.nlmsg_seq = req->nlmsg_seq;
  hdr.nlmsg_pid = req->nlmsg_pid;
  genl.cmd = cmd;
  genl.version = 1;
  genl.reserved = 0;
  if (!put_bytes(o, &hdr, sizeof hdr) || !put_bytes(o, &genl, sizeof genl)) o->len = at;
  return at;
}

/* Closes the message begun at offset at: its length, then zero bytes up to
 * the next multiple of 4, where the next message begins. */
static void end_msg(struct out *o, size_t at) {
  uint32_t len = (uint32_t)(o->len - at);
  memcpy(o->buf + at, &len, sizeof len);
  put_bytes(o, 0, ALIGN4(len) - len);
}

/* An acknowledgement (error 0) or a netlink error: the error number and the
 * whole request, as the kernel sends them. */
static void put_error(struct out *o, const struct nlmsghdr *req, int error) {
  size_t at = o->len;
  struct nlmsghdr hdr;
  int32_t err = error;
  hdr.nlmsg_len = 0;
  hdr.nlmsg_type = NLMSG_ERROR;
  hdr.nlmsg_flags = 0;
  hdr.nlmsg_seq = req->nlmsg_seq;
  hdr.nlmsg_pid = req->nlmsg_pid;
  if (!put_bytes(o, &hdr, sizeof hdr) || !put_bytes(o, &err, sizeof err) ||
      !put_bytes(o, req, req->nlmsg_len)) {
    o->len = at;
    return;
  }
  end_msg(o, at);
}

/* Splits the attribute stream into tb[0..ATTR_MAX]; numbers above are
 * ignored, a later attribute of a number replaces an earlier one. Returns 0,
 * or -EINVAL for a stream that is not well formed. */
static int parse_attrs(const uint8_t *p, size_t len, struct attr *tb) {
  memset(tb, 0, sizeof(struct attr) * (ATTR_MAX + 1));
  while (len >= NLA_HDR) {
    uint16_t alen = load_u16(p);
    uint16_t type = load_u16(p + 2) & NLA_TYPE_MASK;
    size_t step;
    if (alen < NLA_HDR || alen > len) return -EINVAL;
    if (type <= ATTR_MAX) {
      tb[type].data = p + NLA_HDR;
      tb[type].len = (uint16_t)(alen - NLA_HDR);
      tb[type].present = 1;
    }
    step = ALIGN4(alen);
    if (step >= len) return 0;
    p += step;
    len -= step;
  }
  return len == 0 ? 0 : -EINVAL;
}

/* The attribute of number type with exactly len payload bytes, or null. */
static const uint8_t *need(const struct attr *tb, int type, size_t len) {
  if (!tb[type].present || tb[type].len != len) return 0;
  return tb[type].data;
}

/* A request that names the answer length the command gives. */
static int answer_len_is(const struct attr *tb, int type, uint32_t len) {
  const uint8_t *p = need(tb, type, 4);
  return p && load_u32(p) == len;
}

/* Receiving: every request that the radio handles while receiving counts
 * as time passing, so the counters grow from one query to the next. */
static void receive_tick(struct tarvo_sim_state *sim) {
  if (!sim->rx_running) return;
  sim->rx_end_count += 100;
  sim->rx_err_end_count += 2;
  sim->fcs_fail_count += 1;
}

static struct tarvo_sim_reg *find_reg(struct tarvo_sim_state *sim, uint8_t space, uint32_t addr, int add) {
  struct tarvo_sim_reg *slots = sim->regs[space];
  struct tarvo_sim_reg *free_slot = 0;
  int i;
  for (i = 0; i < TARVO_SIM_REG_SLOTS; ++i) {
    if (slots[i].used && slots[i].addr == addr) return &slots[i];
    if (!slots[i].used && !free_slot) free_slot = &slots[i];
  }
  if (!add || !free_slot) return 0;
  free_slot->used = 1;
  free_slot->addr = addr;
  free_slot->value = 0;
  return free_slot;
}

static struct tarvo_sim_debug *find_debug(struct tarvo_sim_state *sim, const uint8_t *name, size_t len) {
  int i;
  for (i = 0; i < sim->debug_used; ++i)
    if (sim->debug[i].len == len && bytes_equal(sim->debug[i].name, name, len)) return &sim->debug[i];
  return 0;
}

/* Result of one test command: a netlink error, a status word, or data. */
struct result {
  int error;        /* negative errno, or 0 */
  int has_data;
  int32_t status;
  uint8_t data[REG_VALUES_MAX];
  uint16_t len;
};

static void data_u32(struct result *r, uint32_t v) {
  memcpy(r->data, &v, 4);
  r->len = 4;
  r->has_data = 1;
}

/* The one-number settings: value attribute of the command. */
static int setting_attr(uint8_t cmd) {
  switch (cmd) {
    case TARVO_CMD_SET_CHANNEL: return ATTR_SET_CHANNEL;
    case TARVO_CMD_SET_RATE: return ATTR_SET_RATE;
    case TARVO_CMD_SET_BAND: return ATTR_SET_BAND;
    case TARVO_CMD_SET_TX_POWER: return ATTR_SET_TX_POWER;
    case TARVO_CMD_SET_TX_MODE: return ATTR_SET_TX_MODE;
    case TARVO_CMD_SET_TX_COUNT: return ATTR_SET_TX_COUNT;
    case TARVO_CMD_SET_RX_COUNT: return ATTR_SET_RX_COUNT;
    case TARVO_CMD_SET_PKT_LENGTH: return ATTR_SET_PKT_LENGTH;
    default: return 0;
  }
}

static int32_t apply_setting(struct tarvo_sim_state *sim, uint8_t cmd, int32_t v) {
  switch (cmd) {
    case TARVO_CMD_SET_CHANNEL:
      if (!((v >= 1 && v <= 14) || (v >= 36 && v <= 165))) return TARVO_SIM_INVALID;
      sim->channel = v;
      sim->band = v >= 36;
      return TARVO_SIM_OK;
    case TARVO_CMD_SET_RATE: sim->rate = v; return TARVO_SIM_OK;
    case TARVO_CMD_SET_BAND:
      if (v != 0 && v != 1) return TARVO_SIM_INVALID;
      sim->band = v;
      return TARVO_SIM_OK;
    case TARVO_CMD_SET_TX_POWER:
      if (v < 0 || v > 0xffff) return TARVO_SIM_INVALID;
      sim->level_a = sim->level_b = (uint16_t)v;
      return TARVO_SIM_OK;
    case TARVO_CMD_SET_TX_MODE: sim->tx_mode = v; return TARVO_SIM_OK;
    case TARVO_CMD_SET_TX_COUNT:
      if (v < 0) return TARVO_SIM_INVALID;
      sim->tx_count = v;
      return TARVO_SIM_OK;
    case TARVO_CMD_SET_RX_COUNT:
      sim->rx_end_count = (uint32_t)v;
      sim->rx_err_end_count = 0;
      sim->fcs_fail_count = 0;
      return TARVO_SIM_OK;
    case TARVO_CMD_SET_PKT_LENGTH:
      if (v < 1 || v > 65535) return TARVO_SIM_INVALID;
      sim->pkt_length = v;
      return TARVO_SIM_OK;
    default: return TARVO_SIM_INVALID;
  }
}

/* The argument-less commands. */
static int control(struct tarvo_sim_state *sim, uint8_t cmd, struct result *r) {
  int needs_thread = cmd == TARVO_CMD_TX_START || cmd == TARVO_CMD_TX_STOP || cmd == TARVO_CMD_RX_START ||
                     cmd == TARVO_CMD_RX_STOP || cmd == TARVO_CMD_SIN_WAVE;
  if (needs_thread && !sim->started) {
    r->status = TARVO_SIM_NOT_STARTED;
    return 1;
  }
  switch (cmd) {
    case TARVO_CMD_START: sim->started = 1; break;
    case TARVO_CMD_STOP: sim->started = sim->tx_running = sim->rx_running = sim->sine_wave = 0; break;
    case TARVO_CMD_TX_START: sim->tx_running = 1; break;
    case TARVO_CMD_TX_STOP: sim->tx_running = sim->sine_wave = 0; break;
    case TARVO_CMD_RX_START: sim->rx_running = 1; break;
    case TARVO_CMD_RX_STOP: sim->rx_running = 0; break;
    case TARVO_CMD_SIN_WAVE: sim->sine_wave = sim->tx_running = 1; break;
    case TARVO_CMD_LNA_ON: sim->lna_on = 1; break;
    case TARVO_CMD_LNA_OFF: sim->lna_on = 0; break;
    case TARVO_CMD_SPEED_UP: sim->speed_up = 1; break;
    case TARVO_CMD_SPEED_DOWN: sim->speed_up = 0; break;
    default: return 0;
  }
  r->status = TARVO_SIM_OK;
  return 1;
}

/* The single-value queries: the attribute that carries the answer length,
 * and the value. */
static int query(struct tarvo_sim_state *sim, uint8_t cmd, const struct attr *tb, struct result *r) {
  int attr;
  uint32_t v;
  switch (cmd) {
    case TARVO_CMD_GET_CHANNEL: attr = ATTR_GET_CHANNEL; v = (uint32_t)sim->channel; break;
    case TARVO_CMD_GET_RATE: attr = ATTR_GET_RATE; v = (uint32_t)sim->rate; break;
    case TARVO_CMD_GET_BAND: attr = ATTR_GET_BAND; v = (uint32_t)sim->band; break;
    case TARVO_CMD_GET_BANDWIDTH: attr = ATTR_GET_BANDWIDTH; v = sim->band ? 40u : 20u; break;
    case TARVO_CMD_GET_PAYLOAD: attr = ATTR_GET_PAYLOAD; v = (uint32_t)sim->payload; break;
    case TARVO_CMD_GET_TX_MODE: attr = ATTR_GET_TX_MODE; v = (uint32_t)sim->tx_mode; break;
    case TARVO_CMD_GET_PKT_LENGTH: attr = ATTR_GET_PKT_LENGTH; v = (uint32_t)sim->pkt_length; break;
    case TARVO_CMD_LNA_STATUS: attr = ATTR_LNA_STATUS; v = sim->lna_on; break;
    /* The low-noise amplifier lifts the signal by 7 dB. */
    case TARVO_CMD_GET_RSSI: attr = ATTR_GET_RSSI; v = (uint32_t)(sim->lna_on ? -38 : -45); break;
    case TARVO_CMD_GET_TX_POWER:
      attr = ATTR_GET_TX_POWER;
      v = (uint32_t)sim->level_a | ((uint32_t)sim->level_b << 16);
      break;
    default: return 0;
  }
  if (!answer_len_is(tb, attr, 4)) {
    r->error = -EINVAL;
  } else {
    data_u32(r, v);
  }
  return 1;
}

/* The register space and offset that begin a register payload: 0, or
 * -EINVAL for a space that does not exist or a mac offset that is not
 * 4-aligned. */
static int reg_target(const uint8_t *p, uint32_t *addr) {
  if (p[0] > REG_SPACE_RF) return -EINVAL;
  *addr = load_u32(p + 1);
  if (p[0] == REG_SPACE_MAC && (*addr & 3u)) return -EINVAL;
  return 0;
}

static void set_reg(struct tarvo_sim_state *sim, const struct attr *tb, struct result *r) {
  const uint8_t *p = need(tb, ATTR_SET_REG, SET_REG_PAYLOAD_LEN);
  struct tarvo_sim_reg *reg;
  uint32_t addr;
  if (!p || reg_target(p, &addr) != 0) {
    r->error = -EINVAL;
    return;
  }
  reg = find_reg(sim, p[0], addr, 1);
  if (!reg) {
    r->status = TARVO_SIM_NO_ROOM;
    return;
  }
  reg->value = load_u32(p + 5);
  r->status = TARVO_SIM_OK;
}

static void get_reg(struct tarvo_sim_state *sim, const struct attr *tb, struct result *r) {
  const uint8_t *p = need(tb, ATTR_GET_REG, GET_REG_PAYLOAD_LEN);
  uint32_t addr;
  uint8_t i;
  if (!p || reg_target(p, &addr) != 0 || !answer_len_is(tb, ATTR_GET_REG_LEN, 4u * p[5])) {
    r->error = -EINVAL;
    return;
  }
  for (i = 0; i < p[5]; ++i) {
    struct tarvo_sim_reg *reg = find_reg(sim, p[0], addr + 4u * i, 0);
    uint32_t v = reg ? reg->value : 0;
    memcpy(r->data + 4u * i, &v, 4);
  }
  r->len = (uint16_t)(4u * p[5]);
  r->has_data = 1;
}

static void set_debug(struct tarvo_sim_state *sim, const struct attr *tb, struct result *r) {
  const struct attr *a = &tb[ATTR_SET_DEBUG];
  struct tarvo_sim_debug *d;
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
  d = find_debug(sim, a->data + 2, len);
  if (!d) {
    if (sim->debug_used == TARVO_SIM_DEBUG_SLOTS) {
      r->status = TARVO_SIM_NO_ROOM;
      return;
    }
    d = &sim->debug[sim->debug_used++];
    memcpy(d->name, a->data + 2, len);
    d->len = (uint8_t)len;
  }
  d->value = load_u32(a->data + 2 + len);
  r->status = TARVO_SIM_OK;
}

static void get_debug(struct tarvo_sim_state *sim, const struct attr *tb, struct result *r) {
  const struct attr *a = &tb[ATTR_GET_DEBUG];
  struct tarvo_sim_debug *d;
  if (!answer_len_is(tb, ATTR_GET_DEBUG_LEN, 4) || !a->present || a->len == 0 || a->len > DEBUG_NAME_MAX) {
    r->error = -EINVAL;
    return;
  }
  d = find_debug(sim, a->data, a->len);
  if (!d) {
    r->error = -ENOENT;
    return;
  }
  data_u32(r, d->value);
}

/* Carries out one test command. */
static void run_command(struct tarvo_sim_state *sim, uint8_t cmd, const struct attr *tb, struct result *r) {
  const uint8_t *p;
  int attr = setting_attr(cmd);
  if (attr) {
    p = need(tb, attr, 4);
    if (!p)
      r->error = -EINVAL;
    else
      r->status = apply_setting(sim, cmd, (int32_t)load_u32(p));
    return;
  }
  if (control(sim, cmd, r) || query(sim, cmd, tb, r)) return;

  switch (cmd) {
    case TARVO_CMD_SET_MAC:
      p = need(tb, ATTR_SET_MAC, MAC_ADDR_LEN);
      if (!p) {
        r->error = -EINVAL;
        return;
      }
      memcpy(sim->mac, p, MAC_ADDR_LEN);
      r->status = TARVO_SIM_OK;
      return;
    case TARVO_CMD_GET_MAC:
      if (!answer_len_is(tb, ATTR_GET_MAC, MAC_ADDR_LEN)) {
        r->error = -EINVAL;
        return;
      }
      memcpy(r->data, sim->mac, MAC_ADDR_LEN);
      r->len = MAC_ADDR_LEN;
      r->has_data = 1;
      return;
    case TARVO_CMD_GET_RX_OK:
      if (!answer_len_is(tb, ATTR_GET_RX_OK, 12)) {
        r->error = -EINVAL;
        return;
      }
      memcpy(r->data, &sim->rx_end_count, 4);
      memcpy(r->data + 4, &sim->rx_err_end_count, 4);
      memcpy(r->data + 8, &sim->fcs_fail_count, 4);
      r->len = 12;
      r->has_data = 1;
      return;
    case TARVO_CMD_SET_SBLOCK:
    case TARVO_CMD_GET_SBLOCK:
      p = need(tb, ATTR_SBLOCK, SBLOCK_PAYLOAD_LEN);
      if (!p) {
        r->error = -EINVAL;
        return;
      }
      if (!sim->started) {
        r->status = TARVO_SIM_NOT_STARTED;
        return;
      }
      if (cmd == TARVO_CMD_SET_SBLOCK) {
        sim->sblock_send_len = load_u32(p);
        sim->sblock_send_count = load_u32(p + 4);
      } else {
        sim->sblock_recv_len = load_u32(p);
        sim->sblock_recv_count = load_u32(p + 4);
      }
      r->status = TARVO_SIM_OK;
      return;
    case TARVO_CMD_SET_REG: set_reg(sim, tb, r); return;
    case TARVO_CMD_GET_REG: get_reg(sim, tb, r); return;
    case TARVO_CMD_SET_DEBUG: set_debug(sim, tb, r); return;
    case TARVO_CMD_GET_DEBUG: get_debug(sim, tb, r); return;
    default: r->error = -EOPNOTSUPP; return;
  }
}

/* The controller's family look-up: CTRL_CMD_GETFAMILY by name or number. */
static int family_lookup(struct tarvo_sim_state *sim, const struct nlmsghdr *req, const uint8_t *attrs,
                         size_t len, struct out *o) {
  const struct genlmsghdr *genl = (const struct genlmsghdr *)(const void *)(req + 1);
  struct attr tb[ATTR_MAX + 1];
  const struct attr *name = &tb[CTRL_ATTR_FAMILY_NAME];
  int match = 0;
  size_t at;
  uint32_t version = 1, hdrsize = 0, maxattr = ATTR_MAX;
  uint16_t id = TARVO_SIM_FAMILY_ID;
  int err;
  if (genl->cmd != CTRL_CMD_GETFAMILY) return -EOPNOTSUPP;
  err = parse_attrs(attrs, len, tb);
  if (err) return err;
  if (name->present) {
    /* The name travels with its terminating zero. */
    size_t n = name->len;
    while (n > 0 && name->data[n - 1] == 0) --n;
    match = n == sim->family_name_len && bytes_equal(name->data, sim->family_name, n);
  } else if (need(tb, CTRL_ATTR_FAMILY_ID, 2)) {
    match = load_u16(tb[CTRL_ATTR_FAMILY_ID].data) == TARVO_SIM_FAMILY_ID;
  }
  if (!match) return -ENOENT;

  at = begin_msg(o, req, GENL_ID_CTRL, 0, CTRL_CMD_NEWFAMILY);
  /* The name is kept with its terminating zero, which travels too. */
  if (!put_attr(o, CTRL_ATTR_FAMILY_ID, &id, sizeof id) ||
      !put_attr(o, CTRL_ATTR_FAMILY_NAME, sim->family_name, sim->family_name_len + 1u) ||
      !put_attr(o, CTRL_ATTR_VERSION, &version, 4) || !put_attr(o, CTRL_ATTR_HDRSIZE, &hdrsize, 4) ||
      !put_attr(o, CTRL_ATTR_MAXATTR, &maxattr, 4)) {
    o->len = at;
    return -EMSGSIZE;
  }
  end_msg(o, at);
  return 0;
}

static int test_request(struct tarvo_sim_state *sim, const struct nlmsghdr *req, const uint8_t *attrs,
                        size_t len, struct out *o) {
  const struct genlmsghdr *genl = (const struct genlmsghdr *)(const void *)(req + 1);
  struct attr tb[ATTR_MAX + 1];
  struct result r;
  size_t at;
  int err = parse_attrs(attrs, len, tb);
  if (err) return err;

  receive_tick(sim);
  memset(&r, 0, sizeof r);
  run_command(sim, genl->cmd, tb, &r);
  if (r.error) return r.error;

  at = begin_msg(o, req, TARVO_SIM_FAMILY_ID, 0, genl->cmd);
  if (!(r.has_data ? put_attr(o, ATTR_REPLY_DATA, r.data, r.len)
                   : put_u32_attr(o, ATTR_REPLY_STATUS, (uint32_t)r.status))) {
    o->len = at;
    return -EMSGSIZE;
  }
  end_msg(o, at);
  return 0;
}

int tarvo_sim_init(struct tarvo_sim_state *sim, const char *name, size_t name_len) {
  static const uint8_t default_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  if (name_len == 0 || name_len > TARVO_SIM_FAMILY_NAME_MAX) return -1;
  memset(sim, 0, sizeof *sim);
  memcpy(sim->family_name, name, name_len);
  sim->family_name_len = (uint8_t)name_len;
  sim->channel = 1;
  sim->rate = 1;
  sim->pkt_length = 1024;
  sim->level_a = sim->level_b = 16;
  memcpy(sim->mac, default_mac, sizeof default_mac);
  return 0;
}

size_t tarvo_sim_handle(struct tarvo_sim_state *sim, const uint8_t *req, size_t len, uint8_t *out, size_t cap) {
  /* Each message is read from an aligned copy; test requests are small. */
  uint32_t copy[TARVO_SIM_REQUEST_MAX / 4];
  struct nlmsghdr *m = (struct nlmsghdr *)(void *)copy;
  const uint8_t *attrs = (const uint8_t *)copy + NLMSG_HDRLEN + GENL_HDRLEN;
  struct out o;
  o.buf = out;
  o.cap = cap;
  o.len = 0;
  /* The messages of a datagram, each aligned to 4 bytes. */
  while (len >= sizeof(struct nlmsghdr)) {
    size_t msg_len, step;
    int err;
    memcpy(m, req, sizeof *m);
    msg_len = m->nlmsg_len;
    if (msg_len < sizeof *m || msg_len > len) break;
    if (m->nlmsg_flags & NLM_F_REQUEST) {
      if (msg_len > sizeof copy) {
        /* Answered with the request's header only. */
        m->nlmsg_len = sizeof *m;
        err = -EMSGSIZE;
      } else if (msg_len < NLMSG_HDRLEN + GENL_HDRLEN) {
        err = -EINVAL;
      } else {
        size_t alen = msg_len - NLMSG_HDRLEN - GENL_HDRLEN;
        memcpy(copy, req, msg_len);
        if (m->nlmsg_type == GENL_ID_CTRL)
          err = family_lookup(sim, m, attrs, alen, &o);
        else if (m->nlmsg_type == TARVO_SIM_FAMILY_ID)
          err = test_request(sim, m, attrs, alen, &o);
        else
          err = -ENOENT;
      }
      if (err || (m->nlmsg_flags & NLM_F_ACK)) put_error(&o, m, err);
    }
    step = ALIGN4(msg_len);
    if (step >= len) break;
    req += step;
    len -= step;
  }
  return o.len;
}
