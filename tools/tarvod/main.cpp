// tarvod: the host process that serves test stations. It loads libtarvo,
// listens on a Unix socket (and on TCP when asked), and answers every line
// a client sends with exactly one answer ended by a zero byte.
#include <arpa/inet.h>
#include <errno.h>
#include <getopt.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "auth.h"
#include "endpoint.h"
#include "line.h"
#include "number_option.h"
#include "monotonic.h"
#include "runner.h"
#include "structured.h"
#include "secret.h"
#include "tarvo_build_config.h"
#include "tool_exit.h"
#include "unix_socket.h"

namespace {

constexpr long MAX_CLIENTS_DEFAULT = 32;
constexpr long MAX_TCP_CLIENTS_DEFAULT = 32;
constexpr long IDLE_TIMEOUT_DEFAULT = 60;
// TCP connections that have not yet made the handshake, at once; one more is
// turned away at once. They hold no slot of the Unix socket's.
constexpr size_t HANDSHAKES_MAX = 8;
// How long after accept a TCP client has for the handshake, whatever it
// sends meanwhile (the idle timeout when that is shorter).
constexpr int HANDSHAKE_MS = 3000;
// Refused handshakes in one interval, beyond which new TCP connections are
// closed at once until the interval ends; its refusals are logged in one
// summary line at its end.
constexpr int REFUSALS_MAX = 10;
constexpr long long REFUSAL_INTERVAL_MS = 10000;
// On SIGINT or SIGTERM, commands under way have this long to finish; then
// the tool's runs are killed, and by the bound the daemon has ended whatever
// its calls of the library do.
constexpr int STOP_GRACE_MS = 400;
constexpr int STOP_BOUND_MS = 900;
// How long the daemon waits before it accepts again when it has run out of
// descriptors or memory, unless a client leaves first.
constexpr int ACCEPT_BACKOFF_MS = 100;

const char SYNOPSIS[] =
    "Usage: tarvod [--socket PATH] [--tcp [ADDRESS:]PORT [--secret-file PATH] [--allow-remote]]\n"
    "              [--library PATH] [--max-clients N] [--max-tcp-clients N] [--idle-timeout SECONDS]\n";

const char HELP[] =
    "Serves WLAN test commands to test stations: each line a client sends is one\n"
    "command (words separated by blanks, a double-quoted word may hold blanks),\n"
    "answered with one reply ended by a zero byte. Stops on SIGINT or SIGTERM\n"
    "within a second: commands under way get 0.4 s, then their tool runs are killed.\n"
    "\n"
    "Options:\n"
    "  --socket PATH          Unix socket, owner-only (default " TARVO_SOCKET ")\n"
    "  --tcp [ADDR:]PORT      also listen on TCP, on 127.0.0.1 unless ADDR is given\n"
    "                         (an IPv6 ADDR in brackets: [::1]:PORT)\n"
    "                         (port 0: any free port, shown in the first line printed);\n"
    "                         a TCP client first makes the handshake: both sides prove\n"
    "                         that they hold the secret, which never crosses the wire;\n"
    "                         it has 3 s from accept (or the idle timeout, if shorter),\n"
    "                         at most 8 handshakes run at once, and past 10 refused\n"
    "                         in 10 s new connections are closed at once until the\n"
    "                         10 s have passed (refusals logged in one summary line)\n"
    "  --secret-file PATH     the TCP clients' secret, owner-only; created with a random\n"
    "                         secret when missing (default " TARVO_SECRET_FILE ")\n"
    "  --allow-remote         allow an ADDR beyond loopback\n"
    "  --library PATH         the library to load (default " TARVO_LIBRARY ")\n"
    "  --max-clients N        clients served at once on the Unix socket, 1 to 1024\n"
    "                         (default 32); TCP clients never take these slots\n"
    "  --max-tcp-clients N    TCP clients served at once, handshakes under way\n"
    "                         included, 1 to 1024 (default 32)\n"
    "  --idle-timeout SECONDS drop a client that sends nothing for this long,\n"
    "                         1 to 86400 (default 60)\n"
    "  --help                 this text\n"
    "  --version              the version\n";

// 0 after a stop by a signal.
const int EXIT_STATUSES[] = {TOOL_EXIT_OK, TOOL_EXIT_USAGE, TOOL_EXIT_LOCAL, -1};

struct settings {
  const char *path = TARVO_SOCKET;
  const char *library = TARVO_LIBRARY;
  const char *tcp = nullptr;
  const char *secret_file = TARVO_SECRET_FILE;
  bool allow_remote = false;
  size_t max_clients = MAX_CLIENTS_DEFAULT;
  size_t max_tcp_clients = MAX_TCP_CLIENTS_DEFAULT;
  int idle_ms = IDLE_TIMEOUT_DEFAULT * 1000;
  sockaddr_storage tcp_address = {};
  socklen_t tcp_address_len = 0;
};

settings config;
runner library;
std::string tcp_secret;
auth_limit refusals(REFUSALS_MAX, REFUSAL_INTERVAL_MS);

// Sends one answer with its zero byte. False when the client has gone or has
// not read for the idle timeout (its socket's send limit).
bool answer(int fd, const std::string &text) { return send_all(fd, text.c_str(), text.size() + 1); }

// A structured request: one JSON answer, a bad_request one for a line that
// is not of the request's shape (the connection goes on either way).
bool answer_structured(int fd, std::string line) {
  long long started = monotonic_ms();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  structured_request request;
  std::string why;
  if (!parse_structured(line, LINE_MAX_WORDS, &request, &why))
    return answer(fd, structured_bad_request(request.id, why, monotonic_ms() - started));
  if (request.query == "versions") return answer(fd, structured_versions(request.id, TARVO_VERSION, library.version()));
  auto result = std::make_unique<struct tarvo_result>();
  if (!library.run_structured(request.words, result.get(), &why))
    return answer(fd, structured_bad_request(request.id, why, monotonic_ms() - started));
  return answer(fd, structured_answer(request.id, *result, library.outcome_name(result->outcome)));
}

bool answer_line(int fd, line_kind kind, const std::string &line) {
  if (kind == LINE_TOO_LONG) return answer(fd, "FAIL line too long (at most " + std::to_string(LINE_MAX_BYTES) + " bytes)");
  if (kind == LINE_HAS_ZERO) return answer(fd, "FAIL a line cannot hold a zero byte");
  std::string why;
  if (is_structured(line)) return answer_structured(fd, line);
  std::vector<std::string> words;
  if (!split_words(line, &words, &why)) return answer(fd, "FAIL " + why);
  return answer(fd, library.run(words));
}

struct client {
  int fd;
  bool tcp;
  long long accepted_ms;
  pthread_t thread;
  bool authenticated = false;  // under clients_lock; always true on the Unix socket
  bool done = false;
};

std::mutex clients_lock;
std::list<client> clients;
// Readable when a client's thread has ended and can be joined, or a
// refusal wants its summary scheduled.
int reap_fd = -1;

void wake_main_loop() {
  uint64_t one = 1;
  if (write(reap_fd, &one, sizeof one) < 0) {
    // The counter cannot overflow; the next accept reaps anyway.
  }
}

// Ends a TCP client's handshake with "FAIL not authorised". The interval's
// first refusal is logged whole, never with what the client sent.
void refuse(int fd, const std::string &peer, const char *why) {
  answer(fd, "FAIL not authorised");
  if (refusals.refused(monotonic_ms())) fprintf(stderr, "tarvod: refused tcp client %s: %s\n", peer.c_str(), why);
  wake_main_loop();
}

// Reads the client's lines and answers each in turn, until it disconnects,
// is refused, or sends or reads nothing for the idle timeout. A TCP client
// first makes the handshake, by its deadline from accept.
void serve_client(client &c, const std::string &peer) {
  int fd = c.fd;
  line_reader reader;
  bool authenticated = !c.tcp, going = true;
  long long deadline = c.accepted_ms + (config.idle_ms < HANDSHAKE_MS ? config.idle_ms : HANDSHAKE_MS);
  char nonce[HANDSHAKE_HEX_LEN + 1];
  if (c.tcp) {
    if (!handshake_nonce(nonce)) {
      fprintf(stderr, "tarvod: no random bytes for the handshake of tcp client %s\n", peer.c_str());
      answer(fd, "FAIL no random bytes for the handshake");
      return;
    }
    if (!answer(fd, std::string("challenge ") + nonce)) return;
  }
  auto on_line = [&](line_kind kind, const std::string &line) {
    if (authenticated) {
      going = answer_line(fd, kind, line);
      if (!going && (errno == EAGAIN || errno == EWOULDBLOCK))
        fprintf(stderr, "tarvod: dropped client %s: answers not read for %d s\n", peer.c_str(), config.idle_ms / 1000);
      return going;
    }
    std::string ok;
    const char *why = "a malformed handshake line";
    if (kind != LINE_WHOLE || !auth_check(tcp_secret, nonce, line, &ok, &why)) {
      refuse(fd, peer, why);
      return going = false;
    }
    // A client gone before it read the daemon's proof has gone; nothing
    // was refused.
    if (!answer(fd, ok)) return going = false;
    std::lock_guard<std::mutex> hold(clients_lock);
    c.authenticated = authenticated = true;
    return true;
  };
  char buf[4096];
  // Once the client is let in, each line is a receive alone: the idle
  // timeout is the socket's own receive limit, and no poll comes before it.
  bool limited = false;
  while (going) {
    if (authenticated && !limited) {
      timeval limit = {config.idle_ms / 1000, 0};
      limited = setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
    }
    int ready = 1;
    if (!limited) {
      int wait_ms = config.idle_ms;
      if (!authenticated) {
        long long left = deadline - monotonic_ms();
        wait_ms = left < 0 ? 0 : static_cast<int>(left);
      }
      pollfd p = {fd, POLLIN, 0};
      ready = poll(&p, 1, wait_ms);
      if (ready < 0 && errno == EINTR) continue;
    }
    if (ready == 0 && !authenticated) {
      refuse(fd, peer, ("no handshake within " + std::to_string(deadline - c.accepted_ms) + " ms of accept").c_str());
      return;
    }
    bool idle = ready == 0;
    ssize_t n = ready > 0 ? recv(fd, buf, sizeof buf, 0) : -1;
    if (!idle && n < 0 && errno == EINTR) continue;
    if (idle || (limited && n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
      fprintf(stderr, "tarvod: dropped client %s: nothing sent for %d s\n", peer.c_str(), config.idle_ms / 1000);
      return;
    }
    if (n <= 0) break;
    going = reader.feed(buf, static_cast<size_t>(n), on_line);
  }
  if (going) reader.finish(on_line);
  // Gone before the handshake, with no line at all.
  if (going && !authenticated) refuse(fd, peer, "closed before the handshake");
}

// Joins the threads of clients that have left; their descriptors are
// already closed.
void reap_clients() {
  std::lock_guard<std::mutex> hold(clients_lock);
  for (auto it = clients.begin(); it != clients.end();) {
    if (it->done) {
      pthread_join(it->thread, nullptr);
      it = clients.erase(it);
    } else {
      ++it;
    }
  }
}

// An address and port as the daemon's lines show them: 127.0.0.1:5000,
// [::1]:5000.
std::string address_text(const sockaddr_storage &addr) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (addr.ss_family == AF_INET6) {
    const sockaddr_in6 &in6 = reinterpret_cast<const sockaddr_in6 &>(addr);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6.sin6_port));
  }
  const sockaddr_in &in = reinterpret_cast<const sockaddr_in &>(addr);
  inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(in.sin_port));
}

