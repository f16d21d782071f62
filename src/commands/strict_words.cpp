// Strict checks of a command's words, before anything is sent.
#include "commands/strict_words.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "attrs.h"
#include "commands/reg_space.h"
#include "tarvo.h"

namespace {

// Checks a command's words against its kind and collects the accepted ones in the caller's
// strict_words. strict_check resets the output, rejects null words and hands over to words(),
// which tests the word count first and then each word from left to right. Each word checker ends
// in keep(), so the output holds the words in their given order. The first failure writes the
// reason and stops the chain, which can leave earlier words already kept.
struct checker {
  const command_facts &facts;
  strict_words *out;
  char *reason;
  size_t reason_len;
  size_t used = 0;

  // Returns false in every case, so a check can refuse and return in one statement. The format
  // attribute counts from 2 because the implicit this is argument 1. When the prefix alone fills
  // the buffer, the detail is dropped.
  bool refuse(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, format);
    int n = snprintf(reason, reason_len, "%s: ", facts.word);
    if (n >= 0 && static_cast<size_t>(n) < reason_len) vsnprintf(reason + n, reason_len - n, format, ap);
    va_end(ap);
    return false;
  }

  bool count(int argc, int least, int most) {
    if (argc >= least && argc <= most) return true;
    if (most == 0) return refuse("takes no words");
    return refuse("takes %s", facts.synopsis ? facts.synopsis : "no words");
  }

  // Appends text as the next word.
  bool keep(const char *text) {
    size_t len = strlen(text);
    // used never exceeds the storage size, so the subtraction cannot wrap. argv needs one slot
    // beyond WORDS_MAX for the closing null.
    if (out->argc >= strict_words::WORDS_MAX || len + 1 > sizeof out->storage - used)
      return refuse("the words are too long");
    memcpy(out->storage + used, text, len + 1);
    out->argv[out->argc++] = out->storage + used;
    out->argv[out->argc] = nullptr;
    used += len + 1;
    return true;
  }

