/* A program that does nothing: the floor of starting and waiting for one
 * process, built static, dynamic against the C library alone, and dynamic
 * against the shared library and what it needs. */
#ifdef TARVO_NOOP_LIBRARY
#include "tarvo.h"
#endif

int main(int argc, char **argv) {
#ifdef TARVO_NOOP_LIBRARY
  /* Never taken: keeps the library among the needed ones. */
  if (argc > 1000) return tarvo_runcommand(-1, 0, argv);
#else
  (void)argc;
  (void)argv;
#endif
  return 0;
}
