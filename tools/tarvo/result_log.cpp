// The result log of a run: standard output written into it during the run,
// then shown on the real standard output.
#include "result_log.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "relay/log_file.h"
#include "tarvo_build_config.h"
#include "util/monotonic.h"
#include "write_all.h"

namespace {

int log_fd = -1;
int shown_fd = -1;  // the real standard output while the log stands in for it
std::string log_path;
bool output_discarded = false;  // a resident tool's standard output is the null device
int handed_fd = -1;  // the log that the relay handed a resident tool with its request, not yet taken
int null_output = -1;  // the null device that a resident tool's standard output returns to, kept open
bool relay_cuts = false;  // this run's log is cut by the relay after the run (a resident tool's)
bool relay_blanked = false;  // this run's log was blanked by the relay that named it in the environment

std::string failure(const std::string &what) { return what + " " + log_path + ": " + strerror(errno); }

std::string not_regular() { return "the result log " + log_path + " is not a regular file"; }

// The relay's log: TARVO_RESULT_LOG_FD open for reading and writing on the
// file that the relay names in the environment, whatever stands at path by
// now (the relay reads back this file and no other). Without that name (a
// relay that gives none), the regular file that stands at path.
bool handed_over(const char *path) {
  const char *identity = getenv(LOG_FILE_HANDOVER_VARIABLE);
  relay_blanked = identity != nullptr && log_file_is_handed_over(TARVO_RESULT_LOG_FD, identity);
  if (relay_blanked) return true;
  int flags = fcntl(TARVO_RESULT_LOG_FD, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDWR && log_file_is_at(TARVO_RESULT_LOG_FD, path);
}

// A run ended by a signal leaves the log empty, as a run that printed
// nothing does, not blanked at its old length.
void on_end_signal(int sig) {
  if (log_fd >= 0 && ftruncate(log_fd, 0) != 0) {
    // Nothing more can be done on the way out.
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

bool open_log(const char *path, long wait_ms, std::string *why) {
  if (handed_over(path)) {
    // Already locked by the relay: the lock belongs to this open file, which
    // the tool shares.
    log_fd = TARVO_RESULT_LOG_FD;
    fcntl(log_fd, F_SETFD, FD_CLOEXEC);
    return true;
  }
  // Never on a standard descriptor that was closed: standard output is
  // pointed into the log, and would otherwise be the log already.
  log_file_failure refusal;
  log_fd = log_file_open(path, STDERR_FILENO + 1, &refusal);
  if (log_fd < 0) {
    bool denied = refusal != LOG_FILE_NOT_REGULAR && (errno == EACCES || errno == EPERM);
    *why = refusal == LOG_FILE_NOT_REGULAR ? not_regular() : failure("cannot open the result log");
    // A build whose log is shared by a group says how to be let in.
    if (denied && TARVO_RESULT_LOG_HINT[0] != '\0') *why += std::string(" (") + TARVO_RESULT_LOG_HINT + ")";
    return false;
  }
  if (!log_file_lock(log_fd, monotonic_ms() + wait_ms, monotonic_ms)) {
    *why = errno == EWOULDBLOCK ? "the result log " + log_path + " is held by another run for more than " +
                                      std::to_string(wait_ms) + " ms"
                                : failure("cannot lock the result log");
    return false;
  }
  return true;
}

}  // namespace

bool result_log_begin(const char *path, long wait_ms, std::string *why) {
  log_path = path;
  // A resident tool's request comes with the relay's open of the log,
  // locked and blanked under that lock, at offset 0. A relay that names the
  // log it hands a tool that it starts has blanked it the same way; any
  // other log is blanked here.
  relay_cuts = handed_fd >= 0;
  if (relay_cuts) {
    log_fd = handed_fd;
    handed_fd = -1;
  } else if (!open_log(path, wait_ms, why)) {
    return false;
  } else if ((!relay_blanked && !log_file_blank(log_fd)) || lseek(log_fd, 0, SEEK_SET) != 0) {
    *why = failure("cannot empty the result log");
    return false;
  }
  // Once per process: the handler takes whichever log the run at hand has
  // (a resident tool runs one command after another).
  static bool ending_set = false;
  if (!ending_set) {
    struct sigaction end_run = {};
    end_run.sa_handler = on_end_signal;
    sigemptyset(&end_run.sa_mask);
    for (int sig : {SIGHUP, SIGINT, SIGTERM}) sigaction(sig, &end_run, nullptr);
    ending_set = true;
  }
  // Standard output goes straight into the log, which then holds exactly
  // what the run printed; it is shown on the real standard output at the
  // end. A standard output that is not open stays so, and the run's end
  // reports that it could not be shown. A resident tool whose standard
  // output is the null device keeps one copy of it for all its runs.
  fflush(stdout);
  if (output_discarded && null_output < 0) null_output = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  shown_fd = output_discarded ? null_output : fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if ((shown_fd < 0 && errno != EBADF) || dup2(log_fd, STDOUT_FILENO) < 0) {
    *why = std::string("cannot collect standard output: ") + strerror(errno);
    if (ftruncate(log_fd, 0) != 0) {
      // The reason above is the one to report.
    }
    // A resident tool goes on: its copy of the relay's log, and with it
    // the relay's lock, must not outlive the request.
    if (relay_cuts) {
      close(log_fd);
      log_fd = -1;
    }
    return false;
  }
  return true;
}

void result_log_serving(bool discarded_output) { output_discarded = discarded_output; }

bool result_log_hand_over(int fd) {
  result_log_drop_unclaimed();
  // The descriptor came as the lowest one free, which is a standard one
  // when the tool was started without it: the log must not stand in for
  // standard error (whose messages would join the run's text), nor be
  // taken for standard output.
  if (fd >= 0 && fd <= STDERR_FILENO) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int err = errno;
    close(fd);
    errno = err;
    if (moved < 0) return false;
    fd = moved;
  }
  handed_fd = fd;
  return true;
}

void result_log_drop_unclaimed() {
  if (handed_fd >= 0) close(handed_fd);
  handed_fd = -1;
}

bool result_log_end(std::string *why) {
  // The log first: it is what the relay reads back. It is cut after the
  // text, which leaves nothing of the bytes that blanking kept in place;
  // the relay that served the request cuts it itself once the run is over.
  bool logged = fflush(stdout) == 0 && !ferror(stdout);
  int err = errno;
  off_t end = logged && !(relay_cuts && output_discarded) ? lseek(log_fd, 0, SEEK_CUR) : 0;
  if (logged && (end < 0 || (!relay_cuts && ftruncate(log_fd, end) != 0))) {
    logged = false;
    err = errno;
  }
  bool shown = shown_fd >= 0;
  int shown_err = EBADF;
  if (shown) {
    dup2(shown_fd, STDOUT_FILENO);
    if (shown_fd != null_output) close(shown_fd);
  } else {
    close(STDOUT_FILENO);
  }
  // What the log holds, shown whole; a log that could not be written whole
  // is left empty rather than holding part of an answer.
  char chunk[4096];
  for (off_t at = 0; shown && logged && !output_discarded && at < end;) {
    ssize_t n = pread(log_fd, chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    shown = n > 0 && write_all(STDOUT_FILENO, chunk, static_cast<size_t>(n));
    if (!shown) shown_err = n == 0 ? EIO : errno;
    at += n;
  }
  if (!logged && ftruncate(log_fd, 0) != 0) {
    // Nothing more can be done; the write's error is the one to report.
  }
  // A resident tool goes on after the run: nothing may use the number again.
  int closing = log_fd;
  log_fd = -1;
  if (close(closing) != 0 && logged) {
    logged = false;
    err = errno;
  }
  if (!logged) {
    errno = err;
    *why = failure("cannot write the result log");
    return false;
  }
  if (!shown) {
    errno = shown_err;
    *why = std::string("cannot write standard output: ") + strerror(errno);
    return false;
  }
  return true;
}
