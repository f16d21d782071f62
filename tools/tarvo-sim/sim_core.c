/* The kernel's side of the simulated test interface: splits a datagram into
 * its netlink messages, resolves the family for the controller, checks the
 * generic-netlink header, each command's own attribute policy and the
 * attributes it must carry as the kernel does for the module's family, and
 * frames the radio's results, acknowledgements and errors (with their
 * extended acknowledgements when asked for) as the kernel frames them. */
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

/* The payload that an attribute of a command's policy may have. */
enum { POLICY_NONE, POLICY_U32, POLICY_BINARY, POLICY_U16, POLICY_NUL_STRING };
struct policy {
  uint8_t kind;
  uint16_t min, max;
};

/* Each command's own attributes, as its operation's policy has them: the
 * attributes of its row (0 for none), and the highest number the policy
 * has (the family's ATTR_MAX for a command without attributes, whose
 * policy is the family's, which has none). */
struct command {
  uint32_t cmd;
  uint16_t attr;
  struct policy policy;
  uint16_t attr2;
  struct policy policy2;
};
#define SIM_POLICY_U32 {POLICY_U32, 4, 4}
#define SIM_POLICY_BYTES(shortest, longest) {POLICY_BINARY, shortest, longest}
#define SIM_POLICY_NONE {POLICY_NONE, 0, 0}
static const struct command commands[] = {
#define TARVO_COMMAND(word, synopsis, help, number, builder, kind, answer, readback, status, attr, attr_number, \
                      attr_policy, attr2, attr2_number, attr2_policy)                                          \
  {number, attr_number, SIM_POLICY_##attr_policy, attr2_number, SIM_POLICY_##attr2_policy},
#include "commands.def"
#undef TARVO_COMMAND
};

static const struct command *command_of(uint32_t cmd) {
  size_t i;
  for (i = 0; i < sizeof commands / sizeof commands[0]; ++i)
    if (commands[i].cmd == cmd) return &commands[i];
  return 0;
}

static uint16_t maxattr_of(const struct command *c) {
  if (!c->attr) return ATTR_MAX;
  return c->attr > c->attr2 ? c->attr : c->attr2;
}

/* The detail of a refusal, as the kernel's extended acknowledgement gives
 * it: a message, the attribute at fault (its header), that attribute's
 * policy, the type of a missing attribute. */
struct detail {
  const char *msg;
  const uint8_t *bad;
  const struct policy *policy;
  uint32_t miss_type;
};

