// The run of one command by a resident tool instead of a process of its own.
#ifndef TARVO_RELAY_SERVED_H
#define TARVO_RELAY_SERVED_H

// Why a served run gave no wait status.
enum served_failure {
  SERVED_DONE = 0,
  SERVED_NO_TOOL,   // the descriptor is no socket to a resident tool
  SERVED_GONE,      // the tool ended, or hung up, before it answered
  SERVED_TIMEOUT,   // no answer within the deadline
  SERVED_BROKEN,    // an answer that is not one to this request
};

struct served_run {
  int server_fd;
  long deadline_ms;  // how long to wait for the answer
  served_failure failure;
};

// Hands args (the tool's name, the words, a null entry) and log_fd to the
// resident tool on run->server_fd and waits, at most run->deadline_ms, for
// its answer. Returns a wait status as waitpid gives it for the exit status
// that the tool answered, or -1 with run->failure set. A socket on which the
// exchange failed is shut down both ways, so that a late answer is never
// taken for the next request's, and its owner sees it hung up.
int served_run_tool(void *run, char **args, int log_fd);

// The wait for a resident tool's answer: as long as the relay waits for the
// result log, from the driver timeout in TARVO_TIMEOUT_MS as the tool reads
// it (the build's default otherwise).
long served_deadline_ms();

#endif
