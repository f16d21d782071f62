/* The simulated WLAN test interface: the radio model (model/) behind the
 * netlink framing that the kernel gives a driver: the controller's family
 * look-up, the generic-netlink header checks, the attribute policy, the
 * acknowledgements and the error answers. Freestanding C: request bytes in,
 * answer bytes out; nothing from the C library beyond memcpy and memset. */
#ifndef TARVO_SIM_CORE_H
#define TARVO_SIM_CORE_H

#include <stddef.h>
#include <stdint.h>

#include "tarvo_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The generic-netlink family number that the simulator gives its family. */
#define TARVO_SIM_FAMILY_ID 0x24
/* Family names hold at most 15 characters (GENL_NAMSIZ less the zero). */
#define TARVO_SIM_FAMILY_NAME_MAX 15
/* Longest datagram of requests taken; longer ones are refused whole. */
#define TARVO_SIM_DATAGRAM_MAX 8192
/* Room for the answers to one request: an error answer that echoes the
 * request, or the longest data answer with its acknowledgement. Give
 * tarvo_sim_handle at least this much. */
#define TARVO_SIM_ANSWER_MAX (TARVO_SIM_DATAGRAM_MAX + 20 + TARVO_SIM_EXT_ACK_MAX)
/* Room for the extended acknowledgement's attributes: a message of at most
 * 63 bytes, an offset, a policy of at most 5 attributes, a missing type. */
#define TARVO_SIM_EXT_ACK_MAX (68 + 8 + 4 + 5 * 12 + 8)

/* Status words of the answers: 0 done, otherwise why not. */
enum tarvo_sim_status {
  TARVO_SIM_OK = TARVO_MODEL_OK,
  TARVO_SIM_NOT_STARTED = TARVO_MODEL_NOT_STARTED,
  TARVO_SIM_INVALID = TARVO_MODEL_INVALID,
  TARVO_SIM_NO_ROOM = TARVO_MODEL_NO_ROOM,
};

struct tarvo_sim_state {
  uint8_t family_name[TARVO_SIM_FAMILY_NAME_MAX + 1];
  uint8_t family_name_len;
  /* As a socket with NETLINK_EXT_ACK set (0 after tarvo_sim_init): error
   * answers carry the kernel's extended acknowledgement attributes, the
   * message, the offset of the attribute at fault and its policy, or the
   * type of a missing attribute, with NLM_F_ACK_TLVS. */
  uint8_t ext_ack;
  struct tarvo_model radio;
  struct tarvo_model_result result;
};

/* Puts the radio into its power-on state and names the family that it
 * serves (name_len characters of name, at most TARVO_SIM_FAMILY_NAME_MAX).
 * Returns 0, or -1 when the name is empty or too long. */
int tarvo_sim_init(struct tarvo_sim_state *sim, const char *name, size_t name_len);

/* Handles netlink messages from the front of a received datagram (req, len
 * bytes) as the kernel does: family look-ups of the generic-netlink
 * controller and requests of the test family. Writes their answer messages,
 * one after another, into out (cap bytes) and returns their total length;
 * each message is to be delivered as a datagram of its own. Stops before a
 * message whose answers might not fit and sets *used to the request bytes
 * handled: call again with the rest until *used is len. With cap at least
 * TARVO_SIM_ANSWER_MAX, at least one message is handled on every call.
 *
 * Answers are framed as the kernel frames them: a refused request gets an
 * error answer with a negative errno and the request as received; a
 * request with NLM_F_ACK that was carried out gets an acknowledgement with
 * the request's header only (NLM_F_CAPPED). A message whose length does not
 * fit in the datagram ends it: the kernel ignores the rest too. */
size_t tarvo_sim_handle(struct tarvo_sim_state *sim, const uint8_t *req, size_t len, size_t *used, uint8_t *out,
                        size_t cap);

/* The one answer to a datagram refused whole (one longer than
 * TARVO_SIM_DATAGRAM_MAX, of which req holds the first len bytes): an error
 * answer with error and the header of its first message. Returns its
 * length, or 0 when req holds no whole header or cap is too small. */
size_t tarvo_sim_refuse(const uint8_t *req, size_t len, int error, uint8_t *out, size_t cap);

#ifdef __cplusplus
}
#endif

#endif
