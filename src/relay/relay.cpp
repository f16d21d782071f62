// The command relay: runs the command-line tool with the command's words and
// hands its result log to the matching reader.
#include "relay/relay.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>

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
// argument vector into args (WORDS_MAX + 2 entries). Returns false, with
// nothing run, when the line would pass CMD_LINE_MAX characters: such a
// command is refused rather than run with words the traces would not show.
bool build_command(char **argv, char *line, char **args) {
  size_t len = strlen(TARVO_TOOL_NAME) + 1;
  memcpy(line, TARVO_TOOL_NAME " ", len);
  args[0] = const_cast<char *>(TARVO_TOOL_NAME);
  size_t n = 0;
  for (; argv != nullptr && argv[n] != nullptr; ++n) {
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

// Starts the tool without a shell, each word one argument, and reaps it.
// Returns the wait status, or -1 when no process could be started or its
// status could not be collected.
int run_tool(char **args) {
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return -1;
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
  int err = posix_spawnp(&pid, args[0], nullptr, &attr, args, environ);
  posix_spawnattr_destroy(&attr);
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
  if (build_command(argv, line, args)) {
    char run_text[CMD_LINE_MAX + 1] = {};
    size_t len = strlen(line);
    memcpy(run_text, line, len < CMD_LINE_MAX ? len : CMD_LINE_MAX - 1);

    status = run_tool(args);
    tarvo_trace("ADL %s(), called system(%s), err = %d", "__handle_cmd", run_text, status);
    tarvo_trace("ADL %s(), command = %s", "__handle_cmd", run_text);

    if (strstr(run_text, "lna_status") != nullptr) {
      tarvo_trace("ADL %s(), call handle_reply_int_data()", "__handle_cmd");
      handle_reply_int_data(result_buf);
    } else if (strstr(run_text, "get_rx_ok") != nullptr) {
      tarvo_trace("ADL %s(), call handle_reply_rx_ok_data()", "__handle_cmd");
      handle_reply_rx_ok_data(result_buf);
    } else if (strstr(run_text, "get_reg") != nullptr) {
      tarvo_trace("ADL %s(), call handle_reply_get_reg_data()", "__handle_cmd");
      handle_reply_get_reg_data(result_buf);
    }
  }

  tarvo_trace("ADL leaving %s(), line = %d, return %d", "__handle_cmd", 361, status);
  return status;
}
