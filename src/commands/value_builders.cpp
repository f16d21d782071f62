// Request builders of the argument-less commands, the one-number setters,
// the send-block commands and the single-value queries.
#include "commands/attrs.h"
#include "commands/builders.h"
#include "commands/number.h"
#include "commands/printers.h"
#include "commands/request.h"

namespace {

int build_setter(struct nl_cb *cb, struct nl_msg *msg, int argc, char **argv, int attr) {
  if (argc != 1 || argv == nullptr) return 1;
  if (!put_u32(msg, attr, static_cast<uint32_t>(word_to_int32(argv[0], 10)))) return BUILD_NO_ROOM;
  return install_printer(cb, print_status_reply);
}

int build_query(struct nl_cb *cb, struct nl_msg *msg, int argc, int attr, uint32_t answer_len,
                nl_recvmsg_msg_cb_t printer) {
  if (argc != 0) return 1;
  if (!put_u32(msg, attr, answer_len)) return BUILD_NO_ROOM;
  return install_printer(cb, printer);
}

}  // namespace

extern "C" {

TARVO_BUILDER(handle_simple_cmd) {
  (void)state, (void)msg, (void)argc, (void)argv;
  return install_printer(cb, print_status_reply);
}

#define TARVO_SETTER(name, attr) \
  TARVO_BUILDER(name) {          \
    (void)state;                 \
    return build_setter(cb, msg, argc, argv, attr); \
  }

TARVO_SETTER(handle_set_band, ATTR_SET_BAND)
TARVO_SETTER(handle_set_pkt_length, ATTR_SET_PKT_LENGTH)
TARVO_SETTER(handle_set_rate, ATTR_SET_RATE)
TARVO_SETTER(handle_set_channel, ATTR_SET_CHANNEL)
TARVO_SETTER(handle_set_tx_power, ATTR_SET_TX_POWER)
TARVO_SETTER(handle_set_rx_count, ATTR_SET_RX_COUNT)
TARVO_SETTER(handle_set_tx_mode, ATTR_SET_TX_MODE)
TARVO_SETTER(handle_set_tx_count, ATTR_SET_TX_COUNT)

TARVO_BUILDER(handle_sblock) {
  (void)state;
  // A send length is needed: no word at all is refused like too many words.
  if (argc < 1 || argc > 2 || argv == nullptr) return 1;
  uint32_t payload[2] = {
      static_cast<uint32_t>(word_to_int32(argv[0], 10)),
      argc == 2 ? static_cast<uint32_t>(word_to_int32(argv[1], 10)) : 0u,
  };
  if (!put_attr(msg, ATTR_SBLOCK, SBLOCK_PAYLOAD_LEN, payload)) return BUILD_NO_ROOM;
  return install_printer(cb, print_status_reply);
}

#define TARVO_QUERY(name, attr, answer_len, printer) \
  TARVO_BUILDER(name) {                              \
    (void)state, (void)argv;                         \
    return build_query(cb, msg, argc, attr, answer_len, printer); \
  }

TARVO_QUERY(handle_get_pkt_length, ATTR_GET_PKT_LENGTH, 4, print_int_reply)
TARVO_QUERY(handle_get_channel, ATTR_GET_CHANNEL, 4, print_int_reply)
TARVO_QUERY(handle_get_band, ATTR_GET_BAND, 4, print_int_reply)
TARVO_QUERY(handle_get_payload, ATTR_GET_PAYLOAD, 4, print_int_reply)
TARVO_QUERY(handle_get_bandwidth, ATTR_GET_BANDWIDTH, 4, print_int_reply)
TARVO_QUERY(handle_get_rx_ok, ATTR_GET_RX_OK, 12, print_rx_ok_reply)
TARVO_QUERY(handle_get_tx_mode, ATTR_GET_TX_MODE, 4, print_int_reply)
TARVO_QUERY(handle_get_rssi, ATTR_GET_RSSI, 4, print_int_reply)
TARVO_QUERY(handle_get_rate, ATTR_GET_RATE, 4, print_int_reply)
TARVO_QUERY(handle_get_tx_power, ATTR_GET_TX_POWER, 4, print_tx_power_reply)
TARVO_QUERY(handle_get_mac, ATTR_GET_MAC, MAC_ADDR_LEN, print_mac_reply)
TARVO_QUERY(handle_lna_status, ATTR_LNA_STATUS, 4, print_int_reply)

}  // extern "C"
