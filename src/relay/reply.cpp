// The client reply line: "OK" or "FAIL", an optional text, a zero byte.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "relay/relay.h"
#include "relay/trace.h"

namespace {

constexpr int REPLY_LINE_SIZE = 255;

// One write of count bytes. On a socket it is a send without SIGPIPE, so a
// client that has gone away cannot take the host down with it.
ssize_t write_once(int fd, const char *data, size_t count) {
  for (;;) {
    ssize_t n = send(fd, data, count, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, data, count);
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
