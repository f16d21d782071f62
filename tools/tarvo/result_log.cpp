// Standard output collected in memory during the run, then written to the
// real standard output and to the result log.
#include "result_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <optional>

#include "fd_capture.h"

namespace {

int log_fd = -1;
std::optional<fd_capture> collected;
std::string log_path;

bool write_all(int fd, const char *data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

std::string failure(const std::string &what) { return what + " " + log_path + ": " + strerror(errno); }

}  // namespace

bool result_log_begin(const char *path, std::string *why) {
  log_path = path;
  log_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (log_fd < 0) {
    *why = failure("cannot open the result log");
    return false;
  }
  collected.emplace(STDOUT_FILENO);
  if (!collected->ok()) {
    *why = std::string("cannot collect standard output: ") + strerror(errno);
    return false;
  }
  return true;
}

bool result_log_end(std::string *why) {
  std::string text = collected->take();
  collected.reset();

  // The log first: it is what the relay reads back.
  bool logged = write_all(log_fd, text.data(), text.size());
  logged = close(log_fd) == 0 && logged;
  if (!logged) {
    *why = failure("cannot write the result log");
    return false;
  }
  if (!write_all(STDOUT_FILENO, text.data(), text.size())) {
    *why = std::string("cannot write standard output: ") + strerror(errno);
    return false;
  }
  return true;
}
