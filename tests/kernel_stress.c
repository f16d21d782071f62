/* The test interface's kernel module under hostile traffic, for a bounded
 * time: worker processes send random, half-valid and malformed
 * generic-netlink messages to the family (and a few to the controller),
 * start policy and family dumps and abandon them half-way, while another
 * process unloads and loads the module during the traffic. The kernel's own
 * checkers (KASAN, lockdep, kmemleak, UBSAN, KFENCE) judge the kernel side;
 * this program checks that every framed request gets its one answer with its
 * own sequence number, that the family answered at all, that the module came
 * and went, and that a whole policy dump of the family completes at the end.
 * It prints its message counts.
 *
 * Usage: kernel_stress [--family NAME] [--module PATH] [--seconds N]
 *                      [--workers N] [--seed N]
 * --module names the module file to reload (by finit_module); without it the
 * module stays as it is. Exits 0 when every check held, 1 otherwise, 2 on a
 * usage error. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "attrs.h"

/* The commands and their request attributes, from the one command list. */
static const struct {
  unsigned number, attr1, attr2;
  const char *policy1, *policy2;
} rows[] = {
#define TARVO_COMMAND(word, synopsis, help, number, builder, kind, answer, readback, status, attr, attr_number, \
                      attr_policy, attr2, attr2_number, attr2_policy)                                           \
  {number, attr_number, attr2_number, #attr_policy, #attr2_policy},
#include "commands.def"
#undef TARVO_COMMAND
};
enum { ROWS = sizeof rows / sizeof rows[0] };

/* A row's payload bounds, read from its policy's text: U32, BYTES(a, b) or NONE. */
static void policy_bounds(const char *policy, unsigned *shortest, unsigned *longest) {
  *shortest = *longest = 0;
  if (strcmp(policy, "U32") == 0) {
    *shortest = *longest = 4;
  } else if (sscanf(policy, "BYTES(%u, %u)", shortest, longest) != 2) {
    *shortest = *longest = 0;
  }
}

/* What each worker counts; the parent adds them up. */
enum counter {
  SENT,
  SENT_WELL_FORMED,
  SENT_RANDOM,
  SENT_MALFORMED_ATTRS,
  SENT_MALFORMED_FRAMES,
  SENT_DUMP_FLAG,
  SENT_CONTROLLER,
  POLICY_DUMPS_ABANDONED,
  FAMILY_DUMPS_ABANDONED,
  DUMPS_ENDED_BEFORE_CLOSE,
  ANSWER_DATA,
  ANSWER_STATUS,
  ANSWER_OTHER,
  ACK_OK,
  ERR_EINVAL,
  ERR_ERANGE,
  ERR_EPERM,
  ERR_ENOENT,
  ERR_EOPNOTSUPP,
  ERR_OTHER,
  DUMP_DONE,
  SENT_WHILE_ABSENT,
  LOST,
  TIMEOUTS,
  OVERRUNS,
  STRAY,
  JUNK_ANSWERS,
  COUNTERS
};
struct counts {
  uint64_t c[COUNTERS];
};

struct shared {
  volatile uint64_t sent[64];
  uint64_t reloads, reload_failures;
  struct counts worker[64];
};

static const char *family_name = "tarvo_test";
static uint64_t deadline_ns;

static uint64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static uint64_t rng_state;
static uint32_t rnd(void) {
  rng_state ^= rng_state << 13;
  rng_state ^= rng_state >> 7;
  rng_state ^= rng_state << 17;
  return (uint32_t)(rng_state >> 11);
}
static uint32_t below(uint32_t n) { return n ? rnd() % n : 0; }

static int open_socket(int rcvbuf) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  setsockopt(fd, SOL_NETLINK, NETLINK_EXT_ACK, &on, sizeof on);
  return fd;
}

