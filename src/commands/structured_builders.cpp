// Request builders of the commands with structured words: the MAC address,
// raw registers and named debug values.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "attrs.h"
#include "commands/builders.h"
#include "commands/number.h"
#include "commands/printers.h"
#include "commands/reg_space.h"
#include "commands/request.h"
#include "tarvo.h"

namespace {

uint32_t hex_word(const char *word) { return static_cast<uint32_t>(word_to_int32(word, 16)); }

// The register space word and the offset word of set_reg and get_reg.
// Returns 0, or the builder's result after printing why: unknown_space for
// a word that names no space, 2 for a mac offset that is not 4-aligned
// (only the mac space needs aligned offsets).
int reg_target(char **argv, int unknown_space, uint8_t *space, uint32_t *offset) {
  if (!lookup_reg_space(argv[0], space)) {
    printf("ret: Invild reg name %s :end\n", argv[0]);
    return unknown_space;
  }
  *offset = hex_word(argv[1]);
  if (*space == REG_SPACE_MAC && (*offset & 3u) != 0) {
    printf("ret: Invild addr 0x%x, should 4 bytes align :end\n", *offset);
    return 2;
  }
  return 0;
}

// Packs a 32-bit number at any offset, in host byte order.
void pack_u32(uint8_t *at, uint32_t value) { memcpy(at, &value, sizeof value); }

// The debug name is copied the way sscanf's "%s" copies it: leading white
// space skipped, up to the next white space. Its field keeps the length of
// the whole word; whatever the copy leaves of it is zero, so every byte sent
// is defined.
size_t debug_name_field(const char *word, uint8_t *field) {
  size_t len = strlen(word);
  memset(field, 0, len);
  const char *p = word;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  for (uint8_t *out = field; *p != '\0' && !isspace(static_cast<unsigned char>(*p)); ++p) *out++ = *p;
  return len;
}

bool debug_name_fits(const char *word) {
  size_t len = strlen(word);
  if (len <= DEBUG_NAME_MAX) return true;
  fprintf(stderr, "Invild debug name length(%d)\n", static_cast<int>(len));
  return false;
}

}  // namespace

extern "C" {

TARVO_BUILDER(handle_set_mac) {
  (void)state;
  if (argc != 1 || argv == nullptr) return 1;
  unsigned char mac[MAC_ADDR_LEN] = {};
  if (mac_addr_a2n(mac, argv[0]) != 0) {
    fputs("ret: invalid mac address :end\n", stderr);
    return 2;
  }
  if (!put_attr(msg, ATTR_SET_MAC, MAC_ADDR_LEN, mac)) return BUILD_NO_ROOM;
  return install_printer(cb, print_status_reply);
}

TARVO_BUILDER(handle_set_reg) {
  (void)state;
  if (argc != 3 || argv == nullptr) return 1;
  uint8_t space;
  uint32_t offset;
  if (int refused = reg_target(argv, 2, &space, &offset)) return refused;

  uint8_t payload[SET_REG_PAYLOAD_LEN];
  payload[0] = space;
  pack_u32(payload + 1, offset);
  pack_u32(payload + 5, hex_word(argv[2]));
  if (!put_attr(msg, ATTR_SET_REG, sizeof payload, payload)) return BUILD_NO_ROOM;
  return install_printer(cb, print_status_reply);
}

TARVO_BUILDER(handle_get_reg) {
  (void)state;
  if ((argc != 2 && argc != 3) || argv == nullptr) return 1;
  int32_t count = argc == 3 ? word_to_int32(argv[2], 10) : 1;
  if (static_cast<uint32_t>(count) > 255) {
    printf("ret: Invild count %d, too large :end\n", count);
    return 2;
  }
  uint8_t space;
  uint32_t offset;
  // An unknown space gives 1 here, where set_reg gives 2.
  if (int refused = reg_target(argv, 1, &space, &offset)) return refused;

  if (!put_u32(msg, ATTR_GET_REG_LEN, static_cast<uint32_t>(count) * 4)) return BUILD_NO_ROOM;
  uint8_t payload[GET_REG_PAYLOAD_LEN];
  payload[0] = space;
  pack_u32(payload + 1, offset);
  payload[5] = static_cast<uint8_t>(count);
  if (!put_attr(msg, ATTR_GET_REG, sizeof payload, payload)) return BUILD_NO_ROOM;
  return install_printer(cb, print_reg_values_reply);
}

TARVO_BUILDER(handle_set_debug) {
  (void)state;
  if (argc != 2 || argv == nullptr) return 1;
  if (!debug_name_fits(argv[0])) return 2;

  uint8_t payload[2 + DEBUG_NAME_MAX + 4];
  uint16_t len = static_cast<uint16_t>(debug_name_field(argv[0], payload + 2));
  memcpy(payload, &len, sizeof len);
  pack_u32(payload + 2 + len, hex_word(argv[1]));
  if (!put_attr(msg, ATTR_SET_DEBUG, len + 6, payload)) return BUILD_NO_ROOM;
  return install_printer(cb, print_status_reply);
}

TARVO_BUILDER(handle_get_debug) {
  (void)state;
  if (argc != 1 || argv == nullptr) return 1;
  if (!debug_name_fits(argv[0])) return 2;

  uint8_t name[DEBUG_NAME_MAX];
  int len = static_cast<int>(debug_name_field(argv[0], name));
  if (!put_u32(msg, ATTR_GET_DEBUG_LEN, 4)) return BUILD_NO_ROOM;
  if (!put_attr(msg, ATTR_GET_DEBUG, len, name)) return BUILD_NO_ROOM;
  return install_printer(cb, print_hex_reply);
}

}  // extern "C"
