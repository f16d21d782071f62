// The tool against a hostile driver: a fake test interface on the
// simulator's socket that answers the family look-up as a driver does and
// then answers the request with whatever each case sends.
#include <gtest/gtest.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <sstream>
#include <thread>

#include "process_support.h"
#include "tarvo.h"
#include "tarvo_build_config.h"
#include "test_support.h"
#include "unix_socket.h"

using namespace tarvo_test;

namespace {

// Plays a table of sound and broken netlink answers to the tool and checks how it reports each.
// The helpers at the top build raw messages; fake_driver sends them from a thread that accepts one
// client, answers its family look-up and then its request. For each row the test starts the
// thread, runs the tool, joins the thread and only then compares exit status, output and result
// log, because the expected text may need the sequence number the thread recorded. Without a
// wrapper the row is served a second time to tarvo_run, whose outcome and text must agree with the
// tool's.
const std::string TOOLS = TOOLS_DIR;
constexpr uint16_t FAMILY_ID = 0x20;

// Copies the object's memory as it stands, so integers keep the host's byte order, which is what
// netlink headers and these attributes use.
std::string bytes_of(const void *data, size_t len) { return std::string(static_cast<const char *>(data), len); }
std::string u32(uint32_t v) { return bytes_of(&v, 4); }
std::string u16(uint16_t v) { return bytes_of(&v, 2); }
// Appends zero bytes up to the next multiple of 4: 6 bytes gain 2, while 8 gain none because of
// the outer modulo.
std::string pad(std::string s) { return s.append((4 - s.size() % 4) % 4, '\0'); }

// The length field counts the 4-byte header and the payload but not the padding. A 2-byte payload
// therefore says 6 and takes up 8 bytes, and a 4-byte one says 8 and takes up 8.
std::string attr(uint16_t type, const std::string &payload) {
  return pad(u16(static_cast<uint16_t>(4 + payload.size())) + u16(type) + payload);
}

// One message: its header (length, type, flags, sequence number, port)
// and its payload, padded to 4 bytes.
std::string message(uint16_t type, uint32_t seq, const std::string &payload, uint32_t pid = 0) {
  // The length is taken before padding, so a 14-byte payload gives a length of 30 in a datagram of
  // 32 bytes. The flags stay 0, so no message is marked as part of a multipart answer.
  nlmsghdr h = {static_cast<uint32_t>(NLMSG_HDRLEN + payload.size()), type, 0, seq, pid};
  return pad(bytes_of(&h, sizeof h) + payload);
}

// An answer of the family: the generic-netlink header and the attributes.
std::string answer(const nlmsghdr &req, const std::string &attrs, uint32_t seq_change = 0) {
  // These 4 bytes follow the 16-byte netlink header, so an answer with one 8-byte attribute has 28
  // bytes, the figure quoted in the expected messages.
  genlmsghdr g = {0, 1, 0};
  return message(req.nlmsg_type, req.nlmsg_seq + seq_change, bytes_of(&g, sizeof g) + attrs, req.nlmsg_pid);
}

// Wraps the request's own header in an error record, as netlink does; error 0 makes it an
// acknowledgement. The whole message has 36 bytes: a 16-byte header, the 4-byte error and the
// 16-byte copy of the request's header.
std::string error_answer(const nlmsghdr &req, int error) {
  nlmsgerr e = {};
  e.error = error;
  e.msg = req;
  return message(NLMSG_ERROR, req.nlmsg_seq, bytes_of(&e, sizeof e), req.nlmsg_pid);
}

// Sets the 32-bit length field of the message at offset to len.
std::string with_length(std::string msg, uint32_t len, size_t offset = 0) {
  // Only the claimed length changes, not the number of bytes sent: a 28-byte answer can claim 200
  // or 8. The copy works because the length is the first field of a netlink header.
  memcpy(msg.data() + offset, &len, 4);
  return msg;
}

// Overwrites the length of the first attribute, which starts at byte 20, behind the 16-byte
// netlink and 4-byte generic-netlink headers. The message must already hold an attribute there.
// The outer length stays right, so the attribute alone is at fault.
std::string with_attr_length(std::string msg, uint16_t len) {
  memcpy(msg.data() + NLMSG_HDRLEN + GENL_HDRLEN, &len, 2);
  return msg;
}

using datagrams = std::vector<std::string>;

// Plays the driver for one run of the tool on a sequenced-packet socket.
class fake_driver {
 public:
  explicit fake_driver(const std::string &path) {
    std::string why;
    listener_ = listen_unix(path.c_str(), SOCK_SEQPACKET, &why);
    EXPECT_GE(listener_, 0) << why;
  }
  // Joins before closing, since the thread uses both this object and the listening descriptor.
  ~fake_driver() {
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }

