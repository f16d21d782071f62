// The client reply line: "OK" or "FAIL", an optional text, a zero byte.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "relay/reply.h"
#include "relay/trace.h"

namespace {

constexpr int REPLY_LINE_SIZE = 255;

// A write to a descriptor that is not a socket (a pipe, a FIFO) with
// SIGPIPE blocked on this thread; a SIGPIPE that the write raises is taken
// back, one that was pending before is left for the host. The thread's
// signal mask is as it was afterwards.
ssize_t write_without_sigpipe(int fd, const char *data, size_t count) {
  sigset_t pipe_only, saved, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &saved);

  ssize_t n = write(fd, data, count);
  int err = errno;
  if (n < 0 && err == EPIPE && !was_pending) {
    const timespec now = {0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = err;
  return n;
}

// One write of count bytes. A client that has gone away cannot take the
// host down with SIGPIPE: on a socket it is a send without the signal,
// elsewhere a write with the signal blocked.
ssize_t write_once(int fd, const char *data, size_t count) {
  for (;;) {
    ssize_t n = send(fd, data, count, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write_without_sigpipe(fd, data, count);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

extern "C" int reply_to_client(int client_fd, const char *text, int ok) {
  if (client_fd < 0) {
    fprintf(stderr, "write %s to invalid fd \n", trace_str(text));
    return -1;
  }

  char line[REPLY_LINE_SIZE] = {};
  const char *word = ok ? "OK" : "FAIL";
  if (text != nullptr) {
    snprintf(line, sizeof line, "%s %s", word, text);
  } else {
    snprintf(line, sizeof line, "%s", word);
  }

  if (write_once(client_fd, line, strlen(line) + 1) < 0) {
    fprintf(stderr, "write %s to client_fd:%d fail (error:%s)", line, client_fd, strerror(errno));
    return -1;
  }
  return 0;
}