/* A message under construction. */
struct msg {
  uint8_t buf[1024];
  size_t len;
};
static struct nlmsghdr *msg_start(struct msg *m, uint16_t type, uint16_t flags, uint32_t seq, uint8_t cmd,
                                  uint8_t version) {
  memset(m->buf, 0, sizeof m->buf);
  struct nlmsghdr *h = (struct nlmsghdr *)m->buf;
  h->nlmsg_type = type;
  h->nlmsg_flags = flags;
  h->nlmsg_seq = seq;
  struct genlmsghdr *g = (struct genlmsghdr *)(m->buf + NLMSG_HDRLEN);
  g->cmd = cmd;
  g->version = version;
  m->len = NLMSG_HDRLEN + GENL_HDRLEN;
  return h;
}
static bool msg_attr(struct msg *m, uint16_t type, const void *data, size_t len) {
  if (m->len + NLA_HDRLEN + NLA_ALIGN(len) > sizeof m->buf) return false;
  struct nlattr *a = (struct nlattr *)(m->buf + m->len);
  a->nla_type = type;
  a->nla_len = (uint16_t)(NLA_HDRLEN + len);
  if (len) memcpy(m->buf + m->len + NLA_HDRLEN, data, len);
  m->len += NLA_HDRLEN + NLA_ALIGN(len);
  return true;
}
static void msg_end(struct msg *m) { ((struct nlmsghdr *)m->buf)->nlmsg_len = (uint32_t)m->len; }

static bool send_all(int fd, const void *buf, size_t len) {
  struct sockaddr_nl kernel = {.nl_family = AF_NETLINK};
  return sendto(fd, buf, len, 0, (struct sockaddr *)&kernel, sizeof kernel) == (ssize_t)len;
}

/* The family's number, asked of the controller; 0 when it is not registered. */
static uint16_t resolve(int fd, uint32_t *seq) {
  struct msg m;
  msg_start(&m, GENL_ID_CTRL, NLM_F_REQUEST, ++*seq, CTRL_CMD_GETFAMILY, 1);
  msg_attr(&m, CTRL_ATTR_FAMILY_NAME, family_name, strlen(family_name) + 1);
  msg_end(&m);
  if (!send_all(fd, m.buf, m.len)) return 0;
  uint8_t buf[8192];
  for (;;) {
    struct pollfd p = {.fd = fd, .events = POLLIN};
    if (poll(&p, 1, 2000) <= 0) return 0;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0) return 0;
    for (struct nlmsghdr *h = (struct nlmsghdr *)buf; NLMSG_OK(h, (size_t)n); h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_seq != *seq) continue;
      if (h->nlmsg_type == NLMSG_ERROR) return 0;
      if (h->nlmsg_type != GENL_ID_CTRL || h->nlmsg_len < NLMSG_HDRLEN + GENL_HDRLEN) continue;
      int left = (int)(h->nlmsg_len - NLMSG_HDRLEN - GENL_HDRLEN);
      for (struct nlattr *a = (struct nlattr *)((uint8_t *)NLMSG_DATA(h) + GENL_HDRLEN);
           left >= NLA_HDRLEN && a->nla_len >= NLA_HDRLEN && a->nla_len <= left;
           left -= NLA_ALIGN(a->nla_len), a = (struct nlattr *)((uint8_t *)a + NLA_ALIGN(a->nla_len)))
        if ((a->nla_type & NLA_TYPE_MASK) == CTRL_ATTR_FAMILY_ID && a->nla_len >= NLA_HDRLEN + 2) {
          uint16_t id;
          memcpy(&id, (uint8_t *)a + NLA_HDRLEN, sizeof id);
          return id;
        }
    }
  }
}

/* Reads the answers to the requests numbered first..last (each ends with an
 * error or acknowledgement message, or a dump's DONE), counting them, with
 * a bound on each wait. Returns true when the family was not found. */
