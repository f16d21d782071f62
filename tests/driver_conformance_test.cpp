// The kernel module and the simulator answer the same requests with the
// same bytes: each datagram of the table goes to the module's family on
// real generic netlink and to the simulator's core, and the answers must
// agree (the family number and port id aside). Runs where the module can be
// loaded: TARVO_TEST_MODULE names it (inside an emulated kernel, as root).
#include <gtest/gtest.h>
#include <linux/genetlink.h>
#include <netlink/genl/ctrl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "command_support.h"
#include "process_support.h"
#include "sim_core.h"
#include "tarvo_build_config.h"
#include "tarvo_command_numbers.h"

using namespace tarvo_test;

namespace {

std::string le32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

// The message header fields of an answer or request at p.
nlmsghdr header_at(const std::string &buf, size_t at) {
  nlmsghdr hdr;
  memcpy(&hdr, buf.data() + at, sizeof hdr);
  return hdr;
}

void set_header(std::string *buf, size_t at, const nlmsghdr &hdr) { memcpy(buf->data() + at, &hdr, sizeof hdr); }

// Puts the simulator's family number in place of from, in every message
// header and in the request headers that error answers echo.
std::string normalised(std::string answers, uint16_t from) {
  for (size_t at = 0; at + NLMSG_HDRLEN <= answers.size();) {
    nlmsghdr hdr = header_at(answers, at);
    if (hdr.nlmsg_len < NLMSG_HDRLEN || hdr.nlmsg_len > answers.size() - at) break;
    if (hdr.nlmsg_type == from) hdr.nlmsg_type = TARVO_SIM_FAMILY_ID;
    hdr.nlmsg_pid = 0;
    set_header(&answers, at, hdr);
    if (hdr.nlmsg_type == NLMSG_ERROR && hdr.nlmsg_len >= NLMSG_HDRLEN + 4 + NLMSG_HDRLEN) {
      nlmsghdr echo = header_at(answers, at + NLMSG_HDRLEN + 4);
      if (echo.nlmsg_type == from) echo.nlmsg_type = TARVO_SIM_FAMILY_ID;
      echo.nlmsg_pid = 0;
      set_header(&answers, at + NLMSG_HDRLEN + 4, echo);
    }
    at += NLMSG_ALIGN(hdr.nlmsg_len);
  }
  return answers;
}

// A message of the test family (its number put in by the exchange).
std::string message(uint8_t cmd, const std::string &attrs, uint16_t flags = NLM_F_REQUEST | NLM_F_ACK,
                           uint32_t seq = 7) {
  std::string msg = answer(attrs, cmd);
  nlmsghdr hdr = header_at(msg, 0);
  hdr.nlmsg_type = TARVO_SIM_FAMILY_ID;
  hdr.nlmsg_flags = flags;
  hdr.nlmsg_seq = seq;
  set_header(&msg, 0, hdr);
  msg[NLMSG_HDRLEN + 1] = 1;
  return msg;
}

class DriverConformanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *module = getenv("TARVO_TEST_MODULE");
    if (!module || !*module) GTEST_SKIP() << "TARVO_TEST_MODULE names no kernel module";
    run_program({"/bin/sh", "-c", "rmmod tarvo_test"});
    run_result r = run_program({"/bin/sh", "-c", std::string("insmod ") + module});
    ASSERT_EQ(0, r.exit_code) << r.err;
    ASSERT_EQ(0, tarvo_sim_init(&sim, TARVO_GENL_FAMILY, strlen(TARVO_GENL_FAMILY)));

    struct nl_sock *sk = nl_socket_alloc();
    ASSERT_EQ(0, genl_connect(sk));
    family = genl_ctrl_resolve(sk, TARVO_GENL_FAMILY);
    nl_socket_free(sk);
    ASSERT_GT(family, 0);

    fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
    ASSERT_GE(fd, 0);
    sockaddr_nl local = {};
    local.nl_family = AF_NETLINK;
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local));
  }

  // Extended acknowledgements on the socket and in the simulator.
  void ext_ack(bool on) {
    int v = on;
    ASSERT_EQ(0, setsockopt(fd, SOL_NETLINK, NETLINK_EXT_ACK, &v, sizeof v));
    sim.ext_ack = on;
  }
  void TearDown() override {
    if (fd < 0) return;
    close(fd);
    run_program({"/bin/sh", "-c", "rmmod tarvo_test"});
  }

  // The kernel's answers to datagram. The kernel handles a datagram while
  // it is sent: every answer is queued when sendto returns.
  std::string kernel_answers(const std::string &datagram) {
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    EXPECT_EQ(static_cast<ssize_t>(datagram.size()),
              sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel));
    std::string got;
    for (;;) {
      char buf[16384];
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      got.append(NLMSG_ALIGN(n) - n, '\0');
    }
    return got;
  }

  // The error (0 for an acknowledgement) that ends the kernel's answers.
  int error_of_kernel(const std::string &datagram) {
    std::string got = kernel_answers(datagram);
    int32_t err = 1;
    for (size_t at = 0; at + NLMSG_HDRLEN + 4 <= got.size();) {
      nlmsghdr hdr = header_at(got, at);
      if (hdr.nlmsg_type == NLMSG_ERROR) memcpy(&err, got.data() + at + NLMSG_HDRLEN, 4);
      if (hdr.nlmsg_len < NLMSG_HDRLEN) break;
      at += NLMSG_ALIGN(hdr.nlmsg_len);
    }
    return err;
  }

  std::string sim_answers(const std::string &datagram) {
    std::vector<uint8_t> out(TARVO_SIM_ANSWER_MAX);
    std::string got;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(datagram.data());
    for (size_t at = 0; at < datagram.size();) {
      size_t used = 0;
      size_t n = tarvo_sim_handle(&sim, p + at, datagram.size() - at, &used, out.data(), out.size());
      got.append(reinterpret_cast<const char *>(out.data()), n);
      if (used == 0) break;
      at += used;
    }
    return got;
  }

  // The same datagram to both, with each one's family number; the answers
  // compared.
  void expect_same(std::string datagram, const std::string &what) {
    std::string for_kernel = datagram;
    for (size_t at = 0; at + NLMSG_HDRLEN <= for_kernel.size();) {
      nlmsghdr hdr = header_at(for_kernel, at);
      if (hdr.nlmsg_type == TARVO_SIM_FAMILY_ID) hdr.nlmsg_type = static_cast<uint16_t>(family);
      set_header(&for_kernel, at, hdr);
      if (hdr.nlmsg_len < NLMSG_HDRLEN) break;
      at += NLMSG_ALIGN(hdr.nlmsg_len);
    }
    std::string kernel = normalised(kernel_answers(for_kernel), static_cast<uint16_t>(family));
    std::string simulated = normalised(sim_answers(datagram), TARVO_SIM_FAMILY_ID);
    EXPECT_EQ(hex(simulated), hex(kernel)) << what;
  }

  tarvo_sim_state sim;
  int family = -1;
  int fd = -1;
};

std::string with_len(std::string msg, uint32_t len) {
  nlmsghdr hdr = header_at(msg, 0);
  hdr.nlmsg_len = len;
  set_header(&msg, 0, hdr);
  return msg;
}

// A family look-up of the generic-netlink controller.
std::string ctrl_lookup(const std::string &attrs) {
  std::string msg = answer(attrs, CTRL_CMD_GETFAMILY);
  nlmsghdr hdr = header_at(msg, 0);
  hdr.nlmsg_type = GENL_ID_CTRL;
  hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  hdr.nlmsg_seq = 3;
  set_header(&msg, 0, hdr);
  msg[NLMSG_HDRLEN + 1] = 1;
  return msg;
}

struct conformance_case {
  const char *what;
  std::string datagram;
};