  // A decimal word: an optional sign and digits, from low to high.
  bool decimal(const char *word, long long low, long long high, long long *value) {
    const char *p = word;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p == '\0') return refuse("\"%s\" is not a decimal number", word);
    unsigned long long v = 0;
    for (; *p; ++p) {
      if (!isdigit(static_cast<unsigned char>(*p))) return refuse("\"%s\" is not a decimal number", word);
      v = v * 10 + static_cast<unsigned>(*p - '0');
      // Testing after each digit keeps v small enough that the next multiplication by ten cannot
      // overflow, however long the word is.
      if (v > (1ull << 32)) return refuse("%s is out of range (%lld to %lld)", word, low, high);
    }
    long long signed_value = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    if (signed_value < low || signed_value > high) return refuse("%s is out of range (%lld to %lld)", word, low, high);
    *value = signed_value;
    return keep(word);
  }

  // A hexadecimal word of 32 bits at most, with or without 0x; one above
  // 0x7fffffff is passed on as its negative.
  bool hexadecimal(const char *word, uint32_t *value) {
    const char *p = word;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    if (*p == '\0') return refuse("\"%s\" is not a hexadecimal number", word);
    unsigned long long v = 0;
    for (; *p; ++p) {
      if (!isxdigit(static_cast<unsigned char>(*p))) return refuse("\"%s\" is not a hexadecimal number", word);
      // Setting bit 0x20 turns an upper-case letter into lower case: F becomes f, giving 15.
      v = v * 16 + static_cast<unsigned>(isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (*p | 0x20) - 'a' + 10);
      if (v > 0xffffffffull) return refuse("%s does not fit in 32 bits", word);
    }
    *value = static_cast<uint32_t>(v);
    if (v <= 0x7fffffffull) return keep(word);
    // word_to_int32 would clamp 0xffffffff to 0x7fffffff. Passed on as -0x1 it converts to -1,
    // which has the intended 32 bits; likewise 0x80000000 becomes -0x80000000.
    char negated[16];
    snprintf(negated, sizeof negated, "-0x%llx", 0x100000000ull - v);
    return keep(negated);
  }

  bool space(const char *word, uint8_t *code) {
    if (!lookup_reg_space(word, code)) return refuse("\"%s\" is no register space (mac, phy0, phy1, rf)", word);
    return keep(word);
  }

  bool debug_name(const char *word) {
    size_t len = strlen(word);
    if (len == 0 || len > DEBUG_NAME_MAX) return refuse("a debug name has 1 to %d characters", DEBUG_NAME_MAX);
    for (const char *p = word; *p; ++p)
      if (isspace(static_cast<unsigned char>(*p))) return refuse("a debug name holds no blanks");
    return keep(word);
  }

  bool mac(const char *word) {
    // The parser works on a scratch copy, so keep() stores the word as it was given. The length
    // test before strcpy guarantees that the copy fits.
    char copy[32];
    unsigned char bytes[MAC_ADDR_LEN];
    if (strlen(word) >= sizeof copy) return refuse("\"%s\" is no MAC address", word);
    strcpy(copy, word);
    if (mac_addr_a2n(bytes, copy) != 0) return refuse("\"%s\" is no MAC address", word);
    return keep(word);
  }

  bool words(int argc, char *const *argv) {
    long long number;
    uint32_t hex = 0;
    uint8_t code = 0;
    switch (facts.kind) {
      case command_kind::SIMPLE:
      case command_kind::QUERY:
        return count(argc, 0, 0);
      case command_kind::SETTER:
        return count(argc, 1, 1) && decimal(argv[0], INT32_MIN, INT32_MAX, &number);
      case command_kind::SBLOCK:
        return count(argc, 1, 2) && decimal(argv[0], INT32_MIN, INT32_MAX, &number) &&
               (argc == 1 || decimal(argv[1], INT32_MIN, INT32_MAX, &number));
      case command_kind::SET_MAC:
        return count(argc, 1, 1) && mac(argv[0]);
      case command_kind::SET_REG:
      case command_kind::GET_REG:
        if (!(facts.kind == command_kind::SET_REG ? count(argc, 3, 3) : count(argc, 2, 3))) return false;
        if (!space(argv[0], &code) || !hexadecimal(argv[1], &hex)) return false;
        // The test needs both the space code and the parsed offset, so it follows both checks. For
        // mac, 0x10 passes and 0x12 is refused because its low two bits are 2; other spaces take
        // any offset.
        if (code == REG_SPACE_MAC && (hex & 3u) != 0) return refuse("mac offset 0x%x is not 4-byte aligned", hex);
        if (facts.kind == command_kind::SET_REG) return hexadecimal(argv[2], &hex);
        // Without a count the output stays at two words; no default is added here.
        return argc == 2 || decimal(argv[2], 0, 255, &number);
      case command_kind::SET_DEBUG:
        return count(argc, 2, 2) && debug_name(argv[0]) && hexadecimal(argv[1], &hex);
      case command_kind::GET_DEBUG:
        return count(argc, 1, 1) && debug_name(argv[0]);
    }
    return refuse("has no known kind");
  }
};

}  // namespace

bool strict_check(const command_facts &facts, int argc, char *const *argv, strict_words *out, char *reason,
                  size_t reason_len) {
  // The reason is empty after success. A zero reason_len is allowed, as snprintf then writes
  // nothing.
  if (reason_len > 0) reason[0] = '\0';
  out->argc = 0;
  out->argv[0] = nullptr;
  for (int i = 0; i < argc; ++i)
    if (argv == nullptr || argv[i] == nullptr) {
      snprintf(reason, reason_len, "%s: a word is missing", facts.word);
      return false;
    }
  checker c{facts, out, reason, reason_len};
  return c.words(argc, argv);
}
