// Reading the printers' result lines back into values.
#include "commands/answer_text.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr char HEAD[] = "ret: ";

// True when text begins with prefix. Compared byte by byte, never by
// strncmp: on a buffer of known size a compiler may turn that into bcmp,
// which not every C library of the handsets has.
bool begins_with(const char *text, const char *prefix) {
  for (; *prefix != '\0'; ++text, ++prefix)
    if (*text != *prefix) return false;
  return true;
}
constexpr char TAIL[] = " :end";

// The middle of the result line that text holds and nothing else (one
// line, its line feed at the end): [*begin, *end).
bool only_line(const char *text, const char **begin, const char **end) {
  size_t len = strlen(text);
  if (len < sizeof HEAD - 1 + sizeof TAIL - 1 + 1 || text[len - 1] != '\n') return false;
  if (memchr(text, '\n', len - 1) != nullptr) return false;
  if (!begins_with(text, HEAD)) return false;
  if (!begins_with(text + len - 1 - (sizeof TAIL - 1), TAIL)) return false;
  *begin = text + sizeof HEAD - 1;
  *end = text + len - 1 - (sizeof TAIL - 1);
  return *begin <= *end;
}

// A whole number of base in [p, end), as the printers write it.
bool whole_number(const char *p, const char *end, int base, long long *value) {
  char buf[32];
  size_t len = static_cast<size_t>(end - p);
  if (len == 0 || len >= sizeof buf) return false;
  memcpy(buf, p, len);
  buf[len] = '\0';
  char *stop;
  errno = 0;
  long long v = strtoll(buf, &stop, base);
  if (errno != 0 || *stop != '\0' || buf[0] == ' ') return false;
  *value = v;
  return true;
}

// Matches [p, end) against a pattern of literal text and %d fields.
bool fields(const char *p, const char *end, const char *pattern, long long *values, int count) {
  int n = 0;
  while (*pattern) {
    if (pattern[0] == '%' && pattern[1] == 'd') {
      const char *q = p;
      if (q < end && *q == '-') ++q;
      while (q < end && *q >= '0' && *q <= '9') ++q;
      if (n == count || !whole_number(p, q, 10, &values[n++])) return false;
      p = q;
      pattern += 2;
    } else {
      if (p == end || *p != *pattern) return false;
      ++p;
      ++pattern;
    }
  }
  return p == end && n == count;
}

bool registers(const char *text, struct tarvo_result *out) {
  constexpr char LISTING[] = "reg values is :";
  if (!begins_with(text, LISTING)) return false;
  const char *p = text + sizeof LISTING - 1;
  uint32_t words[TARVO_RESULT_REGISTERS_MAX];
  uint32_t n = 0;
  // Lines of up to four words, each "0x%08x" and a tab; the listing ends
  // with a line feed.
  while (*p == '\n' && p[1] != '\0') {
    ++p;
    for (int i = 0; i < 4 && p[0] == '0' && p[1] == 'x'; ++i) {
      const char *tab = strchr(p, '\t');
      long long v;
      if (tab == nullptr || tab - p != 10 || n == TARVO_RESULT_REGISTERS_MAX || !whole_number(p + 2, tab, 16, &v))
        return false;
      words[n++] = static_cast<uint32_t>(v);
      p = tab + 1;
    }
  }
  if (strcmp(p, "\n") != 0) return false;
  memcpy(out->registers, words, n * sizeof words[0]);
  out->register_count = n;
  out->value_kind = TARVO_VALUE_REGISTERS;
  return true;
}

}  // namespace

bool read_answer(tarvo_answer_kind kind, const char *text, struct tarvo_result *out) {
  if (kind == TARVO_ANSWER_REG) return registers(text, out);
  const char *begin, *end;
  if (!only_line(text, &begin, &end)) return false;
  long long v[3];
  switch (kind) {
    case TARVO_ANSWER_STATUS:
      if (!fields(begin, end, "status %d", v, 1)) return false;
      out->has_status = 1;
      out->status = static_cast<int32_t>(v[0]);
      return true;
    case TARVO_ANSWER_INT:
      if (!fields(begin, end, "%d", v, 1)) return false;
      out->value_kind = TARVO_VALUE_NUMBER;
      out->number = v[0];
      return true;
    case TARVO_ANSWER_HEX:
      if (end - begin != 10 || begin[0] != '0' || begin[1] != 'x' || !whole_number(begin + 2, end, 16, &v[0]))
        return false;
      out->value_kind = TARVO_VALUE_NUMBER;
      out->number = v[0];
      return true;
    case TARVO_ANSWER_TX_POWER:
      if (!fields(begin, end, "level_a:%d,level_b:%d", v, 2)) return false;
      out->value_kind = TARVO_VALUE_TX_POWER;
      out->level_a = static_cast<uint32_t>(v[0]);
      out->level_b = static_cast<uint32_t>(v[1]);
      return true;
    case TARVO_ANSWER_RX_OK:
      if (!fields(begin, end, "reg value: rx_end_count=%d rx_err_end_count=%d fcs_fail_count=%d", v, 3)) return false;
      // The counters are unsigned; the printer shows them as signed words.
      out->value_kind = TARVO_VALUE_RX_COUNTS;
      out->rx_end_count = static_cast<uint32_t>(v[0]);
      out->rx_err_end_count = static_cast<uint32_t>(v[1]);
      out->fcs_fail_count = static_cast<uint32_t>(v[2]);
      return true;
    case TARVO_ANSWER_MAC:
      if (end - begin != 5 + 17 || !begins_with(begin, "mac: ")) return false;
      memcpy(out->mac, begin + 5, 17);
      out->mac[17] = '\0';
      out->value_kind = TARVO_VALUE_MAC;
      return true;
    case TARVO_ANSWER_REG:
      break;
  }
  return false;
}

bool read_driver_errno(const char *text, int32_t *err) {
  char line[TARVO_RESULT_REASON_MAX];
  if (!read_result_line(text, line, sizeof line)) return false;
  constexpr char LEAD[] = "driver error ";
  if (!begins_with(line, LEAD)) return false;
  const char *p = line + sizeof LEAD - 1;
  const char *q = p;
  if (*q == '-') ++q;
  while (*q >= '0' && *q <= '9') ++q;
  long long v;
  if (!whole_number(p, q, 10, &v) || v < INT32_MIN || v > INT32_MAX) return false;
  *err = static_cast<int32_t>(v);
  return true;
}

bool read_result_line(const char *text, char *line, size_t len) {
  for (const char *p = text; p && *p;) {
    const char *nl = strchr(p, '\n');
    const char *stop = nl ? nl : p + strlen(p);
    size_t n = static_cast<size_t>(stop - p);
    if (n >= sizeof HEAD - 1 + sizeof TAIL - 1 && begins_with(p, HEAD) &&
        begins_with(stop - (sizeof TAIL - 1), TAIL)) {
      size_t middle = n - (sizeof HEAD - 1) - (sizeof TAIL - 1);
      if (len == 0) return true;
      if (middle >= len) middle = len - 1;
      memcpy(line, p + sizeof HEAD - 1, middle);
      line[middle] = '\0';
      return true;
    }
    p = nl ? nl + 1 : nullptr;
  }
  return false;
}