std::vector<conformance_case> request_cases() {
  const std::string name = "gain";
  std::string set_debug = std::string("\x04\x00", 2) + name + le32(0x1234);
  return {
      // Every kind of command, carried out or refused by the radio.
      {"tx_start before start", message(TARVO_CMD_TX_START, "")},
      {"start", message(TARVO_CMD_START, "")},
      {"rx_start", message(TARVO_CMD_RX_START, "")},
      {"set_channel", message(TARVO_CMD_SET_CHANNEL, attr(ATTR_SET_CHANNEL, le32(36)))},
      {"set_channel out of range", message(TARVO_CMD_SET_CHANNEL, attr(ATTR_SET_CHANNEL, le32(15)))},
      {"get_channel", message(TARVO_CMD_GET_CHANNEL, attr(ATTR_GET_CHANNEL, le32(4)))},
      {"get_band", message(TARVO_CMD_GET_BAND, attr(ATTR_GET_BAND, le32(4)))},
      {"get_rx_ok", message(TARVO_CMD_GET_RX_OK, attr(ATTR_GET_RX_OK, le32(12)))},
      {"set_mac", message(TARVO_CMD_SET_MAC, attr(ATTR_SET_MAC, bytes({0, 0x22, 0x33, 0x44, 0x55, 0x66})))},
      {"get_mac", message(TARVO_CMD_GET_MAC, attr(ATTR_GET_MAC, le32(6)))},
      {"set_reg", message(TARVO_CMD_SET_REG, attr(ATTR_SET_REG, bytes({3, 0x10, 0, 0, 0, 0x34, 0x12, 0, 0})))},
      {"get_reg", message(TARVO_CMD_GET_REG, attr(ATTR_GET_REG_LEN, le32(8)) +
                                                 attr(ATTR_GET_REG, bytes({3, 0x10, 0, 0, 0, 2})))},
      {"get_reg of 255 words", message(TARVO_CMD_GET_REG, attr(ATTR_GET_REG_LEN, le32(1020)) +
                                                              attr(ATTR_GET_REG, bytes({1, 0, 0, 0, 0, 255})))},
      {"set_debug", message(TARVO_CMD_SET_DEBUG, attr(ATTR_SET_DEBUG, set_debug))},
      {"get_debug", message(TARVO_CMD_GET_DEBUG, attr(ATTR_GET_DEBUG_LEN, le32(4)) + attr(ATTR_GET_DEBUG, name))},
      {"get_debug unknown", message(TARVO_CMD_GET_DEBUG, attr(ATTR_GET_DEBUG_LEN, le32(4)) + attr(ATTR_GET_DEBUG, "x"))},
      {"set_sblock", message(TARVO_CMD_SET_SBLOCK, attr(ATTR_SBLOCK, le32(1500) + le32(0)))},
      {"without ack", message(TARVO_CMD_LNA_ON, "", NLM_F_REQUEST)},
      // Refused by the kernel's checks or the policy.
      {"unknown command", message(99, "")},
      {"missing value", message(TARVO_CMD_SET_CHANNEL, "")},
      {"value of 2 bytes", message(TARVO_CMD_SET_CHANNEL, attr(ATTR_SET_CHANNEL, bytes({6, 0})))},
      {"mac of 5 bytes", message(TARVO_CMD_SET_MAC, attr(ATTR_SET_MAC, bytes({1, 2, 3, 4, 5})))},
      {"debug name of 33", message(TARVO_CMD_GET_DEBUG, attr(ATTR_GET_DEBUG_LEN, le32(4)) +
                                                          attr(ATTR_GET_DEBUG, std::string(33, 'a')))},
      {"attribute beyond the set", message(TARVO_CMD_START, attr(55, "x"))},
      {"attribute no request carries", message(TARVO_CMD_START, attr(31, le32(0)))},
      {"answer attribute", message(TARVO_CMD_START, attr(ATTR_REPLY_STATUS, le32(0)))},
      {"nested flag", message(TARVO_CMD_GET_CHANNEL, attr(ATTR_GET_CHANNEL | NLA_F_NESTED, le32(4)))},
      {"byte-order flag", message(TARVO_CMD_GET_CHANNEL, attr(ATTR_GET_CHANNEL | NLA_F_NET_BYTEORDER, le32(4)))},
      {"trailing bytes", message(TARVO_CMD_START, std::string("\x01\x00", 2))},
      {"attribute longer than the message", message(TARVO_CMD_START, std::string("\x08\x00\x13\x00", 4))},
      {"reserved word", [] { std::string m = message(TARVO_CMD_START, ""); m[NLMSG_HDRLEN + 2] = 1; return m; }()},
      {"dump", message(TARVO_CMD_START, "", NLM_F_REQUEST | NLM_F_DUMP | NLM_F_ACK)},
      {"not a request", message(TARVO_CMD_START, "", NLM_F_ACK)},
      {"control message", [] {
         std::string m = message(TARVO_CMD_START, "");
         nlmsghdr h = header_at(m, 0);
         h.nlmsg_type = NLMSG_NOOP;
         set_header(&m, 0, h);
         return m;
       }()},
      {"no family", [] {
         std::string m = message(TARVO_CMD_START, "");
         nlmsghdr h = header_at(m, 0);
         h.nlmsg_type = 0x3ff0;
         set_header(&m, 0, h);
         return m;
       }()},
      // The controller's family look-up, where it refuses.
      {"unknown family name", ctrl_lookup(attr(CTRL_ATTR_FAMILY_NAME, std::string("tarvo_nosuch") + '\0'))},
      {"family name without its zero", ctrl_lookup(attr(CTRL_ATTR_FAMILY_NAME, "tarvo_test"))},
      {"family look-up naming nothing", ctrl_lookup("")},
      // Framing.
      {"19 bytes claimed of 20", with_len(message(TARVO_CMD_START, ""), 19)},
      {"length beyond the datagram", with_len(message(TARVO_CMD_START, ""), 200)},
      {"two in one", message(TARVO_CMD_LNA_OFF, "", NLM_F_REQUEST | NLM_F_ACK, 8) +
                         message(TARVO_CMD_LNA_STATUS, attr(ATTR_LNA_STATUS, le32(4)), NLM_F_REQUEST | NLM_F_ACK, 9)},
      {"refused, then carried out", message(99, "", NLM_F_REQUEST | NLM_F_ACK, 10) +
                                       message(TARVO_CMD_LNA_ON, "", NLM_F_REQUEST | NLM_F_ACK, 11)},
      {"refused without ack", message(TARVO_CMD_SET_CHANNEL, "", NLM_F_REQUEST)},
      {"stop", message(TARVO_CMD_STOP, "")},
  };
}

