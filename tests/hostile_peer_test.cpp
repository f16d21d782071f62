// tarvoctl against peers in the daemon's place: a squatter on the TCP port
// that tries to pass for the daemon, and daemons whose answers break the
// protocol. Each case has one sound outcome, and a squatter never learns
// the secret or the command.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <fstream>
#include <functional>
#include <thread>

#include "handshake.h"
#include "system_fixture.h"
#include "unix_socket.h"

using namespace tarvo_test;

namespace {

// What a peer does on the connection it takes; what it reads of the client
// goes into *got.
using script = std::function<void(int fd, std::string *got)>;

// Reads what the client sends until it hangs up (at most 10 s).
std::string drain(int fd) {
  std::string got;
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    char buf[1024];
    if (poll(&p, 1, 10000) != 1) return got + "(client still there)";
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

// Reads up to and including the next line feed (at most 10 s), kept in *got
// too.
std::string read_line_of(int fd, std::string *got) {
  std::string line;
  while (line.empty() || line.back() != '\n') {
    pollfd p = {fd, POLLIN, 0};
    char c;
    if (poll(&p, 1, 10000) != 1 || recv(fd, &c, 1, 0) != 1) break;
    line.push_back(c);
  }
  *got += line;
  return line;
}

void send_text(int fd, const std::string &text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Sends x without end, until the client hangs up.
void endless(int fd, std::string *) {
  std::string block(65536, 'x');
  while (send(fd, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
  }
}

// One connection taken on listener and played by what, on a thread.
class peer {
 public:
  peer(int listener, script what)
      : listener_(listener), thread_([this, what] {
          pollfd p = {listener_, POLLIN, 0};
          if (poll(&p, 1, 10000) != 1) return;
          int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
          what(fd, &received_);
          received_ += drain(fd);
          close(fd);
        }) {}
  // What the client sent, once the peer is done.
  std::string received() {
    thread_.join();
    return received_;
  }
  ~peer() {
    if (thread_.joinable()) thread_.join();
  }
  std::string received_;

 private:
  int listener_;
  std::thread thread_;
};

int tcp_listener(int *port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    return -1;
  *port = ntohs(addr.sin_port);
  return fd;
}

const std::string CHALLENGE = "challenge " + std::string(64, '7') + std::string(1, '\0');

TEST(HostilePeer, ASquatterOnThePortIsNotBelievedAndLearnsNothing) {
  const std::string dir = socket_dir();
  const std::string secret_file = dir + "/squatted-secret", secret = "the-secret-of-the-station-0123";
  std::ofstream(secret_file) << secret << "\n";
  const std::string NOT_PROVED = " did not prove that it holds the secret; nothing more was sent to it\n";
  const std::string NO_CHALLENGE = " did not prove that it holds the secret: it sent no challenge of the handshake\n";
  // The client's own proof, sent back to it as if it were the daemon's.
  auto reflect = [](int fd, std::string *got) {
    send_text(fd, CHALLENGE);
    std::string line = read_line_of(fd, got);
    send_text(fd, "OK " + line.substr(5 + 65, 64) + std::string(1, '\0'));
  };
  const struct {
    const char *name;
    script play;
    bool sent_proof;  // whether the client answered a challenge
    std::string err;  // after "tarvoctl: 127.0.0.1:PORT"
  } cases[] = {
      {"OK at once", [](int fd, std::string *) { send_text(fd, z("OK")); }, false, NO_CHALLENGE},
      {"a challenge without a nonce", [](int fd, std::string *) { send_text(fd, z("challenge xyz")); }, false, NO_CHALLENGE},
      {"bytes without end", endless, false, NO_CHALLENGE},
      {"OK without a proof", [](int fd, std::string *got) {
         send_text(fd, CHALLENGE);
         read_line_of(fd, got);
         send_text(fd, z("OK"));
       }, true,
       NOT_PROVED},
      {"OK with a made-up proof",
       [](int fd, std::string *got) {
         send_text(fd, CHALLENGE);
         read_line_of(fd, got);
         send_text(fd, z("OK " + std::string(64, '0')));
       },
       true, NOT_PROVED},
      {"OK with the client's own proof", reflect, true, NOT_PROVED},
      {"endless after the proof", [](int fd, std::string *got) {
         send_text(fd, CHALLENGE);
         read_line_of(fd, got);
         endless(fd, got);
       }, true,
       NOT_PROVED},
  };
  for (const auto &c : cases) {
    int port = 0;
    int listener = tcp_listener(&port);
    ASSERT_GE(listener, 0);
    peer squatter(listener, c.play);
    run_result r = run_program({TOOLS + "/tarvoctl", "--tcp", std::to_string(port), "--secret-file", secret_file,
                                "--timeout", "10000", "wlan0", "start"});
    std::string got = squatter.received();
    close(listener);
    EXPECT_EQ(9, r.exit_code) << c.name;
    EXPECT_EQ("tarvoctl: 127.0.0.1:" + std::to_string(port) + c.err, r.err) << c.name;
    EXPECT_EQ("", r.out) << c.name;
    // The line of the handshake alone, bound to the squatter's nonce: never
    // the secret, never the command.
    if (c.sent_proof) {
      ASSERT_EQ(135u, got.size()) << c.name << ": " << got;
      EXPECT_EQ("auth ", got.substr(0, 5));
      EXPECT_TRUE(handshake_is_hex(got.data() + 5, 64)) << got;
      EXPECT_EQ(' ', got[69]);
      EXPECT_TRUE(handshake_is_hex(got.data() + 70, 64)) << got;
      EXPECT_EQ('\n', got.back());
    } else {
      EXPECT_EQ("", got) << c.name;
    }
    EXPECT_EQ(std::string::npos, got.find(secret.substr(0, 8))) << c.name;
    EXPECT_EQ(std::string::npos, got.find("wlan0")) << c.name;
  }
}

TEST(HostilePeer, AnswersThatBreakTheProtocolAreRefused) {
  const std::string path = socket_dir() + "/hostile.sock";
  auto answers = [](std::string text) {
    return [text](int fd, std::string *got) {
      read_line_of(fd, got);
      send_text(fd, text);
    };
  };
  const std::string LISTING = z("Usage:\ttarvo [wlanX] command\nOptions:\n");
  const std::string NOT_OK_OR_FAIL = "tarvoctl: the daemon's answer is neither OK nor FAIL: it broke the protocol\n";
  const struct {
    std::vector<std::string> words;
    script play;
    int exit_code;
    std::string err;
  } cases[] = {
      {{"wlan0", "start"}, answers(z("OK")), 0, ""},
      {{"wlan0", "start"}, answers(z("OK return value: 0")), 0, ""},
      {{"wlan0", "start"}, answers(z("FAIL something else")), 8, ""},
      {{"help"}, answers(LISTING), 0, ""},
      {{"--", "--debug", "help", "get_mac"}, answers(LISTING), 0, ""},
      {{"wlan0", "start"}, answers(z("")), 13, NOT_OK_OR_FAIL},
      {{"wlan0", "start"}, answers(z("garbage")), 13, NOT_OK_OR_FAIL},
      {{"wlan0", "start"}, answers(z("OKAY")), 13, NOT_OK_OR_FAIL},
      {{"wlan0", "start"}, answers(LISTING), 13, NOT_OK_OR_FAIL},
      {{"help"}, answers(z("garbage")), 13, NOT_OK_OR_FAIL},
      {{"--json", "wlan0", "start"}, answers(z("garbage")), 13, "tarvoctl: the daemon's answer is not a structured one\n"},
      {{"--json", "wlan0", "start"}, answers(z("FAIL invalid cmd or cmd format")), 8, ""},
      {{"wlan0", "start"}, [](int fd, std::string *got) {
         read_line_of(fd, got);
         endless(fd, got);
       }, 13,
       "tarvoctl: an answer longer than 1048576 bytes, refused as malformed\n"},
  };
  for (const auto &c : cases) {
    std::string why;
    unlink(path.c_str());
    int listener = listen_unix(path.c_str(), SOCK_STREAM, &why);
    ASSERT_GE(listener, 0) << why;
    peer daemon(listener, c.play);
    std::vector<std::string> argv = {TOOLS + "/tarvoctl", "--socket", path, "--timeout", "10000"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    run_result r = run_program(argv);
    daemon.received();
    close(listener);
    EXPECT_EQ(c.exit_code, r.exit_code) << c.words.back() << " / " << r.out;
    EXPECT_EQ(c.err, r.err) << c.words.back() << " / " << r.out;
  }
  unlink(path.c_str());
}

}  // namespace
