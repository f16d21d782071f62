/* The kernel's side of the simulated test interface: splits a datagram into
 * its netlink messages, resolves the family for the controller, checks the
 * generic-netlink header and the attribute policy as the kernel does for a
 * driver's family, and frames the radio's results, acknowledgements and
 * errors as the kernel frames them. */
#include "sim_core.h"

#include <linux/errno.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <string.h>

#include "attrs.h"
#include "nla_walk.h"

#define ALIGN4(n) (((n) + 3u) & ~(size_t)3u)
#define NLA_HDR 4u
#define ERR_HDRLEN (NLMSG_HDRLEN + 4u)
/* The longest answer of the radio with its acknowledgement, or a family
 * answer with its acknowledgement, whichever is longer. */
#define DATA_ANSWER_MAX (NLMSG_HDRLEN + GENL_HDRLEN + NLA_HDR + REG_VALUES_MAX + ERR_HDRLEN + NLMSG_HDRLEN)

/* Where the answer messages are written. */
struct out {
  uint8_t *buf;
  size_t cap;
  size_t len;
};

/* The payload lengths that each request attribute may have, and the error
 * for another; kind 0 for the numbers that no request carries. */
enum { POLICY_NONE, POLICY_U32, POLICY_BINARY };
struct policy {
  uint8_t kind;
  uint16_t min, max;
};

static const struct policy attr_policy[ATTR_MAX + 1] = {
#define TARVO_POLICY_U32(number) [number] = {POLICY_U32, 4, 4},
#define TARVO_POLICY_BYTES(number, shortest, longest) [number] = {POLICY_BINARY, shortest, longest},
    TARVO_REQUEST_POLICY
#undef TARVO_POLICY_U32
#undef TARVO_POLICY_BYTES
};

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

/* Writes a message header for an answer to req (hdr, read from the
 * request) and returns the message's offset, to be closed by end_msg. */
static size_t begin_msg(struct out *o, const struct nlmsghdr *req, uint16_t type, uint16_t flags) {
  size_t at = o->len;
  struct nlmsghdr hdr;
  hdr.nlmsg_len = 0;
  hdr.nlmsg_type = type;
  hdr.nlmsg_flags = flags;
  hdr.nlmsg_seq = req->nlmsg_seq;
  hdr.nlmsg_pid = req->nlmsg_pid;
  if (!put_bytes(o, &hdr, sizeof hdr)) o->len = at;
  return at;
}

static int put_genl(struct out *o, uint8_t cmd) {
  struct genlmsghdr genl;
  genl.cmd = cmd;
  genl.version = 1;
  genl.reserved = 0;
  return put_bytes(o, &genl, sizeof genl);
}

/* Closes the message begun at offset at: its length, then zero bytes up to
 * the next multiple of 4, where the next message begins. */
static void end_msg(struct out *o, size_t at) {
  uint32_t len = (uint32_t)(o->len - at);
  memcpy(o->buf + at, &len, sizeof len);
  put_bytes(o, 0, ALIGN4(len) - len);
}

/* An acknowledgement (error 0), which carries the request's header only, or
 * an error answer, which carries the request's msg_len bytes as received
 * and zero bytes up to a multiple of 4, counted in its length as the
 * kernel counts them. */
static void put_error(struct out *o, const struct nlmsghdr *hdr, const uint8_t *req, size_t msg_len, int error) {
  int32_t err = error;
  size_t echo = error ? msg_len : NLMSG_HDRLEN;
  size_t at = begin_msg(o, hdr, NLMSG_ERROR, error ? 0 : NLM_F_CAPPED);
  if (!put_bytes(o, &err, sizeof err) || !put_bytes(o, req, echo) || !put_bytes(o, 0, ALIGN4(echo) - echo)) {
    o->len = at;
    return;
  }
  end_msg(o, at);
}

/* Splits the attribute stream into tb[0..ATTR_MAX] and checks it against
 * the attribute policy, as the kernel's strict validation does: an
 * attribute of a number outside the policy, with the nested flag, or a
 * stream that is not well formed gives -EINVAL, a length outside the
 * policy's bounds -EINVAL or -ERANGE by the attribute's kind. A later attribute of a number replaces an earlier one. */
