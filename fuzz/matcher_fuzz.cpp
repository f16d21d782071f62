// A measure's pattern and an answer's text, the input split at its first
// line feed: the pattern compiles or is refused with a reason, and a match
// gives a group that lies in the text. RE2 bounds the time and the stack
// whatever the two are.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "matcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const size_t split = input.find('\n');
  if (split == std::string_view::npos) return 0;
  const std::string pattern(input.substr(0, split));
  const std::string_view text = input.substr(split + 1);
  matcher m;
  std::string why;
  if (!m.compile(pattern, &why)) {
    if (why.empty() || m.compiled()) __builtin_trap();
    return 0;
  }
  std::string group;
  if (m.first_group(text, &group) && text.find(group) == std::string_view::npos) __builtin_trap();
  return 0;
}
