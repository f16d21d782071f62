// The relay's real environment: libnl for the probe, posix_spawn and waitpid
// for the tool, the result log's file and the monotonic clock.
#include "relay/env.h"

#include <errno.h>
#include <limits.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "relay/log_file.h"
#include "relay/result_log.h"
#include "tarvo_build_config.h"
#include "util/monotonic.h"

extern char **environ;

namespace {

constexpr int NETLINK_BUFFER_SIZE = 4096;

struct nl_sock *real_netlink_socket_alloc() { return nl_socket_alloc(); }

int real_netlink_connect(struct nl_sock *sock) {
  // Only the connection counts: the buffer sizes' result is not looked at.
  nl_socket_set_buffer_size(sock, NETLINK_BUFFER_SIZE, NETLINK_BUFFER_SIZE);
  return genl_connect(sock);
}

void real_netlink_socket_free(struct nl_sock *sock) { nl_socket_free(sock); }

// The search path as posix_spawnp would take it when PATH is unset.
constexpr char DEFAULT_PATH[] = "/bin:/usr/bin";

// Starts the tool at the first absolute entry of PATH that holds an
// executable one. An empty or relative entry is skipped: it would name the
// host's working directory, whatever that happens to hold. Returns 0 with
// the child's id in pid, or an error number.
int spawn_on_path(pid_t *pid, const posix_spawn_file_actions_t *actions, const posix_spawnattr_t *attr,
                  char **args, char **envp) {
  const char *path = getenv("PATH");
  if (path == nullptr) path = DEFAULT_PATH;
  constexpr size_t name_len = sizeof(TARVO_TOOL_NAME) - 1;
  for (const char *entry = path; *entry != '\0';) {
    const char *end = strchrnul(entry, ':');
    size_t dir_len = static_cast<size_t>(end - entry);
    char candidate[PATH_MAX];
    if (entry[0] == '/' && dir_len + 1 + name_len < sizeof candidate) {
      memcpy(candidate, entry, dir_len);
      candidate[dir_len] = '/';
      memcpy(candidate + dir_len + 1, TARVO_TOOL_NAME, name_len + 1);
      // Like the shell's search: the first entry that holds an executable
      // regular file is the one; the others are passed over.
      struct stat st;
      if (stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && access(candidate, X_OK) == 0)
        return posix_spawn(pid, candidate, actions, attr, args, envp);
    }
    entry = *end == ':' ? end + 1 : end;
  }
  return ENOENT;
}

// The most entries of the host's environment that the tool's own copy,
// on the caller's stack, takes beside the log's entry.
constexpr size_t TOOL_ENV_MAX = 512;

// The tool's environment: the host's, with the entry that names the log
// handed over on TARVO_RESULT_LOG_FD in place of any the host has. A host
// environment too large for the copy is passed as it is, and the tool then
// knows the log only while it stands at its path.
char **tool_environment(int log_fd, char **copy, char *entry, size_t entry_cap) {
  if (log_fd < 0 || environ == nullptr || !log_file_handover_entry(log_fd, entry, entry_cap)) return environ;
  constexpr size_t name_len = sizeof LOG_FILE_HANDOVER_VARIABLE - 1;
  size_t n = 0;
  for (char **e = environ; *e != nullptr; ++e) {
    if (strncmp(*e, LOG_FILE_HANDOVER_VARIABLE, name_len) == 0 && (*e)[name_len] == '=') continue;
    if (n == TOOL_ENV_MAX) return environ;
    copy[n++] = *e;
  }
  copy[n++] = entry;
  copy[n] = nullptr;
  return copy;
}

int real_spawn_tool(pid_t *pid, char **args, int log_fd) {
  posix_spawn_file_actions_t actions;
  int err = posix_spawn_file_actions_init(&actions);
  if (err != 0) return err;
  if (log_fd >= 0 && (err = posix_spawn_file_actions_adddup2(&actions, log_fd, TARVO_RESULT_LOG_FD)) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return err;
  }
  posix_spawnattr_t attr;
  if ((err = posix_spawnattr_init(&attr)) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return err;
  }
  // The tool starts with the signal state of a fresh process, whatever the
  // host thread blocks or ignores.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_USEVFORK
  // The child shares the host's memory until it execs, instead of a copy
  // of the host's page tables that grows with the host: Android's C library
  // forks for a spawn with file actions or flags unless asked for this;
  // glibc always starts the child this way and ignores the flag.
  flags |= POSIX_SPAWN_USEVFORK;
#endif
  posix_spawnattr_setflags(&attr, flags);

  char *envp[TOOL_ENV_MAX + 2];
  char entry[80];
  err = spawn_on_path(pid, &actions, &attr, args, tool_environment(log_fd, envp, entry, sizeof entry));
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

pid_t real_wait_tool(pid_t pid, int *status) { return waitpid(pid, status, 0); }

long long real_now_ms() { return monotonic_ms(); }

const relay_env REAL_ENV = {
    .netlink_socket_alloc = real_netlink_socket_alloc,
    .netlink_connect = real_netlink_connect,
    .netlink_socket_free = real_netlink_socket_free,
    .spawn_tool = real_spawn_tool,
    .wait_tool = real_wait_tool,
    .acquire_log = result_log_acquire,
    .now_ms = real_now_ms,
};

// Read by every call, on whichever host thread it runs.
const relay_env *installed = nullptr;

}  // namespace

const relay_env &relay_env_real() { return REAL_ENV; }

const relay_env &relay_env_current() {
  const relay_env *env = __atomic_load_n(&installed, __ATOMIC_ACQUIRE);
  return env != nullptr ? *env : REAL_ENV;
}

const relay_env *relay_env_install(const relay_env *env) {
  return __atomic_exchange_n(&installed, env, __ATOMIC_ACQ_REL);
}
