// The one place where tarvo-plan reaches a handset's tarvod: connect to an
// endpoint, send one command line, read its answer up to the zero byte.
#ifndef TARVO_PLAN_DAEMON_LINK_H
#define TARVO_PLAN_DAEMON_LINK_H

#include <string>

// Returns an empty text when endpoint is a form this program can reach (a
// Unix socket path), otherwise why not.
std::string endpoint_problem(const std::string &endpoint);

class daemon_link {
 public:
  daemon_link() = default;
  ~daemon_link();
  daemon_link(const daemon_link &) = delete;
  daemon_link &operator=(const daemon_link &) = delete;

  // Connects to endpoint; false with the reason in why.
  bool connect(const std::string &endpoint, std::string *why);

  // Sends line and a line feed and waits up to timeout_ms for the answer.
  // Returns true with the answer (without its zero byte) in answer; false
  // with the reason in why when the daemon went away or did not answer in
  // time. After a false return the link is closed: a late answer can never
  // be taken for the next line's.
  bool exchange(const std::string &line, long timeout_ms, std::string *answer, std::string *why);

  void close();

 private:
  int fd_ = -1;
};

#endif
