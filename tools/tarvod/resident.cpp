// Starting, watching and ending the resident tool.
#include "resident.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tarvo_build_config.h"

extern char **environ;

namespace {

// The tool's end of the socket, in the tool; above the result log's
// descriptor, which each request's log takes.
constexpr int SERVE_FD = TARVO_RESULT_LOG_FD + 1;

// The first absolute entry of PATH that holds an executable tool.
bool find_tool(std::string *path) {
  const char *search = getenv("PATH");
  if (search == nullptr) search = "/bin:/usr/bin";
  for (const char *entry = search; *entry != '\0';) {
    const char *end = strchrnul(entry, ':');
    if (entry[0] == '/') {
      std::string candidate = std::string(entry, static_cast<size_t>(end - entry)) + "/" TARVO_TOOL_NAME;
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
        *path = candidate;
        return true;
      }
    }
    entry = *end == ':' ? end + 1 : end;
  }
  return false;
}

}  // namespace

bool resident_tool::hung_up() const {
  // Between requests nothing is to be read: anything there, or a hang-up,
  // is a tool that has ended or a socket that was shut down.
  pollfd p = {fd_, POLLIN, 0};
  int ready;
  do ready = poll(&p, 1, 0);
  while (ready < 0 && errno == EINTR);
  return ready != 0;
}

int resident_tool::ready(std::string *why) {
  if (fd_ >= 0 && hung_up()) end(nullptr);
  if (fd_ < 0 && !start(why)) return -1;
  return fd_;
}

bool resident_tool::lost(int *status) {
  if (fd_ < 0) return false;
  int st = 0;
  pid_t got = waitpid(pid_, &st, WNOHANG);
  if (got == 0 && !hung_up()) return false;
  if (got != pid_) return end(status);
  // It has ended and is reaped already.
  close(fd_);
  fd_ = -1;
  pid_ = -1;
  *status = st;
  return true;
}

bool resident_tool::end(int *status) {
  if (fd_ < 0) return false;
  close(fd_);
  fd_ = -1;
  // The tool may be stopped or hanging: SIGKILL ends it either way.
  kill(pid_, SIGKILL);
  int st = 0;
  pid_t got;
  do got = waitpid(pid_, &st, 0);
  while (got < 0 && errno == EINTR);
  if (status != nullptr && got == pid_) *status = st;
  pid_ = -1;
  return true;
}

bool resident_tool::start(std::string *why) {
  std::string tool;
  if (!find_tool(&tool)) {
    *why = "the tool " TARVO_TOOL_NAME " is not on PATH";
    return false;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    *why = std::string("cannot make the resident tool's socket: ") + strerror(errno);
    return false;
  }
  // The tool's end must not already stand on SERVE_FD: dup2 onto itself
  // would leave it close-on-exec.
  if (pair[1] == SERVE_FD) {
    int moved = fcntl(pair[1], F_DUPFD_CLOEXEC, SERVE_FD + 1);
    close(pair[1]);
    pair[1] = moved;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Standard output shows each run's text, which the result log holds;
  // standard error is the daemon's, where the tool's messages belong.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (pair[1] >= 0) posix_spawn_file_actions_adddup2(&actions, pair[1], SERVE_FD);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char fd_text[16];
  snprintf(fd_text, sizeof fd_text, "%d", SERVE_FD);
  char *args[] = {const_cast<char *>(TARVO_TOOL_NAME), const_cast<char *>("--serve"), fd_text, nullptr};
  int err = pair[1] < 0 ? errno : posix_spawn(&pid_, tool.c_str(), &actions, &attr, args, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (pair[1] >= 0) close(pair[1]);
  if (err != 0) {
    close(pair[0]);
    pid_ = -1;
    *why = "cannot start the resident tool " + tool + ": " + strerror(err);
    return false;
  }
  fd_ = pair[0];
  return true;
}
