// Any line that a client may send as a structured request, through the
// daemon's parser and, whatever it made of it, the answer's JSON: a parsed
// request keeps its words whole, and every answer is one line of JSON.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <nlohmann/json.hpp>
#include <string>

#include "structured.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string line(reinterpret_cast<const char *>(data), size);
  structured_request request;
  std::string why;
  std::string answer;
  if (parse_structured(line, 64, &request, &why)) {
    if (request.words.size() > 64) __builtin_trap();
    for (const std::string &w : request.words)
      if (w.find('\0') != std::string::npos) __builtin_trap();
    struct tarvo_result r = {};
    r.outcome = TARVO_OUTCOME_REFUSED;
    r.exit_code = -1;
    std::string joined;
    for (const std::string &w : request.words) joined += w + " ";
    snprintf(r.text, sizeof r.text, "%s", joined.c_str());
    snprintf(r.reason, sizeof r.reason, "%s", joined.c_str());
    answer = structured_answer(request.id, r, "refused");
  } else {
    if (why.empty()) __builtin_trap();
    answer = structured_bad_request(request.id, why, 0);
  }
  if (answer.find('\n') != std::string::npos || answer.find('\0') != std::string::npos) __builtin_trap();
  nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || parsed.size() != 11) __builtin_trap();
  return 0;
}