static bool collect(int fd, uint16_t family, uint32_t first, uint32_t last, struct counts *k) {
  uint32_t expected = last - first + 1, done = 0;
  bool absent = false;
  uint8_t buf[16384];
  while (done < expected) {
    struct pollfd p = {.fd = fd, .events = POLLIN};
    if (poll(&p, 1, 5000) <= 0) {
      k->c[TIMEOUTS] += expected - done;
      return absent;
    }
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == ENOBUFS) {
        /* The socket's buffer overflowed: what was lost is unknown. */
        k->c[OVERRUNS]++;
        k->c[LOST] += expected - done;
        return absent;
      }
      continue;
    }
    for (struct nlmsghdr *h = (struct nlmsghdr *)buf; NLMSG_OK(h, (size_t)n); h = NLMSG_NEXT(h, n)) {
      bool ours = h->nlmsg_seq >= first && h->nlmsg_seq <= last;
      if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) {
        if (!ours) {
          k->c[STRAY]++;
          continue;
        }
        done++;
        if (h->nlmsg_type == NLMSG_DONE) {
          k->c[DUMP_DONE]++;
          continue;
        }
        int err = -((struct nlmsgerr *)NLMSG_DATA(h))->error;
        switch (err) {
          case 0: k->c[ACK_OK]++; break;
          case EINVAL: k->c[ERR_EINVAL]++; break;
          case ERANGE: k->c[ERR_ERANGE]++; break;
          case EPERM: k->c[ERR_EPERM]++; break;
          case ENOENT:
            k->c[ERR_ENOENT]++;
            absent = true;
            break;
          case EOPNOTSUPP: k->c[ERR_EOPNOTSUPP]++; break;
          default: k->c[ERR_OTHER]++; break;
        }
      } else if (family && h->nlmsg_type == family && h->nlmsg_len >= NLMSG_HDRLEN + GENL_HDRLEN + NLA_HDRLEN) {
        struct nlattr *a = (struct nlattr *)((uint8_t *)NLMSG_DATA(h) + GENL_HDRLEN);
        if (a->nla_type == ATTR_REPLY_DATA)
          k->c[ANSWER_DATA]++;
        else if (a->nla_type == ATTR_REPLY_STATUS)
          k->c[ANSWER_STATUS]++;
        else
          k->c[ANSWER_OTHER]++;
      } else {
        k->c[ANSWER_OTHER]++;
      }
    }
  }
  return absent;
}

static const uint32_t interesting[] = {0,  1,  2,   3,   4,    5,    6,          12,         13,         14,
                                       32, 64, 255, 256, 1024, 4096, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff};
static void fill(uint8_t *p, size_t len) {
  for (size_t i = 0; i < len; i++) p[i] = (uint8_t)rnd();
  if (len >= 4 && below(2)) {
    uint32_t v = interesting[below(sizeof interesting / sizeof interesting[0])];
    memcpy(p, &v, 4);
  }
}

/* A request of one command of the list, with its attributes of about the
 * right length. */
static void well_formed(struct msg *m, uint16_t family, uint32_t seq) {
  unsigned r = below(ROWS);
  msg_start(m, family, NLM_F_REQUEST | NLM_F_ACK, seq, (uint8_t)rows[r].number, 1);
  unsigned attrs[2] = {rows[r].attr1, rows[r].attr2};
  const char *policies[2] = {rows[r].policy1, rows[r].policy2};
  for (int i = 0; i < 2; i++) {
    if (!attrs[i] || below(10) == 0) continue;
    unsigned shortest, longest;
    policy_bounds(policies[i], &shortest, &longest);
    size_t len = shortest + below(longest - shortest + 1);
    if (below(8) == 0) len = below(2) ? len + 1 : (len ? len - 1 : 0);
    uint8_t payload[64];
    fill(payload, len);
    /* Small words half the time: answer lengths, channels, counts. */
    if (len == 4 && below(2)) {
      uint32_t v = below(16);
      memcpy(payload, &v, sizeof v);
    }
    msg_attr(m, (uint16_t)attrs[i], payload, len);
  }
  if (below(6) == 0) {
    uint8_t payload[8];
    fill(payload, 4);
    msg_attr(m, (uint16_t)(1 + below(ATTR_MAX)), payload, 4);
  }
  msg_end(m);
}

/* Any command number, version and attributes. */
static void random_request(struct msg *m, uint16_t family, uint32_t seq) {
  msg_start(m, family, NLM_F_REQUEST | NLM_F_ACK, seq, (uint8_t)rnd(), below(4) ? 1 : (uint8_t)rnd());
  unsigned n = below(7);
  for (unsigned i = 0; i < n; i++) {
    uint8_t payload[48];
    size_t len = below(sizeof payload);
    fill(payload, len);
    uint16_t type = (uint16_t)below(64);
    if (below(8) == 0) type |= NLA_F_NESTED;
    if (below(16) == 0) type |= NLA_F_NET_BYTEORDER;
    msg_attr(m, type, payload, len);
  }
  msg_end(m);
}

/* Well framed, but with attributes that lie about their length or run past
 * the message, or a header cut short. */
