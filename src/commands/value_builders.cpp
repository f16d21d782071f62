// Request builders of the argument-less commands, the send-block commands,
// and the one-number setters and single-value queries made from their rows.
#include "attrs.h"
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

// Each answer kind's printer, by kind.
#define TARVO_ANSWER(kind, attr, len, printer) \
  [[maybe_unused]] constexpr nl_recvmsg_msg_cb_t answer_printer_##kind = printer;
#include "answers.def"
#undef TARVO_ANSWER

}  // namespace

extern "C" {

TARVO_BUILDER(handle_simple_cmd) {
  (void)state, (void)msg, (void)argc, (void)argv;
  return install_printer(cb, print_status_reply);
}

// The setters and queries, generated from their rows: a setter puts its
// one word as the row's attribute; a query puts the answer length of its
// answer kind and installs that kind's printer.
#define TARVO_UNIFORM_SIMPLE(builder, attr, answer)
#define TARVO_UNIFORM_SETTER(builder, attr, answer) \
  TARVO_BUILDER(builder) {                          \
    (void)state;                                    \
    return build_setter(cb, msg, argc, argv, attr); \
  }
#define TARVO_UNIFORM_QUERY(builder, attr, answer)                                                     \
  TARVO_BUILDER(builder) {                                                                             \
    (void)state, (void)argv;                                                                           \
    return build_query(cb, msg, argc, attr, TARVO_ANSWER_LEN_##answer, answer_printer_##answer); \
  }
#define TARVO_UNIFORM_SBLOCK(builder, attr, answer)
#define TARVO_UNIFORM_SET_MAC(builder, attr, answer)
#define TARVO_UNIFORM_SET_REG(builder, attr, answer)
#define TARVO_UNIFORM_GET_REG(builder, attr, answer)
#define TARVO_UNIFORM_SET_DEBUG(builder, attr, answer)
#define TARVO_UNIFORM_GET_DEBUG(builder, attr, answer)
#define TARVO_COMMAND(word, synopsis, help, number, builder, kind, answer, readback, status, attr, ...) \
  TARVO_UNIFORM_##kind(builder, attr, answer)
#include "commands.def"
#undef TARVO_COMMAND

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

}  // extern "C"
