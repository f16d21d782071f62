// tarvod: the host process that serves test stations. It loads libtarvo,
// listens on a Unix socket (and on TCP when asked), and answers every line
// a client sends with exactly one answer ended by a zero byte.
#include <arpa/inet.h>
#include <errno.h>
#include <getopt.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "line.h"
#include "runner.h"
#include "tarvo_build_config.h"
#include "tool_exit.h"
#include "unix_socket.h"

namespace {

constexpr size_t MAX_CLIENTS_DEFAULT = 32;

const char SYNOPSIS[] = "Usage: tarvod [--socket PATH] [--tcp [ADDRESS:]PORT] [--library PATH] [--max-clients N]\n";

const char HELP[] =
    "Serves WLAN test commands to test stations: each line a client sends is one\n"
    "command (words separated by blanks, a double-quoted word may hold blanks),\n"
    "answered with one reply ended by a zero byte. Stops on SIGINT or SIGTERM.\n"
    "\n"
    "Options:\n"
    "  --socket PATH     Unix socket, owner-only (default " TARVO_SOCKET ")\n"
    "  --tcp [ADDR:]PORT also listen on TCP, on 127.0.0.1 unless ADDR is given\n"
    "                    (port 0: any free port, shown in the first line printed)\n"
    "  --library PATH    the library to load (default " TARVO_LIBRARY ")\n"
    "  --max-clients N   clients served at once (default 32)\n"
    "  --help            this text\n"
    "  --version         the version\n";

// 0 after a stop by a signal.
const int EXIT_STATUSES[] = {TOOL_EXIT_OK, TOOL_EXIT_USAGE, TOOL_EXIT_LOCAL, -1};

runner library;

// A client that has gone is not told; its thread ends on its next read.
void answer(int fd, const std::string &text) { send_all(fd, text.c_str(), text.size() + 1); }

void answer_line(int fd, const std::string &line) {
  std::vector<std::string> words;
  std::string why;
  if (!split_words(line, &words, &why)) {
    answer(fd, "FAIL " + why);
    return;
  }
  answer(fd, library.run(words));
}

// Reads the client's lines and answers each in turn, until it disconnects.
// A line longer than LINE_MAX_BYTES is answered with "FAIL" and skipped up to
// its line feed, so no client can make the daemon hold more than that.
void serve_client(int fd) {
  std::string line;
  bool skipping = false;
  char buf[1024];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        if (!skipping) answer_line(fd, line);
        line.clear();
        skipping = false;
      } else if (!skipping) {
        line.push_back(buf[i]);
        if (line.size() > LINE_MAX_BYTES) {
          answer(fd, "FAIL line too long (at most " + std::to_string(LINE_MAX_BYTES) + " bytes)");
          line.clear();
          skipping = true;
        }
      }
    }
  }
  // A last line without its line feed is still a command.
  if (!skipping && !line.empty()) answer_line(fd, line);
}

struct client {
  int fd;
  std::thread thread;
  bool done = false;
};

std::mutex clients_lock;
std::list<client> clients;

// Joins the threads of clients that have left.
void reap_clients() {
  std::lock_guard<std::mutex> hold(clients_lock);
  for (auto it = clients.begin(); it != clients.end();) {
    if (it->done) {
      it->thread.join();
      close(it->fd);
      it = clients.erase(it);
    } else {
      ++it;
    }
  }
}

void start_client(int fd, size_t max_clients) {
  reap_clients();
  std::lock_guard<std::mutex> hold(clients_lock);
  if (clients.size() >= max_clients) {
    answer(fd, "FAIL too many clients");
    close(fd);
    return;
  }
  clients.emplace_back();
  client &c = clients.back();
  c.fd = fd;
  c.thread = std::thread([&c] {
    serve_client(c.fd);
    std::lock_guard<std::mutex> done(clients_lock);
    c.done = true;
  });
}

void stop_clients() {
  {
    std::lock_guard<std::mutex> hold(clients_lock);
    for (client &c : clients) shutdown(c.fd, SHUT_RDWR);
  }
  for (client &c : clients) c.thread.join();
  for (client &c : clients) close(c.fd);
  clients.clear();
}

