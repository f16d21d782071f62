// Structured requests and answers, in JSON.
#include "structured.h"

#include <stdio.h>
#include <string.h>

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace {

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
      for (uint32_t i = 0; i < r.register_count && i < TARVO_RESULT_REGISTERS_MAX; ++i) words.push_back(r.registers[i]);
      return words;
    }
    default:
      return nullptr;
  }
}

}  // namespace

bool parse_structured_json(const std::string &line, size_t max_words, structured_request *request, std::string *why) {
  json j = json::parse(line, nullptr, false);
  if (j.is_discarded()) {
    *why = "the request is not valid JSON";
    return false;
  }
  if (!j.is_object()) {
    *why = "the request is not a JSON object";
    return false;
  }
  if (j.contains("id")) request->id = dump(j["id"]);
  if (j.contains("query")) {
    for (auto &[key, value] : j.items()) {
      if (key != "id" && key != "query") {
        *why = "a query has a key \"" + key + "\" besides \"id\" and \"query\"";
        return false;
      }
    }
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

std::string structured_answer_json(const std::string &id, const struct tarvo_result &r, const char *outcome) {
  json answer;
  answer["id"] = json::parse(id, nullptr, false);
  answer["ok"] = r.outcome == TARVO_OUTCOME_OK;
  answer["outcome"] = outcome ? outcome : "tool_failed";
  answer["exit"] = nullable(r.exit_code >= 0, r.exit_code);
  answer["signal"] = nullable(r.signal != 0, r.signal);
  answer["status"] = nullable(r.has_status != 0, r.status);
  answer["errno"] = nullable(r.has_errno != 0, r.driver_errno);
  answer["value"] = r.outcome == TARVO_OUTCOME_OK || r.outcome == TARVO_OUTCOME_RADIO_REFUSED ? value_of(r) : json();
  answer["text"] = std::string(r.text, strnlen(r.text, sizeof r.text));
  if (r.outcome == TARVO_OUTCOME_OK)
    answer["reason"] = nullptr;
  else
    answer["reason"] = std::string(r.reason, strnlen(r.reason, sizeof r.reason));
  answer["ms"] = r.duration_ms;
  return dump(answer);
}

namespace {

// The request as stations send it, read without building a document: an
// object of "words", an array of plain strings, and optionally "id", a
// plain string, an integer or null, in either order, with JSON's blanks
// between. A plain string holds printable ASCII without '"' or '\'; the
// dump of such a value is its own text. Anything else is left to the
// general reader.
struct plain_reader {
  const char *at, *end;
  void blanks() {
    while (at < end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')) ++at;
  }
  bool take(char c) {
    blanks();
    if (at == end || *at != c) return false;
    ++at;
    return true;
  }
  // A plain string; *text is its contents without the quotes.
  bool string(const char **text, size_t *len) {
    if (!take('"')) return false;
    const char *first = at;
    while (at < end && *at != '"') {
      unsigned char c = static_cast<unsigned char>(*at);
      if (c < 0x20 || c >= 0x7f || c == '\\') return false;
      ++at;
    }
    if (at == end) return false;
    *text = first;
    *len = static_cast<size_t>(at - first);
    ++at;
    return true;
  }
  // An id: its JSON text as the general reader's dump gives it.
  bool id(std::string *text) {
    blanks();
    const char *first = at;
    if (at < end && *at == '"') {
      const char *s;
      size_t len;
      if (!string(&s, &len)) return false;
      text->assign(first, static_cast<size_t>(at - first));
      return true;
    }
    if (end - at >= 4 && memcmp(at, "null", 4) == 0) {
      at += 4;
      *text = "null";
      return true;
    }
    // An integer that a 64-bit number holds, in its shortest form.
    if (at < end && *at == '-') ++at;
    const char *digits = at;
    while (at < end && *at >= '0' && *at <= '9') ++at;
    size_t count = static_cast<size_t>(at - digits);
    if (count == 0 || count > 18 || (digits[0] == '0' && (count > 1 || digits != first))) return false;
    if (at < end && (*at == '.' || *at == 'e' || *at == 'E')) return false;
    text->assign(first, static_cast<size_t>(at - first));
    return true;
  }
  bool key(const char **name, size_t *len) { return string(name, len) && take(':'); }
};

// Reads the request's plain form. False, with request untouched, for any
// other line, which the general reader then takes.
bool parse_plain(const std::string &line, size_t max_words, structured_request *request) {
  plain_reader r = {line.data(), line.data() + line.size()};
  std::string id = "null";
  std::vector<std::string> words;
  bool have_id = false, have_words = false;
  if (!r.take('{')) return false;
  for (;;) {
    const char *name;
    size_t len;
    if (!r.key(&name, &len)) return false;
    if (len == 2 && memcmp(name, "id", 2) == 0 && !have_id) {
      if (!r.id(&id)) return false;
      have_id = true;
    } else if (len == 5 && memcmp(name, "words", 5) == 0 && !have_words) {
      if (!r.take('[')) return false;
      r.blanks();
      if (r.at < r.end && *r.at == ']') {
        ++r.at;
      } else {
        for (;;) {
          const char *word;
          size_t word_len;
          if (words.size() == max_words || !r.string(&word, &word_len)) return false;
          words.emplace_back(word, word_len);
          if (r.take(']')) break;
          if (!r.take(',')) return false;
        }
      }
      have_words = true;
    } else {
      return false;
    }
    if (r.take('}')) break;
    if (!r.take(',')) return false;
  }
  r.blanks();
  if (r.at != r.end || !have_words) return false;
  request->id = std::move(id);
  request->words = std::move(words);
  request->query.clear();
  return true;
}

void append_number(std::string *out, long long n) {
  char digits[24];
  int len = snprintf(digits, sizeof digits, "%lld", n);
  out->append(digits, static_cast<size_t>(len));
}

void append_nullable(std::string *out, bool present, long long n) {
  if (present)
    append_number(out, n);
  else
    out->append("null");
}

// A string as JSON text, as the general writer gives it: ASCII escaped here,
// anything else (UTF-8 to check, bytes to replace) by the writer itself.
void append_string(std::string *out, const char *s, size_t len) {
  for (size_t i = 0; i < len; ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) {
      out->append(dump(json(std::string(s, len))));
      return;
    }
  out->push_back('"');
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\b': out->append("\\b"); break;
      case '\f': out->append("\\f"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      default:
        if (c < 0x20) {
          char escaped[8];
          snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out->append(escaped);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
  out->push_back('"');
}

void append_value(std::string *out, const struct tarvo_result &r) {
  switch (r.value_kind) {
    case TARVO_VALUE_NUMBER:
      append_number(out, r.number);
      return;
    case TARVO_VALUE_TX_POWER:
      out->append("{\"level_a\":");
      append_number(out, r.level_a);
      out->append(",\"level_b\":");
      append_number(out, r.level_b);
      out->push_back('}');
      return;
    case TARVO_VALUE_RX_COUNTS:
      out->append("{\"rx_end_count\":");
      append_number(out, r.rx_end_count);
      out->append(",\"rx_err_end_count\":");
      append_number(out, r.rx_err_end_count);
      out->append(",\"fcs_fail_count\":");
      append_number(out, r.fcs_fail_count);
      out->push_back('}');
      return;
    case TARVO_VALUE_MAC:
      append_string(out, r.mac, strnlen(r.mac, sizeof r.mac));
      return;
    case TARVO_VALUE_REGISTERS:
      out->push_back('[');
      for (uint32_t i = 0; i < r.register_count && i < TARVO_RESULT_REGISTERS_MAX; ++i) {
        if (i > 0) out->push_back(',');
        append_number(out, r.registers[i]);
      }
      out->push_back(']');
      return;
    default:
      out->append("null");
  }
}

}  // namespace

bool parse_structured(const std::string &line, size_t max_words, structured_request *request, std::string *why) {
  return parse_plain(line, max_words, request) || parse_structured_json(line, max_words, request, why);
}

std::string structured_answer(const std::string &id, const struct tarvo_result &r, const char *outcome) {
  std::string out;
  out.reserve(256 + strnlen(r.text, sizeof r.text));
  out.append("{\"id\":");
  // The id is JSON text already, as the reader dumped it.
  out.append(id);
  out.append(r.outcome == TARVO_OUTCOME_OK ? ",\"ok\":true,\"outcome\":" : ",\"ok\":false,\"outcome\":");
  const char *name = outcome ? outcome : "tool_failed";
  append_string(&out, name, strlen(name));
  out.append(",\"exit\":");
  append_nullable(&out, r.exit_code >= 0, r.exit_code);
  out.append(",\"signal\":");
  append_nullable(&out, r.signal != 0, r.signal);
  out.append(",\"status\":");
  append_nullable(&out, r.has_status != 0, r.status);
  out.append(",\"errno\":");
  append_nullable(&out, r.has_errno != 0, r.driver_errno);
  out.append(",\"value\":");
  if (r.outcome == TARVO_OUTCOME_OK || r.outcome == TARVO_OUTCOME_RADIO_REFUSED)
    append_value(&out, r);
  else
    out.append("null");
  out.append(",\"text\":");
  append_string(&out, r.text, strnlen(r.text, sizeof r.text));
  out.append(",\"reason\":");
  if (r.outcome == TARVO_OUTCOME_OK)
    out.append("null");
  else
    append_string(&out, r.reason, strnlen(r.reason, sizeof r.reason));
  out.append(",\"ms\":");
  append_number(&out, r.duration_ms);
  out.push_back('}');
  return out;
}

std::string structured_versions(const std::string &id, const std::string &tarvod, const std::string &library) {
  json answer;
  answer["id"] = json::parse(id, nullptr, false);
  answer["ok"] = true;
  answer["outcome"] = "ok";
  answer["versions"] = {{"tarvod", tarvod}, {"libtarvo", library.empty() ? json(nullptr) : json(library)}};
  return dump(answer);
}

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
