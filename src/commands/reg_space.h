// The register-space words of set_reg and get_reg, as the builders take
// them: a word names a space when it begins with the space's letters.
#ifndef TARVO_COMMANDS_REG_SPACE_H
#define TARVO_COMMANDS_REG_SPACE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "attrs.h"

struct reg_space_word {
  const char *word;
  size_t compared;
  uint8_t code;
};
inline constexpr reg_space_word REG_SPACES[] = {
    {"mac", 3, REG_SPACE_MAC},
    {"rf", 2, REG_SPACE_RF},
    {"phy0", 4, REG_SPACE_PHY0},
    {"phy1", 4, REG_SPACE_PHY1},
};

// Returns true with the space's code in *code when word names a space.
inline bool lookup_reg_space(const char *word, uint8_t *code) {
  for (const reg_space_word &space : REG_SPACES) {
    if (strncmp(word, space.word, space.compared) == 0) {
      *code = space.code;
      return true;
    }
  }
  return false;
}

#endif
