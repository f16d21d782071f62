// The structured path: one command in, everything the run came to out, with
// no reply line. The words are checked strictly before the tool runs; the
// answer is decoded by the kind that the command list gives the command.
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

#include "commands/answer_text.h"
#include "commands/facts.h"
#include "commands/strict_words.h"
#include "relay/relay.h"
#include "relay/served.h"
#include "relay/result_log.h"
#include "relay/trace.h"
#include "tarvo.h"
#include "tarvo_build_config.h"
#include "util/monotonic.h"

namespace {

// The tool's exit statuses, from the programs' shared list.
enum tool_status {
// Each entry of the list becomes one enumerator, such as TOOL_OK, with the number the list gives
// it; the meaning text is dropped here. judge_run switches on these names.
#define TARVO_EXIT(name, number, meaning) TOOL_##name = number,
#include "exit_statuses.def"
#undef TARVO_EXIT
};

// Indexed by the outcome value itself, so the order must follow the TARVO_OUTCOME_ values. finish
// looks names up here with no range test, so a new outcome needs its name at the matching place.
constexpr const char *OUTCOME_NAMES[] = {
    "ok", "refused", "unknown_command", "driver_unreachable", "driver_error", "no_answer", "malformed_answer",
    "radio_refused", "tool_failed", "bad_request",
};

// The attribute lets the compiler check the arguments against the format. Text longer than the
// reason field is cut, still zero-terminated.
void set_reason(struct tarvo_result *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void set_reason(struct tarvo_result *out, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vsnprintf(out->reason, sizeof out->reason, format, ap);
  va_end(ap);
}

// Ends a run once *out has been cleared. started must come from monotonic_ms, the clock read again
// here. A reason left by an earlier step is dropped when the outcome is OK.
int finish(const char *caller, struct tarvo_result *out, int outcome, long long started) {
  out->outcome = outcome;
  out->duration_ms = static_cast<int32_t>(monotonic_ms() - started);
  if (outcome == TARVO_OUTCOME_OK) out->reason[0] = '\0';
  tarvo_trace("ADL %s(), outcome = %s", caller, OUTCOME_NAMES[outcome]);
  return outcome;
}

// The reason that the tool's own result line gives, or else text.
void reason_from_tool(struct tarvo_result *out, const char *otherwise) {
  // The tool's line is passed as an argument to "%s", never as the format, so a percent sign in it
  // is copied as it stands.
  char line[TARVO_RESULT_REASON_MAX];
  if (read_result_line(out->text, line, sizeof line))
    set_reason(out, "%s", line);
  else
    set_reason(out, "%s", otherwise);
}

// What the run came to, from the tool's exit and its text.
int judge_run(const command_facts &facts, struct tarvo_result *out) {
  // Needs exit_code and text filled in already; run_structured calls this only for a run that
  // exited by itself and had a log.
  switch (out->exit_code) {
    case TOOL_OK:
      // A good exit is not enough: the text must also hold the kind of answer that this command
      // gives.
      if (!read_answer(facts.answer, out->text, out)) {
        set_reason(out, "the tool's text does not hold the answer of %s", facts.word);
        return TARVO_OUTCOME_TOOL_FAILED;
      }
      // has_status was cleared at the start, so it can be set here only through read_answer. For a
      // command without status_refusal, a non-zero status is still an OK outcome, and the caller
      // finds it in out->status.
      if (out->has_status && out->status != 0 && facts.status_refusal) {
        set_reason(out, "the radio refused %s with status %d", facts.word, out->status);
        return TARVO_OUTCOME_RADIO_REFUSED;
      }
      return TARVO_OUTCOME_OK;
    case TOOL_REFUSED:
      reason_from_tool(out, "the tool refused the words");
      return TARVO_OUTCOME_REFUSED;
    case TOOL_UNKNOWN:
      set_reason(out, "the tool knows no command %s", facts.word);
      return TARVO_OUTCOME_UNKNOWN_COMMAND;
    case TOOL_UNREACHABLE:
      reason_from_tool(out, "the driver cannot be reached");
      return TARVO_OUTCOME_DRIVER_UNREACHABLE;
    case TOOL_DRIVER_ERROR:
      // has_errno tells the caller whether driver_errno was really read from the text.
      if (read_driver_errno(out->text, &out->driver_errno)) out->has_errno = 1;
      reason_from_tool(out, "the driver answered with an error");
      return TARVO_OUTCOME_DRIVER_ERROR;
    case TOOL_TIMEOUT:
      reason_from_tool(out, "no answer from the driver in time");
      return TARVO_OUTCOME_NO_ANSWER;
    case TOOL_MALFORMED:
      reason_from_tool(out, "the driver's answer broke the protocol");
      return TARVO_OUTCOME_MALFORMED_ANSWER;
    default: {
      // The 40 bytes kept back hold the words before the line: 28 characters, up to three digits
      // of status and ": " make 33 at most.
      char line[TARVO_RESULT_REASON_MAX - 40];
      if (read_result_line(out->text, line, sizeof line))
        set_reason(out, "the tool exited with status %d: %s", out->exit_code, line);
      else
        set_reason(out, "the tool exited with status %d", out->exit_code);
      return TARVO_OUTCOME_TOOL_FAILED;
    }
  }
}

// The structured run, by a process of its own or, with served, by the
// resident tool.
int run_structured(const char *caller, int argc, char **argv, struct tarvo_result *out, served_run *served) {
  if (out == nullptr) return TARVO_OUTCOME_BAD_REQUEST;
  long long started = monotonic_ms();
  // From here on every return goes through finish. exit_code stays -1 unless the tool exits by
  // itself, so a refused command or a run ended by a signal shows -1.
  memset(out, 0, sizeof *out);
  out->exit_code = -1;
  tarvo_trace("ADL entry %s(), argc = %d", caller, argc);

  if (argv == nullptr || argc < 2 || argv[0] == nullptr || argv[1] == nullptr) {
    set_reason(out, "a command needs a device and a command word");
    return finish(caller, out, TARVO_OUTCOME_BAD_REQUEST, started);
  }
  // Only the prefix is compared: "wlan0" passes, "eth0" is refused.
  if (strncmp(argv[0], "wlan", 4) != 0) {
    set_reason(out, "the device \"%.64s\" is no wlan interface", argv[0]);
    return finish(caller, out, TARVO_OUTCOME_REFUSED, started);
  }
  const command_facts *facts = command_facts_find(argv[1]);
  if (facts == nullptr) {
    set_reason(out, "no such command: %.64s", argv[1]);
    return finish(caller, out, TARVO_OUTCOME_UNKNOWN_COMMAND, started);
  }
  strict_words words;
  // Gets only the words after the device and the command word, and writes the reason for a refusal
  // straight into out.
  if (!strict_check(*facts, argc - 2, argv + 2, &words, out->reason, sizeof out->reason))
    return finish(caller, out, TARVO_OUTCOME_REFUSED, started);

  char *run_words[2 + strict_words::WORDS_MAX + 1];
  run_words[0] = argv[0];
  run_words[1] = argv[1];
  // The loop runs one past the last word to copy the closing entry too: with words.argc 2, entries
  // 0 to 2 go to run_words 2 to 4, while the count passed on is 4.
  for (int i = 0; i <= words.argc; ++i) run_words[2 + i] = words.argv[i];
  bool truncated;
  int log_state;
  relay_tool_runner runner = {served_run_tool, served, caller};
  int status = relay_run_text(2 + words.argc, run_words, out->text, sizeof out->text, &truncated, &log_state,
                              served != nullptr ? &runner : nullptr);
  out->text_truncated = truncated;
  if (status == 1) {
    set_reason(out, "the command line would pass its 128 characters");
    return finish(caller, out, TARVO_OUTCOME_REFUSED, started);
  }
  // Tested before the negative status, because a busy log also gives -1 and would otherwise be
  // reported as a tool that failed to start or answer.
  if (log_state == RESULT_LOG_BUSY) {
    set_reason(out, "the result log " TARVO_RESULT_LOG " is held by another run");
    return finish(caller, out, TARVO_OUTCOME_TOOL_FAILED, started);
  }
  if (status < 0 && served != nullptr) {
    switch (served->failure) {
      case SERVED_TIMEOUT:
        set_reason(out, "no answer from the resident tool within %ld ms", served->deadline_ms);
        break;
      case SERVED_BROKEN:
        set_reason(out, "the resident tool's answer is not one to this request");
        break;
      case SERVED_GONE:
        set_reason(out, "the resident tool ended before it answered");
        break;
      default:
        set_reason(out, "no resident tool on descriptor %d", served->server_fd);
        break;
    }
    return finish(caller, out, TARVO_OUTCOME_TOOL_FAILED, started);
  }
  if (status < 0) {
    set_reason(out, "the tool %s could not be started", TARVO_TOOL_NAME);
    return finish(caller, out, TARVO_OUTCOME_TOOL_FAILED, started);
  }
  if (WIFSIGNALED(status)) {
    out->signal = WTERMSIG(status);
    set_reason(out, "the tool was ended by signal %d (%s)", out->signal, strsignal(out->signal));
    return finish(caller, out, TARVO_OUTCOME_TOOL_FAILED, started);
  }
  // The exit number is unpacked from the wait status: 768 gives 3.
  out->exit_code = WEXITSTATUS(status);
  // The tool did run, so its exit code is kept, but without a log the text is empty and there is
  // no answer to judge.
  if (log_state == RESULT_LOG_UNUSABLE) {
    set_reason(out, "the result log " TARVO_RESULT_LOG " cannot be used");
    return finish(caller, out, TARVO_OUTCOME_TOOL_FAILED, started);
  }
  return finish(caller, out, judge_run(*facts, out), started);
}

}  // namespace

extern "C" {

TARVO_EXPORT const char *tarvo_outcome_name(int outcome) {
  if (outcome < 0 || outcome >= static_cast<int>(sizeof OUTCOME_NAMES / sizeof OUTCOME_NAMES[0])) return nullptr;
  return OUTCOME_NAMES[outcome];
}

TARVO_EXPORT int tarvo_run(int argc, char **argv, struct tarvo_result *out) {
  return run_structured("tarvo_run", argc, argv, out, nullptr);
}

TARVO_EXPORT int tarvo_run_served(int server_fd, int argc, char **argv, struct tarvo_result *out) {
  // Lives on this stack frame for the whole run; the runner carries its address, and failure is
  // read from it afterwards.
  served_run served = {server_fd, served_deadline_ms(), SERVED_DONE};
  return run_structured("tarvo_run_served", argc, argv, out, &served);
}

}  // extern "C"