static void malformed_attrs(struct msg *m, uint16_t family, uint32_t seq) {
  well_formed(m, family, seq);
  struct nlmsghdr *h = (struct nlmsghdr *)m->buf;
  switch (below(5)) {
    case 0: /* an attribute longer than the message */
      if (m->len + 8 <= sizeof m->buf) {
        struct nlattr *a = (struct nlattr *)(m->buf + m->len);
        a->nla_type = (uint16_t)below(ATTR_MAX + 1);
        a->nla_len = (uint16_t)(64 + below(1000));
        m->len += 8;
      }
      break;
    case 1: /* an attribute shorter than its own header */
      if (m->len + 4 <= sizeof m->buf) {
        struct nlattr *a = (struct nlattr *)(m->buf + m->len);
        a->nla_type = (uint16_t)below(ATTR_MAX + 1);
        a->nla_len = (uint16_t)below(NLA_HDRLEN);
        m->len += 4;
      }
      break;
    case 2:
      /* the generic header cut short */
      m->len = NLMSG_HDRLEN + below(GENL_HDRLEN);
      break;
    case 3:
      /* trailing bytes that are no attribute */
      m->len += 1 + below(3);
      break;
    default: /* an attribute's length one past its payload */
      if (m->len > NLMSG_HDRLEN + GENL_HDRLEN) {
        struct nlattr *a = (struct nlattr *)(m->buf + NLMSG_HDRLEN + GENL_HDRLEN);
        a->nla_len = (uint16_t)(a->nla_len + 1 + below(3));
      }
      break;
  }
  h->nlmsg_len = (uint32_t)m->len;
}

/* A datagram whose framing is broken: the kernel drops such messages without
 * an answer, so they go through a socket of their own whose answers (to
 * the well-framed messages before the broken one) are only counted. */
static void malformed_frame(int junk, uint16_t family, uint32_t *seq, struct counts *k) {
  struct msg m;
  uint8_t buf[2048];
  size_t len = 0;
  unsigned before = below(3);
  for (unsigned i = 0; i < before; i++) {
    well_formed(&m, family, ++*seq);
    memcpy(buf + len, m.buf, m.len);
    len += NLMSG_ALIGN(m.len);
  }
  random_request(&m, family, ++*seq);
  struct nlmsghdr *h = (struct nlmsghdr *)m.buf;
  switch (below(3)) {
    case 0: h->nlmsg_len = below(NLMSG_HDRLEN); break;
    case 1: h->nlmsg_len = (uint32_t)(m.len + 1 + below(500)); break;
    default: m.len = below((unsigned)m.len); break; /* cut mid-message */
  }
  memcpy(buf + len, m.buf, m.len);
  len += m.len;
  send_all(junk, buf, len);
  ssize_t n;
  while ((n = recv(junk, buf, sizeof buf, MSG_DONTWAIT)) > 0 || (n < 0 && errno == ENOBUFS)) k->c[JUNK_ANSWERS]++;
}

/* A dump started and left: the socket is closed after at most one read,
 * while the kernel still holds the dump's state. */
static void abandoned_dump(uint16_t family, bool policy, uint32_t *seq, struct counts *k) {
  int fd = open_socket(2048);
  if (fd < 0) return;
  struct msg m;
  msg_start(&m, GENL_ID_CTRL, NLM_F_REQUEST | NLM_F_DUMP, ++*seq, policy ? CTRL_CMD_GETPOLICY : CTRL_CMD_GETFAMILY, 1);
  if (policy) {
    if (below(2))
      msg_attr(&m, CTRL_ATTR_FAMILY_ID, &family, sizeof family);
    else
      msg_attr(&m, CTRL_ATTR_FAMILY_NAME, family_name, strlen(family_name) + 1);
    if (below(3) == 0) {
      uint32_t op = below(3) ? rows[below(ROWS)].number : rnd() & 0xff;
      msg_attr(&m, CTRL_ATTR_OP, &op, sizeof op);
    }
  }
  msg_end(&m);
  send_all(fd, m.buf, m.len);
  bool ended = false;
  if (below(2)) {
    uint8_t buf[8192];
    struct pollfd p = {.fd = fd, .events = POLLIN};
    ssize_t n = poll(&p, 1, 1000) > 0 ? recv(fd, buf, sizeof buf, MSG_DONTWAIT) : -1;
    for (struct nlmsghdr *h = (struct nlmsghdr *)buf; n > 0 && NLMSG_OK(h, (size_t)n); h = NLMSG_NEXT(h, n))
      ended = ended || h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR;
  }
  if (ended) k->c[DUMPS_ENDED_BEFORE_CLOSE]++;
  close(fd);
}

