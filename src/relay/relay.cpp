// The command relay: runs the command-line tool with the command's words and
// hands its result log to the matching reader.
#include "relay/relay.h"
#include "relay/result_log.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "relay/env.h"
#include "relay/log_file.h"
#include "relay/trace.h"
#include "tarvo_build_config.h"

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

// Starts the tool, each word one argument, and reaps it, resuming a wait
// that a signal broke. Returns the wait status, or -1 when no process could
// be started or its status could not be collected. log_fd, when not
// negative, is the run's result log, which the tool gets on
// TARVO_RESULT_LOG_FD.
int run_tool(const relay_env &env, char **args, int log_fd) {
  pid_t pid;
  if (env.spawn_tool(&pid, args, log_fd) != 0) return -1;
  int status;
  for (;;) {
    pid_t got = env.wait_tool(pid, &status);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return -1;
  }
}

// Runs the tool with args while the run's log is locked and blanked, then
// cuts the log after what the run wrote. Leaves the log's descriptor (or
// RESULT_LOG_UNUSABLE or RESULT_LOG_BUSY) in *log_fd for the caller to read
// and close. With text, the run's text is read into it too, as
// log_file_trim_read does (text stays as it was when there is no log).
// Returns the wait status, or -1 as run_tool does; -1 too when another run
// held the log beyond the wait (nothing is run then). With a tool_runner,
// that runs the tool's part instead of a process of its own.
int run_under_log(char **args, int *log_fd, const relay_tool_runner *runner = nullptr, char *text = nullptr,
                  size_t cap = 0, bool *more = nullptr) {
  const relay_env &env = relay_env_current();
  *log_fd = env.acquire_log(env.now_ms);
  int status = *log_fd == RESULT_LOG_BUSY ? -1
               : runner != nullptr         ? runner->run(runner->context, args, *log_fd)
                                           : run_tool(env, args, *log_fd);
  // Should the cut fail, the readers take the zero bytes after the run's
  // text as empty lines.
  if (*log_fd >= 0 && text != nullptr && cap > 0)
    log_file_trim_read(*log_fd, text, cap, more);
  else if (*log_fd >= 0)
    log_file_trim(*log_fd);
  return status;
}

}  // namespace

int relay_run_text(int argc, char **argv, char *text, size_t cap, bool *truncated, int *log_state,
                   const relay_tool_runner *runner) {
  const char *caller = runner != nullptr ? runner->caller : "tarvo_run";
  char line[CMD_LINE_MAX + 1] = {};
  char *args[WORDS_MAX + 2];
  *truncated = false;
  *log_state = 0;
  if (cap > 0) text[0] = '\0';
  if (!build_command(argc, argv, line, args)) return 1;
  tarvo_trace("ADL %s(), command = %s", caller, line);
  int log_fd;
  int status = run_under_log(args, &log_fd, runner, text, cap, truncated);
  if (log_fd < 0) {
    *log_state = log_fd;
  } else {
    // No room for text: whether the run wrote any is all there is to say.
    char any;
    if (cap == 0) *truncated = pread(log_fd, &any, 1, 0) == 1;
    close(log_fd);
  }
  tarvo_trace("ADL %s(), wait status = %d", caller, status);
  return status;
}

extern "C" int __handle_cmd(int argc, char **argv, char *result_buf) {
  bool answer_read;
  return relay_command(argc, argv, result_buf, &answer_read);
}

int relay_command(int argc, char **argv, char *result_buf, bool *answer_read) {
  *answer_read = true;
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
    int log_fd;
    status = run_under_log(args, &log_fd);
    tarvo_trace("ADL %s(), called system(%s), err = %d", "__handle_cmd", run_text, status);
    tarvo_trace("ADL %s(), command = %s", "__handle_cmd", run_text);

    if (strstr(run_text, "lna_status") != nullptr) {
      tarvo_trace("ADL %s(), call handle_reply_int_data()", "__handle_cmd");
      *answer_read = read_int_data(log_fd, result_buf);
    } else if (strstr(run_text, "get_rx_ok") != nullptr) {
      tarvo_trace("ADL %s(), call handle_reply_rx_ok_data()", "__handle_cmd");
      *answer_read = read_rx_ok_data(log_fd, result_buf);
    } else if (strstr(run_text, "get_reg") != nullptr) {
      tarvo_trace("ADL %s(), call handle_reply_get_reg_data()", "__handle_cmd");
      *answer_read = read_get_reg_data(log_fd, result_buf);
    }
    if (log_fd >= 0) close(log_fd);
  }

  tarvo_trace("ADL leaving %s(), line = %d, return %d", "__handle_cmd", 361, status);
  return status;
}
