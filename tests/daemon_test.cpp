// The host daemon and its client under faults and hostile peers: TCP only
// after the handshake, which TCP clients cannot use to starve the Unix
// socket, options checked before anything is bound, clients that say
// nothing, descriptors that run out, stops and probes that never wait long.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <fstream>
#include <functional>
#include <thread>

#include <sys/syscall.h>
#include <sys/stat.h>

#include "handshake.h"
#include "monotonic.h"
#include "system_fixture.h"
#include "unix_socket.h"

using namespace tarvo_test;

namespace {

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

// True when the process ends within timeout_ms; it is left to be reaped.
bool ends_within(pid_t pid, int timeout_ms) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  pollfd p = {fd, POLLIN, 0};
  bool ended = poll(&p, 1, timeout_ms) == 1;
  close(fd);
  return ended;
}

// The children of every thread of pid.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR *d = opendir(tasks.c_str());
  while (dirent *t = d ? readdir(d) : nullptr) {
    if (t->d_name[0] == '.') continue;
    std::ifstream children(tasks + "/" + t->d_name + "/children");
    for (pid_t child; children >> child;) found.push_back(child);
  }
  if (d) closedir(d);
  return found;
}

// The threads of pid waiting on a condition variable: blocked in futex(2)
// as pthread_cond_wait blocks, with FUTEX_WAIT_BITSET on a private word
// against the real-time clock, not as a lock or a join waits.
int threads_waiting_on_a_condition(pid_t pid) {
  constexpr long CONDITION_WAIT = FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME;
  int count = 0;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR *d = opendir(tasks.c_str());
  while (dirent *t = d ? readdir(d) : nullptr) {
    if (t->d_name[0] == '.') continue;
    std::ifstream call(tasks + "/" + t->d_name + "/syscall");
    long number = -1;
    std::string word, op;
    call >> number >> word >> op;
    bool futex = number == SYS_futex;
#ifdef SYS_futex_time64
    futex = futex || number == SYS_futex_time64;
#endif
    count += futex && strtol(op.c_str(), nullptr, 16) == CONDITION_WAIT;
  }
  if (d) closedir(d);
  return count;
}

const std::string CHALLENGE_HEAD = "challenge ";

// True for "challenge DN" and its zero byte, DN a fresh nonce's form.
bool is_challenge(const std::string &got) {
  return got.size() == CHALLENGE_HEAD.size() + 65 && got.compare(0, CHALLENGE_HEAD.size(), CHALLENGE_HEAD) == 0 &&
         got.back() == '\0' && handshake_is_hex(got.data() + CHALLENGE_HEAD.size(), 64);
}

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
  // A driver that takes the tool's connection and never answers, listening
  // at *path (for TARVO_SIM_SOCKET); -1 when it cannot listen.
  int stalled_driver(std::string *path) {
    std::string why;
    *path = dir + "/stalled.sock";
    // A test that failed before it could remove its own leaves it behind.
    unlink(path->c_str());
    int fd = listen_unix(path->c_str(), SOCK_SEQPACKET, &why);
    EXPECT_GE(fd, 0) << why;
    return fd;
  }
  // Sends a command on a new connection, *client, and waits until its tool
  // has reached the stalled driver, whose end of that link is *taken.
  void stall_a_command(int driver, int *client, int *taken) {
    *client = connect_unix(daemon_socket);
    ASSERT_TRUE(send_all(*client, "wlan0 get_channel\n", 18));
    pollfd p = {driver, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 10000)) << "the tool never reached its driver";
    *taken = accept4(driver, nullptr, nullptr, SOCK_CLOEXEC);
  }
  std::string secret_file() const { return dir + "/secret"; }
  std::string secret() const {
    std::string text = read_file(secret_file());
    return text.substr(0, text.find('\n'));
  }
};

