// MAC address text: six two-digit hexadecimal bytes joined by colons.
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "tarvo.h"

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a piece the way sscanf's "%x" reads an unsigned number: white space,
// an optional sign, an optional 0x prefix, hexadecimal digits up to the first
// other character. False when no number can be read or it needs more than 32
// bits. A minus sign gives the two's complement.
bool scan_hex_u32(const char *p, uint32_t *value) {
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (hex_digit(*p) < 0) return false;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0) p += 2;
  uint64_t v = 0;
  for (int d; (d = hex_digit(*p)) >= 0; ++p) {
    v = v * 16 + static_cast<uint64_t>(d);
    if (v > UINT32_MAX) return false;
  }
  *value = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  return true;
}

}  // namespace

extern "C" {

TARVO_EXPORT void mac_addr_n2a(char *text, const unsigned char *mac) {
  snprintf(text, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

TARVO_EXPORT int mac_addr_a2n(unsigned char *mac, char *text) {
  char *piece = text;
  for (int i = 0;; ++i) {
    char *colon = strchr(piece, ':');
    if (colon != nullptr) *colon = '\0';
    uint32_t value;
    if (!scan_hex_u32(piece, &value) || value > 255) return -1;
    mac[i] = static_cast<unsigned char>(value);
    if (colon == nullptr) return i == 5 ? 0 : -1;
    // Whatever follows the colon after the sixth piece is never looked at.
    if (i == 5) return 0;
    piece = colon + 1;
  }
}

}  // extern "C"
