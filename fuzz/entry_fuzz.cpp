// Any words, any count, null words, through the entry point. The input is
// the words, each ended by a zero byte; a word of the single byte 0xff
// stands for a null pointer, and the first byte chooses how many of the
// words argc counts. argv holds exactly argc entries, with no null entry
// after them, so a read past argc is caught.
#include <android/log.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tarvo.h"

namespace {

void no_trace(const struct __android_logger_data *, const char *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = [] {
    __android_log_set_logger(no_trace);
    // No tool is ever started: no absolute PATH entry.
    setenv("PATH", "", 1);
    // Listings and messages go nowhere; descriptor 2 stays for the
    // sanitizers' reports.
    FILE *null = fopen("/dev/null", "w");
    stdout = null;
    stderr = null;
    return null;
  }();
  if (size == 0) return 0;

  std::vector<std::string> words;
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  size_t argc = data[0] % (words.size() + 1);
  std::vector<char *> argv(argc);
  for (size_t i = 0; i < argc; ++i) argv[i] = words[i] == "\xff" ? nullptr : words[i].data();

  int result = tarvo_runcommand(fileno(sink), static_cast<int>(argc), argc ? argv.data() : nullptr);
  // A listing, a refusal, or a run that could not start.
  if (result != 0 && result != 1 && result != -1) __builtin_trap();
  return 0;
}
