// Lenient number words: converted as by strtol without an end pointer, so
// trailing text is ignored and a word without digits gives 0, and clamped to
// the signed 32-bit range.
#ifndef TARVO_COMMANDS_NUMBER_H
#define TARVO_COMMANDS_NUMBER_H

#include <stdint.h>
#include <stdlib.h>

inline int32_t word_to_int32(const char *word, int base) {
  long value = strtol(word, nullptr, base);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

#endif
