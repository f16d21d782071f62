// Unix sockets and stop signals shared by tarvo, tarvo-sim, tarvod and
// tarvoctl.
#include "unix_socket.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

bool unix_address(const char *path, sockaddr_un *addr) {
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (strlen(path) >= sizeof addr->sun_path) return false;
  strcpy(addr->sun_path, path);
  return true;
}

int connect_unix(const char *path, int type, std::string *why) {
  sockaddr_un addr;
  if (!unix_address(path, &addr)) {
    *why = "socket path too long";
    return -1;
  }
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return fd;
  int err = errno;
  *why = strerror(err);
  if (fd >= 0) close(fd);
  errno = err;
  return -1;
}

int listen_unix(const char *path, int type, std::string *why) {
  sockaddr_un addr;
  if (!unix_address(path, &addr)) {
    *why = std::string("socket path too long: ") + path;
    return -1;
  }
  // A socket file that nobody listens on is left from an earlier run. The
  // probe never waits: a listener whose queue is full (a program stopped, or
  // too busy to accept) is refused at once, and its path is in use all the
  // same; bind then says so.
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode)) {
    int probe = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe >= 0 && connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED)
      unlink(path);
    if (probe >= 0) close(probe);
  }
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::string("socket: ") + strerror(errno);
    return -1;
  }
  mode_t old_mask = umask(0077);
  int bound = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  umask(old_mask);
  if (bound != 0) {
    *why = std::string("cannot bind ") + path + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  if (chmod(path, 0600) != 0 || listen(fd, 16) != 0) {
    *why = std::string("cannot listen on ") + path + ": " + strerror(errno);
    close(fd);
    unlink(path);
    return -1;
  }
  return fd;
}

int stop_signal_fd() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  return signalfd(-1, &stop_signals, SFD_CLOEXEC);
}
