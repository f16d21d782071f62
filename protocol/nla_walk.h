/* SPDX-License-Identifier: GPL-2.0-only OR MIT */
/* One walk over netlink attributes in a plain byte buffer, for every side
 * that reads them without libnl: the simulator's request parser and the
 * tool's checks of the driver's answers. Freestanding C: memcpy only. */
#ifndef TARVO_PROTOCOL_NLA_WALK_H
#define TARVO_PROTOCOL_NLA_WALK_H

#ifdef __KERNEL__
#include <linux/string.h>
#include <linux/types.h>
#else
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#endif

/* An attribute's header: a 16-bit length (header and payload, not the zero
 * fill) and a 16-bit type word. */
#define TARVO_NLA_HDRLEN 4u

struct tarvo_nla_walk {
  const uint8_t *at;
  size_t left; /* bytes not yet walked */
};

static inline void tarvo_nla_walk_init(struct tarvo_nla_walk *walk, const uint8_t *data, size_t len) {
  walk->at = data;
  walk->left = len;
}

/* Steps to the next attribute. Returns 1 with its type word (flags
 * included), payload and payload length; 0 when fewer bytes than a header
 * are left (walk->left then holds how many, for the caller to judge); -1
 * for an attribute whose length is below its header or past the bytes
 * left, with walk->left the bytes from that attribute on. The zero fill
 * after the last attribute may be missing. */
static inline int tarvo_nla_next(struct tarvo_nla_walk *walk, uint16_t *type, const uint8_t **payload,
                                 size_t *len) {
  uint16_t attr_len;
  size_t step;

  if (walk->left < TARVO_NLA_HDRLEN) return 0;
  memcpy(&attr_len, walk->at, sizeof(attr_len));
  if (attr_len < TARVO_NLA_HDRLEN || attr_len > walk->left) return -1;
  memcpy(type, walk->at + 2, sizeof(*type));
  *payload = walk->at + TARVO_NLA_HDRLEN;
  *len = attr_len - TARVO_NLA_HDRLEN;
  step = ((size_t)attr_len + 3u) & ~(size_t)3u;
  if (step > walk->left) step = walk->left;
  walk->at += step;
  walk->left -= step;
  return 1;
}

#endif