// Each command takes its own attributes only, and the radio's refusals
// come with their detail: a command carrying another's attribute (below
// and beyond its own numbers), one missing, one of the wrong length, and
// the refusals of the radio's own checks.
std::vector<conformance_case> refusal_cases() {
  const std::string reg = attr(ATTR_GET_REG, bytes({1, 0, 0, 0, 0, 2}));
  return {
      {"get_channel with set_mac's attribute", message(TARVO_CMD_GET_CHANNEL, attr(ATTR_GET_CHANNEL, le32(4)) +
                                                   attr(ATTR_SET_MAC, bytes({0, 1, 2, 3, 4, 5})))},
      {"get_channel with set_tx_count's attribute", message(TARVO_CMD_GET_CHANNEL, attr(ATTR_GET_CHANNEL, le32(4)) +
                                                        attr(ATTR_SET_TX_COUNT, le32(1)))},
      {"start with set_channel's attribute", message(TARVO_CMD_START, attr(ATTR_SET_CHANNEL, le32(6)))},
      {"set_sblock with get_reg's attribute", message(TARVO_CMD_SET_SBLOCK, attr(ATTR_SBLOCK, le32(1) + le32(0)) + reg)},
      {"get_reg without its length", message(TARVO_CMD_GET_REG, reg)},
      {"get_reg without what to read", message(TARVO_CMD_GET_REG, attr(ATTR_GET_REG_LEN, le32(8)))},
      {"get_debug without anything", message(TARVO_CMD_GET_DEBUG, "")},
      {"set_mac without its address", message(TARVO_CMD_SET_MAC, "")},
      {"get_mac without the answer length", message(TARVO_CMD_GET_MAC, "")},
      {"set_reg of 8 bytes", message(TARVO_CMD_SET_REG, attr(ATTR_SET_REG, bytes({3, 0, 0, 0, 0, 1, 0, 0})))},
      {"answer length of 3 bytes", message(TARVO_CMD_GET_BAND, attr(ATTR_GET_BAND, bytes({4, 0, 0})))},
      {"wrong answer length", message(TARVO_CMD_GET_BAND, attr(ATTR_GET_BAND, le32(6)))},
      {"get_reg answer length off", message(TARVO_CMD_GET_REG, attr(ATTR_GET_REG_LEN, le32(4)) + reg)},
      {"unaligned mac offset", message(TARVO_CMD_GET_REG, attr(ATTR_GET_REG_LEN, le32(4)) +
                                                              attr(ATTR_GET_REG, bytes({0, 2, 0, 0, 0, 1})))},
      {"register space 4", message(TARVO_CMD_SET_REG, attr(ATTR_SET_REG, bytes({4, 0, 0, 0, 0, 1, 0, 0, 0})))},
      {"empty debug name", message(TARVO_CMD_GET_DEBUG, attr(ATTR_GET_DEBUG_LEN, le32(4)) + attr(ATTR_GET_DEBUG, ""))},
      {"set_debug name of 0", message(TARVO_CMD_SET_DEBUG, attr(ATTR_SET_DEBUG, bytes({0, 0, 0, 0, 0, 0})))},
      {"set_debug length off", message(TARVO_CMD_SET_DEBUG, attr(ATTR_SET_DEBUG, bytes({2, 0, 'a', 0, 0, 0, 0})))},
      {"unknown debug name", message(TARVO_CMD_GET_DEBUG, attr(ATTR_GET_DEBUG_LEN, le32(4)) + attr(ATTR_GET_DEBUG, "zz"))},
      {"reserved message flag", message(TARVO_CMD_START, "", NLM_F_REQUEST | NLM_F_ACK | NLM_F_ROOT)},
  };
}

