// The host side of a test command: running the command-line tool and
// reading its result log back.
#ifndef TARVO_RELAY_RELAY_H
#define TARVO_RELAY_RELAY_H

#include "relay/readers.h"

extern "C" {

// Runs the tool with the argc words of argv as arguments and waits for it;
// the tool is looked for in the absolute entries of PATH only. For
// "lna_status", "get_rx_ok" and "get_reg" the matching reader fills
// result_buf (RESULT_BUF_SIZE bytes, empty on entry) from the result log,
// which is locked and blanked before the tool starts, cut after what the run
// wrote once it has ended, and read back through
// the same open file (see result_log_acquire). Returns the wait status of
// the run as system() gives it, -1 when the tool could not be started (or
// another run held the log beyond the wait), or 1 when a word is null or the
// command line would pass its 128 characters (nothing is run).
int __handle_cmd(int argc, char **argv, char *result_buf);

}  // extern "C"

// Runs the command as __handle_cmd does and returns what it returns; sets
// *answer_read to false when a reader ran and did not find the run's answer
// in the log (no log, or none of the answer in it), true otherwise.
int relay_command(int argc, char **argv, char *result_buf, bool *answer_read);

#include <stddef.h>

// Runs the tool as __handle_cmd does (the same words and limit, the same
// locked and blanked log, the same bounded wait for it) and copies the whole
// of what the run wrote into text (cap bytes, always zero-terminated),
// setting *truncated when the run wrote more. *log_state is 0, or
// RESULT_LOG_UNUSABLE or RESULT_LOG_BUSY (relay/result_log.h) when the run
// had no log. Returns what __handle_cmd returns.
//
// With runner, the tool's part is runner->run(runner->context, args,
// log_fd) instead of a process of its own: args as the tool would get them,
// the locked and blanked log; it returns a wait status or -1. Its traces
// name runner->caller.
struct relay_tool_runner {
  int (*run)(void *context, char **args, int log_fd);
  void *context;
  const char *caller;
};
int relay_run_text(int argc, char **argv, char *text, size_t cap, bool *truncated, int *log_state,
                   const relay_tool_runner *runner = nullptr);

#endif