  // Answers the next client's family look-up (with lookup, when given, in
  // place of the driver's answer) and its request with what make returns;
  // then closes the link at once, or when the tool does.
  void serve(std::function<datagrams(const nlmsghdr &)> make, bool lookup_too, bool close_at_once) {
    // The earlier thread must have been joined with wait() by now: assigning to a std::thread that
    // is still joinable ends the program. The arguments are captured by value because the thread
    // outlives this call.
    thread_ = std::thread([this, make, lookup_too, close_at_once] {
      int fd = wait_accept();
      if (fd < 0) return;
      nlmsghdr req;
      if (next_request(fd, &req)) {
        genlmsghdr g = {CTRL_CMD_NEWFAMILY, 2, 0};
        std::string name = "tarvo_test";
        // The family name travels with its terminating zero, which std::string does not count: 10
        // characters become an 11-byte payload.
        name.push_back('\0');
        datagrams family = {
            message(GENL_ID_CTRL, req.nlmsg_seq,
                    bytes_of(&g, sizeof g) + attr(CTRL_ATTR_FAMILY_ID, u16(FAMILY_ID)) + attr(CTRL_ATTR_FAMILY_NAME, name),
                    req.nlmsg_pid),
            error_answer(req, 0)};
        // The look-up's answer is replaced whole, acknowledgement included. No second request is
        // then awaited, and seq keeps its earlier value, so such a row must not use the %SEQ%
        // marks.
        if (lookup_too) family = make(req);
        send_all_of(fd, family);
        if (!lookup_too && next_request(fd, &req)) {
          seq = req.nlmsg_seq;
          send_all_of(fd, make(req));
        }
      }
      // Keeping the link open is what tells silence from a closed link: with no answers sent, the
      // tool runs into its own timeout (status 6), whereas closing at once gives status 4.
      if (!close_at_once) wait_closed(fd);
      close(fd);
    });
  }
  void wait() { thread_.join(); }

  // Written by the thread and read by the test after wait(); the join is what makes that read free
  // of a race.
  uint32_t seq = 0;  // of the request

 private:
  int wait_accept() {
    pollfd p = {listener_, POLLIN, 0};
    // The wait is bounded, so a tool that never connects leaves the thread to end after 20 seconds
    // instead of blocking the join for good.
    if (poll(&p, 1, 20000) != 1) return -1;
    return accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  static bool next_request(int fd, nlmsghdr *req) {
    char buf[4096];
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return false;
    // One recv takes one whole request, as a sequenced-packet socket keeps message boundaries.
    // Only the header is kept, since the answers need just its type, sequence number and port.
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < static_cast<ssize_t>(sizeof *req)) return false;
    memcpy(req, buf, sizeof *req);
    return true;
  }
  static void send_all_of(int fd, const datagrams &all) {
    // The tool may give up after the first bad datagram and close its end; MSG_NOSIGNAL keeps a
    // later send from killing the test with SIGPIPE. The result is ignored for the same reason.
    for (const std::string &d : all) send(fd, d.data(), d.size(), MSG_NOSIGNAL);
  }
  // Reads and drops whatever the tool still sends until it closes the link, an error occurs or 20
  // seconds pass without an event.
  static void wait_closed(int fd) {
    char buf[256];
    for (;;) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 20000) != 1 || recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
  }
  int listener_ = -1;
  std::thread thread_;
};