TEST_F(DriverConformanceTest, SameAnswersToTheSameRequests) {
  for (const auto &c : request_cases()) expect_same(c.datagram, c.what);
  for (const auto &c : refusal_cases()) expect_same(c.datagram, c.what);
}

// With extended acknowledgements asked for, the refusals carry the same
// message, offset of the attribute at fault, policy and missing type.
TEST_F(DriverConformanceTest, SameExtendedAcknowledgements) {
  ext_ack(true);
  for (const auto &c : request_cases()) expect_same(c.datagram, c.what);
  for (const auto &c : refusal_cases()) expect_same(c.datagram, c.what);
}

// The attributes of a nest (or of a message's payload): type (flags off)
// and payload, in order.
std::vector<std::pair<uint16_t, std::string>> nested(const std::string &p) {
  std::vector<std::pair<uint16_t, std::string>> out;
  for (size_t at = 0; at + 4 <= p.size();) {
    uint16_t len, type;
    memcpy(&len, p.data() + at, 2);
    memcpy(&type, p.data() + at + 2, 2);
    if (len < 4 || len > p.size() - at) break;
    out.emplace_back(type & NLA_TYPE_MASK, p.substr(at + 4, len - 4));
    at += NLMSG_ALIGN(len);
  }
  return out;
}

// The controller's policy dump describes each command's own policy: the
// attributes of its row, and none for a command without attributes.
TEST_F(DriverConformanceTest, PolicyDumpDescribesEachCommand) {
  uint16_t id = static_cast<uint16_t>(family);
  std::string req = ctrl_lookup(attr(CTRL_ATTR_FAMILY_ID, std::string(reinterpret_cast<const char *>(&id), 2)));
  req[NLMSG_HDRLEN] = CTRL_CMD_GETPOLICY;
  nlmsghdr hdr = header_at(req, 0);
  hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  set_header(&req, 0, hdr);
  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  ASSERT_EQ(static_cast<ssize_t>(req.size()),
            sendto(fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel));
  // The dump's parts come as they are read; it ends with NLMSG_DONE.
  std::map<uint32_t, uint32_t> do_policy;           // command -> policy index
  std::map<uint32_t, std::set<uint16_t>> policies;  // index -> attribute types
  bool done = false;
  for (int parts = 0; !done && parts < 1000; ++parts) {
    char buf[32768];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    ASSERT_GT(n, 0) << "the dump ended without NLMSG_DONE";
    std::string got(buf, static_cast<size_t>(n));
    for (size_t at = 0; at + NLMSG_HDRLEN <= got.size();) {
      nlmsghdr h = header_at(got, at);
      ASSERT_GE(h.nlmsg_len, NLMSG_HDRLEN);
      ASSERT_NE(NLMSG_ERROR, h.nlmsg_type);
      if (h.nlmsg_type == NLMSG_DONE) done = true;
      if (h.nlmsg_type == GENL_ID_CTRL)
        for (const auto &[type, payload] : nested(got.substr(at + NLMSG_HDRLEN + GENL_HDRLEN,
                                                             h.nlmsg_len - NLMSG_HDRLEN - GENL_HDRLEN))) {
          if (type == CTRL_ATTR_OP_POLICY)
            for (const auto &[cmd, op] : nested(payload))
              for (const auto &[which, idx] : nested(op))
                if (which == CTRL_ATTR_POLICY_DO && idx.size() == 4) memcpy(&do_policy[cmd], idx.data(), 4);
          if (type == CTRL_ATTR_POLICY)
            for (const auto &[idx, attrs] : nested(payload))
              for (const auto &[attr_type, props] : nested(attrs)) policies[idx].insert(attr_type);
        }
      at += NLMSG_ALIGN(h.nlmsg_len);
    }
  }
  ASSERT_TRUE(done);
  struct row {
    const char *word;
    uint32_t cmd;
    uint16_t attr, attr2;
  } rows[] = {
#define TARVO_COMMAND(word, synopsis, help, number, builder, kind, answer, readback, status, attr, attr_number, \
                      attr_policy, attr2, attr2_number, attr2_policy)                                          \
  {#word, number, attr_number, attr2_number},
#include "commands.def"
#undef TARVO_COMMAND
  };
  EXPECT_EQ(std::size(rows), do_policy.size());
  for (const auto &r : rows) {
    std::set<uint16_t> own;
    if (r.attr) own.insert(r.attr);
    if (r.attr2) own.insert(r.attr2);
    ASSERT_TRUE(do_policy.count(r.cmd)) << r.word;
    EXPECT_EQ(own, policies[do_policy[r.cmd]]) << r.word;
  }
}