static int parse_attrs(const uint8_t *p, size_t len, struct tarvo_model_attr *tb) {
  struct tarvo_nla_walk walk;
  uint16_t word;
  const uint8_t *payload;
  size_t plen;
  int step;
  memset(tb, 0, sizeof(struct tarvo_model_attr) * (ATTR_MAX + 1));
  tarvo_nla_walk_init(&walk, p, len);
  while ((step = tarvo_nla_next(&walk, &word, &payload, &plen)) > 0) {
    /* The kernel looks past the byte-order flag here, and refuses the
     * nested flag on an attribute that is not nested. */
    uint16_t type = word & NLA_TYPE_MASK;
    if (word & NLA_F_NESTED) return -EINVAL;
    if (type > ATTR_MAX || attr_policy[type].kind == POLICY_NONE) return -EINVAL;
    if (plen < attr_policy[type].min || plen > attr_policy[type].max)
      return attr_policy[type].kind == POLICY_U32 ? -EINVAL : -ERANGE;
    tb[type].data = payload;
    tb[type].len = (uint16_t)plen;
    tb[type].present = 1;
  }
  return step == 0 && walk.left == 0 ? 0 : -EINVAL;
}

/* The controller's attributes that a family look-up reads: the name (with
 * its terminating zero, at most GENL_NAMSIZ bytes) or the number. */
static int parse_ctrl_attrs(const uint8_t *p, size_t len, struct tarvo_model_attr *name, struct tarvo_model_attr *id) {
  struct tarvo_nla_walk walk;
  uint16_t word;
  const uint8_t *payload;
  size_t plen;
  int step;
  memset(name, 0, sizeof *name);
  memset(id, 0, sizeof *id);
  tarvo_nla_walk_init(&walk, p, len);
  while ((step = tarvo_nla_next(&walk, &word, &payload, &plen)) > 0) {
    uint16_t type = word & NLA_TYPE_MASK;
    struct tarvo_model_attr *a = type == CTRL_ATTR_FAMILY_NAME ? name : type == CTRL_ATTR_FAMILY_ID ? id : 0;
    if (a) {
      a->data = payload;
      a->len = (uint16_t)plen;
      a->present = 1;
    }
  }
  /* Bytes after the last attribute that hold no header are let be. */
  if (step < 0) return -EINVAL;
  if (name->present && (name->len == 0 || name->len > GENL_NAMSIZ || name->data[name->len - 1] != 0)) return -EINVAL;
  if (id->present && id->len != 2) return -EINVAL;
  return 0;
}

