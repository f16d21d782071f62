// Framing and content checks of the driver's answers.
#include "answer.h"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <string.h>

#include "attrs.h"
#include "nla_walk.h"

namespace {

// Checks the answers to one request in two stages. datagram_well_formed tests the raw framing of a
// received datagram; take_message then walks the attributes relying on that check. An answer_watch
// follows the request: expect notes its sequence number and the result it should bring, the
// callbacks set by install feed in messages, acknowledgements and errors as libnl meets them, and
// verdict sums up. What is wrong is kept as text in malformed, and an empty verdict means no
// complaint.
constexpr size_t HEADER = sizeof(struct nlmsghdr);

// Copied, not read through a cast pointer, since a datagram's bytes need not be aligned. Netlink
// headers are in host byte order, so nothing is swapped.
uint32_t read_u32(const unsigned char *at) {
  uint32_t v;
  memcpy(&v, at, sizeof v);
  return v;
}

uint16_t read_u16(const unsigned char *at) {
  uint16_t v;
  memcpy(&v, at, sizeof v);
  return v;
}

// Walks the attributes of len bytes at data; calls on_attr(type, payload,
// payload_len) for each. Returns false with the reason for an attribute
// that does not fit or for bytes left over.
template <class F>
bool walk_attributes(const unsigned char *data, size_t len, std::string *why, F &&on_attr) {
  struct tarvo_nla_walk walk;
  tarvo_nla_walk_init(&walk, data, len);
  uint16_t type;
  const uint8_t *payload;
  size_t payload_len;
  int step;
  // The mask removes the nested and byte-order flags from the type, so callers can compare it with
  // plain attribute numbers.
  while ((step = tarvo_nla_next(&walk, &type, &payload, &payload_len)) > 0)
    on_attr(type & NLA_TYPE_MASK, payload, payload_len);
  if (step < 0) {
    *why = "an attribute of " + std::to_string(read_u16(walk.at)) + " bytes where " + std::to_string(walk.left) +
           " remain";
    return false;
  }
  if (walk.left != 0) {
    *why = std::to_string(walk.left) + " bytes after the last attribute";
    return false;
  }
  return true;
}

// The attributes in which a request names the length of the data answer
// it asks for: the first attribute of every row with a data answer. Any
// other request is answered by a status word.
#define TARVO_ASKS_STATUS(attr)
#define TARVO_ASKS_INT(attr) case attr:
#define TARVO_ASKS_TX_POWER(attr) case attr:
#define TARVO_ASKS_HEX(attr) case attr:
#define TARVO_ASKS_MAC(attr) case attr:
#define TARVO_ASKS_RX_OK(attr) case attr:
#define TARVO_ASKS_REG(attr) case attr:
bool asks_for_data(int type) {
  switch (type) {
// Each row pastes its answer kind onto TARVO_ASKS_: a data answer becomes a case label, STATUS
// becomes nothing. A new kind in commands.def stops the build until it has a macro above.
#define TARVO_COMMAND(word, synopsis, help, number, builder, kind, answer, readback, status, attr, ...) \
  TARVO_ASKS_##answer(attr)
#include "commands.def"
#undef TARVO_COMMAND
      return true;
    default:
      return false;
  }
}

// libnl takes plain function pointers, so these three functions lead back to the object that
// install passed as arg.
int on_message(struct nl_msg *msg, void *arg) {
  return static_cast<answer_watch *>(arg)->take_message(nlmsg_hdr(msg));
}

int on_ack(struct nl_msg *, void *arg) { return static_cast<answer_watch *>(arg)->take_ack(); }

int on_error(struct sockaddr_nl *, struct nlmsgerr *err, void *arg) {
  return static_cast<answer_watch *>(arg)->take_error(err->error);
}

}  // namespace

bool datagram_well_formed(const unsigned char *data, size_t len, std::string *why) {
  if (len == 0) {
    *why = "an empty datagram";
    return false;
  }
  for (size_t at = 0; at < len;) {
    size_t left = len - at;
    if (left < HEADER) {
      *why = std::to_string(left) + " bytes where a message header belongs";
      return false;
    }
    const unsigned char *msg = data + at;
    uint32_t msg_len = read_u32(msg);
    uint16_t type = read_u16(msg + 4);
    // The lower bound keeps the loop moving, as a length of 0 would never advance at; the upper
    // bound keeps the reads below inside the datagram.
    if (msg_len < HEADER || msg_len > left) {
      *why = "a message length of " + std::to_string(msg_len) + " in " + std::to_string(left) + " bytes";
      return false;
    }
    // The error record is 20 bytes after the 16-byte header, so anything under 36 would have its
    // errno or echoed header read past the end.
    if (type == NLMSG_ERROR && msg_len < NLMSG_HDRLEN + sizeof(struct nlmsgerr)) {
      *why = "an error message of " + std::to_string(msg_len) + " bytes, shorter than its error record";
      return false;
    }
    // Lower types are netlink's control messages, which carry no generic-netlink header or
    // attributes to walk.
    if (type >= NLMSG_MIN_TYPE) {
      if (msg_len < NLMSG_HDRLEN + GENL_HDRLEN) {
        *why = "a message of " + std::to_string(msg_len) + " bytes, shorter than its generic-netlink header";
        return false;
      }
      if (!walk_attributes(msg + NLMSG_HDRLEN + GENL_HDRLEN, msg_len - NLMSG_HDRLEN - GENL_HDRLEN, why,
                           [](int, const unsigned char *, size_t) {}))
        return false;
    }
    // Messages start on 4-byte boundaries: a length of 30 advances by 32. The last one may lack
    // its padding, so the step is capped at what is left.
    size_t step = NLMSG_ALIGN(static_cast<size_t>(msg_len));
    at += step < left ? step : left;
  }
  return true;
}