std::string peer_name(int fd, bool tcp) {
  if (!tcp) return "on the Unix socket";
  sockaddr_storage addr = {};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return "?:0";
  return address_text(addr);
}

void *client_thread(void *arg) {
  client &c = *static_cast<client *>(arg);
  serve_client(c, peer_name(c.fd, c.tcp));
  std::lock_guard<std::mutex> done(clients_lock);
  close(c.fd);
  c.fd = -1;
  c.done = true;
  wake_main_loop();
  return nullptr;
}

// Whether a new client may be served: the Unix socket's slots are its own;
// TCP has slots of its own, of which at most HANDSHAKES_MAX are making the
// handshake, and none while too many handshakes have been refused of late.
// Otherwise the client is answered why and closed. Under clients_lock.
bool admit_client(int fd, bool tcp) {
  size_t on_unix = 0, on_tcp = 0, handshaking = 0;
  for (const client &c : clients) {
    if (c.done) continue;
    ++(c.tcp ? on_tcp : on_unix);
    if (!c.authenticated) ++handshaking;
  }
  const char *refusal = nullptr;
  long long now = monotonic_ms();
  if (!tcp) {
    if (on_unix >= config.max_clients) refusal = "FAIL too many clients";
  } else if (!refusals.admit(now)) {
    refusal = "FAIL too many refused handshakes; try again later";
  } else if (handshaking >= HANDSHAKES_MAX) {
    refusals.turned_away(now);
    refusal = "FAIL too many clients";
  } else if (on_tcp >= config.max_tcp_clients) {
    refusal = "FAIL too many clients";
  }
  if (refusal == nullptr) return true;
  answer(fd, refusal);
  close(fd);
  return false;
}

