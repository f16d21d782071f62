// The relay's environment: everything that the entry point and the relay ask
// of the system, behind one table of functions, so that a test can stand in
// for any of it. The real environment is the default; nothing of this is
// exported from the shared library.
#ifndef TARVO_RELAY_ENV_H
#define TARVO_RELAY_ENV_H

#include <sys/types.h>

struct nl_sock;

struct relay_env {
  // The generic-netlink probe of the entry point. Allocates a libnl socket;
  // null when none could be had.
  struct nl_sock *(*netlink_socket_alloc)();
  // Sets the socket's buffers to 4096 bytes each way and connects it to
  // generic netlink. Returns 0 once connected; the socket stays the
  // caller's either way.
  int (*netlink_connect)(struct nl_sock *sock);
  // Releases a socket of netlink_socket_alloc.
  void (*netlink_socket_free)(struct nl_sock *sock);

  // Starts the tool with args (its name, the words, a null entry), without
  // a shell, from the first absolute entry of PATH that holds an executable
  // one, with the signal state of a fresh process and, when log_fd is not
  // negative, that descriptor on TARVO_RESULT_LOG_FD, named in the tool's
  // environment (relay/log_file.h). Returns 0 with the child's id in *pid,
  // or an error number.
  int (*spawn_tool)(pid_t *pid, char **args, int log_fd);
  // Waits for the child pid as waitpid(pid, status, 0) does: returns pid
  // with its wait status, or -1 with errno (EINTR when a signal broke the
  // wait, which the caller then resumes).
  pid_t (*wait_tool)(pid_t pid, int *status);

  // Opens, locks and blanks the result log for one run, waiting for the
  // lock until the clock now_ms has passed the relay's bound: the
  // descriptor, or RESULT_LOG_UNUSABLE or RESULT_LOG_BUSY (see
  // result_log_acquire in relay/result_log.h).
  int (*acquire_log)(long long (*now_ms)());
  // Milliseconds on a monotonic clock, for the wait for the result log.
  long long (*now_ms)();
};

// The system itself.
const relay_env &relay_env_real();

// The environment that calls use: the real one unless another was installed.
const relay_env &relay_env_current();

// Makes env, which must outlive its use, the environment of every later
// call; null restores the real one. Returns what was installed before (null
// for the real one). Install only while no call runs.
const relay_env *relay_env_install(const relay_env *env);

// Installs env, which must outlive the scope, for as long as the scope
// lives, and then puts back what was installed before.
class relay_env_scope {
 public:
  explicit relay_env_scope(const relay_env *env) : previous_(relay_env_install(env)) {}
  ~relay_env_scope() { relay_env_install(previous_); }
  relay_env_scope(const relay_env_scope &) = delete;
  relay_env_scope &operator=(const relay_env_scope &) = delete;

 private:
  const relay_env *previous_;
};

#endif