TEST_F(DaemonTest, TcpClientsAndTheDaemonProveTheSecret) {
  int port = start_tcp_daemon();
  // Created owner-only, with a random secret of 64 hexadecimal digits.
  std::string created = file_mode_and_text(secret_file());
  ASSERT_EQ(69u, created.size()) << created;
  EXPECT_EQ("600 ", created.substr(0, 4));
  EXPECT_EQ(std::string::npos, secret().find_first_not_of("0123456789abcdef"));

  // The daemon speaks first, with a fresh nonce on every connection; a
  // right proof is answered with the daemon's own, then commands are served,
  // also when they come with the proof.
  int fd = connect_tcp(port);
  EXPECT_EQ("OK", tcp_handshake(fd, secret()));
  EXPECT_EQ(z("OK return value: 0"), ask(fd, "wlan0 start\n"));
  close(fd);
  fd = connect_tcp(port);
  std::string challenge = ask(fd, ""), owed;
  EXPECT_TRUE(is_challenge(challenge)) << challenge;
  std::string line = auth_line(challenge, secret(), &owed);
  line.insert(line.size() - 1, "\r");
  std::string got = ask(fd, line + "wlan0 start\r\n");
  EXPECT_EQ(z("OK " + owed), got);
  EXPECT_EQ(z("OK return value: 0"), ask(fd, ""));
  close(fd);

  // Everything else is refused and closed; the interval's first refusal is
  // logged whole, never with what the client sent.
  std::string other_daemon = z(CHALLENGE_HEAD + std::string(64, 'a'));
  struct {
    const char *name;
    std::function<std::string(const std::string &challenge)> line;
  } cases[] = {
      {"a command first", [](const std::string &) { return std::string("wlan0 start\n"); }},
      {"the secret itself", [this](const std::string &) { return "auth " + secret() + "\n"; }},
      {"a proof with another secret", [](const std::string &c) { return auth_line(c, "not-the-secret-at-all"); }},
      {"a proof of another challenge", [&](const std::string &) { return auth_line(other_daemon, secret()); }},
      {"the daemon's proof", [this](const std::string &c) {
         std::string daemon_proof, client = auth_line(c, secret(), &daemon_proof);
         return client.substr(0, 70) + daemon_proof + "\n";
       }},
      {"a zero byte", [this](const std::string &c) {
         std::string l = auth_line(c, secret());
         l[3] = '\0';
         return l;
       }},
      {"auth alone", [](const std::string &) { return std::string("auth\n"); }},
  };
  for (const auto &c : cases) {
    fd = connect_tcp(port);
    ASSERT_GE(fd, 0);
    challenge = ask(fd, "");
    EXPECT_TRUE(is_challenge(challenge)) << c.name;
    EXPECT_EQ(z("FAIL not authorised"), ask(fd, c.line(challenge))) << c.name;
    EXPECT_TRUE(closed_by_peer(fd)) << c.name;
    close(fd);
  }
  std::string logged = daemon->read_line();
  EXPECT_EQ("tarvod: refused tcp client 127.0.0.1:", logged.substr(0, 37)) << logged;
  EXPECT_NE(std::string::npos, logged.find(": a malformed handshake line")) << logged;

  // tarvoctl makes the handshake with the secret file; a wrong one is
  // refused.
  std::string ctl = TOOLS + "/tarvoctl";
  run_result r = run_program({ctl, "--tcp", std::to_string(port), "--secret-file", secret_file(), "wlan0", "start"});
  EXPECT_EQ(0, r.exit_code) << r.err;
  EXPECT_EQ("OK return value: 0\n", r.out);
  if (TARVOCTL_STATIC) {
    // A static tarvoctl looks up no host names: localhost is the loopback
    // by itself, and any other name is refused with the reason.
    r = run_program({ctl, "--tcp", "localhost:" + std::to_string(port), "--secret-file", secret_file(), "wlan0",
                     "start"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ("OK return value: 0\n", r.out);
    r = run_program({ctl, "--tcp", "station.invalid:" + std::to_string(port), "--secret-file", secret_file(), "wlan0",
                     "start"});
    EXPECT_EQ(9, r.exit_code);
    EXPECT_EQ("tarvoctl: cannot resolve station.invalid:" + std::to_string(port) +
                  ": this tarvoctl looks up no host names; give a numeric address or localhost\n",
              r.err);
  }
  std::string wrong = dir + "/wrong";
  std::ofstream(wrong) << "not-the-secret-at-all\n";
  r = run_program({ctl, "--tcp", "127.0.0.1:" + std::to_string(port), "--secret-file", wrong, "wlan0", "start"});
  EXPECT_EQ(9, r.exit_code);
  EXPECT_EQ("tarvoctl: 127.0.0.1:" + std::to_string(port) + " refused the secret: FAIL not authorised\n", r.err);
  r = run_program({ctl, "--tcp", std::to_string(port), "--secret-file", dir + "/none", "wlan0", "start"});
  EXPECT_EQ(9, r.exit_code);
  EXPECT_EQ("tarvoctl: cannot read the secret file " + dir + "/none: No such file or directory\n", r.err);
  // A FIFO as secret file is refused at once, never waited on.
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  r = run_program({ctl, "--tcp", std::to_string(port), "--secret-file", fifo, "wlan0", "start"});
  EXPECT_EQ(9, r.exit_code);
  EXPECT_EQ("tarvoctl: the secret file " + fifo + " is not a regular file\n", r.err);
  // The client holds a secret file to the daemon's limits, and never shows
  // what it holds.
  for (const std::string &held : {std::string(15, 's'), std::string(257, 's'), std::string()}) {
    std::ofstream(wrong, std::ios::trunc) << held << "\n";
    r = run_program({ctl, "--tcp", std::to_string(port), "--secret-file", wrong, "wlan0", "start"});
    EXPECT_EQ(9, r.exit_code) << held.size();
    EXPECT_EQ("tarvoctl: the secret file " + wrong + " must hold a secret of 16 to 256 bytes on its first line\n",
              r.err);
  }

  // Two more wrong proofs make ten refusals in the interval: from then on
  // every new connection is closed at once, the right client's too, until
  // the interval ends; the refusals are then summed in one line.
  std::ofstream(wrong, std::ios::trunc) << "not-the-secret-at-all\n";
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(9, run_program({ctl, "--tcp", std::to_string(port), "--secret-file", wrong, "wlan0", "start"}).exit_code);
  fd = connect_tcp(port);
  EXPECT_EQ(z("FAIL too many refused handshakes; try again later"), ask(fd, ""));
  EXPECT_TRUE(closed_by_peer(fd));
  close(fd);
  r = run_program({ctl, "--tcp", std::to_string(port), "--secret-file", secret_file(), "wlan0", "start"});
  EXPECT_EQ(9, r.exit_code);
  EXPECT_EQ("tarvoctl: 127.0.0.1:" + std::to_string(port) +
                " refused the connection: FAIL too many refused handshakes; try again later\n",
            r.err);
  EXPECT_EQ("tarvod: tcp clients refused in the last 10 s: 10 failed the handshake, 2 closed at once past 10 failures",
            daemon->read_line(20000));
  r = run_program({ctl, "--tcp", std::to_string(port), "--secret-file", secret_file(), "wlan0", "start"});
  EXPECT_EQ(0, r.exit_code) << r.err;
}

// Clients on TCP that never make the handshake, each sending a byte now and
// then, hold none of the Unix socket's slots, at most 8 handshakes run at
// once, and each is dropped by its deadline from accept whatever it sends.
TEST_F(DaemonTest, TcpCannotStarveTheUnixSocket) {
  start_daemon({}, {"--library", LIBTARVO_PATH, "--tcp", "0", "--secret-file", secret_file(), "--max-clients", "2",
                    "--idle-timeout", "2"},
               " and tcp 127.0.0.1", true);
  int port = std::stoi(ready.substr(ready.rfind(':') + 1));
  std::vector<int> crowd;
  int turned_away = 0;
  for (int i = 0; i < 32; ++i) {
    int fd = connect_tcp(port);
    ASSERT_GE(fd, 0);
    std::string first = ask(fd, "");
    if (is_challenge(first)) {
      crowd.push_back(fd);
      continue;
    }
    EXPECT_EQ(z("FAIL too many clients"), first);
    ++turned_away;
    close(fd);
  }
  EXPECT_EQ(8u, crowd.size());
  EXPECT_EQ(24, turned_away);
  // Meanwhile the Unix socket serves its own --max-clients, and no more.
  int a = connect_unix(daemon_socket), b = connect_unix(daemon_socket), c = connect_unix(daemon_socket);
  EXPECT_EQ(z("OK return value: 0"), ask(a, "wlan0 start\n"));
  EXPECT_EQ(z("OK return value: 0"), ask(b, "wlan0 stop\n"));
  EXPECT_EQ(z("FAIL too many clients"), ask(c, ""));
  close(c);
  // A byte now and then does not move the deadline: every one of the crowd
  // is refused and closed.
  std::vector<pollfd> waiting;
  for (int fd : crowd) waiting.push_back({fd, POLLIN, 0});
  std::vector<std::string> got(crowd.size());
  size_t open = crowd.size();
  for (int rounds = 0; open > 0 && rounds < 40; ++rounds) {
    if (poll(waiting.data(), waiting.size(), 250) == 0) {
      for (pollfd &p : waiting)
        if (p.fd >= 0) send(p.fd, "a", 1, MSG_NOSIGNAL);
      continue;
    }
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (waiting[i].fd < 0 || !waiting[i].revents) continue;
      char buf[64];
      ssize_t n = recv(waiting[i].fd, buf, sizeof buf, 0);
      if (n > 0) {
        got[i].append(buf, static_cast<size_t>(n));
        continue;
      }
      close(waiting[i].fd);
      waiting[i].fd = -1;
      --open;
    }
  }
  EXPECT_EQ(0u, open);
  for (const std::string &g : got) EXPECT_EQ(z("FAIL not authorised"), g);
  close(a);
  close(b);
  // Then TCP serves again.
  run_result r = run_program({TOOLS + "/tarvoctl", "--tcp", std::to_string(port), "--secret-file", secret_file(),
                              "wlan0", "get_channel"});
  EXPECT_EQ(0, r.exit_code) << r.err;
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
  int fd = connect_tcp(port);
  EXPECT_EQ("OK", tcp_handshake(fd, "a-secret-of-our-own"));
  EXPECT_EQ(z("FAIL invalid cmd or cmd format"), ask(fd, "eth0 start\n"));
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
  std::string fifo = dir + "/fifo";
  mkfifo(fifo.c_str(), 0600);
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
      {{"--max-tcp-clients", "1025"}, 1, "tarvod: --max-tcp-clients takes 1 to 1024: 1025\n"},
      {{"--idle-timeout", "99999999999999999999"}, 1, "tarvod: --idle-timeout takes 1 to 86400: 99999999999999999999\n"},
      {{"--tcp", "0", "--secret-file", loose}, 7,
       "tarvod: the secret file " + loose + " must be a regular file of this user that nobody else may read or write\n"},
      {{"--tcp", "0", "--secret-file", short_one}, 7,
       "tarvod: the secret file " + short_one + " must hold a secret of 16 to 256 bytes on its first line\n"},
      {{"--tcp", "0", "--secret-file", fifo}, 7,
       "tarvod: the secret file " + fifo + " must be a regular file of this user that nobody else may read or write\n"},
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

// SIGTERM while a command waits on a driver that never answers: the daemon
// ends at once all the same (the tool's run killed and reaped, no socket
// file left), not when the tool's own timeout of ten minutes has passed.
TEST_F(DaemonTest, StopsPromptlyWhateverACommandWaitsFor) {
  std::string stalled;
  int driver = stalled_driver(&stalled);
  ASSERT_GE(driver, 0);
  start_daemon({{"TARVO_SIM_SOCKET", stalled}, {"TARVO_TIMEOUT_MS", "600000"}});
  int fd, taken;
  ASSERT_NO_FATAL_FAILURE(stall_a_command(driver, &fd, &taken));
  std::vector<pid_t> runs = children_of(daemon->pid());
  ASSERT_EQ(1u, runs.size());

  long long asked = monotonic_ms();
  ASSERT_EQ(0, kill(daemon->pid(), SIGTERM));
  EXPECT_TRUE(ends_within(daemon->pid(), 5000));
  long long took = monotonic_ms() - asked;
  EXPECT_EQ(0, daemon->stop());
  daemon.reset();
  EXPECT_NE(0, access(daemon_socket.c_str(), F_OK)) << "the daemon left its socket";
  EXPECT_TRUE(kill(runs[0], 0) != 0 && errno == ESRCH) << "the tool's run outlived the daemon";
  printf("tarvod stopped %lld ms after SIGTERM with a command under way\n", took);
  close(fd);
  close(taken);
  close(driver);
  unlink(stalled.c_str());
}

// The daemon's queue of calls both ways it can take it: where it may run
// on several CPUs, calls that wait go to its worker thread; where it may run
// on one only, each runs on its own client's thread once the call before
// hands it the turn. The daemon is started on the test's CPUs, or on the
// one the test runs on. (On a machine of one CPU both are the second way.)
class QueuedCallsTest : public DaemonTest, public ::testing::WithParamInterface<bool> {
 protected:
  void start_daemon_here(env_changes env = {}) {
    cpu_set_t all;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof all, &all));
    cpu_set_t taken = all;
    if (GetParam()) {
      CPU_ZERO(&taken);
      CPU_SET(sched_getcpu(), &taken);
      ASSERT_EQ(0, sched_setaffinity(0, sizeof taken, &taken));
    }
    worker = CPU_COUNT(&taken) > 1;
    // The daemon takes the CPUs of the thread that starts it; its standard
    // error comes with its lines.
    start_daemon(std::move(env), {}, "", true);
    EXPECT_EQ(0, sched_setaffinity(0, sizeof all, &all));
  }
  // Sends line on a new connection, added to *clients, and waits until its
  // call has queued behind those before it: one thread more waits on a
  // condition (the worker, too, once the first call has queued for it).
  void queue_call(const std::string &line, std::vector<int> *clients) {
    int expected = static_cast<int>(clients->size()) + 1 + (worker ? 1 : 0);
    int fd = connect_unix(daemon_socket);
    ASSERT_GE(fd, 0);
    clients->push_back(fd);
    ASSERT_TRUE(send_all(fd, line.data(), line.size()));
    long long by = monotonic_ms() + 10000;
    int seen;
    while ((seen = threads_waiting_on_a_condition(daemon->pid())) != expected && monotonic_ms() < by) sched_yield();
    ASSERT_EQ(expected, seen) << "threads waiting on a condition with " << clients->size() << " calls queued";
  }
  // A command stalled on a driver that never answers, and behind it three
  // calls queued one after the other: a plain line, a structured request
  // and a plain line, in waiting.
  void queue_behind_a_stalled_command() {
    driver = stalled_driver(&stalled);
    ASSERT_GE(driver, 0);
    ASSERT_NO_FATAL_FAILURE(start_daemon_here({{"TARVO_SIM_SOCKET", stalled}, {"TARVO_TIMEOUT_MS", "600000"}}));
    ASSERT_NO_FATAL_FAILURE(stall_a_command(driver, &first, &taken));
    for (const char *line : {"wlan0 get_channel\n", "{\"id\":2,\"words\":[\"wlan0\",\"get_channel\"]}\n",
                             "wlan0 get_channel\n"})
      ASSERT_NO_FATAL_FAILURE(queue_call(line, &waiting));
  }
  void TearDown() override {
    for (int fd : waiting) close(fd);
    for (int fd : {first, taken, driver})
      if (fd >= 0) close(fd);
    if (!stalled.empty()) unlink(stalled.c_str());
    DaemonTest::TearDown();
  }
  bool worker = false;  // the daemon may run on several CPUs
  std::string stalled;
  int driver = -1, first = -1, taken = -1;
  std::vector<int> waiting;
};

