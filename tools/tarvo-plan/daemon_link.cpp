// The link to a tarvod over its Unix socket, or over TCP with its secret.
#include "daemon_link.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "daemon_client.h"
#include "monotonic.h"
#include "unix_socket.h"

namespace {

// An answer longer than this is not a daemon's.
constexpr size_t ANSWER_MAX_BYTES = 1 << 20;

// How long a TCP connection and its secret may take.
constexpr long TCP_CONNECT_MS = 10000;

std::string tcp_secret_file = TARVO_SECRET_FILE;

// tcp:[HOST:]PORT, HOST 127.0.0.1 unless given (an IPv6 address in
// brackets); false when it is not of that form.
bool split_tcp(const std::string &endpoint, std::string *host, std::string *port) {
  if (endpoint.rfind("tcp:", 0) != 0) return false;
  std::string rest = endpoint.substr(4);
  size_t colon = rest.rfind(':');
  *host = colon == std::string::npos ? "127.0.0.1" : rest.substr(0, colon);
  *port = colon == std::string::npos ? rest : rest.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  if (host->empty() || port->empty() || port->size() > 5) return false;
  for (char c : *port)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

void set_tcp_secret_file(const std::string &path) { tcp_secret_file = path; }

std::string endpoint_problem(const std::string &endpoint) {
  std::string host, port;
  if (endpoint.rfind("tcp:", 0) == 0)
    return split_tcp(endpoint, &host, &port) ? "" : "a TCP endpoint is tcp:[HOST:]PORT: " + endpoint;
  if (endpoint.empty()) return "an empty endpoint";
  sockaddr_un addr;
  if (!unix_address(endpoint.c_str(), &addr)) return "the socket path is too long: " + endpoint;
  return "";
}

daemon_link::~daemon_link() { close(); }

bool daemon_link::stopped() {
  if (!stopped_ && stop_fd_ >= 0) {
    pollfd p = {stop_fd_, POLLIN, 0};
    stopped_ = poll(&p, 1, 0) == 1;
  }
  return stopped_;
}

void daemon_link::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool daemon_link::connect(const std::string &endpoint, std::string *why) {
  close();
  std::string problem = endpoint_problem(endpoint);
  if (!problem.empty()) {
    *why = problem;
    return false;
  }
  std::string host, port;
  if (split_tcp(endpoint, &host, &port)) {
    char reason[512];
    fd_ = daemon_connect_tcp(host.c_str(), port.c_str(), tcp_secret_file.c_str(), monotonic_ms() + TCP_CONNECT_MS, reason,
                             sizeof reason);
    if (fd_ < 0) *why = reason;
    return fd_ >= 0;
  }
  // Without blocking: a daemon that has stopped accepting, its queue full,
  // must not hold the station.
  sockaddr_un addr;
  unix_address(endpoint.c_str(), &addr);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    *why = errno == EAGAIN ? std::string("the daemon accepts no more connections") : strerror(errno);
    close();
    return false;
  }
  // Every wait after this is a poll with a deadline.
  int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *why = strerror(errno);
    close();
    return false;
  }
  return true;
}

bool daemon_link::exchange(const std::string &line, long timeout_ms, std::string *answer, std::string *why) {
  answer->clear();
  if (fd_ < 0) {
    *why = "not connected";
    return false;
  }
  std::string out = line + "\n";
  if (!send_all(fd_, out.data(), out.size())) {
    *why = "the daemon closed the connection";
    close();
    return false;
  }
  long long deadline = monotonic_ms() + timeout_ms;
  char buf[4096];
  for (;;) {
    long long left = deadline - monotonic_ms();
    pollfd p[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int ready = left > 0 ? poll(p, stop_fd_ >= 0 ? 2 : 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0 && p[1].revents) {
      stopped_ = true;
      *why = "stopped by a signal";
      close();
      return false;
    }
    if (ready <= 0) {
      *why = ready == 0 ? "no answer within " + std::to_string(timeout_ms) + " ms" : std::string("poll failed");
      close();
      return false;
    }
    // One answer at a time is asked for, so whatever arrives up to the zero
    // byte is this line's; nothing can follow it.
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = "the daemon closed the connection";
      close();
      return false;
    }
    std::string chunk(buf, static_cast<size_t>(n));
    size_t zero = chunk.find('\0');
    if (zero != std::string::npos) {
      if (zero + 1 != chunk.size()) {
        *why = "the daemon sent more than one answer";
        close();
        return false;
      }
      answer->append(chunk, 0, zero);
      return true;
    }
    answer->append(chunk);
    if (answer->size() > ANSWER_MAX_BYTES) {
      *why = "an answer longer than " + std::to_string(ANSWER_MAX_BYTES) + " bytes";
      close();
      return false;
    }
  }
}