// The tool's argv, behind the wrapper named in TARVO_TEST_TOOL_WRAPPER
// (valgrind, for one).
std::vector<std::string> tool_argv(const std::vector<std::string> &words) {
  std::vector<std::string> argv;
  if (const char *wrapper = getenv("TARVO_TEST_TOOL_WRAPPER")) {
    std::istringstream in(wrapper);
    // Splits at white space only, without quoting, so a wrapper argument cannot contain a space.
    for (std::string w; in >> w;) argv.push_back(w);
  }
  argv.push_back(TOOLS + "/" TARVO_TOOL_NAME);
  argv.push_back("wlan0");
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

// Searches from the start after each replacement, so to must not contain from, or the loop would
// never end. The decimal numbers put in here contain no percent sign.
std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

// The tool's status for an answer that breaks the protocol.
constexpr int MALFORMED = 11;

const std::string BAD = "ret: malformed answer from the driver: ";

// The structured path's outcome for a run of the tool that ended with code.
const char *outcome_of(int code) {
  switch (code) {
    case 0: return "ok";
    case 4: return "driver_unreachable";
    case 5: return "driver_error";
    case 6: return "no_answer";
    case MALFORMED: return "malformed_answer";
  }
  // None of the statuses in the table gets here; it serves a run that ends in some unexpected way,
  // so that the comparison fails with a readable name.
  return "tool_failed";
}

TEST(ToolAnswerTest, HostileDriver) {
  std::string dir = socket_dir() + "/hostile";
  mkdir(dir.c_str(), 0700);
  std::string path = dir + "/driver.sock";
  write_result_log("");
  remove_result_log();
  fake_driver driver(path);
  // For the structured path's runs, which the library starts itself.
  setenv("PATH", (TOOLS + ":" + getenv("PATH")).c_str(), 1);
  // tarvo_run takes only the arguments and the result, so the socket and the timeout reach its
  // tool through this process's environment. The direct runs get the same two values from
  // run_program.
  setenv("TARVO_SIM_SOCKET", path.c_str(), 1);
  // The silence row expects this figure in its text ("within 1000 ms"), so the two must change
  // together, along with the value given to run_program.
  setenv("TARVO_TIMEOUT_MS", "1000", 1);

  const std::string six = attr(3, u32(6));
  // The last two fields default to false, so most rows get a proper family answer and a link that
  // stays open until the tool closes it. Lambdas that use six capture it by reference, which holds
  // because the thread is joined within the loop, while six is alive.
  struct {
    const char *name;
    std::vector<std::string> words;
    std::function<datagrams(const nlmsghdr &)> answers;
    int exit_code;
    std::string out;  // %SEQ% stands for the request's sequence number
    bool lookup_too = false;
    bool close_at_once = false;
  } cases[] = {
      {"a sound answer", {"get_channel"}, [&](auto &r) { return datagrams{answer(r, six), error_answer(r, 0)}; }, 0,
       "ret: 6 :end\n"},
      {"silence", {"get_channel"}, [](auto &) { return datagrams{}; }, 6,
       "ret: no answer from the driver within 1000 ms :end\n"},
      {"the link closed", {"get_channel"}, [](auto &) { return datagrams{}; }, 4,
       "ret: driver unreachable: the link was closed :end\n", false, true},
      {"a driver error", {"get_channel"}, [](auto &r) { return datagrams{error_answer(r, -5)}; }, 5,
       "ret: driver error -5 (Input/output error) :end\n"},
      {"errno 0 alone", {"get_channel"}, [](auto &r) { return datagrams{error_answer(r, 0)}; }, MALFORMED,
       BAD + "an acknowledgement without an answer :end\n"},
      {"errno positive", {"get_channel"}, [](auto &r) { return datagrams{error_answer(r, 5)}; }, MALFORMED,
       BAD + "an error answer with errno 5 :end\n"},
      {"errno INT_MIN", {"get_channel"}, [](auto &r) { return datagrams{error_answer(r, INT_MIN)}; }, MALFORMED,
       BAD + "an error answer with errno -2147483648 :end\n"},
      {"errno below -4095", {"get_channel"}, [](auto &r) { return datagrams{error_answer(r, -4096)}; }, MALFORMED,
       BAD + "an error answer with errno -4096 :end\n"},
      {"a truncated header", {"get_channel"}, [](auto &) { return datagrams{std::string(10, 'x')}; }, MALFORMED,
       BAD + "10 bytes where a message header belongs :end\n"},
      {"an empty datagram", {"get_channel"}, [](auto &) { return datagrams{""}; }, MALFORMED, BAD + "an empty datagram :end\n"},
      {"nlmsg_len beyond the datagram", {"get_channel"},
       [&](auto &r) { return datagrams{with_length(answer(r, six), 200)}; }, MALFORMED,
       BAD + "a message length of 200 in 28 bytes :end\n"},
      {"nlmsg_len short of a header", {"get_channel"},
       [&](auto &r) { return datagrams{with_length(answer(r, six), 8)}; }, MALFORMED,
       BAD + "a message length of 8 in 28 bytes :end\n"},
      {"bytes after the last message", {"get_channel"},
       [&](auto &r) { return datagrams{answer(r, six) + "abcd", error_answer(r, 0)}; }, MALFORMED,
       BAD + "4 bytes where a message header belongs :end\n"},
      {"an error record cut short", {"get_channel"},
       [](auto &r) { return datagrams{with_length(error_answer(r, -5), 20).substr(0, 20)}; }, MALFORMED,
       BAD + "an error message of 20 bytes, shorter than its error record :end\n"},
      {"no generic-netlink header", {"get_channel"},
       [](auto &r) { return datagrams{message(r.nlmsg_type, r.nlmsg_seq, "")}; }, MALFORMED,
       BAD + "a message of 16 bytes, shorter than its generic-netlink header :end\n"},
      {"an attribute beyond its message", {"get_channel"},
       [&](auto &r) { return datagrams{with_attr_length(answer(r, six), 200), error_answer(r, 0)}; }, MALFORMED,
       BAD + "an attribute of 200 bytes where 8 remain :end\n"},
      {"an attribute shorter than its header", {"get_channel"},
       [&](auto &r) { return datagrams{with_attr_length(answer(r, six), 2), error_answer(r, 0)}; }, MALFORMED,
       BAD + "an attribute of 2 bytes where 8 remain :end\n"},
      {"bytes after the last attribute", {"get_channel"},
       [&](auto &r) { return datagrams{with_length(answer(r, six + "ab"), 30), error_answer(r, 0)}; }, MALFORMED,
       BAD + "2 bytes after the last attribute :end\n"},
      {"a 64 KiB answer", {"get_channel"},
       [&](auto &r) {
         // Fills the datagram to exactly 65536 bytes. The loop stops after 63 attributes of 1024
         // bytes, at 64512; the last one has a payload of 65536 - 20 - 64512 - 4 = 1000 bytes.
         // That makes 65516 bytes of attributes behind 20 bytes of headers.
         std::string filler;
         while (filler.size() < 65536 - 20 - 1024) filler += attr(99, std::string(1020, 'f'));
         filler += attr(99, std::string(65536 - 20 - filler.size() - 4, 'f'));
         return datagrams{answer(r, filler), error_answer(r, 0)};
       },
       MALFORMED, BAD + "a datagram of 65536 bytes, more than 16384 :end\n"},
      {"a wrong sequence number", {"get_channel"},
       [&](auto &r) { return datagrams{answer(r, six, 1), error_answer(r, 0)}; }, MALFORMED,
       BAD + "an answer to another request (sequence number %SEQ+1%, %SEQ% expected) :end\n"},
      {"many answers to one request", {"get_channel"},
       [&](auto &r) { return datagrams{answer(r, six), answer(r, six), answer(r, six), error_answer(r, 0)}; }, MALFORMED,
       "ret: 6 :end\nret: 6 :end\nret: 6 :end\n" + BAD + "3 answers to one request :end\n"},
      {"an end-of-dump message", {"get_channel"},
       [](auto &r) { return datagrams{message(NLMSG_DONE, r.nlmsg_seq, u32(0))}; }, MALFORMED,
       BAD + "a message of type 3 where an answer belongs :end\n"},
      {"a short payload", {"get_channel"},
       [](auto &r) { return datagrams{answer(r, attr(3, u16(6))), error_answer(r, 0)}; }, MALFORMED,
       "ret: Invild len 2 :end\n" + BAD + "an answer of 2 result bytes, 4 asked for :end\n"},
      {"a register answer 3 bytes short", {"get_reg", "rf", "0x10", "2"},
       [](auto &r) { return datagrams{answer(r, attr(3, u32(0x1234) + "\xcd")), error_answer(r, 0)}; }, MALFORMED,
       "reg values is :\n0x00001234\t\n" + BAD + "an answer of 5 result bytes, 8 asked for :end\n"},
      {"a status answer without its status", {"start"},
       [](auto &r) { return datagrams{answer(r, attr(3, u32(0))), error_answer(r, 0)}; }, MALFORMED,
       "ret: status Failed! :end\n" + BAD + "an answer without its attribute 2 :end\n"},
      {"a sound status answer", {"start"},
       [](auto &r) { return datagrams{answer(r, attr(2, u32(0))), error_answer(r, 0)}; }, 0, "ret: status 0 :end\n"},
      {"a malformed family answer", {"start"},
       [](auto &r) { return datagrams{with_length(error_answer(r, 0), 4000)}; }, MALFORMED,
       BAD + "a message length of 4000 in 36 bytes :end\n", true},
  };
  for (const auto &c : cases) {
    // The listener already exists, so the tool can connect even before the new thread reaches its
    // accept.
    driver.serve(c.answers, c.lookup_too, c.close_at_once);
    run_result r = run_program(tool_argv(c.words), {{"TARVO_SIM_SOCKET", path}, {"TARVO_TIMEOUT_MS", "1000"}});
    driver.wait();
    // Possible only after wait(), when seq is known. With a request numbered 7, the wrong-sequence
    // row expects "sequence number 8, 7 expected".
    std::string out = replace_all(replace_all(c.out, "%SEQ+1%", std::to_string(driver.seq + 1)), "%SEQ%",
                                  std::to_string(driver.seq));
    EXPECT_EQ(c.exit_code, r.exit_code) << c.name << "\n" << r.err;
    EXPECT_EQ(out, r.out) << c.name;
    // The loop does not clear the log between rows, so this also checks that a run leaves only its
    // own text there.
    EXPECT_EQ(out, read_file(TARVO_RESULT_LOG)) << c.name;
    // Only the wrapper, if any, speaks on standard error.
    if (getenv("TARVO_TEST_TOOL_WRAPPER") == nullptr) {
      EXPECT_EQ("", r.err) << c.name;

      // The same answers through the structured path, which runs the tool
      // itself: its outcome names what the tool's status said, and its text
      // is the tool's.
      driver.serve(c.answers, c.lookup_too, c.close_at_once);
      // argv points into these strings, so words must stay unchanged until tarvo_run has returned.
      // The list starts with the interface, not with a program name.
      std::vector<std::string> words = {"wlan0"};
      words.insert(words.end(), c.words.begin(), c.words.end());
      std::vector<char *> argv;
      for (std::string &w : words) argv.push_back(w.data());
      tarvo_result result;
      tarvo_run(static_cast<int>(argv.size()), argv.data(), &result);
      driver.wait();
      EXPECT_STREQ(outcome_of(c.exit_code), tarvo_outcome_name(result.outcome)) << c.name << ": " << result.reason;
      // Built anew from the row's text, because this second run has its own request and so may
      // have another sequence number.
      EXPECT_EQ(replace_all(replace_all(c.out, "%SEQ+1%", std::to_string(driver.seq + 1)), "%SEQ%",
                            std::to_string(driver.seq)),
                result.text)
          << c.name;
      // The two fives are unrelated: status 5 stands for a driver error, and -5 is the errno that
      // the only such row sends. A new row with this status and another errno would need its own
      // expected value.
      if (c.exit_code == 5) {
        EXPECT_EQ(-5, result.driver_errno) << c.name;
      }
    }
  }
  remove_result_log();
}

}  // namespace