INSTANTIATE_TEST_SUITE_P(Cpus, QueuedCallsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "One" : "All"; });

// Clients that ask at once each get their own answers, plain lines and
// structured requests mixed on one connection: each writes a register of
// its own and reads it back both ways, so that an answer from another call
// shows.
TEST_P(QueuedCallsTest, ClientsAskingAtOnceGetTheirOwnAnswers) {
  ASSERT_NO_FATAL_FAILURE(start_daemon_here());
  constexpr int CLIENTS = 6, ROUNDS = 4;
  std::vector<std::string> wrong(CLIENTS);
  std::vector<std::thread> clients;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.emplace_back([&, i] {
      int fd = connect_unix(daemon_socket);
      char reg[16], value[16], values[64];
      snprintf(reg, sizeof reg, "0x%x", 0x100 + 0x10 * i);
      for (int n = 0; n < ROUNDS && fd >= 0; ++n) {
        unsigned v = 0x1000u * (i + 1) + n;
        snprintf(value, sizeof value, "0x%x", v);
        snprintf(values, sizeof values, "OK reg values is :\n0x%08x\t\n", v);
        std::string set = ask(fd, std::string("wlan0 set_reg rf ") + reg + " " + value + "\n");
        if (set != z("OK return value: 0")) wrong[i] += "set_reg: " + set + "\n";
        std::string plain = ask(fd, std::string("wlan0 get_reg rf ") + reg + " 1\n");
        if (plain != z(values)) wrong[i] += "get_reg: " + plain + "\n";
        std::string id = std::to_string(i) + "-" + std::to_string(n);
        std::string answer =
            ask(fd, R"({"id":")" + id + R"(","words":["wlan0","get_reg","rf",")" + reg + R"(","1"]})" "\n");
        if (answer.rfind(R"({"id":")" + id + R"(","ok":true,"outcome":"ok")", 0) != 0 ||
            answer.find("\"value\":[" + std::to_string(v) + "]") == std::string::npos)
          wrong[i] += "structured " + id + ": " + answer + "\n";
      }
      if (fd < 0) wrong[i] = "cannot connect";
      close(fd);
    });
  }
  for (std::thread &t : clients) t.join();
  for (int i = 0; i < CLIENTS; ++i) EXPECT_EQ("", wrong[i]) << "client " << i;
}

