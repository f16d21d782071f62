// The link to a tarvod over its Unix socket, or over TCP with its secret.
#include "daemon_link.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "endpoint.h"
#include "monotonic.h"

namespace {

// How long a TCP connection and its secret may take.
constexpr long TCP_CONNECT_MS = 10000;

// Shared by every link in the process and read at each reach, so a new path affects later
// connections and leaves an open one alone.
std::string tcp_secret_file = TARVO_SECRET_FILE;

}  // namespace

void set_tcp_secret_file(const std::string &path) { tcp_secret_file = path; }

std::string endpoint_problem(const std::string &endpoint) {
  // The parameter hides the type's name, hence the keyword struct.
  struct endpoint ep;
  switch (endpoint_parse(endpoint.c_str(), &ep)) {
    case ENDPOINT_OK: return "";
    case ENDPOINT_EMPTY: return "an empty endpoint";
    case ENDPOINT_PATH_TOO_LONG: return "the socket path is too long: " + endpoint;
    case ENDPOINT_BAD_TCP: break;
  }
  return "a TCP endpoint is tcp:[HOST:]PORT: " + endpoint;
}

daemon_link::~daemon_link() { hang_up(); }

bool daemon_link::stopped() {
  // Once seen, a stop is remembered and the descriptor is not polled again. The poll returns at
  // once and does not read the signal, which stays there for other waits on stop_fd_.
  if (!stopped_ && stop_fd_ >= 0) {
    pollfd p = {stop_fd_, POLLIN, 0};
    stopped_ = poll(&p, 1, 0) == 1;
  }
  return stopped_;
}

void daemon_link::hang_up() {
  if (reader_.fd >= 0) close(reader_.fd);
  // With -1 here a second call does nothing, and exchange can tell that there is no connection.
  reader_.fd = -1;
}

bool daemon_link::lost(std::string *why, const std::string &reason) {
  *why = reason;
  // The reason is already a string of its own by now, so the close cannot disturb an errno text in
  // it.
  hang_up();
  return false;
}

bool daemon_link::reach(const std::string &endpoint, std::string *why) {
  // The old connection goes first, even if the new endpoint then proves unusable.
  hang_up();
  struct endpoint ep;
  if (endpoint_parse(endpoint.c_str(), &ep) != ENDPOINT_OK) return lost(why, endpoint_problem(endpoint));
  // A Unix socket's deadline has passed already: a daemon that has stopped
  // accepting, its queue full, must not hold the station.
  long long deadline = monotonic_ms() + (ep.kind == ENDPOINT_TCP ? TCP_CONNECT_MS : 0);
  char reason[512];
  int fd = daemon_connect(&ep, tcp_secret_file.c_str(), deadline, stop_fd_, reason, sizeof reason);
  if (fd == DAEMON_CONNECT_STOPPED) {
    stopped_ = true;
    return lost(why, "stopped by a signal");
  }
  if (fd < 0) {
    if (ep.kind == ENDPOINT_TCP) return lost(why, reason);
    // For a Unix socket the text comes from errno instead of reason; EAGAIN is how connect reports
    // a full queue without waiting.
    return lost(why, errno == EAGAIN ? "the daemon accepts no more connections" : strerror(errno));
  }
  answer_reader_init(&reader_, fd, stop_fd_);
  return true;
}

// Sends one line and waits for its one answer. Each failure after the connection check hangs up,
// so that a late answer can't be taken for the reply to the next line; the caller has to call
// reach again.
bool daemon_link::exchange(const std::string &line, long timeout_ms, std::string *answer, std::string *why) {
  answer->clear();
  if (reader_.fd < 0) {
    *why = "not connected";
    return false;
  }
  std::string out = line + "\n";
  if (!send_all(reader_.fd, out.data(), out.size())) return lost(why, "the daemon closed the connection");
  char *text;
  // The timeout starts once the line is sent, so it covers the wait for the answer alone.
  long n = answer_read(&reader_, monotonic_ms() + timeout_ms, &text);
  switch (n) {
    case ANSWER_TIMEOUT: return lost(why, "no answer within " + std::to_string(timeout_ms) + " ms");
    case ANSWER_CLOSED: return lost(why, "the daemon closed the connection");
    case ANSWER_NO_MEMORY: return lost(why, "out of memory for the answer");
    case ANSWER_STOPPED: stopped_ = true; return lost(why, "stopped by a signal");
    case ANSWER_TOO_LONG: return lost(why, "an answer longer than " + std::to_string(ANSWER_MAX_BYTES) + " bytes");
    default: break;
  }
  answer->assign(text, static_cast<size_t>(n));
  free(text);
  // One answer at a time is asked for, so nothing can follow it.
  if (answer_pending(&reader_)) {
    // The first answer was already copied, and a failed exchange must leave none behind.
    answer->clear();
    return lost(why, "the daemon sent more than one answer");
  }
  return true;
}
