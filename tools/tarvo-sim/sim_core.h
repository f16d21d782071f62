/* The simulated WLAN test interface: a radio model that answers the driver's
 * generic-netlink test messages. Freestanding C: a state record, request
 * bytes in, answer bytes out; no allocation and nothing from the C library
 * beyond memcpy and memset, so that the same core can serve the interface
 * from a kernel module. */
#ifndef TARVO_SIM_CORE_H
#define TARVO_SIM_CORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The generic-netlink family number that the simulator gives its family. */
#define TARVO_SIM_FAMILY_ID 0x24
/* Family names hold at most 15 characters (GENL_NAMSIZ less the zero). */
#define TARVO_SIM_FAMILY_NAME_MAX 15
/* Register words kept per register space; reads of others give 0. */
#define TARVO_SIM_REG_SLOTS 128
/* Named debug values kept. */
#define TARVO_SIM_DEBUG_SLOTS 16
/* Longest request message handled; longer ones get -EMSGSIZE. */
#define TARVO_SIM_REQUEST_MAX 512
/* Room that tarvo_sim_handle needs for the answers to one datagram of
 * requests. */
#define TARVO_SIM_ANSWER_MAX 8192

/* Status words of the answers: 0 done, otherwise why not. */
enum tarvo_sim_status {
  TARVO_SIM_OK = 0,
  TARVO_SIM_NOT_STARTED = 1,   /* transmit or receive before "start" */
  TARVO_SIM_INVALID = 2,       /* a value outside what the radio takes */
  TARVO_SIM_NO_ROOM = 3,       /* register or debug table full */
};

struct tarvo_sim_reg {
  uint32_t addr;
  uint32_t value;
  uint8_t used;
};

struct tarvo_sim_debug {
  uint8_t name[32];
  uint8_t len;
  uint32_t value;
};

struct tarvo_sim_state {
  uint8_t family_name[TARVO_SIM_FAMILY_NAME_MAX + 1];
  uint8_t family_name_len;

  uint8_t started;     /* the test thread */
  uint8_t tx_running;
  uint8_t rx_running;
  uint8_t sine_wave;
  uint8_t lna_on;
  uint8_t speed_up;
  int32_t channel;
  int32_t rate;
  int32_t band;        /* 0: 2.4 GHz, 1: 5 GHz */
  int32_t tx_mode;
  int32_t tx_count;
  int32_t pkt_length;
  int32_t payload;
  uint16_t level_a;    /* transmit power of the two chains */
  uint16_t level_b;
  uint32_t sblock_send_len, sblock_send_count;
  uint32_t sblock_recv_len, sblock_recv_count;
  uint8_t mac[6];
  uint32_t rx_end_count;
  uint32_t rx_err_end_count;
  uint32_t fcs_fail_count;
  struct tarvo_sim_reg regs[4][TARVO_SIM_REG_SLOTS];
  struct tarvo_sim_debug debug[TARVO_SIM_DEBUG_SLOTS];
  uint8_t debug_used;
};

/* Puts the radio into its power-on state and names the family that it
 * serves (name_len characters of name, at most TARVO_SIM_FAMILY_NAME_MAX).
 * Returns 0, or -1 when the name is empty or too long. */
int tarvo_sim_init(struct tarvo_sim_state *sim, const char *name, size_t name_len);

/* Handles one received datagram of netlink messages: family look-ups of the
 * generic-netlink controller and requests of the test family. Writes the
 * answer messages, one after another, into out (cap bytes; give it
 * TARVO_SIM_ANSWER_MAX) and returns their total length; each message is to
 * be delivered as a datagram of its own. Malformed or refused requests are
 * answered with a netlink error carrying a negative errno; requests with
 * NLM_F_ACK get their acknowledgement after the answer. */
size_t tarvo_sim_handle(struct tarvo_sim_state *sim, const uint8_t *req, size_t len, uint8_t *out, size_t cap);

#ifdef __cplusplus
}
#endif

#endif
