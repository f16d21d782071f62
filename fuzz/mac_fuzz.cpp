// Any text handed to the MAC address reader, then written back.
#include <stdint.h>
#include <string.h>

#include <string>

#include "tarvo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();  // up to the first zero byte, as a C caller would pass it
  std::string copy = text;
  unsigned char mac[6] = {};
  if (mac_addr_a2n(mac, copy.data()) == 0) {
    char out[18];
    mac_addr_n2a(out, mac);
    std::string again = out;
    unsigned char back[6];
    if (mac_addr_a2n(back, again.data()) != 0 || memcmp(mac, back, 6) != 0) __builtin_trap();
  }
  return 0;
}