/* A request to the controller with any command and attributes. */
static void controller_request(struct msg *m, uint32_t seq) {
  random_request(m, GENL_ID_CTRL, seq);
  struct genlmsghdr *g = (struct genlmsghdr *)(m->buf + NLMSG_HDRLEN);
  g->cmd = (uint8_t)below(CTRL_CMD_GETPOLICY + 2);
}

static int worker(int index, struct shared *sh, uint64_t seed) {
  struct counts *k = &sh->worker[index];
  rng_state = seed * 0x9e3779b97f4a7c15u + (uint64_t)index + 1;
  /* One worker has no privilege: the family must refuse it every command. */
  if (index == 0 && getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 1;
  int fd = open_socket(1 << 20), junk = open_socket(1 << 16);
  if (fd < 0 || junk < 0) return 1;
  uint32_t seq = 0;
  uint16_t family = resolve(fd, &seq), last_known = family;
  struct msg m;
  while (now_ns() < deadline_ns) {
    unsigned roll = below(100);
    uint32_t first = seq + 1;
    if (family == 0) {
      family = resolve(fd, &seq);
      first = seq + 1;
    }
    if (family)
      last_known = family;
    else
      k->c[SENT_WHILE_ABSENT]++;
    /* While the family is gone, its last number: no other family is hit. */
    uint16_t target = family ? family : last_known;
    if (roll < 90) {
      if (roll < 40) {
        well_formed(&m, target, ++seq);
        k->c[SENT_WELL_FORMED]++;
      } else if (roll < 65) {
        random_request(&m, target, ++seq);
        k->c[SENT_RANDOM]++;
      } else if (roll < 80) {
        malformed_attrs(&m, target, ++seq);
        k->c[SENT_MALFORMED_ATTRS]++;
      } else if (roll < 85) {
        random_request(&m, target, ++seq);
        ((struct nlmsghdr *)m.buf)->nlmsg_flags |= NLM_F_DUMP;
        k->c[SENT_DUMP_FLAG]++;
      } else {
        controller_request(&m, ++seq);
        k->c[SENT_CONTROLLER]++;
      }
      if (!send_all(fd, m.buf, m.len)) {
        k->c[ERR_OTHER]++;
        continue;
      }
      if (collect(fd, family, first, seq, k)) family = 0;
    } else if (roll < 95) {
      malformed_frame(junk, target, &seq, k);
      k->c[SENT_MALFORMED_FRAMES]++;
    } else if (roll < 98) {
      abandoned_dump(target, true, &seq, k);
      k->c[POLICY_DUMPS_ABANDONED]++;
    } else {
      abandoned_dump(target, false, &seq, k);
      k->c[FAMILY_DUMPS_ABANDONED]++;
    }
    k->c[SENT]++;
    __atomic_store_n(&sh->sent[index], k->c[SENT], __ATOMIC_RELAXED);
  }
  close(fd);
  close(junk);
  return 0;
}

static uint64_t total_sent(struct shared *sh, int workers) {
  uint64_t sum = 0;
  for (int i = 0; i < workers; i++) sum += __atomic_load_n(&sh->sent[i], __ATOMIC_RELAXED);
  return sum;
}

static bool module_present(void) {
  FILE *f = fopen("/proc/modules", "r");
  if (!f) return false;
  char line[256];
  bool found = false;
  while (!found && fgets(line, sizeof line, f)) found = strncmp(line, "tarvo_test ", 11) == 0;
  fclose(f);
  return found;
}

static bool load(const char *module, const char *params) {
  int fd = open(module, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  long r = syscall(SYS_finit_module, fd, params, 0);
  close(fd);
  return r == 0;
}

/* Unloads the module (as soon as no request or dump holds it) and loads it
 * again, after every few hundred requests of the workers, until the end. */
static int reloader(struct shared *sh, int workers, const char *module, const char *params) {
  uint64_t mark = 0;
  while (now_ns() < deadline_ns) {
    if (total_sent(sh, workers) < mark + 300) {
      struct timespec pace = {0, 1000000};
      nanosleep(&pace, NULL);
      continue;
    }
    while (syscall(SYS_delete_module, "tarvo_test", O_NONBLOCK) != 0) {
      if ((errno != EAGAIN && errno != EBUSY) || now_ns() >= deadline_ns) {
        if (errno == EAGAIN || errno == EBUSY) return 0;
        sh->reload_failures++;
        return 1;
      }
      sched_yield();
    }
    /* Traffic while the family is gone. */
    mark = total_sent(sh, workers);
    while (total_sent(sh, workers) < mark + 50 && now_ns() < deadline_ns) sched_yield();
    if (!load(module, params)) {
      sh->reload_failures++;
      return 1;
    }
    sh->reloads++;
    mark = total_sent(sh, workers);
  }
  return 0;
}

/* The whole policy dump of the family, read to its end. */
static int full_policy_dump(uint64_t *messages, uint64_t *bytes, uint64_t *reads) {
  int fd = open_socket(1 << 20);
  uint32_t seq = 0;
  uint16_t family = fd < 0 ? 0 : resolve(fd, &seq);
  if (family == 0) return -1;
  struct msg m;
  msg_start(&m, GENL_ID_CTRL, NLM_F_REQUEST | NLM_F_DUMP, ++seq, CTRL_CMD_GETPOLICY, 1);
  msg_attr(&m, CTRL_ATTR_FAMILY_ID, &family, sizeof family);
  msg_end(&m);
  if (!send_all(fd, m.buf, m.len)) return -1;
  uint8_t buf[16384];
  for (;;) {
    struct pollfd p = {.fd = fd, .events = POLLIN};
    if (poll(&p, 1, 5000) <= 0) return -1;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0) return -1;
    *bytes += (uint64_t)n;
    ++*reads;
    for (struct nlmsghdr *h = (struct nlmsghdr *)buf; NLMSG_OK(h, (size_t)n); h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_type == NLMSG_DONE) {
        close(fd);
        return 0;
      }
      if (h->nlmsg_type == NLMSG_ERROR) return -1;
      ++*messages;
    }
  }
}

