// tarvo-sim: serves the simulated WLAN test interface on a Unix socket. Each
// datagram a client sends holds generic-netlink messages, each answer
// message goes back as a datagram of its own, as from the kernel.
#include <errno.h>
#include <getopt.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim_core.h"
#include "monotonic.h"
#include "pcap_writer.h"
#include "tarvo_build_config.h"
#include "tool_exit.h"
#include "unix_socket.h"

namespace {

constexpr int MAX_CLIENTS = 64;

const char SYNOPSIS[] = "Usage: tarvo-sim --socket PATH [--family NAME] [--pcap FILE]\n";

const char HELP[] =
    "Serves the simulated WLAN test interface on the Unix socket PATH until\n"
    "SIGINT or SIGTERM, then removes the socket.\n"
    "\n"
    "Options:\n"
    "  --socket PATH  the Unix socket to serve on\n"
    "  --family NAME  generic-netlink family name (default \"" TARVO_GENL_FAMILY "\")\n"
    "  --pcap FILE    write the messages received and sent into FILE as a pcap\n"
    "                 capture (netlink link type, for Wireshark and tshark)\n"
    "  --help         this text\n"
    "  --version      the version\n";

// The simulator's exit statuses: the shared numbers, status 7 in its own
// words (sim_exit_statuses.def, which tarvo-sim(1) shows too).
const tool_exit_meaning EXIT_MEANINGS[] = {
#define TARVO_EXIT(name, number, meaning) {TOOL_EXIT_##name, meaning},
#include "sim_exit_statuses.def"
#undef TARVO_EXIT
};

void print_exit_statuses(FILE *out) {
  fputs("\nExit status:\n", out);
  for (const tool_exit_meaning &m : EXIT_MEANINGS) fprintf(out, "  %-2d  %s\n", m.status, m.text);
}

pcap_writer capture;

// How long the answers to one datagram may wait for room in the client's
// socket before the client is dropped: the simulator serves everyone from
// one thread, so a client that does not read its answers, or reads them
// slowly, must not hold the others up.
constexpr int SEND_GRACE_MS = 500;

// Sends each answer message of buf as a datagram of its own, waiting for
// room until the deadline (in now_ms time) at most. Returns false when the
// client is to be dropped.
bool send_answers(int fd, const uint8_t *buf, size_t len, long long deadline) {
  while (len >= 4) {
    uint32_t msg_len;
    memcpy(&msg_len, buf, sizeof msg_len);
    if (msg_len < 4 || msg_len > len) return true;
    pcap_write(&capture, true, buf, msg_len);
    for (;;) {
      if (send(fd, buf, msg_len, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      long long left = deadline - monotonic_ms();
      if (left <= 0) return false;
      pollfd p = {fd, POLLOUT, 0};
      int ready = poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || !(p.revents & POLLOUT)) return false;
    }
    size_t step = (msg_len + 3u) & ~3u;
    if (step >= len) return true;
    buf += step;
    len -= step;
  }
  return true;
}

// True once the client has hung up: closed its socket (or shut it for
// sending, which no client of a netlink driver does). A client that gave up
// waiting (the tool past its deadline, which has reported the command as
// not answered) leaves its requests queued behind it; carried out now, they
// would change the radio after the station was told they had not been.
//
// What this cannot close: a client that gives up between this look and the
// answer (the request is carried out, and the answer finds nobody), and one
// whose deadline passes while the answer is on its way (the tool reports no
// answer for a command that was carried out). The simulator looks just
// before each request of a datagram and carries it out without waiting for
// anything, so that window is the time one request and its answer take, not
// the time the simulator was stopped or busy.
bool client_gone(int fd) {
  pollfd p = {fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

// Answers one received datagram of n bytes (of which at most
// TARVO_SIM_DATAGRAM_MAX are in request). Returns false when the client is
// to be dropped, without carrying out the rest: a client that has gone.
bool answer_datagram(int fd, tarvo_sim_state *sim, const uint8_t *request, size_t n, uint8_t *answers) {
  long long deadline = monotonic_ms() + SEND_GRACE_MS;
  if (n > TARVO_SIM_DATAGRAM_MAX) {
    size_t len = tarvo_sim_refuse(request, TARVO_SIM_DATAGRAM_MAX, -EMSGSIZE, answers, TARVO_SIM_ANSWER_MAX);
    return send_answers(fd, answers, len, deadline);
  }
  for (size_t at = 0; at < n;) {
    if (client_gone(fd)) return false;
    size_t used = 0;
    size_t len = tarvo_sim_handle(sim, request + at, n - at, &used, answers, TARVO_SIM_ANSWER_MAX);
    if (!send_answers(fd, answers, len, deadline)) return false;
    if (used == 0) break;
    at += used;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const char *path = nullptr;
  const char *family = TARVO_GENL_FAMILY;
  const char *pcap_path = nullptr;
  static const option options[] = {
      {"socket", required_argument, nullptr, 's'},
      {"family", required_argument, nullptr, 'f'},
      {"pcap", required_argument, nullptr, 'p'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  for (int opt; (opt = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
    switch (opt) {
      case 's': path = optarg; break;
      case 'f': family = optarg; break;
      case 'p': pcap_path = optarg; break;
      case 'h':
        fputs(SYNOPSIS, stdout);
        fputs(HELP, stdout);
        print_exit_statuses(stdout);
        return TOOL_EXIT_OK;
      case 'V': tool_print_version("tarvo-sim", TARVO_VERSION);
      default: tool_usage_error("tarvo-sim", SYNOPSIS);
    }
  }
  if (path == nullptr) tool_fail(TOOL_EXIT_USAGE, "tarvo-sim: --socket PATH is needed\n%s", SYNOPSIS);
  if (optind != argc) tool_fail(TOOL_EXIT_USAGE, "tarvo-sim: no words are taken: %s\n%s", argv[optind], SYNOPSIS);

  static tarvo_sim_state sim;
  if (tarvo_sim_init(&sim, family, strlen(family)) != 0)
    tool_fail(TOOL_EXIT_USAGE, "tarvo-sim: family name must have 1 to %d characters", TARVO_SIM_FAMILY_NAME_MAX);

  int sigfd = stop_signal_fd();
  if (sigfd < 0) tool_fail(TOOL_EXIT_LOCAL, "tarvo-sim: signalfd: %s", strerror(errno));
  std::string why;
  if (pcap_path != nullptr && !pcap_open(&capture, pcap_path, &why)) tool_fail(TOOL_EXIT_LOCAL, "tarvo-sim: %s", why.c_str());
  int listener = listen_unix(path, SOCK_SEQPACKET, &why);
  if (listener < 0) tool_fail(TOOL_EXIT_LOCAL, "tarvo-sim: %s", why.c_str());
  printf("tarvo-sim: serving family \"%s\" on %s\n", family, path);
  fflush(stdout);

  std::vector<pollfd> fds = {{sigfd, POLLIN, 0}, {listener, POLLIN, 0}};
  static uint8_t request[TARVO_SIM_DATAGRAM_MAX];
  static uint8_t answers[TARVO_SIM_ANSWER_MAX];
  for (bool running = true; running;) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) running = false;
    if (fds[1].revents & POLLIN) {
      int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0 && fds.size() - 2 >= MAX_CLIENTS) {
        close(client);
      } else if (client >= 0) {
        fds.push_back({client, POLLIN | POLLRDHUP, 0});
      }
    }
    for (size_t i = 2; i < fds.size();) {
      bool drop = false;
      if (fds[i].revents & (POLLHUP | POLLRDHUP)) {
        // Gone: whatever it left unread is not carried out (client_gone).
        drop = true;
      } else if (fds[i].revents & POLLIN) {
        ssize_t n = recv(fds[i].fd, request, sizeof request, MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0) {
          drop = errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        } else if (n == 0) {
          // An empty datagram, which is ignored as the kernel ignores it,
          // or the end of the connection since the poll.
          drop = client_gone(fds[i].fd);
        } else {
          pcap_write(&capture, false, request, std::min(static_cast<size_t>(n), sizeof request));
          drop = !answer_datagram(fds[i].fd, &sim, request, static_cast<size_t>(n), answers);
        }
      } else if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        drop = true;
      }
      if (drop) {
        close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
  }

  for (size_t i = 2; i < fds.size(); ++i) close(fds[i].fd);
  close(listener);
  unlink(path);
  close(sigfd);
  if (!pcap_close(&capture)) tool_fail(TOOL_EXIT_LOCAL, "tarvo-sim: the capture %s is incomplete", pcap_path);
  return 0;
}
