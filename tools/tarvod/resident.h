// The daemon's resident tool: one "tarvo --serve FD" process that carries
// out the structured requests, started when the first one comes, and ended
// and started afresh whenever it died, hung up or stopped answering.
#ifndef TARVO_TOOLS_TARVOD_RESIDENT_H
#define TARVO_TOOLS_TARVOD_RESIDENT_H

#include <sys/types.h>

#include <string>

class resident_tool {
 public:
  resident_tool() = default;
  resident_tool(const resident_tool &) = delete;
  resident_tool &operator=(const resident_tool &) = delete;
  ~resident_tool() { end(nullptr); }

  // The socket to a resident tool that is ready for a request: the one
  // running, unless it has ended or hung up, in which case it is reaped and
  // another started. Returns -1 with the reason in why when no tool could
  // be started (the tool is looked for as the library looks for it: the
  // first absolute entry of PATH that holds an executable one).
  int ready(std::string *why);

  // After a request that failed: true when the tool can take no more (it
  // has ended, or the library shut its socket down); it is then killed,
  // reaped and its socket closed, and *status holds its wait status.
  bool lost(int *status);

  // Ends the tool, if any, with SIGKILL, and reaps it; *status (when not
  // null) gets its wait status. Returns false when there was none.
  bool end(int *status);

  pid_t pid() const { return pid_; }

 private:
  bool start(std::string *why);
  bool hung_up() const;

  pid_t pid_ = -1;
  int fd_ = -1;  // the daemon's end, close-on-exec
};

#endif
