// The simulated radio's core: its checks of requests as a careful driver
// makes them, and its answers, on requests built by the command table.
#include "sim_core.h"

#include <gtest/gtest.h>
#include <linux/genetlink.h>

#include <string>
#include <vector>

#include "command_support.h"
#include "tarvo_command_numbers.h"
#include "test_support.h"

using namespace tarvo_test;

namespace {

struct message {
  uint16_t type;
  int error;            // for NLMSG_ERROR
  uint8_t cmd;          // for answers
  std::string attrs;    // for answers
};

std::vector<message> messages(const uint8_t *buf, size_t len) {
  std::vector<message> out;
  while (len >= NLMSG_HDRLEN) {
    nlmsghdr hdr;
    memcpy(&hdr, buf, sizeof hdr);
    message m = {hdr.nlmsg_type, 0, 0, ""};
    if (hdr.nlmsg_type == NLMSG_ERROR) {
      memcpy(&m.error, buf + NLMSG_HDRLEN, 4);
    } else {
      m.cmd = buf[NLMSG_HDRLEN];
      m.attrs.assign(reinterpret_cast<const char *>(buf) + NLMSG_HDRLEN + GENL_HDRLEN,
                     hdr.nlmsg_len - NLMSG_HDRLEN - GENL_HDRLEN);
    }
    out.push_back(m);
    size_t step = NLMSG_ALIGN(hdr.nlmsg_len);
    if (step >= len) break;
    buf += step;
    len -= step;
  }
  return out;
}

std::string le32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

class SimCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, tarvo_sim_init(&sim, "tarvo_test", 10)); }

  // The answers to a datagram, as the server sends them: handled message
  // after message while answers fit, the answer bytes kept in raw.
  std::vector<message> handle(const std::string &datagram, size_t cap = TARVO_SIM_ANSWER_MAX) {
    std::vector<uint8_t> out(cap);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(datagram.data());
    raw.clear();
    std::vector<message> got;
    for (size_t at = 0; at < datagram.size();) {
      size_t used = 0;
      size_t n = tarvo_sim_handle(&sim, p + at, datagram.size() - at, &used, out.data(), out.size());
      EXPECT_LE(n, out.size());
      EXPECT_GT(used, 0u);
      if (used == 0) break;
      std::vector<message> more = messages(out.data(), n);
      got.insert(got.end(), more.begin(), more.end());
      raw.append(reinterpret_cast<const char *>(out.data()), n);
      at += used;
    }
    return got;
  }

  // A request of the test family with the given command and attributes.
  std::string request(uint8_t cmd, const std::string &attrs, uint16_t type = TARVO_SIM_FAMILY_ID) {
    std::string msg = answer(attrs, cmd);
    nlmsghdr hdr;
    memcpy(&hdr, msg.data(), sizeof hdr);
    hdr.nlmsg_type = type;
    hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    hdr.nlmsg_seq = 7;
    memcpy(msg.data(), &hdr, sizeof hdr);
    return msg;
  }

  // The command's request as its row's builder makes it.
  std::string built(const char *command, std::vector<std::string> words) {
    const cmd *row = find_row(command);
    struct nl_msg *msg = nlmsg_alloc();
    genlmsg_put(msg, 1, 7, TARVO_SIM_FAMILY_ID, 0, NLM_F_REQUEST | NLM_F_ACK, static_cast<uint8_t>(row->code), 1);
    struct nl_cb *cb = nl_cb_alloc(NL_CB_DEFAULT);
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    output_capture out(1), err(2);
    EXPECT_EQ(0, row->handler(nullptr, cb, msg, static_cast<int>(words.size()), argv.data())) << command;
    std::string bytes(reinterpret_cast<const char *>(nlmsg_hdr(msg)), nlmsg_hdr(msg)->nlmsg_len);
    nlmsg_free(msg);
    nl_cb_put(cb);
    return bytes;
  }

  // The attributes of the answer to a built request, which must be followed
  // by its acknowledgement.
  std::string ask(const char *command, std::vector<std::string> words = {}) {
    std::vector<message> got = handle(built(command, words));
    EXPECT_EQ(2u, got.size()) << command;
    if (got.size() != 2) return "";
    EXPECT_EQ(NLMSG_ERROR, got[1].type);
    EXPECT_EQ(0, got[1].error);
    return got[0].attrs;
  }

  int error_of(const std::string &datagram) {
    std::vector<message> got = handle(datagram);
    EXPECT_EQ(1u, got.size());
    return got.empty() || got[0].type != NLMSG_ERROR ? 1 : got[0].error;
  }

  tarvo_sim_state sim;
  std::string raw;
};

