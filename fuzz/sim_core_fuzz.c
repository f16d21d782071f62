/* Any bytes a client may send to the simulated test interface. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "sim_core.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static struct tarvo_sim_state sim;
  static uint8_t out[TARVO_SIM_ANSWER_MAX];
  if (sim.family_name_len == 0) tarvo_sim_init(&sim, "tarvo_test", 10);
  size_t n = tarvo_sim_handle(&sim, data, size, out, sizeof out);
  /* Every answer is a whole message inside what was written. */
  size_t at = 0;
  while (at + 4 <= n) {
    uint32_t len;
    memcpy(&len, out + at, 4);
    if (len < 16 || len > n - at) __builtin_trap();
    at += (len + 3u) & ~3u;
  }
  return 0;
}
