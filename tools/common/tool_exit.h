// How the programs beside the library end: the one list of exit statuses
// (protocol/exit_statuses.def) and one helper that prints a clear message
// and exits.
#ifndef TARVO_TOOLS_TOOL_EXIT_H
#define TARVO_TOOLS_TOOL_EXIT_H

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

// The exit statuses of tarvo, tarvoctl, tarvod and tarvo-sim, one
// TOOL_EXIT_<NAME> per entry of the list. tarvo ends with the status of what
// became of its command; tarvoctl with the status of the answer that the
// daemon gave for it, or with one of its own for the daemon itself. A
// program uses the ones that apply to it.
enum tool_exit_status {
#define TARVO_EXIT(name, number, meaning) TOOL_EXIT_##name = number,
#include "exit_statuses.def"
#undef TARVO_EXIT
};

struct tool_exit_meaning {
  int status;
  const char *text;
};

// What each status means, for --help; the manual pages and the README show
// the same table. (C and C++ both include this header.)
__attribute__((unused)) static const struct tool_exit_meaning TOOL_EXIT_MEANINGS[] = {
#define TARVO_EXIT(name, number, meaning) {TOOL_EXIT_##name, meaning},
#include "exit_statuses.def"
#undef TARVO_EXIT
};

// Prints "Exit status:" and the meaning of each status in `statuses`, a
// list ended by -1.
static inline void tool_print_exit_statuses(FILE *out, const int *statuses) {
  fputs("\nExit status:\n", out);
  for (; *statuses >= 0; ++statuses)
    for (size_t i = 0; i < sizeof TOOL_EXIT_MEANINGS / sizeof TOOL_EXIT_MEANINGS[0]; ++i)
      if (TOOL_EXIT_MEANINGS[i].status == *statuses)
        fprintf(out, "  %-2d  %s\n", TOOL_EXIT_MEANINGS[i].status, TOOL_EXIT_MEANINGS[i].text);
}

// Prints "<program> <version>" on standard output and exits 0.
__attribute__((noreturn)) static inline void tool_print_version(const char *program, const char *version) {
  printf("%s %s\n", program, version);
  exit(TOOL_EXIT_OK);
}

// Prints the message and a line feed on standard error and exits.
__attribute__((noreturn, format(printf, 2, 3))) static inline void tool_fail(int status, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  exit(status);
}

// For a wrong option: getopt has named it; the synopsis follows on standard
// error, and the program exits with TOOL_EXIT_USAGE.
__attribute__((noreturn)) static inline void tool_usage_error(const char *program, const char *synopsis) {
  tool_fail(TOOL_EXIT_USAGE, "%sTry '%s --help' for more.", synopsis, program);
}

#endif