std::string status(int32_t s) { return attr(2, le32(static_cast<uint32_t>(s))); }
std::string data(const std::string &payload) { return attr(3, payload); }

TEST_F(SimCoreTest, RefusesWhatACarefulDriverRefuses) {
  struct {
    std::string datagram;
    int error;
  } cases[] = {
      {request(19, ""), -EOPNOTSUPP},
      {request(99, ""), -EOPNOTSUPP},
      {request(5, ""), -EINVAL},                                  // set_channel without its value
      {request(5, attr(19, bytes({6, 0}))), -EINVAL},             // a value of 2 bytes
      {request(6, attr(18, le32(8))), -EINVAL},                   // get_channel asking for 8 bytes
      {request(21, attr(25, le32(8)) + attr(26, bytes({3, 0, 0, 0, 0, 1}))), -EINVAL},  // length not 4 x count
      {request(22, attr(24, bytes({7, 0, 0, 0, 0, 0, 0, 0, 0}))), -EINVAL},             // no such space
      {request(22, attr(24, bytes({0, 2, 0, 0, 0, 0, 0, 0, 0}))), -EINVAL},             // mac space, misaligned
      {request(23, attr(27, bytes({5, 0, 'a', 'b', 0, 0, 0, 0}))), -EINVAL},            // name length 5 in 8 bytes
      {request(24, attr(28, le32(4)) + attr(29, "nope")), -ENOENT},
      {request(5, attr(19, le32(6)), 0x30), -ENOENT},             // another family
      {request(5, std::string("\x02\x00\x13\x00", 4)), -EINVAL},  // attribute length below its header
      {request(5, "", GENL_ID_CTRL), -EOPNOTSUPP},
      // The kernel's strict checks of the attribute policy and the header.
      {request(1, attr(55, "x")), -EINVAL},                       // a number beyond the set
      {request(1, attr(31, le32(0))), -EINVAL},                   // a number no request carries
      {request(1, attr(ATTR_REPLY_STATUS, le32(0))), -EINVAL},    // an answer's attribute
      {request(6, attr(18 | NLA_F_NESTED, le32(4))), -EINVAL},    // nested, which it is not
      {request(6, attr(19, le32(6)) + attr(18, le32(4)) + "\x01\x00"), -EINVAL},  // trailing bytes
      {request(99, attr(55, "x")), -EOPNOTSUPP},                  // the command is looked at first
  };
  for (const auto &c : cases) EXPECT_EQ(c.error, error_of(c.datagram)) << hex(c.datagram);
}

TEST_F(SimCoreTest, ResolvesItsFamilyByName) {
  std::string name = std::string("tarvo_test") + '\0';
  std::vector<message> got = handle(request(CTRL_CMD_GETFAMILY, attr(CTRL_ATTR_FAMILY_NAME, name), GENL_ID_CTRL));
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(GENL_ID_CTRL, got[0].type);
  EXPECT_EQ(CTRL_CMD_NEWFAMILY, got[0].cmd);
  EXPECT_EQ(0u, got[0].attrs.find(attr(CTRL_ATTR_FAMILY_ID, bytes({TARVO_SIM_FAMILY_ID, 0})) +
                                  attr(CTRL_ATTR_FAMILY_NAME, name)));
  EXPECT_EQ(-ENOENT,
            error_of(request(CTRL_CMD_GETFAMILY, attr(CTRL_ATTR_FAMILY_NAME, std::string("other") + '\0'), GENL_ID_CTRL)));
}

TEST_F(SimCoreTest, ReadsReturnWhatWasWritten) {
  EXPECT_EQ(status(0), ask("set_channel", {"11"}));
  EXPECT_EQ(data(le32(11)), ask("get_channel"));
  EXPECT_EQ(status(TARVO_SIM_INVALID), ask("set_channel", {"200"}));
  EXPECT_EQ(data(le32(11)), ask("get_channel"));
  EXPECT_EQ(status(0), ask("set_mac", {"0a:0b:0c:0d:0e:0f"}));
  EXPECT_EQ(data(bytes({10, 11, 12, 13, 14, 15})), ask("get_mac"));
  EXPECT_EQ(status(0), ask("set_tx_power", {"300"}));
  EXPECT_EQ(data(le32(300 | (300u << 16))), ask("get_tx_power"));
  EXPECT_EQ(status(0), ask("set_reg", {"phy1", "0x7", "0xcafe"}));
  EXPECT_EQ(data(le32(0) + le32(0xcafe) + le32(0)), ask("get_reg", {"phy1", "0x3", "3"}));
  EXPECT_EQ(data(""), ask("get_reg", {"phy1", "0x3", "0"}));
  EXPECT_EQ(status(0), ask("set_debug", {"gain", "0x10"}));
  EXPECT_EQ(status(0), ask("set_debug", {"gain", "0x20"}));
  EXPECT_EQ(data(le32(0x20)), ask("get_debug", {"gain"}));
  EXPECT_EQ(data(le32(0)), ask("lna_status"));
  EXPECT_EQ(status(0), ask("lna_on"));
  EXPECT_EQ(data(le32(1)), ask("lna_status"));
}