static int refuse_attr(struct detail *d, const char *msg, const uint8_t *bad, const struct policy *policy, int error) {
  d->msg = msg;
  d->bad = bad;
  d->policy = policy;
  return error;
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
static int put_u32_attr(struct out *o, uint16_t type, uint32_t v) { return put_attr(o, type, &v, sizeof v); }

static int put_u64_attr(struct out *o, uint16_t type, uint64_t v) { return put_attr(o, type, &v, sizeof v); }

/* An attribute's policy, nested in NLMSGERR_ATTR_POLICY, as the kernel's
 * policy dump writes it. */
static int put_policy(struct out *o, const struct policy *pt) {
  size_t at = o->len;
  uint32_t type;
  int ok = put_attr(o, NLMSGERR_ATTR_POLICY | NLA_F_NESTED, 0, 0);
  switch (pt->kind) {
    case POLICY_U32:
    case POLICY_U16:
      type = pt->kind == POLICY_U32 ? NL_ATTR_TYPE_U32 : NL_ATTR_TYPE_U16;
      ok = ok && put_u64_attr(o, NL_POLICY_TYPE_ATTR_MIN_VALUE_U, 0) &&
           put_u64_attr(o, NL_POLICY_TYPE_ATTR_MAX_VALUE_U, pt->kind == POLICY_U32 ? 0xffffffffu : 0xffffu);
      break;
    case POLICY_NUL_STRING:
      type = NL_ATTR_TYPE_NUL_STRING;
      ok = ok && put_u32_attr(o, NL_POLICY_TYPE_ATTR_MAX_LENGTH, pt->max);
      break;
    default:
      type = NL_ATTR_TYPE_BINARY;
      if (pt->min) ok = ok && put_u32_attr(o, NL_POLICY_TYPE_ATTR_MIN_LENGTH, pt->min);
      if (pt->max < 0xffff) ok = ok && put_u32_attr(o, NL_POLICY_TYPE_ATTR_MAX_LENGTH, pt->max);
      break;
  }
  ok = ok && put_u32_attr(o, NL_POLICY_TYPE_ATTR_TYPE, type);
  if (ok) {
    uint16_t len = (uint16_t)(o->len - at);
    memcpy(o->buf + at, &len, sizeof len);
  }
  return ok;
}

/* The extended acknowledgement's attributes of a refusal, in the kernel's
 * order; 1 when there are none or all fit. */
static int put_detail(struct out *o, const uint8_t *msg, const struct detail *d) {
  int ok = 1;
  if (d->msg) {
    size_t n = 0;
    while (d->msg[n]) ++n;
    ok = put_attr(o, NLMSGERR_ATTR_MSG, d->msg, n + 1);
  }
  if (d->bad) ok = ok && put_u32_attr(o, NLMSGERR_ATTR_OFFS, (uint32_t)(d->bad - msg));
  if (d->policy) ok = ok && put_policy(o, d->policy);
  if (d->miss_type) ok = ok && put_u32_attr(o, NLMSGERR_ATTR_MISS_TYPE, d->miss_type);
  return ok;
}

static int has_detail(const struct detail *d) { return d->msg || d->bad || d->policy || d->miss_type; }

static void put_error(struct out *o, const struct nlmsghdr *hdr, const uint8_t *req, size_t msg_len, int error,
                      const struct detail *d) {
  int32_t err = error;
  size_t echo = error ? msg_len : NLMSG_HDRLEN;
  int tlvs = error && d && has_detail(d);
  size_t at = begin_msg(o, hdr, NLMSG_ERROR, (error ? 0 : NLM_F_CAPPED) | (tlvs ? NLM_F_ACK_TLVS : 0));
  if (!put_bytes(o, &err, sizeof err) || !put_bytes(o, req, echo) || !put_bytes(o, 0, ALIGN4(echo) - echo) ||
      (tlvs && !put_detail(o, req, d))) {
    o->len = at;
    return;
  }
  end_msg(o, at);
}

/* Splits the attribute stream into tb[0..ATTR_MAX] and checks it against
 * command c's policy, as the kernel's strict validation does, in its order
 * and with its messages: a number beyond the policy is unknown, a number
 * that is not the command's own unsupported; a U32 of another length or an
 * attribute with the nested flag is refused with -EINVAL, a binary
 * attribute's length outside its bounds with -ERANGE; bytes that do not
 * form an attribute are left over, -EINVAL. A later attribute of a number
 * replaces an earlier one. */
static int parse_attrs(const uint8_t *p, size_t len, const struct command *c, struct tarvo_model_attr *tb,
                       struct detail *d) {
  struct tarvo_nla_walk walk;
  uint16_t word;
  const uint8_t *payload;
  size_t plen;
  int step;
  uint16_t maxattr = maxattr_of(c);
  memset(tb, 0, sizeof(struct tarvo_model_attr) * (ATTR_MAX + 1));
  tarvo_nla_walk_init(&walk, p, len);
  while ((step = tarvo_nla_next(&walk, &word, &payload, &plen)) > 0) {
    /* The kernel looks past the byte-order and nested flags here. */
    uint16_t type = word & NLA_TYPE_MASK;
    const uint8_t *head = payload - NLA_HDR;
    const struct policy *pt = type && type == c->attr ? &c->policy : type && type == c->attr2 ? &c->policy2 : 0;
    if (type == 0 || type > maxattr) return refuse_attr(d, "Unknown attribute type", head, 0, -EINVAL);
    if (!pt) return refuse_attr(d, "Unsupported attribute", head, 0, -EINVAL);
    if (pt->kind == POLICY_U32 && plen != 4) return refuse_attr(d, "invalid attribute length", head, pt, -EINVAL);
    if (word & NLA_F_NESTED) return refuse_attr(d, "NLA_F_NESTED not expected", head, pt, -EINVAL);
    if (pt->kind == POLICY_BINARY && (plen < pt->min || plen > pt->max))
      return refuse_attr(d, "binary attribute size out of range", head, pt, -ERANGE);
    tb[type].data = payload;
    tb[type].len = (uint16_t)plen;
    tb[type].present = 1;
  }
  if (walk.left) return refuse_attr(d, "bytes leftover after parsing attributes", 0, 0, -EINVAL);
  return 0;
}

/* The controller's attributes that a family look-up reads: the name (with
 * its terminating zero, at most GENL_NAMSIZ bytes) or the number. */
static int parse_ctrl_attrs(const uint8_t *p, size_t len, struct tarvo_model_attr *name, struct tarvo_model_attr *id,
                            struct detail *d) {
  static const struct policy name_policy = {POLICY_NUL_STRING, 0, GENL_NAMSIZ - 1};
  static const struct policy id_policy = {POLICY_U16, 0, 0xffff};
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
  if (name->present && (name->len == 0 || name->len > GENL_NAMSIZ || name->data[name->len - 1] != 0))
    return refuse_attr(d, "Attribute failed policy validation", name->data - NLA_HDR, &name_policy, -EINVAL);
  if (id->present && id->len != 2)
    return refuse_attr(d, "Attribute failed policy validation", id->data - NLA_HDR, &id_policy, -EINVAL);
  return 0;
}

/* The controller's family look-up: CTRL_CMD_GETFAMILY by name or number. */
static int family_lookup(struct tarvo_sim_state *sim, const struct nlmsghdr *hdr, const uint8_t *req, struct out *o,
                         struct detail *d) {
  struct tarvo_model_attr name, id;
  uint32_t version = 1, hdrsize = 0, maxattr = ATTR_MAX;
  uint16_t family = TARVO_SIM_FAMILY_ID;
  int match = 0;
  size_t at;
  int err;
  if (req[NLMSG_HDRLEN] != CTRL_CMD_GETFAMILY) return -EOPNOTSUPP;
  if ((hdr->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP) return -EOPNOTSUPP;
  err = parse_ctrl_attrs(req + NLMSG_HDRLEN + GENL_HDRLEN, hdr->nlmsg_len - NLMSG_HDRLEN - GENL_HDRLEN, &name, &id,
                         d);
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

/* The texts of the radio's refusals. */
static const char *refusal_text(uint8_t refusal) {
  switch (refusal) {
    case TARVO_REFUSED_LENGTH: return TARVO_TEXT_LENGTH;
    case TARVO_REFUSED_ANSWER_LEN: return TARVO_TEXT_ANSWER_LEN;
    case TARVO_REFUSED_REG_SPACE: return TARVO_TEXT_REG_SPACE;
    case TARVO_REFUSED_REG_ALIGN: return TARVO_TEXT_REG_ALIGN;
    case TARVO_REFUSED_DEBUG_NAME: return TARVO_TEXT_DEBUG_NAME;
    case TARVO_REFUSED_DEBUG_LEN: return TARVO_TEXT_DEBUG_LEN;
    case TARVO_REFUSED_NO_DEBUG: return TARVO_TEXT_NO_DEBUG;
    default: return 0;
  }
}

/* A request of the test family, checked in the kernel's order: the
 * reserved word, the message flags, the command, the dump flag, the
 * attributes against the command's policy, the attributes it must carry;
 * then the radio's own checks. */
static int test_request(struct tarvo_sim_state *sim, const struct nlmsghdr *hdr, const uint8_t *req, struct out *o,
                        struct detail *d) {
  struct genlmsghdr genl;
  struct tarvo_model_attr tb[ATTR_MAX + 1];
  struct tarvo_model_result *r = &sim->result;
  const struct command *c;
  uint16_t flags = hdr->nlmsg_flags;
  size_t at;
  int ok, err;
  memcpy(&genl, req + NLMSG_HDRLEN, sizeof genl);
  if (genl.reserved != 0) return refuse_attr(d, "genlmsghdr.reserved field is not 0", 0, 0, -EINVAL);
  if ((flags & NLM_F_DUMP) == NLM_F_DUMP) flags &= ~NLM_F_DUMP;
  if (flags & ~(NLM_F_REQUEST | NLM_F_ACK | NLM_F_ECHO))
    return refuse_attr(d, "ambiguous or reserved bits set in nlmsg_flags", 0, 0, -EINVAL);
  c = command_of(genl.cmd);
  if (!c) return -EOPNOTSUPP;
  if ((hdr->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP) return -EOPNOTSUPP;
  err = parse_attrs(req + NLMSG_HDRLEN + GENL_HDRLEN, hdr->nlmsg_len - NLMSG_HDRLEN - GENL_HDRLEN, c, tb, d);
  if (err) return err;
  if (c->attr && !tb[c->attr].present) {
    d->miss_type = c->attr;
    return -EINVAL;
  }
  if (c->attr2 && !tb[c->attr2].present) {
    d->miss_type = c->attr2;
    return -EINVAL;
  }

  tarvo_model_run(&sim->radio, genl.cmd, tb, r);
  if (r->error) {
    if (r->refusal == TARVO_REFUSED_MISSING)
      d->miss_type = r->bad_attr;
    else if (r->bad_attr <= ATTR_MAX && tb[r->bad_attr].present)
      refuse_attr(d, refusal_text(r->refusal), tb[r->bad_attr].data - NLA_HDR, 0, 0);
    return r->error;
  }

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
    struct detail d = {0, 0, 0, 0};
    memcpy(&hdr, msg, sizeof hdr);
    msg_len = hdr.nlmsg_len;
    if (msg_len < NLMSG_HDRLEN || msg_len > len - done) {
      done = len;
      break;
    }
    room = ERR_HDRLEN + ALIGN4(msg_len) + TARVO_SIM_EXT_ACK_MAX;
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
        err = family_lookup(sim, &hdr, msg, &o, &d);
      else
        err = test_request(sim, &hdr, msg, &o, &d);
    }
    if (err || (hdr.nlmsg_flags & NLM_F_ACK)) put_error(&o, &hdr, msg, msg_len, err, sim->ext_ack ? &d : 0);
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