int main(int argc, char **argv) {
  const char *module = NULL;
  unsigned seconds = 60, workers = 8;
  uint64_t seed = (uint64_t)time(NULL);
  for (int i = 1; i < argc; i++) {
    if (i + 1 < argc && strcmp(argv[i], "--family") == 0)
      family_name = argv[++i];
    else if (i + 1 < argc && strcmp(argv[i], "--module") == 0)
      module = argv[++i];
    else if (i + 1 < argc && strcmp(argv[i], "--seconds") == 0)
      seconds = (unsigned)strtoul(argv[++i], NULL, 10);
    else if (i + 1 < argc && strcmp(argv[i], "--workers") == 0)
      workers = (unsigned)strtoul(argv[++i], NULL, 10);
    else if (i + 1 < argc && strcmp(argv[i], "--seed") == 0)
      seed = strtoull(argv[++i], NULL, 10);
    else {
      fprintf(stderr, "usage: kernel_stress [--family NAME] [--module PATH] [--seconds N] [--workers N] [--seed N]\n");
      return 2;
    }
  }
  if (workers < 1 || workers > 64 || seconds < 1 || strlen(family_name) >= GENL_NAMSIZ) {
    fprintf(stderr, "kernel_stress: 1 to 64 workers, at least 1 second, a family name under %d characters\n",
            GENL_NAMSIZ);
    return 2;
  }
  char params[64] = "";
  if (strcmp(family_name, "tarvo_test") != 0) snprintf(params, sizeof params, "family=%s", family_name);
  printf("kernel_stress: %u workers for %us, seed %llu, family %s%s\n", workers, seconds, (unsigned long long)seed,
         family_name, module ? ", reloading the module" : "");
  fflush(stdout);

  struct shared *sh = mmap(NULL, sizeof *sh, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (sh == MAP_FAILED) return 1;
  deadline_ns = now_ns() + (uint64_t)seconds * 1000000000u;
  pid_t pids[65];
  unsigned children = 0;
  for (unsigned i = 0; i < workers + (module ? 1 : 0); i++) {
    pid_t pid = fork();
    if (pid < 0) break;
    if (pid == 0) _exit(i < workers ? worker((int)i, sh, seed) : reloader(sh, (int)workers, module, params));
    pids[children++] = pid;
  }
  bool ok = children == workers + (module ? 1 : 0);
  for (unsigned i = 0; i < children; i++) {
    int status;
    if (waitpid(pids[i], &status, 0) != pids[i] || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "kernel_stress: %s %u failed (status 0x%x)\n", i < workers ? "worker" : "reloader", i, status);
      ok = false;
    }
  }
  if (module && !module_present() && !load(module, params)) {
    fprintf(stderr, "kernel_stress: the module did not load again: %s\n", strerror(errno));
    ok = false;
  }

  struct counts t = {{0}};
  for (unsigned i = 0; i < workers; i++)
    for (int c = 0; c < COUNTERS; c++) t.c[c] += sh->worker[i].c[c];
  uint64_t dumped = 0, dump_bytes = 0, dump_reads = 0;
  bool dump_ok = full_policy_dump(&dumped, &dump_bytes, &dump_reads) == 0 && dumped > 0;
  printf(
      "sent: %llu messages (%llu well-formed, %llu random, %llu with malformed attributes, %llu with broken "
      "framing, %llu dump flags on commands, %llu to the controller), %llu policy dumps and %llu family dumps "
      "abandoned (%llu of them had ended), %llu sent while the family was gone\n",
      (unsigned long long)t.c[SENT], (unsigned long long)t.c[SENT_WELL_FORMED], (unsigned long long)t.c[SENT_RANDOM],
      (unsigned long long)t.c[SENT_MALFORMED_ATTRS], (unsigned long long)t.c[SENT_MALFORMED_FRAMES],
      (unsigned long long)t.c[SENT_DUMP_FLAG], (unsigned long long)t.c[SENT_CONTROLLER],
      (unsigned long long)t.c[POLICY_DUMPS_ABANDONED], (unsigned long long)t.c[FAMILY_DUMPS_ABANDONED],
      (unsigned long long)t.c[DUMPS_ENDED_BEFORE_CLOSE], (unsigned long long)t.c[SENT_WHILE_ABSENT]);
  printf(
      "answers: %llu data, %llu status words, %llu other messages, %llu acknowledgements, %llu dumps done; "
      "errors: %llu EINVAL, %llu ERANGE, %llu EPERM, %llu ENOENT, %llu EOPNOTSUPP, %llu other\n",
      (unsigned long long)t.c[ANSWER_DATA], (unsigned long long)t.c[ANSWER_STATUS],
      (unsigned long long)t.c[ANSWER_OTHER], (unsigned long long)t.c[ACK_OK], (unsigned long long)t.c[DUMP_DONE],
      (unsigned long long)t.c[ERR_EINVAL], (unsigned long long)t.c[ERR_ERANGE], (unsigned long long)t.c[ERR_EPERM],
      (unsigned long long)t.c[ERR_ENOENT], (unsigned long long)t.c[ERR_EOPNOTSUPP], (unsigned long long)t.c[ERR_OTHER]);
  printf(
      "unanswered: %llu never answered, %llu lost in %llu buffer overruns, %llu stray answers, %llu answers on "
      "the broken-framing socket\n",
      (unsigned long long)t.c[TIMEOUTS], (unsigned long long)t.c[LOST], (unsigned long long)t.c[OVERRUNS],
      (unsigned long long)t.c[STRAY], (unsigned long long)t.c[JUNK_ANSWERS]);
  printf("module: unloaded and loaded %llu times; final policy dump: %llu messages, %llu bytes in %llu reads\n",
         (unsigned long long)sh->reloads, (unsigned long long)dumped, (unsigned long long)dump_bytes,
         (unsigned long long)dump_reads);

  if (t.c[ANSWER_DATA] + t.c[ANSWER_STATUS] == 0) {
    fprintf(stderr, "kernel_stress: the family answered no request\n");
    ok = false;
  }
  if (t.c[TIMEOUTS] || (t.c[STRAY] && !t.c[OVERRUNS])) {
    fprintf(stderr, "kernel_stress: requests went unanswered or answers came with foreign sequence numbers\n");
    ok = false;
  }
  if (module && (sh->reloads == 0 || sh->reload_failures)) {
    fprintf(stderr, "kernel_stress: the module was not unloaded and loaded again under traffic\n");
    ok = false;
  }
  if (!dump_ok) {
    fprintf(stderr, "kernel_stress: the family's policy dump did not complete\n");
    ok = false;
  }
  return ok ? 0 : 1;
}