void start_client(int fd, bool tcp) {
  long long accepted = monotonic_ms();
  reap_clients();
  std::lock_guard<std::mutex> hold(clients_lock);
  if (!admit_client(fd, tcp)) return;
  // An answer that the client does not read ends it too.
  timeval send_limit = {config.idle_ms / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  clients.emplace_back();
  client &c = clients.back();
  c.fd = fd;
  c.tcp = tcp;
  c.accepted_ms = accepted;
  c.authenticated = !tcp;
  int err = pthread_create(&c.thread, nullptr, client_thread, &c);
  if (err != 0) {
    answer(fd, std::string("FAIL cannot serve another client: ") + strerror(err));
    close(fd);
    clients.pop_back();
  }
}

// Waits until every client's thread has ended, or until deadline_ms.
// True when they all have.
bool clients_ended_by(long long deadline_ms) {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(clients_lock);
      bool all = true;
      for (const client &c : clients) all = all && c.done;
      if (all) return true;
    }
    long long left = deadline_ms - monotonic_ms();
    if (left <= 0) return false;
    pollfd p = {reap_fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) > 0) {
      uint64_t count;
      if (read(reap_fd, &count, sizeof count) < 0) {
        // Nothing to take: the clients are counted again anyway.
      }
    }
  }
}

