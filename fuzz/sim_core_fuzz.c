/* Any bytes a client may send to the simulated test interface. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "sim_core.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static struct tarvo_sim_state sim;
  static uint8_t out[TARVO_SIM_ANSWER_MAX];
  size_t done = 0;
  if (sim.family_name_len == 0) tarvo_sim_init(&sim, "tarvo_test", 10);
  if (size > TARVO_SIM_DATAGRAM_MAX) return 0;
  /* Every request byte is consumed, message after message, and every answer
   * is a whole message inside what was written. */
  while (done < size) {
    size_t used = 0, at = 0;
    size_t n = tarvo_sim_handle(&sim, data + done, size - done, &used, out, sizeof out);
    if (used == 0 || used > size - done || n > sizeof out) __builtin_trap();
    while (at < n) {
      uint32_t len;
      if (n - at < 20) __builtin_trap();
      memcpy(&len, out + at, 4);
      if (len < 20 || len > n - at) __builtin_trap();
      at += (len + 3u) & ~3u;
    }
    done += used;
  }
  return 0;
}