TEST_F(SimCoreTest, TransmitAndReceiveNeedTheTestThread) {
  for (const char *command : {"tx_start", "rx_start", "sin_wave"}) EXPECT_EQ(status(TARVO_SIM_NOT_STARTED), ask(command));
  EXPECT_EQ(status(TARVO_SIM_NOT_STARTED), ask("set_sblock", {"1500"}));
  EXPECT_EQ(status(0), ask("start"));
  EXPECT_EQ(status(0), ask("rx_start"));
  EXPECT_EQ(data(le32(100) + le32(2) + le32(1)), ask("get_rx_ok"));
  EXPECT_EQ(data(le32(200) + le32(4) + le32(2)), ask("get_rx_ok"));
  EXPECT_EQ(status(0), ask("set_rx_count", {"0"}));
  // The stop request is the last that finds the radio receiving; after it
  // the counters stand still.
  EXPECT_EQ(status(0), ask("stop"));
  EXPECT_EQ(data(le32(100) + le32(2) + le32(1)), ask("get_rx_ok"));
  EXPECT_EQ(data(le32(100) + le32(2) + le32(1)), ask("get_rx_ok"));
  EXPECT_EQ(status(TARVO_SIM_NOT_STARTED), ask("tx_start"));
}

TEST_F(SimCoreTest, AnswersStayAlignedAfterAnEchoedRequestOfOddLength) {
  // Two refused requests of 25 bytes (an unpadded last attribute) in one
  // datagram: each error answer carries its request and is padded so that
  // the next answer begins on a 4-byte boundary.
  std::string odd = request(24, attr(29, "x"));
  odd.resize(odd.size() - 3);
  nlmsghdr hdr;
  memcpy(&hdr, odd.data(), sizeof hdr);
  hdr.nlmsg_len = static_cast<uint32_t>(odd.size());
  memcpy(odd.data(), &hdr, sizeof hdr);
  std::vector<message> got = handle(odd + std::string(3, '\0') + odd);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(-EINVAL, got[0].error);
  EXPECT_EQ(-EINVAL, got[1].error);
  EXPECT_EQ(2 * 48u, raw.size());
}

// An answer never carries a byte that the request did not: an
// acknowledgement of success the request's header only, an error answer
// the request's nlmsg_len bytes as received, zero bytes after them.
TEST_F(SimCoreTest, AnswersEchoOnlyWhatTheRequestCarried) {
  std::string ok = built("get_channel", {});
  handle(ok);
  ASSERT_EQ(28u + 36u, raw.size());
  std::string ack = raw.substr(28);
  nlmsghdr hdr;
  memcpy(&hdr, ack.data(), sizeof hdr);
  EXPECT_EQ(36u, hdr.nlmsg_len);
  EXPECT_EQ(NLMSG_ERROR, hdr.nlmsg_type);
  EXPECT_EQ(NLM_F_CAPPED, hdr.nlmsg_flags);
  EXPECT_EQ(le32(0) + ok.substr(0, 16), ack.substr(16));

  // 19 bytes claimed in a datagram of 20: too short for the headers; the
  // twentieth byte is not the request's and is not echoed: a zero byte
  // stands in its place, counted in the answer's length as the kernel does.
  std::string short_req = request(1, "");
  hdr = {};
  memcpy(&hdr, short_req.data(), sizeof hdr);
  hdr.nlmsg_len = 19;
  memcpy(short_req.data(), &hdr, sizeof hdr);
  short_req[19] = '\x5a';
  std::vector<message> got = handle(short_req);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(-EINVAL, got[0].error);
  ASSERT_EQ(40u, raw.size());
  memcpy(&hdr, raw.data(), sizeof hdr);
  EXPECT_EQ(40u, hdr.nlmsg_len);
  EXPECT_EQ(0u, hdr.nlmsg_flags);
  EXPECT_EQ(short_req.substr(0, 19) + '\0', raw.substr(20));
}