// Process descriptors through the system calls themselves: not every C
// library declares wrappers for them.
int pidfd_of(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
void kill_through(int pidfd) { syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); }

// Kills this process's children: the tool's runs that the library started
// and waits for. Each is signalled through a descriptor of its own taken
// while it is still a child, so that no other process that took its number
// is hit.
void kill_children() {
  DIR *tasks = opendir("/proc/self/task");
  while (dirent *t = tasks ? readdir(tasks) : nullptr) {
    if (t->d_name[0] == '.') continue;
    std::string list = std::string("/proc/self/task/") + t->d_name + "/children";
    FILE *children = fopen(list.c_str(), "re");
    for (int pid; children && fscanf(children, "%d", &pid) == 1;) {
      int pidfd = pidfd_of(pid);
      if (pidfd < 0) continue;
      // Still a child once the descriptor holds it: the one that was listed.
      bool still = false;
      FILE *again = fopen(list.c_str(), "re");
      for (int other; again && !still && fscanf(again, "%d", &other) == 1;) still = other == pid;
      if (again) fclose(again);
      if (still) kill_through(pidfd);
      close(pidfd);
    }
    if (children) fclose(children);
  }
  if (tasks) closedir(tasks);
}

// Ends every client within STOP_BOUND_MS: their connections are shut, the
// commands under way get STOP_GRACE_MS, commands still queued are dropped,
// then the tool's runs are killed so that the library's calls return. A
// call that still does not end (the library stuck past its own run) ends
// the process here, its socket file already removed.
void stop_clients() {
  long long stopping = monotonic_ms();
  {
    std::lock_guard<std::mutex> hold(clients_lock);
    for (client &c : clients)
      if (c.fd >= 0) shutdown(c.fd, SHUT_RDWR);
  }
  library.cancel_queued();
  if (!clients_ended_by(stopping + STOP_GRACE_MS)) {
    kill_children();
    if (!clients_ended_by(stopping + STOP_BOUND_MS)) {
      fprintf(stderr, "tarvod: stopped with a call of the library still under way\n");
      _exit(0);
    }
  }
  for (client &c : clients) pthread_join(c.thread, nullptr);
  clients.clear();
}

