// The one place where tarvo-plan reaches a handset's tarvod: connect to an
// endpoint, send one command line, read its answer up to the zero byte.
#ifndef TARVO_PLAN_DAEMON_LINK_H
#define TARVO_PLAN_DAEMON_LINK_H

#include <string>

// Returns an empty text when endpoint is a form this program can reach (a
// Unix socket path, or tcp:[HOST:]PORT), otherwise why not.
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

  // Connects to endpoint; false with the reason in why.
  bool connect(const std::string &endpoint, std::string *why);

  // Sends line and a line feed and waits up to timeout_ms for the answer.
  // Returns true with the answer (without its zero byte) in answer; false
  // with the reason in why when the daemon went away or did not answer in
  // time, or when stop_fd became readable (then stopped() is true). After a
  // false return the link is closed: a late answer can never be taken for
  // the next line's.
  bool exchange(const std::string &line, long timeout_ms, std::string *answer, std::string *why);

  // True once the run was asked to stop.
  bool stopped();

  void close();

 private:
  int stop_fd_;
  int fd_ = -1;
  bool stopped_ = false;
};

#endif
