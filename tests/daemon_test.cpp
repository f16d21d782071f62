// The host daemon and its client under faults and hostile peers: TCP only
// with the secret, options checked before anything is bound, clients that
// say nothing, descriptors that run out.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <fstream>

#include "system_fixture.h"
#include "unix_socket.h"

using namespace tarvo_test;

namespace {

int tcp_connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when the peer closes the connection within timeout_ms; what it sends
// before is dropped.
bool closed_by_peer(int fd, int timeout_ms = 10000) {
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[256];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

int descriptors_of(pid_t pid) { return entries_in("/proc/" + std::to_string(pid) + "/fd"); }

std::string file_mode_and_text(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "(none)";
  char mode[8];
  snprintf(mode, sizeof mode, "%03o", st.st_mode & 0777);
  return std::string(mode) + " " + read_file(path);
}

class DaemonTest : public SystemTest {
 protected:
  // The daemon on TCP, port 0, with the secret file in the test's directory;
  // its standard error read with its output.
  int start_tcp_daemon(const std::string &address = "127.0.0.1") {
    start_daemon({}, {"--library", LIBTARVO_PATH, "--tcp", address == "127.0.0.1" ? "0" : address + ":0",
                      "--secret-file", secret_file()},
                 " and tcp " + address, true);
    return std::stoi(ready.substr(ready.rfind(':') + 1));
  }
  std::string secret_file() const { return dir + "/secret"; }
  std::string secret() const {
    std::string text = read_file(secret_file());
    return text.substr(0, text.find('\n'));
  }
};

TEST_F(DaemonTest, TcpClientsPresentTheSecretFirst) {
  int port = start_tcp_daemon();
  // Created owner-only, with a random secret of 64 hexadecimal digits.
  std::string created = file_mode_and_text(secret_file());
  ASSERT_EQ(69u, created.size()) << created;
  EXPECT_EQ("600 ", created.substr(0, 4));
  EXPECT_EQ(std::string::npos, secret().find_first_not_of("0123456789abcdef"));

  struct {
    std::string sent;
    std::string answers;
    bool refused;
  } cases[] = {
      {"auth " + secret() + "\nwlan0 start\n", z("OK") + z("OK return value: 0"), false},
      {"auth " + secret() + "\r\nwlan0 start\r\n", z("OK") + z("OK return value: 0"), false},
      {"wlan0 start\n", z("FAIL not authorised"), true},
      {"auth wrong\nwlan0 start\n", z("FAIL not authorised"), true},
      {"auth " + secret() + "0\nwlan0 start\n", z("FAIL not authorised"), true},
      {"auth " + secret().substr(1) + "\n", z("FAIL not authorised"), true},
      {"auth\n", z("FAIL not authorised"), true},
      {std::string("auth ") + secret() + std::string(1, '\0') + "\n", z("FAIL not authorised"), true},
  };
  for (const auto &c : cases) {
    int fd = tcp_connect(port);
    ASSERT_GE(fd, 0);
    std::string got = ask(fd, c.sent);
    if (c.answers.size() > got.size()) got += ask(fd, "");
    EXPECT_EQ(c.answers, got) << c.sent;
    if (c.refused) {
      EXPECT_TRUE(closed_by_peer(fd)) << c.sent;
      std::string logged = daemon->read_line();
      EXPECT_EQ("tarvod: refused tcp client 127.0.0.1:", logged.substr(0, 37)) << logged;
      EXPECT_NE(std::string::npos, logged.find(": wrong or missing secret")) << logged;
      EXPECT_EQ(std::string::npos, logged.find(secret().substr(0, 8))) << logged;
    }
    close(fd);
  }

  // tarvoctl reads the secret file; a wrong one is refused.
  std::string ctl = TOOLS + "/tarvoctl";
  run_result r = run_program({ctl, "--tcp", std::to_string(port), "--secret-file", secret_file(), "wlan0", "start"});
  EXPECT_EQ(0, r.exit_code) << r.err;
  EXPECT_EQ("OK return value: 0\n", r.out);
  std::string wrong = dir + "/wrong";
  std::ofstream(wrong) << "not-the-secret-at-all\n";
  r = run_program({ctl, "--tcp", "127.0.0.1:" + std::to_string(port), "--secret-file", wrong, "wlan0", "start"});
  EXPECT_EQ(9, r.exit_code);
  EXPECT_EQ("tarvoctl: 127.0.0.1:" + std::to_string(port) + " refused the secret: FAIL not authorised\n", r.err);
  r = run_program({ctl, "--tcp", std::to_string(port), "--secret-file", dir + "/none", "wlan0", "start"});
  EXPECT_EQ(9, r.exit_code);
  EXPECT_EQ("tarvoctl: cannot read the secret file " + dir + "/none: No such file or directory\n", r.err);
  // The client holds a secret file to the daemon's limits, and never shows
  // what it holds.
  for (const std::string &held : {std::string(15, 's'), std::string(257, 's'), std::string()}) {
    std::ofstream(wrong, std::ios::trunc) << held << "\n";
    r = run_program({ctl, "--tcp", std::to_string(port), "--secret-file", wrong, "wlan0", "start"});
    EXPECT_EQ(9, r.exit_code) << held.size();
    EXPECT_EQ("tarvoctl: the secret file " + wrong + " must hold a secret of 16 to 256 bytes on its first line\n",
              r.err);
  }
}

// The same over IPv6 loopback: the daemon listens on [::1] and tarvoctl
// reaches it there.
TEST_F(DaemonTest, TcpOverIpv6Loopback) {
  int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 loopback = {};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  bool have_ipv6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr *>(&loopback), sizeof loopback) == 0;
  if (probe >= 0) close(probe);
  if (!have_ipv6) GTEST_SKIP() << "no IPv6 loopback here";

  int port = start_tcp_daemon("[::1]");
  std::string ctl = TOOLS + "/tarvoctl";
  std::string at = "[::1]:" + std::to_string(port);
  run_result r = run_program({ctl, "--tcp", at, "--secret-file", secret_file(), "wlan0", "start"});
  EXPECT_EQ(0, r.exit_code) << r.err;
  EXPECT_EQ("OK return value: 0\n", r.out);
  std::string wrong = dir + "/wrong";
  std::ofstream(wrong) << "not-the-secret-at-all\n";
  r = run_program({ctl, "--tcp", at, "--secret-file", wrong, "wlan0", "start"});
  EXPECT_EQ(9, r.exit_code);
  EXPECT_EQ("tarvoctl: " + at + " refused the secret: FAIL not authorised\n", r.err);
  std::string logged = daemon->read_line();
  EXPECT_EQ(0u, logged.find("tarvod: refused tcp client [::1]:")) << logged;
  // IPv4's loopback is not this listener.
  r = run_program({ctl, "--tcp", std::to_string(port), "--secret-file", secret_file(), "wlan0", "start"});
  EXPECT_EQ(9, r.exit_code) << r.err;
}

TEST_F(DaemonTest, AGivenSecretFileIsKeptAndChecked) {
  std::ofstream(secret_file()) << "a-secret-of-our-own\nsecond line\n";
  chmod(secret_file().c_str(), 0600);
  int port = start_tcp_daemon();
  EXPECT_EQ("600 a-secret-of-our-own\nsecond line\n", file_mode_and_text(secret_file()));
  int fd = tcp_connect(port);
  EXPECT_EQ(z("OK"), ask(fd, "auth a-secret-of-our-own\neth0 start\n"));
  EXPECT_EQ(z("FAIL invalid cmd or cmd format"), ask(fd, ""));
  close(fd);
}

TEST_F(DaemonTest, OptionsAreCheckedBeforeAnythingIsBound) {
  const std::string BAD_TCP = "tarvod: --tcp needs [ADDRESS:]PORT with an IPv4 address or an IPv6 one in brackets: ";
  std::string loose = dir + "/loose", short_one = dir + "/short";
  std::ofstream(loose) << "a-long-enough-secret\n";
  chmod(loose.c_str(), 0644);
  std::ofstream(short_one) << "short\n";
  chmod(short_one.c_str(), 0600);
  symlink(loose.c_str(), (dir + "/link").c_str());
  struct {
    std::vector<std::string> options;
    int exit_code;
    std::string err;
  } cases[] = {
      {{"--tcp", ":0"}, 1, BAD_TCP + ":0\n"},
      {{"--tcp", "65536"}, 1, BAD_TCP + "65536\n"},
      {{"--tcp", "localhost:0"}, 1, BAD_TCP + "localhost:0\n"},
      {{"--tcp", "::1:0"}, 1, BAD_TCP + "::1:0\n"},
      {{"--tcp", "[127.0.0.1]:0"}, 1, BAD_TCP + "[127.0.0.1]:0\n"},
      {{"--tcp", "0.0.0.0:0"}, 1, "tarvod: 0.0.0.0:0 is beyond loopback; give --allow-remote to listen there\n"},
      {{"--tcp", "[::]:0"}, 1, "tarvod: [::]:0 is beyond loopback; give --allow-remote to listen there\n"},
      {{"--max-clients", "0"}, 1, "tarvod: --max-clients takes 1 to 1024: 0\n"},
      {{"--idle-timeout", "99999999999999999999"}, 1, "tarvod: --idle-timeout takes 1 to 86400: 99999999999999999999\n"},
      {{"--tcp", "0", "--secret-file", loose}, 7,
       "tarvod: the secret file " + loose + " must be a regular file of this user that nobody else may read or write\n"},
      {{"--tcp", "0", "--secret-file", short_one}, 7,
       "tarvod: the secret file " + short_one + " must hold a secret of 16 to 256 bytes on its first line\n"},
      {{"--tcp", "0", "--secret-file", dir + "/link"}, 7,
       "tarvod: cannot open the secret file " + dir + "/link: Too many levels of symbolic links\n"},
      {{"--tcp", "0", "--secret-file", dir + "/none/secret"}, 7,
       "tarvod: cannot create the secret file " + dir + "/none/secret: No such file or directory\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = {TOOLS + "/tarvod", "--socket", daemon_socket, "--library", LIBTARVO_PATH};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    run_result r = run_program(argv);
    EXPECT_EQ(c.exit_code, r.exit_code) << c.options[1];
    EXPECT_EQ(c.err, r.err);
    EXPECT_NE(0, access(daemon_socket.c_str(), F_OK)) << "a socket file was left by " << c.options[1];
  }
}

TEST_F(DaemonTest, ListeningBeyondLoopbackNeedsItsOptionAndWarns) {
  background wide({TOOLS + "/tarvod", "--socket", daemon_socket, "--library", LIBTARVO_PATH, "--tcp", "0.0.0.0:0",
                   "--allow-remote", "--secret-file", secret_file()},
                  {}, true);
  std::string warning = wide.read_line();
  EXPECT_EQ(0u, warning.find("tarvod: warning: listening on 0.0.0.0:")) << warning;
  EXPECT_NE(std::string::npos, warning.find("whoever reaches it with the secret drives the radio")) << warning;
  std::string serving = wide.read_line();
  EXPECT_EQ(0u, serving.find("tarvod: serving " + daemon_socket + " and tcp 0.0.0.0:")) << serving;
  EXPECT_EQ(0, wide.stop());
}

TEST_F(DaemonTest, SilentClientsAreDroppedAfterTheIdleTimeout) {
  start_daemon({}, {"--library", LIBTARVO_PATH, "--max-clients", "2", "--idle-timeout", "2"}, "", true);
  // One says nothing, one leaves a line half-sent; both hold a slot.
  int silent = connect_unix(daemon_socket), half = connect_unix(daemon_socket);
  ASSERT_EQ(8, send(half, "wlan0 st", 8, 0));
  int third = connect_unix(daemon_socket);
  EXPECT_EQ(z("FAIL too many clients"), ask(third, "wlan0 start\n"));
  close(third);
  EXPECT_TRUE(closed_by_peer(silent));
  EXPECT_TRUE(closed_by_peer(half));
  EXPECT_EQ("tarvod: dropped client on the Unix socket: nothing sent for 2 s", daemon->read_line());
  EXPECT_EQ("tarvod: dropped client on the Unix socket: nothing sent for 2 s", daemon->read_line());
  // Their slots are free again; a client that talks keeps its own.
  int fd = connect_unix(daemon_socket);
  EXPECT_EQ(z("OK return value: 0"), ask(fd, "wlan0 start\n"));
  EXPECT_EQ(z("OK return value: 0"), ask(fd, "wlan0 stop\n"));
  close(silent);
  close(half);
  close(fd);

  // One that asks for listings and never reads them is dropped once the
  // socket's buffers are full and the idle timeout has passed.
  int deaf = connect_unix(daemon_socket);
  std::string many;
  for (int i = 0; i < 400; ++i) many += "help\n";
  ASSERT_TRUE(send_all(deaf, many.data(), many.size()));
  pollfd hung_up = {deaf, 0, 0};
  EXPECT_EQ(1, poll(&hung_up, 1, 20000));
  EXPECT_TRUE(hung_up.revents & POLLHUP);
  EXPECT_EQ("tarvod: dropped client on the Unix socket: answers not read for 2 s", daemon->read_line());
  close(deaf);
}

TEST_F(DaemonTest, RunningOutOfDescriptorsWedgesNothing) {
  start_daemon({}, {}, "", true);
  pid_t pid = daemon->pid();
  int idle = descriptors_of(pid);
  ASSERT_GT(idle, 0);
  // Room for a dozen clients; thirty come.
  rlimit low = {static_cast<rlim_t>(idle + 12), static_cast<rlim_t>(idle + 12)}, saved;
  ASSERT_EQ(0, prlimit(pid, RLIMIT_NOFILE, &low, &saved));
  std::vector<int> crowd;
  sockaddr_un addr;
  ASSERT_TRUE(unix_address(daemon_socket.c_str(), &addr));
  for (int i = 0; i < 30; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // A full backlog refuses the rest at once.
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
      crowd.push_back(fd);
    else
      close(fd);
  }
  EXPECT_GT(crowd.size(), 12u);
  EXPECT_EQ("tarvod: cannot accept a client: Too many open files; trying again", daemon->read_line());
  for (int fd : crowd) close(fd);

  // All gone: the next client is served at once; once the crowd's
  // descriptors are all closed again, its commands run as before.
  int fd = connect_unix(daemon_socket);
  EXPECT_EQ(z("FAIL unterminated quote"), ask(fd, "\"\n", 5000));
  int now = -1;
  for (int tries = 0; tries < 100000 && (now = descriptors_of(pid)) != idle + 1; ++tries)
    ASSERT_EQ(z("FAIL unterminated quote"), ask(fd, "\"\n"));
  EXPECT_EQ(idle + 1, now);
  EXPECT_EQ(z("OK return value: 0"), ask(fd, "wlan0 get_channel\n"));
  close(fd);
}

TEST_F(DaemonTest, ControlClientChecksItsTimeout) {
  std::string ctl = TOOLS + "/tarvoctl";
  for (const char *bad : {"4294967297", "0", "-5", "10x", "", "86400001"}) {
    run_result r = run_program({ctl, "--socket", daemon_socket, "--timeout", bad, "wlan0", "start"});
    EXPECT_EQ(1, r.exit_code) << bad;
    EXPECT_EQ(std::string("tarvoctl: --timeout takes 1 to 86400000 milliseconds: ") + bad + "\n", r.err);
  }
  // A daemon that accepts and never answers.
  std::string why;
  int mute = listen_unix(daemon_socket.c_str(), SOCK_STREAM, &why);
  ASSERT_GE(mute, 0) << why;
  run_result r = run_program({ctl, "--socket", daemon_socket, "--timeout", "100", "wlan0", "start"});
  EXPECT_EQ(10, r.exit_code);
  EXPECT_EQ("tarvoctl: no answer within 100 ms\n", r.err);
  close(mute);
  unlink(daemon_socket.c_str());
}

}  // namespace
