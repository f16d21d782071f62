// How the programs beside the library end on an error: one clear message on
// standard error and a documented exit status.
#ifndef TARVO_TOOLS_TOOL_EXIT_H
#define TARVO_TOOLS_TOOL_EXIT_H

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

// Exit statuses shared by the programs; each program's --help lists its own.
enum tool_exit_status {
  TOOL_EXIT_OK = 0,
  TOOL_EXIT_USAGE = 1,  // wrong options or arguments of the program itself
  TOOL_EXIT_LOCAL = 7,  // the program could not do its own part (files, sockets)
};

// Prints the message and a line feed on standard error and exits.
__attribute__((noreturn, format(printf, 2, 3))) static inline void tool_fail(int status, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  exit(status);
}

#endif