// Checks [ADDRESS:]PORT: 127.0.0.1 unless an address is given, an IPv6 one
// in brackets; port 0 takes any free port.
void parse_tcp(const char *spec) {
  endpoint ep;
  bool parsed = endpoint_parse_host_port(spec, &ep);
  sockaddr_storage &addr = config.tcp_address;
  addr = {};
  if (parsed && ep.ipv6) {
    sockaddr_in6 &in6 = reinterpret_cast<sockaddr_in6 &>(addr);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<uint16_t>(ep.port));
    parsed = inet_pton(AF_INET6, ep.host, &in6.sin6_addr) == 1;
    config.tcp_address_len = sizeof in6;
  } else if (parsed) {
    sockaddr_in &in = reinterpret_cast<sockaddr_in &>(addr);
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(ep.port));
    parsed = inet_pton(AF_INET, ep.host, &in.sin_addr) == 1;
    config.tcp_address_len = sizeof in;
  }
  if (!parsed)
    tool_fail(TOOL_EXIT_USAGE, "tarvod: --tcp needs [ADDRESS:]PORT with an IPv4 address or an IPv6 one in brackets: %s",
              spec);
}

bool is_loopback(const sockaddr_storage &addr) {
  if (addr.ss_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6 &>(addr).sin6_addr);
  return (ntohl(reinterpret_cast<const sockaddr_in &>(addr).sin_addr.s_addr) >> 24) == 127;
}

// Listens on the checked TCP address. Returns the descriptor and, in where,
// the address and port it listens on.
int tcp_listener(std::string *where) {
  sockaddr_storage addr = config.tcp_address;
  int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  socklen_t len = sizeof addr;
  // An IPv6 address is that address alone, not IPv4's as well.
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      (addr.ss_family == AF_INET6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) ||
      bind(fd, reinterpret_cast<sockaddr *>(&addr), config.tcp_address_len) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    tool_fail(TOOL_EXIT_LOCAL, "tarvod: cannot listen on %s: %s", config.tcp, strerror(errno));
  *where = address_text(addr);
  return fd;
}

void parse_options(int argc, char **argv) {
  static const option options[] = {
      {"socket", required_argument, nullptr, 's'},      {"tcp", required_argument, nullptr, 't'},
      {"secret-file", required_argument, nullptr, 'f'}, {"allow-remote", no_argument, nullptr, 'r'},
      {"library", required_argument, nullptr, 'l'},     {"max-clients", required_argument, nullptr, 'm'},
      {"idle-timeout", required_argument, nullptr, 'i'}, {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},           {"max-tcp-clients", required_argument, nullptr, 'M'},
      {nullptr, 0, nullptr, 0},
  };
  for (int opt; (opt = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
    switch (opt) {
      case 's': config.path = optarg; break;
      case 't': config.tcp = optarg; break;
      case 'f': config.secret_file = optarg; break;
      case 'r': config.allow_remote = true; break;
      case 'l': config.library = optarg; break;
      case 'm':
        config.max_clients =
            static_cast<size_t>(number_option("tarvod", "max-clients", optarg, 1, 1024, nullptr, TOOL_EXIT_USAGE));
        break;
      case 'M':
        config.max_tcp_clients = static_cast<size_t>(
            number_option("tarvod", "max-tcp-clients", optarg, 1, 1024, nullptr, TOOL_EXIT_USAGE));
        break;
      case 'i':
        config.idle_ms = static_cast<int>(
            number_option("tarvod", "idle-timeout", optarg, 1, 86400, nullptr, TOOL_EXIT_USAGE) * 1000);
        break;
      case 'h':
        fputs(SYNOPSIS, stdout);
        fputs(HELP, stdout);
        tool_print_exit_statuses(stdout, EXIT_STATUSES);
        exit(TOOL_EXIT_OK);
      case 'V': tool_print_version("tarvod", TARVO_VERSION);
      default: tool_usage_error("tarvod", SYNOPSIS);
    }
  }
  if (optind != argc) tool_fail(TOOL_EXIT_USAGE, "tarvod: no words are taken: %s\n%s", argv[optind], SYNOPSIS);
  sockaddr_un unused;
  if (!unix_address(config.path, &unused)) tool_fail(TOOL_EXIT_USAGE, "tarvod: socket path too long: %s", config.path);
  if (config.tcp == nullptr) return;
  parse_tcp(config.tcp);
  if (!is_loopback(config.tcp_address) && !config.allow_remote)
    tool_fail(TOOL_EXIT_USAGE, "tarvod: %s is beyond loopback; give --allow-remote to listen there", config.tcp);
}

}  // namespace

