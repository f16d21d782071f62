/* The programs' monotonic clock is the library's own (src/util/monotonic.h):
 * one clock for every deadline. */
#ifndef TARVO_TOOLS_MONOTONIC_H
#define TARVO_TOOLS_MONOTONIC_H

#include "../../src/util/monotonic.h"

#endif
