// The command relay: runs the command-line tool with the command's words and
// hands its result log to the matching reader.
#include "relay/relay.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "relay/log_file.h"
#include "relay/trace.h"
#include "tarvo_build_config.h"

extern char **environ;

namespace {

// The command line holds at most 128 characters: the tool's name, a space,
// and each word followed by a space.
constexpr size_t CMD_LINE_MAX = 128;
static_assert(sizeof(TARVO_TOOL_NAME) < CMD_LINE_MAX, "the tool's name leaves no room for words");
// Every word takes at least its space, so this many words always fit.
constexpr size_t WORDS_MAX = CMD_LINE_MAX - sizeof(TARVO_TOOL_NAME);

// Builds the command line into line (CMD_LINE_MAX + 1 bytes) and the tool's
// argument vector into args (WORDS_MAX + 2 entries) from the argc words of
// argv. Returns false, with nothing run, when a word is null or the line
// would pass CMD_LINE_MAX characters: such a command is refused rather than
// run with words the traces would not show.
bool build_command(int argc, char **argv, char *line, char **args) {
  size_t len = strlen(TARVO_TOOL_NAME) + 1;
  memcpy(line, TARVO_TOOL_NAME " ", len);
  args[0] = const_cast<char *>(TARVO_TOOL_NAME);
  int n = 0;
  for (; n < argc; ++n) {
    if (argv == nullptr || argv[n] == nullptr) return false;
    size_t word = strlen(argv[n]);
    if (word + 1 > CMD_LINE_MAX - len) return false;
    memcpy(line + len, argv[n], word);
    line[len + word] = ' ';
    len += word + 1;
    args[n + 1] = argv[n];
  }
  args[n + 1] = nullptr;
  return true;
}

// The search path as posix_spawnp would take it when PATH is unset.
constexpr char DEFAULT_PATH[] = "/bin:/usr/bin";

// Starts the tool at the first absolute entry of PATH that holds an
// executable one. An empty or relative entry is skipped: it would name the
// host's working directory, whatever that happens to hold. Returns 0 with
// the child's id in pid, or an error number.
int spawn_on_path(pid_t *pid, const posix_spawn_file_actions_t *actions, const posix_spawnattr_t *attr,
                  char **args) {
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
        return posix_spawn(pid, candidate, actions, attr, args, environ);
    }
    entry = *end == ':' ? end + 1 : end;
  }
  return ENOENT;
}

// Starts the tool without a shell, each word one argument, and reaps it.
// Returns the wait status, or -1 when no process could be started or its
// status could not be collected.
// log_fd, when not negative, is the run's result log: the tool gets it on
// TARVO_RESULT_LOG_FD.
int run_tool(char **args, int log_fd) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (log_fd >= 0 && posix_spawn_file_actions_adddup2(&actions, log_fd, TARVO_RESULT_LOG_FD) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  // The tool starts with the signal state of a fresh process, whatever the
  // host thread blocks or ignores.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid;
  int err = spawn_on_path(&pid, &actions, &attr, args);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;

  int status;
  for (;;) {
    pid_t got = waitpid(pid, &status, 0);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return -1;
  }
}

}  // namespace

extern "C" int __handle_cmd(int argc, char **argv, char *result_buf) {
  tarvo_trace("ADL entry %s(), line = %d, argc = %d", "__handle_cmd", 301, argc);

  char line[CMD_LINE_MAX + 1] = {};
  char *args[WORDS_MAX + 2];
  int status = 1;
  if (build_command(argc, argv, line, args)) {
    char run_text[CMD_LINE_MAX + 1] = {};
    size_t len = strlen(line);
    memcpy(run_text, line, len < CMD_LINE_MAX ? len : CMD_LINE_MAX - 1);

    // The log is locked and blanked before the tool starts, whatever the
    // tool then does, and stays locked until the reader is done; once the
    // run has ended it holds only what the run wrote.
    int log_fd = result_log_acquire();
    status = log_fd == RESULT_LOG_BUSY ? -1 : run_tool(args, log_fd);
    // Should the cut fail, the readers take the zero bytes after the run's
    // text as empty lines.
    if (log_fd >= 0) log_file_trim(log_fd);
    tarvo_trace("ADL %s(), called system(%s), err = %d", "__handle_cmd", run_text, status);
    tarvo_trace("ADL %s(), command = %s", "__handle_cmd", run_text);

    if (strstr(run_text, "lna_status") != nullptr) {
      tarvo_trace("ADL %s(), call handle_reply_int_data()", "__handle_cmd");
      handle_reply_int_data(log_fd, result_buf);
    } else if (strstr(run_text, "get_rx_ok") != nullptr) {
      tarvo_trace("ADL %s(), call handle_reply_rx_ok_data()", "__handle_cmd");
      handle_reply_rx_ok_data(log_fd, result_buf);
    } else if (strstr(run_text, "get_reg") != nullptr) {
      tarvo_trace("ADL %s(), call handle_reply_get_reg_data()", "__handle_cmd");
      handle_reply_get_reg_data(log_fd, result_buf);
    }
    if (log_fd >= 0) close(log_fd);
  }

  tarvo_trace("ADL leaving %s(), line = %d, return %d", "__handle_cmd", 361, status);
  return status;
}
