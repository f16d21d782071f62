// The one place where tarvo-plan reaches a handset's tarvod: a thin C++ face
// of the shared daemon client (daemon_client.h), one connection per handset.
#ifndef TARVO_PLAN_DAEMON_LINK_H
#define TARVO_PLAN_DAEMON_LINK_H

#include <string>

#include "daemon_client.h"

// Returns an empty text when endpoint is a form this program can reach (a
// Unix socket path, tcp:[HOST:]PORT or tcp:[IPV6]:PORT), otherwise why not.
std::string endpoint_problem(const std::string &endpoint);

// The file whose first line is the secret that TCP endpoints present
// (default TARVO_SECRET_FILE); set before any link connects.
void set_tcp_secret_file(const std::string &path);

class daemon_link {
 public:
  // stop_fd, when not -1, becomes readable when the run is to stop (a
  // signal descriptor): every wait of the link ends on it.
  explicit daemon_link(int stop_fd = -1) : stop_fd_(stop_fd) {}
  ~daemon_link();
  daemon_link(const daemon_link &) = delete;
  daemon_link &operator=(const daemon_link &) = delete;

  // Connects to endpoint: a Unix socket at once (a daemon whose queue is
  // full is unreachable), TCP within a bound of its own. False with the
  // reason in why, or when stop_fd became readable (then stopped() is true).
  bool reach(const std::string &endpoint, std::string *why);

  // Sends line and a line feed and waits up to timeout_ms for the answer.
  // Returns true with the answer (without its zero byte) in answer; false
  // with the reason in why when the daemon went away or did not answer in
  // time, or when stop_fd became readable (then stopped() is true). After a
  // false return the link is hung up: a late answer can never be taken for
  // the next line's.
  bool exchange(const std::string &line, long timeout_ms, std::string *answer, std::string *why);

  // True once the run was asked to stop.
  bool stopped();

  // Ends the connection, if any.
  void hang_up();

 private:
  // Hangs up and gives false with the reason in why.
  bool lost(std::string *why, const std::string &reason);

  int stop_fd_;
  answer_reader reader_ = {-1, -1, 0, 0, {}};
  bool stopped_ = false;
};

#endif
