// Any bytes a client may send to the daemon, cut into lines and words: the
// first byte sets the size of the pieces in which the rest arrives.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "line.h"

namespace {

// Cuts the bytes into lines, fed in pieces of the given size, and returns a
// digest of the lines (kinds and texts, in order). With words, each whole
// line is also split into words.
uint64_t lines_of(const char *data, size_t size, size_t piece, bool words) {
  line_reader reader;
  uint64_t digest = 14695981039346656037u;
  auto on_line = [&](line_kind kind, const std::string &text) {
    if (kind != LINE_WHOLE && !text.empty()) __builtin_trap();
    if (text.size() > LINE_MAX_BYTES || text.find_first_of(std::string("\n\0", 2)) != std::string::npos)
      __builtin_trap();
    digest = (digest ^ static_cast<uint64_t>(kind)) * 1099511628211u;
    for (char c : text) digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211u;
    digest = (digest ^ text.size()) * 1099511628211u;
    if (words && kind == LINE_WHOLE) {
      std::vector<std::string> split;
      std::string why;
      if (!split_words(text, &split, &why)) {
        if (why.empty()) __builtin_trap();
      } else {
        size_t bytes = 0;
        for (const std::string &w : split) bytes += w.size();
        if (split.size() > LINE_MAX_WORDS || bytes > text.size()) __builtin_trap();
      }
    }
    return true;
  };
  for (size_t at = 0; at < size; at += piece) reader.feed(data + at, piece < size - at ? piece : size - at, on_line);
  reader.finish(on_line);
  return digest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  size_t piece = data[0] % 64 + 1;
  const char *text = reinterpret_cast<const char *>(data + 1);
  // However the bytes arrive, the lines are the same.
  if (lines_of(text, size - 1, piece, true) != lines_of(text, size - 1, size, false)) __builtin_trap();
  return 0;
}
