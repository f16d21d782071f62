// The serving loop of the resident tool. Each request is a record of words
// with the run's locked and blanked result log as SCM_RIGHTS; the log is
// handed to the run as the one it writes, and the command runs as it would
// in a process of its own. The answer is the status that such a process
// would have exited with; the text is in the log.
#include "serve.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "relay/served_protocol.h"
#include "result_log.h"
#include "tarvo_build_config.h"
#include "tool_exit.h"
#include "transport.h"

namespace {

// The most words a request holds: every word takes at least its zero byte.
constexpr unsigned WORDS_MAX = SERVED_REQUEST_MAX - sizeof(served_request_head);

// Receives one request into record; *log_fd is the descriptor that came
// with it, or -1. Returns the record's length, 0 when the peer hung up, or
// -1 for a record that cannot be a request.
ssize_t receive(int fd, char *record, size_t cap, int *log_fd) {
  *log_fd = -1;
  iovec iov = {record, cap};
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  // Every descriptor that came in the one control message is taken, so
  // that none is left open; a request with more than that message is no
  // request, and the tool then ends, which closes whatever came.
  bool extra = false;
  cmsghdr *c = CMSG_FIRSTHDR(&msg);
  if (c != nullptr && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int got;
      memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
      if (*log_fd < 0) {
        *log_fd = got;
      } else {
        close(got);
        extra = true;
      }
    }
    if (msg.msg_controllen > CMSG_SPACE(count * sizeof(int))) extra = true;
  } else if (c != nullptr) {
    extra = true;
  }
  if (n < 0 || extra || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return n == 0 ? 0 : -1;
  return n;
}

bool answer(int fd, uint32_t sequence, int status) {
  served_answer a = {SERVED_ANSWER_MAGIC, sequence, status};
  ssize_t n;
  do n = send(fd, &a, sizeof a, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof a);
}

}  // namespace

// Standard output on the null device, as the daemon starts the tool: what
// is written there goes nowhere.
bool output_discarded() {
  struct stat out, null_device;
  return fstat(STDOUT_FILENO, &out) == 0 && S_ISCHR(out.st_mode) && stat("/dev/null", &null_device) == 0 &&
         S_ISCHR(null_device.st_mode) && out.st_rdev == null_device.st_rdev;
}

int serve_requests(int fd, bool dump) {
  // Each request's log comes from the library's served run, which has
  // locked and blanked it; the copy of its text for standard output is
  // left out where nothing would see it.
  result_log_serving(output_discarded());
  // The link to the driver and the family number found on it, taken again
  // by the next request while nothing has come in on it in between.
  static driver_link kept;
  for (;;) {
    char record[SERVED_REQUEST_MAX + 1];
    int log_fd;
    ssize_t n = receive(fd, record, sizeof record - 1, &log_fd);
    if (n == 0 && log_fd < 0) return TOOL_EXIT_OK;
    served_request_head head;
    if (n < static_cast<ssize_t>(sizeof head) || log_fd < 0) {
      if (log_fd >= 0) close(log_fd);
      fprintf(stderr, "tarvo: a request on descriptor %d is no request\n", fd);
      return TOOL_EXIT_LOCAL;
    }
    memcpy(&head, record, sizeof head);
    record[n] = '\0';
    // The words, each ended by its zero byte within the record.
    char *words[WORDS_MAX + 1];
    unsigned count = 0;
    size_t at = sizeof head;
    while (count < head.argc && count < WORDS_MAX && at < static_cast<size_t>(n)) {
      words[count++] = record + at;
      at += strlen(record + at) + 1;
    }
    words[count] = nullptr;
    if (head.magic != SERVED_REQUEST_MAGIC || count != head.argc || count < 2 || at != static_cast<size_t>(n)) {
      close(log_fd);
      fprintf(stderr, "tarvo: a request on descriptor %d is no request\n", fd);
      return TOOL_EXIT_LOCAL;
    }
    if (!result_log_hand_over(log_fd)) {
      fprintf(stderr, "tarvo: cannot take the result log of a request: %s\n", strerror(errno));
      answer(fd, head.sequence, TOOL_EXIT_LOCAL);
      return TOOL_EXIT_OK;
    }
    bool sound;
    int status = run_command(static_cast<int>(count), words, dump, nullptr, &sound, &kept);
    // The run's own result log is closed by the run; a run that stopped
    // before it took the log leaves it here.
    result_log_drop_unclaimed();
    fflush(stderr);
    if (!answer(fd, head.sequence, status)) return TOOL_EXIT_LOCAL;
    // A run that could not give standard output back leaves this process in
    // a state that another run cannot trust: it ends, and its owner starts
    // another.
    if (!sound) {
      kept.close_link();
      return TOOL_EXIT_OK;
    }
  }
}
