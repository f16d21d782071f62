/* The test attribute set: attribute numbers of requests and answers of the
 * WLAN driver's generic-netlink test interface, and the register spaces.
 * Payload integers are in host byte order; the register and debug payloads
 * are packed, with 32-bit fields at unaligned offsets. Plain C, so that the
 * driver side (the simulator's core) speaks from the same numbers. */
#ifndef TARVO_COMMANDS_ATTRS_H
#define TARVO_COMMANDS_ATTRS_H

enum tarvo_attr {
  /* Answers. */
  ATTR_REPLY_STATUS = 2,  /* signed 32-bit status word */
  ATTR_REPLY_DATA = 3,    /* the result; layout by command */

  /* Requests. "value" is a 32-bit number; "answer length" the number of
   * result bytes that the request asks for. */
  ATTR_SET_TX_MODE = 11,     /* value */
  ATTR_SET_TX_COUNT = 12,    /* value */
  ATTR_GET_RSSI = 13,        /* answer length 4 */
  ATTR_GET_RX_OK = 14,       /* answer length 12 */
  ATTR_SET_RX_COUNT = 15,    /* value */
  ATTR_GET_TX_POWER = 16,    /* answer length 4 */
  ATTR_SET_TX_POWER = 17,    /* value */
  ATTR_GET_CHANNEL = 18,     /* answer length 4 */
  ATTR_SET_CHANNEL = 19,     /* value */
  ATTR_SET_RATE = 20,        /* value */
  ATTR_GET_RATE = 21,        /* answer length 4 */
  ATTR_SET_MAC = 22,         /* the six address bytes */
  ATTR_GET_MAC = 23,         /* answer length 6 */
  ATTR_SET_REG = 24,         /* u8 space, u32 addr_offset, u32 value (9 bytes) */
  ATTR_GET_REG_LEN = 25,     /* answer length: 4 per register word */
  ATTR_GET_REG = 26,         /* u8 space, u32 addr_offset, u8 count (6 bytes) */
  ATTR_SET_DEBUG = 27,       /* u16 L, L name bytes, u32 value (L + 6 bytes) */
  ATTR_GET_DEBUG_LEN = 28,   /* answer length 4 */
  ATTR_GET_DEBUG = 29,       /* the L name bytes, no terminator */
  ATTR_SBLOCK = 30,          /* u32 send_len, u32 count */
  ATTR_LNA_STATUS = 34,      /* answer length 4 */
  ATTR_GET_PAYLOAD = 41,     /* answer length 4 */
  ATTR_GET_TX_MODE = 44,     /* answer length 4 */
  ATTR_SET_BAND = 45,        /* value */
  ATTR_GET_BAND = 46,        /* answer length 4 */
  ATTR_GET_BANDWIDTH = 48,   /* answer length 4 */
  ATTR_SET_PKT_LENGTH = 53,  /* value */
  ATTR_GET_PKT_LENGTH = 54,  /* answer length 4 */

  /* The highest number that the reply printers parse. */
  ATTR_MAX = 54,
};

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

#endif