// Call this once the request is complete, with its final sequence number, because the number is
// copied here. A status word of 4 bytes is expected unless an attribute asks for data; one asking
// for 64 bytes makes the expected result 64 bytes of ATTR_REPLY_DATA.
void answer_watch::expect(struct nl_msg *request) {
  const struct nlmsghdr *hdr = nlmsg_hdr(request);
  seq = hdr->nlmsg_seq;
  result_attr = ATTR_REPLY_STATUS;
  result_len = 4;
  const unsigned char *data = reinterpret_cast<const unsigned char *>(hdr);
  std::string ignored;
  walk_attributes(data + NLMSG_HDRLEN + GENL_HDRLEN, hdr->nlmsg_len - NLMSG_HDRLEN - GENL_HDRLEN, &ignored,
                  [&](int type, const unsigned char *payload, size_t len) {
                    if (asks_for_data(type) && len == 4) {
                      result_attr = ATTR_REPLY_DATA;
                      result_len = read_u32(payload);
                    }
                  });
}

int answer_watch::take_message(const struct nlmsghdr *hdr) {
  if (hdr->nlmsg_seq != seq) {
    malformed = "an answer to another request (sequence number " + std::to_string(hdr->nlmsg_seq) + ", " +
                std::to_string(seq) + " expected)";
  } else if (hdr->nlmsg_type == NLMSG_ERROR) {
    // Acknowledgements and errors share this type. Returning NL_OK lets libnl sort them and call
    // on_ack or on_error.
    return NL_OK;
  } else if (hdr->nlmsg_type < NLMSG_MIN_TYPE) {
    malformed = "a message of type " + std::to_string(hdr->nlmsg_type) + " where an answer belongs";
  } else {
    // The framing has been checked on receipt.
    const unsigned char *data = reinterpret_cast<const unsigned char *>(hdr);
    // Starts at -1 so that a missing attribute differs from one present with no payload.
    long found = -1;
    std::string ignored;
    walk_attributes(data + NLMSG_HDRLEN + GENL_HDRLEN, hdr->nlmsg_len - NLMSG_HDRLEN - GENL_HDRLEN, &ignored,
                    [&](int type, const unsigned char *, size_t len) {
                      if (type == result_attr) found = static_cast<long>(len);
                    });
    // Counted before the content is judged, so a second answer is reported as such whatever it
    // holds, and verdict can tell whether one came at all.
    if (++answers > 1) {
      malformed = std::to_string(answers) + " answers to one request";
    } else if (found < 0) {
      malformed = "an answer without its attribute " + std::to_string(result_attr);
    } else if (found != result_len) {
      malformed = "an answer of " + std::to_string(found) + " result bytes, " + std::to_string(result_len) +
                  " asked for";
    }
    // The printer still shows what came; the acknowledgement ends it.
    return NL_OK;
  }
  // Reached only for a wrong sequence number or an unexpected type; nothing after such a message
  // is waited for.
  stop = true;
  return NL_STOP;
}

int answer_watch::take_ack() {
  acked = stop = true;
  return NL_STOP;
}

// NL_SKIP rather than NL_STOP: on a stop libnl turns the errno into its own
// code, which is undefined for an errno such as INT_MIN.
int answer_watch::take_error(int err) {
  failed = stop = true;
  error = err;
  // Errnos lie in -4095 to -1. Any other value is still stored in error, but verdict then reports
  // it as malformed.
  if (err < -4095 || err > -1) malformed = "an error answer with errno " + std::to_string(err);
  return NL_SKIP;
}

// libnl keeps the bare pointer, so the watch must stay at its address for as long as cb is in use.
void answer_watch::install(struct nl_cb *cb) {
  nl_cb_set(cb, NL_CB_MSG_IN, NL_CB_CUSTOM, on_message, this);
  nl_cb_set(cb, NL_CB_ACK, NL_CB_CUSTOM, on_ack, this);
  nl_cb_err(cb, NL_CB_CUSTOM, on_error, this);
}

// A malformed answer takes precedence over the missing one. An ordinary refusal also gives an
// empty string; it shows in failed and error.
std::string answer_watch::verdict() const {
  if (!malformed.empty()) return malformed;
  if (acked && answers == 0) return "an acknowledgement without an answer";
  return "";
}
