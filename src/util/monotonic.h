/* Milliseconds on the monotonic clock, for deadlines: the library's wait for
 * the result log and the programs' timeouts. Plain C, so that the C and the
 * C++ programs share it. */
#ifndef TARVO_UTIL_MONOTONIC_H
#define TARVO_UTIL_MONOTONIC_H

#include <time.h>

static inline long long monotonic_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

#endif