TEST_F(SimCoreTest, EveryRequestOfAFullDatagramIsAnswered) {
  // 409 requests of 20 bytes in 8180 bytes: each answered and acknowledged,
  // however little room the answers get at a time.
  std::string one = request(TARVO_CMD_LNA_ON, "");
  std::string datagram;
  while (datagram.size() + one.size() <= TARVO_SIM_DATAGRAM_MAX) datagram += one;
  for (size_t cap : {size_t{TARVO_SIM_ANSWER_MAX}, size_t{1 << 16}}) {
    std::vector<message> got = handle(datagram, cap);
    ASSERT_EQ(2 * 409u, got.size());
    for (size_t i = 0; i < got.size(); i += 2) {
      EXPECT_EQ(TARVO_SIM_FAMILY_ID, got[i].type);
      EXPECT_EQ(NLMSG_ERROR, got[i + 1].type);
      EXPECT_EQ(0, got[i + 1].error);
    }
  }
  // A request too long even for an answer buffer of its own is refused
  // with its header.
  std::string big = request(1, std::string(4000, '\0'));
  std::vector<uint8_t> out(1024);
  size_t used = 0;
  size_t n = tarvo_sim_handle(&sim, reinterpret_cast<const uint8_t *>(big.data()), big.size(), &used, out.data(),
                              out.size());
  EXPECT_EQ(big.size(), used);
  std::vector<message> refused = messages(out.data(), n);
  ASSERT_EQ(1u, refused.size());
  EXPECT_EQ(-EMSGSIZE, refused[0].error);
  EXPECT_EQ(36u, n);
}

TEST_F(SimCoreTest, MessagesThatAreNotRequestsAreOnlyAcknowledged) {
  // As the kernel does: what is not a request, and the control messages,
  // are acknowledged when they ask for it, and not otherwise handled; an
  // empty datagram or a broken length ends the datagram without answer.
  std::string req = request(1, "");
  nlmsghdr hdr;
  memcpy(&hdr, req.data(), sizeof hdr);
  hdr.nlmsg_flags = NLM_F_ACK;
  memcpy(req.data(), &hdr, sizeof hdr);
  EXPECT_EQ(0, error_of(req));
  hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  hdr.nlmsg_type = NLMSG_NOOP;
  memcpy(req.data(), &hdr, sizeof hdr);
  EXPECT_EQ(0, error_of(req));
  EXPECT_TRUE(handle("").empty());
  hdr.nlmsg_type = TARVO_SIM_FAMILY_ID;
  hdr.nlmsg_len = 200;
  memcpy(req.data(), &hdr, sizeof hdr);
  EXPECT_TRUE(handle(req).empty());
  std::string dump = request(1, "");
  hdr.nlmsg_len = static_cast<uint32_t>(dump.size());
  hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  memcpy(dump.data(), &hdr, sizeof hdr);
  EXPECT_EQ(-EOPNOTSUPP, error_of(dump));
  std::string reserved = request(1, "");
  reserved[NLMSG_HDRLEN + 2] = 1;
  EXPECT_EQ(-EINVAL, error_of(reserved));
}

TEST_F(SimCoreTest, ADatagramRefusedWholeGetsOneErrorWithItsFirstHeader) {
  std::string req = request(1, "");
  uint8_t out[64];
  size_t n = tarvo_sim_refuse(reinterpret_cast<const uint8_t *>(req.data()), req.size(), -EMSGSIZE, out, sizeof out);
  std::vector<message> got = messages(out, n);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(-EMSGSIZE, got[0].error);
  EXPECT_EQ(36u, n);
  EXPECT_EQ(0u, tarvo_sim_refuse(reinterpret_cast<const uint8_t *>(req.data()), 15, -EMSGSIZE, out, sizeof out));
}

TEST_F(SimCoreTest, RequestsWithoutAckGetOnlyTheirAnswer) {
  std::string req = built("get_channel", {});
  nlmsghdr hdr;
  memcpy(&hdr, req.data(), sizeof hdr);
  hdr.nlmsg_flags = NLM_F_REQUEST;
  memcpy(req.data(), &hdr, sizeof hdr);
  std::vector<message> got = handle(req);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(TARVO_SIM_FAMILY_ID, got[0].type);
}

}  // namespace
