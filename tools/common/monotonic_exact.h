/* The monotonic clock of monotonic.h with the fraction of a millisecond kept,
 * for the durations that a record shows. Plain C. */
#ifndef TARVO_TOOLS_MONOTONIC_EXACT_H
#define TARVO_TOOLS_MONOTONIC_EXACT_H

#include <time.h>

static inline double monotonic_ms_exact(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1000000.0;
}

#endif