// The calls that wait run in the order they came, plain lines and a
// structured request alike: behind a command stalled on a driver that never
// answers, three calls queue one after the other; the driver then hangs up
// on each in turn, and each hang-up answers the next client in that order.
TEST_P(QueuedCallsTest, WaitingCallsRunInTheOrderTheyCame) {
  ASSERT_NO_FATAL_FAILURE(queue_behind_a_stalled_command());
  std::vector<int> answered = {first};
  answered.insert(answered.end(), waiting.begin(), waiting.end());
  for (size_t turn = 0; turn < answered.size(); ++turn) {
    // The call under way loses its driver and answers its client; the next
    // one starts and reaches the driver.
    close(taken);
    taken = -1;
    std::vector<pollfd> p;
    for (size_t i = turn; i < answered.size(); ++i) p.push_back({answered[i], POLLIN, 0});
    ASSERT_GE(poll(p.data(), p.size(), 10000), 1) << "no client answered in turn " << turn;
    EXPECT_TRUE(p[0].revents & POLLIN) << "a later client was answered first in turn " << turn;
    EXPECT_NE("", ask(answered[turn], ""));
    if (turn + 1 == answered.size()) break;
    pollfd next = {driver, POLLIN, 0};
    ASSERT_EQ(1, poll(&next, 1, 10000)) << "the next call never reached the driver";
    taken = accept4(driver, nullptr, nullptr, SOCK_CLOEXEC);
  }
}

