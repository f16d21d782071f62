// Standard output collected in memory during the run, then written to the
// real standard output and to the result log.
#include "result_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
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
  // The log is emptied now, so that a run that ends early leaves no earlier
  // result in it, and written at the end through a second open of the same
  // file. ext4 writes a file out to disk when the open that truncated it to
  // nothing is closed (its guard for files rewritten in place); closing that
  // open while the log is still empty makes the guard cost nothing.
  int emptied = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (emptied < 0) {
    *why = failure("cannot open the result log");
    return false;
  }
  log_fd = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat a, b;
  bool same = log_fd >= 0 && fstat(emptied, &a) == 0 && fstat(log_fd, &b) == 0 && a.st_dev == b.st_dev &&
              a.st_ino == b.st_ino;
  close(emptied);
  if (!same) {
    if (log_fd >= 0) {
      close(log_fd);
      log_fd = -1;
      errno = EBUSY;  // the path was replaced between the two opens
    }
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