/* The controller's family look-up: CTRL_CMD_GETFAMILY by name or number. */
static int family_lookup(struct tarvo_sim_state *sim, const struct nlmsghdr *hdr, const uint8_t *req, struct out *o) {
  struct tarvo_model_attr name, id;
  uint32_t version = 1, hdrsize = 0, maxattr = ATTR_MAX;
  uint16_t family = TARVO_SIM_FAMILY_ID;
  int match = 0;
  size_t at;
  int err;
  if (req[NLMSG_HDRLEN] != CTRL_CMD_GETFAMILY) return -EOPNOTSUPP;
  if ((hdr->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP) return -EOPNOTSUPP;
  err = parse_ctrl_attrs(req + NLMSG_HDRLEN + GENL_HDRLEN, hdr->nlmsg_len - NLMSG_HDRLEN - GENL_HDRLEN, &name, &id);
  if (err) return err;
  if (name.present)
    match = name.len == sim->family_name_len + 1u && bytes_equal(name.data, sim->family_name, sim->family_name_len);
  else if (id.present)
    match = load_u16(id.data) == TARVO_SIM_FAMILY_ID;
  else
    return -EINVAL;
  if (!match) return -ENOENT;

  at = begin_msg(o, hdr, GENL_ID_CTRL, 0);
  /* The name is kept with its terminating zero, which travels too. */
  if (!put_genl(o, CTRL_CMD_NEWFAMILY) || !put_attr(o, CTRL_ATTR_FAMILY_ID, &family, sizeof family) ||
      !put_attr(o, CTRL_ATTR_FAMILY_NAME, sim->family_name, sim->family_name_len + 1u) ||
      !put_attr(o, CTRL_ATTR_VERSION, &version, 4) || !put_attr(o, CTRL_ATTR_HDRSIZE, &hdrsize, 4) ||
      !put_attr(o, CTRL_ATTR_MAXATTR, &maxattr, 4)) {
    o->len = at;
    return -EMSGSIZE;
  }
  end_msg(o, at);
  return 0;
}

/* A request of the test family, checked in the kernel's order: the
 * reserved word, the command, the dump flag, the attributes. */
static int test_request(struct tarvo_sim_state *sim, const struct nlmsghdr *hdr, const uint8_t *req, struct out *o) {
  struct genlmsghdr genl;
  struct tarvo_model_attr tb[ATTR_MAX + 1];
  struct tarvo_model_result *r = &sim->result;
  size_t at;
  int ok, err;
  memcpy(&genl, req + NLMSG_HDRLEN, sizeof genl);
  if (genl.reserved != 0) return -EINVAL;
  if (!tarvo_model_has_command(genl.cmd)) return -EOPNOTSUPP;
  if ((hdr->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP) return -EOPNOTSUPP;
  err = parse_attrs(req + NLMSG_HDRLEN + GENL_HDRLEN, hdr->nlmsg_len - NLMSG_HDRLEN - GENL_HDRLEN, tb);
  if (err) return err;

  tarvo_model_run(&sim->radio, genl.cmd, tb, r);
  if (r->error) return r->error;

  at = begin_msg(o, hdr, TARVO_SIM_FAMILY_ID, 0);
  if (r->has_data)
    ok = put_genl(o, genl.cmd) && put_attr(o, ATTR_REPLY_DATA, r->data, r->len);
  else
    ok = put_genl(o, genl.cmd) && put_attr(o, ATTR_REPLY_STATUS, &r->status, sizeof r->status);
  if (!ok) {
    o->len = at;
    return -EMSGSIZE;
  }
  end_msg(o, at);
  return 0;
}

int tarvo_sim_init(struct tarvo_sim_state *sim, const char *name, size_t name_len) {
  if (name_len == 0 || name_len > TARVO_SIM_FAMILY_NAME_MAX) return -1;
  memset(sim, 0, sizeof *sim);
  memcpy(sim->family_name, name, name_len);
  sim->family_name_len = (uint8_t)name_len;
  tarvo_model_init(&sim->radio);
  return 0;
}

size_t tarvo_sim_handle(struct tarvo_sim_state *sim, const uint8_t *req, size_t len, size_t *used, uint8_t *out,
                        size_t cap) {
  struct out o;
  size_t done = 0;
  o.buf = out;
  o.cap = cap;
  o.len = 0;
  /* The messages of a datagram, each aligned to 4 bytes. */
  while (len - done >= NLMSG_HDRLEN) {
    const uint8_t *msg = req + done;
    struct nlmsghdr hdr;
    size_t msg_len, room, step;
    int err = 0;
    memcpy(&hdr, msg, sizeof hdr);
    msg_len = hdr.nlmsg_len;
    if (msg_len < NLMSG_HDRLEN || msg_len > len - done) {
      done = len;
      break;
    }
    room = ERR_HDRLEN + ALIGN4(msg_len);
    if (room < DATA_ANSWER_MAX) room = DATA_ANSWER_MAX;
    if (room > cap - o.len) {
      if (o.len > 0) break;
      /* Not even alone: refused with an answer of its own. */
      o.len = tarvo_sim_refuse(msg, msg_len, -EMSGSIZE, out, cap);
      if (o.len == 0) break;
      done = ALIGN4(msg_len) >= len - done ? len : done + ALIGN4(msg_len);
      continue;
    }
    /* Only requests are handled, and control messages are skipped; either
     * is still acknowledged when it asks for it. */
    if ((hdr.nlmsg_flags & NLM_F_REQUEST) && hdr.nlmsg_type >= NLMSG_MIN_TYPE) {
      if (hdr.nlmsg_type != GENL_ID_CTRL && hdr.nlmsg_type != TARVO_SIM_FAMILY_ID)
        err = -ENOENT;
      else if (msg_len < NLMSG_HDRLEN + GENL_HDRLEN)
        err = -EINVAL;
      else if (hdr.nlmsg_type == GENL_ID_CTRL)
        err = family_lookup(sim, &hdr, msg, &o);
      else
        err = test_request(sim, &hdr, msg, &o);
    }
    if (err || (hdr.nlmsg_flags & NLM_F_ACK)) put_error(&o, &hdr, msg, msg_len, err);
    step = ALIGN4(msg_len);
    done = step >= len - done ? len : done + step;
  }
  if (len - done < NLMSG_HDRLEN) done = len;
  *used = done;
  return o.len;
}

size_t tarvo_sim_refuse(const uint8_t *req, size_t len, int error, uint8_t *out, size_t cap) {
  struct out o;
  struct nlmsghdr hdr;
  o.buf = out;
  o.cap = cap;
  o.len = 0;
  if (len < NLMSG_HDRLEN) return 0;
  memcpy(&hdr, req, sizeof hdr);
  hdr.nlmsg_len = NLMSG_HDRLEN;
  {
    int32_t err = error;
    size_t at = begin_msg(&o, &hdr, NLMSG_ERROR, NLM_F_CAPPED);
    if (!put_bytes(&o, &err, sizeof err) || !put_bytes(&o, &hdr, sizeof hdr)) return 0;
    end_msg(&o, at);
  }
  return o.len;
}
