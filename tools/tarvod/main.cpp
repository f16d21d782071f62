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
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
constexpr long IDLE_TIMEOUT_DEFAULT = 60;
// How long the daemon waits before it accepts again when it has run out of
// descriptors or memory, unless a client leaves first.
constexpr int ACCEPT_BACKOFF_MS = 100;

const char SYNOPSIS[] =
    "Usage: tarvod [--socket PATH] [--tcp [ADDRESS:]PORT [--secret-file PATH] [--allow-remote]]\n"
    "              [--library PATH] [--max-clients N] [--idle-timeout SECONDS]\n";

const char HELP[] =
    "Serves WLAN test commands to test stations: each line a client sends is one\n"
    "command (words separated by blanks, a double-quoted word may hold blanks),\n"
    "answered with one reply ended by a zero byte. Stops on SIGINT or SIGTERM.\n"
    "\n"
    "Options:\n"
    "  --socket PATH          Unix socket, owner-only (default " TARVO_SOCKET ")\n"
    "  --tcp [ADDR:]PORT      also listen on TCP, on 127.0.0.1 unless ADDR is given\n"
    "                         (an IPv6 ADDR in brackets: [::1]:PORT)\n"
    "                         (port 0: any free port, shown in the first line printed);\n"
    "                         a TCP client first sends \"auth SECRET\"\n"
    "  --secret-file PATH     the TCP clients' secret, owner-only; created with a random\n"
    "                         secret when missing (default " TARVO_SECRET_FILE ")\n"
    "  --allow-remote         allow an ADDR beyond loopback\n"
    "  --library PATH         the library to load (default " TARVO_LIBRARY ")\n"
    "  --max-clients N        clients served at once, 1 to 1024 (default 32)\n"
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
  int idle_ms = IDLE_TIMEOUT_DEFAULT * 1000;
  sockaddr_storage tcp_address = {};
  socklen_t tcp_address_len = 0;
};

settings config;
runner library;
std::string tcp_secret;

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
  auto result = std::make_unique<struct tarvo_result>();
  if (!library.run_structured(request.words, result.get()))
    return answer(fd, structured_bad_request(request.id, "the library has no structured path (tarvo_run)",
                                             monotonic_ms() - started));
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

// A TCP client's first line is "auth SECRET"; anything else ends the
// connection after one "FAIL" answer.
bool authenticate(int fd, line_kind kind, std::string line, const std::string &peer) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  static const std::string prefix = "auth ";
  if (kind == LINE_WHOLE && line.compare(0, prefix.size(), prefix) == 0 &&
      secret_matches(tcp_secret, line.substr(prefix.size()))) {
    return answer(fd, "OK");
  }
  fprintf(stderr, "tarvod: refused tcp client %s: wrong or missing secret\n", peer.c_str());
  answer(fd, "FAIL not authorised");
  return false;
}

// Reads the client's lines and answers each in turn, until it disconnects,
// is refused, or sends or reads nothing for the idle timeout.
void serve_client(int fd, bool needs_secret, const std::string &peer) {
  line_reader reader;
  bool authenticated = !needs_secret, going = true;
  auto on_line = [&](line_kind kind, const std::string &line) {
    if (authenticated) {
      going = answer_line(fd, kind, line);
      if (!going && (errno == EAGAIN || errno == EWOULDBLOCK))
        fprintf(stderr, "tarvod: dropped client %s: answers not read for %d s\n", peer.c_str(), config.idle_ms / 1000);
    } else {
      authenticated = going = authenticate(fd, kind, line, peer);
    }
    return going;
  };
  char buf[4096];
  while (going) {
    pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, config.idle_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      fprintf(stderr, "tarvod: dropped client %s: nothing sent for %d s\n", peer.c_str(), config.idle_ms / 1000);
      return;
    }
    ssize_t n = ready > 0 ? recv(fd, buf, sizeof buf, 0) : -1;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    going = reader.feed(buf, static_cast<size_t>(n), on_line);
  }
  if (going) reader.finish(on_line);
}

struct client {
  int fd;
  bool tcp;
  pthread_t thread;
  bool done = false;
};

std::mutex clients_lock;
std::list<client> clients;
// Readable when a client's thread has ended and can be joined.
int reap_fd = -1;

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
  serve_client(c.fd, c.tcp, peer_name(c.fd, c.tcp));
  std::lock_guard<std::mutex> done(clients_lock);
  close(c.fd);
  c.fd = -1;
  c.done = true;
  uint64_t one = 1;
  if (write(reap_fd, &one, sizeof one) < 0) {
    // The counter cannot overflow; the next accept reaps anyway.
  }
  return nullptr;
}

void start_client(int fd, bool tcp) {
  reap_clients();
  std::lock_guard<std::mutex> hold(clients_lock);
  if (clients.size() >= config.max_clients) {
    answer(fd, "FAIL too many clients");
    close(fd);
    return;
  }
  // An answer that the client does not read ends it too.
  timeval send_limit = {config.idle_ms / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  clients.emplace_back();
  client &c = clients.back();
  c.fd = fd;
  c.tcp = tcp;
  int err = pthread_create(&c.thread, nullptr, client_thread, &c);
  if (err != 0) {
    answer(fd, std::string("FAIL cannot serve another client: ") + strerror(err));
    close(fd);
    clients.pop_back();
  }
}

void stop_clients() {
  {
    std::lock_guard<std::mutex> hold(clients_lock);
    for (client &c : clients)
      if (c.fd >= 0) shutdown(c.fd, SHUT_RDWR);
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
      {"version", no_argument, nullptr, 'V'},           {nullptr, 0, nullptr, 0},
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
    int ready = poll(fds.data(), fds.size(), resting ? ACCEPT_BACKOFF_MS : -1);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents) running = false;
    if (fds[1].revents) {
      uint64_t count;
      if (read(reap_fd, &count, sizeof count) > 0) reap_clients();
    }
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