// The radio is driven by privileged processes only: a request from a user
// without CAP_NET_ADMIN is refused by the kernel, while the family itself
// can still be looked up.
TEST_F(DriverConformanceTest, CommandsNeedNetAdmin) {
  std::string start = message(TARVO_CMD_START, "");
  nlmsghdr hdr = header_at(start, 0);
  hdr.nlmsg_type = static_cast<uint16_t>(family);
  set_header(&start, 0, hdr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int sk = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    if (sk < 0 || sendto(sk, start.data(), start.size(), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
      _exit(3);
    char buf[256];
    ssize_t n = recv(sk, buf, sizeof buf, MSG_DONTWAIT);
    int32_t err = 0;
    if (n >= 20) memcpy(&err, buf + NLMSG_HDRLEN, 4);
    _exit(err == -EPERM ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "2: no user to become, 3: no socket, 4: not refused with -EPERM";
  // The same request from root is carried out.
  EXPECT_EQ(0, error_of_kernel(start));
}

}  // namespace

namespace {

// What the simulator's extended acknowledgement says, without the module:
// the errno, the message, the offset of the attribute at fault and the
// missing type (0 when absent).
struct ext_ack_seen {
  int32_t error = 1;
  bool tlvs = false;
  std::string msg;
  uint32_t offset = 0, miss_type = 0;
};

ext_ack_seen sim_ext_ack(const std::string &datagram) {
  tarvo_sim_state sim;
  EXPECT_EQ(0, tarvo_sim_init(&sim, "tarvo_test", 10));
  sim.ext_ack = 1;
  std::vector<uint8_t> out(TARVO_SIM_ANSWER_MAX);
  size_t used = 0;
  size_t n = tarvo_sim_handle(&sim, reinterpret_cast<const uint8_t *>(datagram.data()), datagram.size(), &used,
                              out.data(), out.size());
  std::string got(reinterpret_cast<const char *>(out.data()), n);
  ext_ack_seen seen;
  if (got.size() < NLMSG_HDRLEN + 4 + NLMSG_HDRLEN) return seen;
  nlmsghdr hdr = header_at(got, 0);
  memcpy(&seen.error, got.data() + NLMSG_HDRLEN, 4);
  seen.tlvs = hdr.nlmsg_flags & NLM_F_ACK_TLVS;
  nlmsghdr echo = header_at(got, NLMSG_HDRLEN + 4);
  size_t at = NLMSG_HDRLEN + 4 + NLMSG_ALIGN(echo.nlmsg_len);
  while (at + 4 <= hdr.nlmsg_len) {
    uint16_t len, type;
    memcpy(&len, got.data() + at, 2);
    memcpy(&type, got.data() + at + 2, 2);
    if (len < 4) break;
    if (type == NLMSGERR_ATTR_MSG) seen.msg.assign(got.data() + at + 4, strnlen(got.data() + at + 4, len - 4));
    if (type == NLMSGERR_ATTR_OFFS) memcpy(&seen.offset, got.data() + at + 4, 4);
    if (type == NLMSGERR_ATTR_MISS_TYPE) memcpy(&seen.miss_type, got.data() + at + 4, 4);
    at += NLMSG_ALIGN(len);
  }
  return seen;
}

// The refusals' detail as the simulator gives it (the module's is compared
// with it byte by byte where the module can be loaded): the attribute at
// fault is the second of each message, at offset 28 behind an attribute of
// 8 bytes, or the first, at 20.
TEST(SimulatorExtendedAckTest, RefusalsNameWhyAndWhere) {
  const std::string reg = attr(ATTR_GET_REG, bytes({1, 0, 0, 0, 0, 2}));
  struct {
    std::string datagram;
    int32_t error;
    const char *msg;
    uint32_t offset, miss_type;
  } cases[] = {
      {message(TARVO_CMD_GET_CHANNEL, attr(ATTR_GET_CHANNEL, le32(4)) + attr(ATTR_SET_MAC, bytes({0, 1, 2, 3, 4, 5}))),
       -EINVAL, "Unknown attribute type", 28, 0},
      {message(TARVO_CMD_GET_CHANNEL, attr(ATTR_GET_CHANNEL, le32(4)) + attr(ATTR_SET_TX_COUNT, le32(1))), -EINVAL,
       "Unsupported attribute", 28, 0},
      {message(TARVO_CMD_START, attr(ATTR_SET_CHANNEL, le32(6))), -EINVAL, "Unsupported attribute", 20, 0},
      {message(TARVO_CMD_GET_BAND, attr(ATTR_GET_BAND, bytes({4, 0, 0}))), -EINVAL, "invalid attribute length", 20, 0},
      {message(TARVO_CMD_SET_MAC, attr(ATTR_SET_MAC, bytes({1, 2, 3}))), -ERANGE, "binary attribute size out of range",
       20, 0},
      {message(TARVO_CMD_GET_REG, reg), -EINVAL, "", 0, ATTR_GET_REG_LEN},
      {message(TARVO_CMD_GET_REG, attr(ATTR_GET_REG_LEN, le32(8))), -EINVAL, "", 0, ATTR_GET_REG},
      {message(TARVO_CMD_GET_BAND, attr(ATTR_GET_BAND, le32(6))), -EINVAL, TARVO_TEXT_ANSWER_LEN, 20, 0},
      {message(TARVO_CMD_GET_REG, attr(ATTR_GET_REG_LEN, le32(4)) + attr(ATTR_GET_REG, bytes({0, 2, 0, 0, 0, 1}))),
       -EINVAL, TARVO_TEXT_REG_ALIGN, 28, 0},
      {message(TARVO_CMD_SET_REG, attr(ATTR_SET_REG, bytes({4, 0, 0, 0, 0, 1, 0, 0, 0}))), -EINVAL,
       TARVO_TEXT_REG_SPACE, 20, 0},
      {message(TARVO_CMD_GET_DEBUG, attr(ATTR_GET_DEBUG_LEN, le32(4)) + attr(ATTR_GET_DEBUG, "")), -EINVAL,
       TARVO_TEXT_DEBUG_NAME, 28, 0},
      {message(TARVO_CMD_SET_DEBUG, attr(ATTR_SET_DEBUG, bytes({2, 0, 'a', 0, 0, 0, 0}))), -EINVAL,
       TARVO_TEXT_DEBUG_LEN, 20, 0},
      {message(TARVO_CMD_GET_DEBUG, attr(ATTR_GET_DEBUG_LEN, le32(4)) + attr(ATTR_GET_DEBUG, "zz")), -ENOENT,
       TARVO_TEXT_NO_DEBUG, 28, 0},
  };
  for (const auto &c : cases) {
    ext_ack_seen seen = sim_ext_ack(c.datagram);
    EXPECT_EQ(c.error, seen.error) << c.msg;
    EXPECT_TRUE(seen.tlvs) << c.msg;
    EXPECT_EQ(c.msg, seen.msg);
    EXPECT_EQ(c.offset, seen.offset) << c.msg;
    EXPECT_EQ(c.miss_type, seen.miss_type) << c.msg;
  }
  // Carried out, and without extended acknowledgements asked for: no detail.
  EXPECT_FALSE(sim_ext_ack(message(TARVO_CMD_START, "")).tlvs);
}

}  // namespace
