// A command carried out by the resident tool: the words and the run's locked
// result log go over the socket, the exit status comes back.
#include "relay/served.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "relay/served_protocol.h"
#include "tarvo_build_config.h"
#include "util/monotonic.h"

namespace {

// Raised atomically before each send, so the first request carries 1 and runs on several threads
// draw different numbers.
uint32_t next_sequence = 0;

// Shuts the socket down but does not close it: the descriptor stays with its owner.
served_failure fail(served_run *run, served_failure why) {
  shutdown(run->server_fd, SHUT_RDWR);
  run->failure = why;
  return why;
}

served_failure send_request(served_run *run, char **args, int log_fd, uint32_t sequence) {
  char record[SERVED_REQUEST_MAX];
  // argc is known only after the loop, so the words go in behind room left for the head, which is
  // copied in last.
  served_request_head head = {SERVED_REQUEST_MAGIC, sequence, 0};
  size_t len = sizeof head;
  for (char **w = args + 1; *w != nullptr; ++w) {
    size_t word = strlen(*w) + 1;
    // len starts at the head's size and never passes the record's, so the subtraction cannot wrap.
    // The words and their zero bytes share 256 bytes.
    if (word > sizeof record - len) return fail(run, SERVED_BROKEN);
    memcpy(record + len, *w, word);
    len += word;
    ++head.argc;
  }
  memcpy(record, &head, sizeof head);

  iovec iov = {record, len};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr *c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &log_fd, sizeof log_fd);
  for (;;) {
    // MSG_NOSIGNAL turns a hung-up peer into an EPIPE error instead of a SIGPIPE that could end
    // the process. MSG_DONTWAIT makes a full socket return EAGAIN at once.
    ssize_t n = sendmsg(run->server_fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(len)) return SERVED_DONE;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EBADF || errno == ENOTSOCK || errno == EOPNOTSUPP || errno == EDESTADDRREQ)) {
      // Set directly and not through fail(), so a descriptor that turns out to be no usable socket
      // is not shut down.
      run->failure = SERVED_NO_TOOL;
      return SERVED_NO_TOOL;
    }
    // Between requests nothing is queued: a full socket is a tool that
    // stopped taking them.
    return fail(run, n < 0 && errno == EAGAIN ? SERVED_TIMEOUT : SERVED_GONE);
  }
}

}  // namespace

long served_deadline_ms() {
  long timeout = TARVO_TIMEOUT_MS;
  const char *text = getenv("TARVO_TIMEOUT_MS");
  // Asking for a leading digit refuses the white space and signs that strtol would accept.
  if (text != nullptr && *text >= '0' && *text <= '9') {
    char *end;
    errno = 0;
    long ms = strtol(text, &end, 10);
    if (errno == 0 && *end == '\0' && ms >= 1 && ms <= 3600000) timeout = ms;
  }
  // A timeout of 3000 ms gives a wait of 7000 ms.
  return 2 * timeout + 1000;
}

int served_run_tool(void *context, char **args, int log_fd) {
  served_run *run = static_cast<served_run *>(context);
  run->failure = SERVED_DONE;
  if (run->server_fd < 0 || log_fd < 0) {
    run->failure = log_fd < 0 ? SERVED_BROKEN : SERVED_NO_TOOL;
    return -1;
  }
  uint32_t sequence = __atomic_add_fetch(&next_sequence, 1, __ATOMIC_RELAXED);
  if (send_request(run, args, log_fd, sequence) != SERVED_DONE) return -1;

  // Fixed once, so that interrupted or early polls do not lengthen the wait.
  long long deadline = monotonic_ms() + run->deadline_ms;
  for (;;) {
    long long left = deadline - monotonic_ms();
    if (left <= 0) {
      fail(run, SERVED_TIMEOUT);
      return -1;
    }
    pollfd p = {run->server_fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      fail(run, SERVED_GONE);
      return -1;
    }
    // The top of the loop decides whether time is up.
    if (ready == 0) continue;
    served_answer answer;
    // MSG_TRUNC returns the record's real length, so an overlong record fails the size check below
    // instead of passing as its first bytes.
    ssize_t n = recv(run->server_fd, &answer, sizeof answer, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      fail(run, SERVED_GONE);
      return -1;
    }
    if (n != static_cast<ssize_t>(sizeof answer) || answer.magic != SERVED_ANSWER_MAGIC ||
        answer.sequence != sequence || answer.exit_code < 0 || answer.exit_code > 255) {
      fail(run, SERVED_BROKEN);
      return -1;
    }
    return answer.exit_code << 8;  // the wait status of that exit
  }
}
