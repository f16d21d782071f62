// Structured requests and answers, in JSON.
#include "structured.h"

#include <string.h>

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace {

// Translates between JSON lines and the program's own structs. parse_structured fills a request
// with either words or a query and keeps the id as JSON text, which the answer builders parse
// back, so an id of any JSON type can be echoed. Keys come out in the order they are assigned,
// because the json type here is the ordered one. Each answer ends in dump, which writes a
// replacement character for invalid UTF-8 instead of throwing.
std::string dump(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

json nullable(bool present, long long value) { return present ? json(value) : json(nullptr); }

json value_of(const struct tarvo_result &r) {
  switch (r.value_kind) {
    case TARVO_VALUE_NUMBER:
      return r.number;
    case TARVO_VALUE_TX_POWER:
      return json{{"level_a", r.level_a}, {"level_b", r.level_b}};
    case TARVO_VALUE_RX_COUNTS:
      return json{{"rx_end_count", r.rx_end_count},
                  {"rx_err_end_count", r.rx_err_end_count},
                  {"fcs_fail_count", r.fcs_fail_count}};
    case TARVO_VALUE_MAC:
      return std::string(r.mac);
    case TARVO_VALUE_REGISTERS: {
      json words = json::array();
      // Bounded by the array as well as by the count, so a count that is too large cannot read
      // past the registers.
      for (uint32_t i = 0; i < r.register_count && i < TARVO_RESULT_REGISTERS_MAX; ++i) words.push_back(r.registers[i]);
      return words;
    }
    default:
      return nullptr;
  }
}

}  // namespace

bool parse_structured(const std::string &line, size_t max_words, structured_request *request, std::string *why) {
  // The false turns exceptions off: malformed text comes back as a discarded value, tested next.
  json j = json::parse(line, nullptr, false);
  if (j.is_discarded()) {
    *why = "the request is not valid JSON";
    return false;
  }
  if (!j.is_object()) {
    *why = "the request is not a JSON object";
    return false;
  }
  // Taken before the shape is checked, so that a refusal further down can still carry the id.
  // Without an "id" the field keeps its value, "null" by default.
  if (j.contains("id")) request->id = dump(j["id"]);
  if (j.contains("query")) {
    for (auto &[key, value] : j.items()) {
      if (key != "id" && key != "query") {
        *why = "a query has a key \"" + key + "\" besides \"id\" and \"query\"";
        return false;
      }
    }
    // A query that is not a string, such as 5, also compares unequal and is refused here.
    if (j["query"] != "versions") {
      *why = "the only query is \"versions\"";
      return false;
    }
    request->query = "versions";
    request->words.clear();
    return true;
  }
  for (auto &[key, value] : j.items()) {
    if (key != "id" && key != "words") {
      *why = "the request has a key \"" + key + "\" besides \"id\" and \"words\"";
      return false;
    }
  }
  if (!j.contains("words") || !j["words"].is_array()) {
    *why = "the request needs \"words\", an array of strings";
    return false;
  }
  const json &words = j["words"];
  // Exactly max_words words are still accepted.
  if (words.size() > max_words) {
    *why = "the request has more than " + std::to_string(max_words) + " words";
    return false;
  }
  request->words.clear();
  for (const json &w : words) {
    if (!w.is_string()) {
      *why = "every word must be a string";
      return false;
    }
    const std::string &text = w.get_ref<const std::string &>();
    if (text.find('\0') != std::string::npos) {
      *why = "a word cannot hold a zero byte";
      return false;
    }
    request->words.push_back(text);
  }
  return true;
}

std::string structured_answer(const std::string &id, const struct tarvo_result &r, const char *outcome) {
  json answer;
  // The id must be JSON text: 7 gives a number, "7" with its quotes a string.
  answer["id"] = json::parse(id, nullptr, false);
  answer["ok"] = r.outcome == TARVO_OUTCOME_OK;
  answer["outcome"] = outcome ? outcome : "tool_failed";
  // A negative exit_code stands for no exit code and becomes null, while 0 is reported as 0.
  answer["exit"] = nullable(r.exit_code >= 0, r.exit_code);
  answer["signal"] = nullable(r.signal != 0, r.signal);
  answer["status"] = nullable(r.has_status != 0, r.status);
  answer["errno"] = nullable(r.has_errno != 0, r.driver_errno);
  // A radio refusal carries a value too; for other failures the value is null, whatever value_kind
  // says.
  answer["value"] = r.outcome == TARVO_OUTCOME_OK || r.outcome == TARVO_OUTCOME_RADIO_REFUSED ? value_of(r) : json();
  // strnlen stops at the array's end, so text that fills it without a zero byte is still copied
  // within bounds.
  answer["text"] = std::string(r.text, strnlen(r.text, sizeof r.text));
  if (r.outcome == TARVO_OUTCOME_OK)
    answer["reason"] = nullptr;
  else
    answer["reason"] = std::string(r.reason, strnlen(r.reason, sizeof r.reason));
  answer["ms"] = r.duration_ms;
  return dump(answer);
}

std::string structured_versions(const std::string &id, const std::string &tarvod, const std::string &library) {
  json answer;
  answer["id"] = json::parse(id, nullptr, false);
  answer["ok"] = true;
  answer["outcome"] = "ok";
  // An inner pair whose first element is a string becomes a key and its value, so this is an
  // object, not an array.
  answer["versions"] = {{"tarvod", tarvod}, {"libtarvo", library.empty() ? json(nullptr) : json(library)}};
  return dump(answer);
}

// Uses the same keys in the same order as structured_answer, with null for what only a run could
// supply, so a client can read both alike.
std::string structured_bad_request(const std::string &id, const std::string &why, long long ms) {
  json answer;
  answer["id"] = json::parse(id, nullptr, false);
  answer["ok"] = false;
  answer["outcome"] = "bad_request";
  answer["exit"] = nullptr;
  answer["signal"] = nullptr;
  answer["status"] = nullptr;
  answer["errno"] = nullptr;
  answer["value"] = nullptr;
  answer["text"] = "";
  answer["reason"] = why;
  answer["ms"] = ms;
  return dump(answer);
}