// Calls waiting behind one whose driver never answers: a stop ends the call
// under way, drops those waiting and closes every connection, within its
// bound and without ending the process with a call still under way.
TEST_P(QueuedCallsTest, StopsPromptlyWithCallsWaiting) {
  ASSERT_NO_FATAL_FAILURE(queue_behind_a_stalled_command());
  ASSERT_EQ(0, kill(daemon->pid(), SIGTERM));
  EXPECT_TRUE(ends_within(daemon->pid(), 5000));
  for (int fd : waiting) EXPECT_TRUE(closed_by_peer(fd, 5000));
  for (std::string line; !(line = daemon->read_line(1000)).empty();)
    EXPECT_EQ(std::string::npos, line.find("still under way")) << line;
}

// A daemon or simulator that has stopped (SIGSTOP) with its queue full
// still holds its path: a second one started there is refused at once,
// never waiting in its probe, and leaves the path to the first.
TEST_F(DaemonTest, ASecondServerBesideAStoppedOneIsRefusedAtOnce) {
  start_daemon();
  struct {
    std::string path;
    int type;
    pid_t pid;
    std::vector<std::string> argv;
    std::string err;
  } cases[] = {
      {daemon_socket, SOCK_STREAM, daemon->pid(),
       {TOOLS + "/tarvod", "--socket", daemon_socket, "--library", LIBTARVO_PATH},
       "tarvod: cannot bind " + daemon_socket + ": Address already in use\n"},
      {sim_socket, SOCK_SEQPACKET, sim ? sim->pid() : -1,
       {sim_program(), "--socket", sim_socket},
       "tarvo-sim: cannot bind " + sim_socket + ": Address already in use\n"},
  };
  for (const auto &c : cases) {
    if (c.pid < 0) continue;  // no simulator beside the kernel module
    ASSERT_EQ(0, kill(c.pid, SIGSTOP));
    sockaddr_un addr;
    ASSERT_TRUE(unix_address(c.path.c_str(), &addr));
    std::vector<int> queued;
    for (int i = 0; i < 1000; ++i) {
      int fd = socket(AF_UNIX, c.type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        break;
      }
      queued.push_back(fd);
    }
    run_result r = run_program(c.argv);
    EXPECT_EQ(7, r.exit_code) << c.argv[0];
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(0, access(c.path.c_str(), F_OK)) << "the path was taken from " << c.argv[0];
    for (int fd : queued) close(fd);
    ASSERT_EQ(0, kill(c.pid, SIGCONT));
  }
  // Both go on serving.
  int fd = connect_unix(daemon_socket);
  EXPECT_EQ(z("OK return value: 0"), ask(fd, "wlan0 start\n"));
  close(fd);
}

}  // namespace
