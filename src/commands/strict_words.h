// The words of a command as the structured path takes them: wholly numbers
// of their base and within 32 bits, a register space, MAC text or debug name
// as the builders accept them, and exactly as many as the command takes.
#ifndef TARVO_COMMANDS_STRICT_WORDS_H
#define TARVO_COMMANDS_STRICT_WORDS_H

#include <stddef.h>

#include "commands/facts.h"

// The words checked, in the form that the builders convert exactly.
struct strict_words {
  static constexpr int WORDS_MAX = 4;
  static constexpr size_t TEXT_MAX = 256;
  int argc;
  char *argv[WORDS_MAX + 1];  // argc words and a null entry, into storage
  char storage[TEXT_MAX];
};

// Checks the argc words after the command word (argv[0] the first) for a
// command with facts, and copies them
// into *out: a hexadecimal word above 0x7fffffff as its negative, which the
// builders' signed conversion turns back into the same 32 bits. Returns
// true; or false with why in reason (reason_len bytes, always
// zero-terminated), *out then undefined.
bool strict_check(const command_facts &facts, int argc, char *const *argv, strict_words *out, char *reason,
                  size_t reason_len);

#endif