// Listens on [ADDRESS:]PORT, 127.0.0.1 unless an address is given; port 0
// takes any free port. Returns the descriptor and, in where, the address
// and port it listens on.
int tcp_listener(const std::string &spec, std::string *where) {
  std::string host = "127.0.0.1", port = spec;
  size_t colon = spec.rfind(':');
  if (colon != std::string::npos) {
    host = spec.substr(0, colon);
    port = spec.substr(colon + 1);
  }
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  char *end;
  long number = strtol(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || number < 0 || number > 65535 || inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
    tool_fail(TOOL_EXIT_USAGE, "tarvod: --tcp needs [ADDRESS:]PORT with an IPv4 address: %s", spec.c_str());
  addr.sin_port = htons(static_cast<uint16_t>(number));
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  socklen_t len = sizeof addr;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    tool_fail(TOOL_EXIT_LOCAL, "tarvod: cannot listen on %s: %s", spec.c_str(), strerror(errno));
  *where = host + ":" + std::to_string(ntohs(addr.sin_port));
  return fd;
}

}  // namespace

int main(int argc, char **argv) {
  const char *path = TARVO_SOCKET;
  const char *library_path = TARVO_LIBRARY;
  const char *tcp = nullptr;
  size_t max_clients = MAX_CLIENTS_DEFAULT;
  static const option options[] = {
      {"socket", required_argument, nullptr, 's'},  {"tcp", required_argument, nullptr, 't'},
      {"library", required_argument, nullptr, 'l'}, {"max-clients", required_argument, nullptr, 'm'},
      {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  for (int opt; (opt = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
    switch (opt) {
      case 's': path = optarg; break;
      case 't': tcp = optarg; break;
      case 'l': library_path = optarg; break;
      case 'm': {
        char *end;
        long n = strtol(optarg, &end, 10);
        if (*end != '\0' || n < 1 || n > 1024) tool_fail(TOOL_EXIT_USAGE, "tarvod: --max-clients takes 1 to 1024");
        max_clients = static_cast<size_t>(n);
        break;
      }
      case 'h':
        fputs(SYNOPSIS, stdout);
        fputs(HELP, stdout);
        tool_print_exit_statuses(stdout, EXIT_STATUSES);
        return TOOL_EXIT_OK;
      case 'V': tool_print_version("tarvod", TARVO_VERSION);
      default: tool_usage_error("tarvod", SYNOPSIS);
    }
  }
  if (optind != argc) tool_fail(TOOL_EXIT_USAGE, "tarvod: no words are taken: %s\n%s", argv[optind], SYNOPSIS);

  std::string why;
  if (!library.load(library_path, &why)) tool_fail(TOOL_EXIT_LOCAL, "tarvod: cannot load %s: %s", library_path, why.c_str());

  // Signals are taken by the main loop only; a client that has gone must not
  // end the daemon.
  signal(SIGPIPE, SIG_IGN);
  int sigfd = stop_signal_fd();
  if (sigfd < 0) tool_fail(TOOL_EXIT_LOCAL, "tarvod: signalfd: %s", strerror(errno));
  int listener = listen_unix(path, SOCK_STREAM, &why);
  if (listener < 0) tool_fail(TOOL_EXIT_LOCAL, "tarvod: %s", why.c_str());

  std::vector<pollfd> fds = {{sigfd, POLLIN, 0}, {listener, POLLIN, 0}};
  std::string tcp_where;
  if (tcp != nullptr) fds.push_back({tcp_listener(tcp, &tcp_where), POLLIN, 0});
  printf("tarvod: serving %s%s%s\n", path, tcp ? " and tcp " : "", tcp_where.c_str());
  fflush(stdout);

  for (bool running = true; running;) {
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds[0].revents) running = false;
    for (size_t i = 1; running && i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) start_client(fd, max_clients);
    }
  }

  for (size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
  unlink(path);
  stop_clients();
  close(sigfd);
  return 0;
}