int main(int argc, char **argv) {
  parse_options(argc, argv);

  std::string why;
  if (!library.load(config.library, &why)) tool_fail(TOOL_EXIT_LOCAL, "tarvod: cannot load %s: %s", config.library, why.c_str());
  if (config.tcp != nullptr && !load_secret(config.secret_file, &tcp_secret, &why))
    tool_fail(TOOL_EXIT_LOCAL, "tarvod: %s", why.c_str());

  // Signals are taken by the main loop only; a client that has gone must not
  // end the daemon.
  signal(SIGPIPE, SIG_IGN);
  int sigfd = stop_signal_fd();
  reap_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (sigfd < 0 || reap_fd < 0) tool_fail(TOOL_EXIT_LOCAL, "tarvod: signalfd or eventfd: %s", strerror(errno));

  // TCP first: a failure then leaves no socket file behind.
  std::string tcp_where;
  int tcp = config.tcp ? tcp_listener(&tcp_where) : -1;
  int listener = listen_unix(config.path, SOCK_STREAM, &why);
  if (listener < 0) tool_fail(TOOL_EXIT_LOCAL, "tarvod: %s", why.c_str());
  if (tcp >= 0 && !is_loopback(config.tcp_address))
    fprintf(stderr,
            "tarvod: warning: listening on %s, beyond this machine: whoever reaches it with the secret drives the "
            "radio\n",
            tcp_where.c_str());

  std::vector<pollfd> fds = {{sigfd, POLLIN, 0}, {reap_fd, POLLIN, 0}, {listener, POLLIN, 0}};
  if (tcp >= 0) fds.push_back({tcp, POLLIN, 0});
  const size_t first_listener = 2;
  printf("tarvod: serving %s%s%s\n", config.path, tcp >= 0 ? " and tcp " : "", tcp_where.c_str());
  fflush(stdout);

  // While accepting fails for want of descriptors or memory, the listeners
  // rest until a client leaves or the back-off has passed; a pending
  // connection would otherwise wake the loop at once, for ever.
  bool resting = false, told = false;
  for (bool running = true; running;) {
    for (size_t i = first_listener; i < fds.size(); ++i) fds[i].events = resting ? 0 : POLLIN;
    // The summary of refused handshakes is written when its interval ends.
    int wait_ms = resting ? ACCEPT_BACKOFF_MS : -1;
    long long due = refusals.due();
    if (due >= 0) {
      long long left = due - monotonic_ms();
      left = left < 0 ? 0 : left;
      if (wait_ms < 0 || left < wait_ms) wait_ms = static_cast<int>(left);
    }
    int ready = poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents) running = false;
    if (fds[1].revents) {
      uint64_t count;
      if (read(reap_fd, &count, sizeof count) > 0) reap_clients();
    }
    std::string summary = refusals.take_summary(monotonic_ms());
    if (!summary.empty()) fputs(summary.c_str(), stderr);
    resting = false;
    for (size_t i = first_listener; running && i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        start_client(fd, fds[i].fd == tcp);
        told = false;
      } else if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) {
        if (!told) fprintf(stderr, "tarvod: cannot accept a client: %s; trying again\n", strerror(errno));
        told = resting = true;
      }
      // Other failures (a client gone before it was accepted) concern that
      // client only.
    }
  }

  for (size_t i = first_listener; i < fds.size(); ++i) close(fds[i].fd);
  unlink(config.path);
  stop_clients();
  close(reap_fd);
  close(sigfd);
  return 0;
}
