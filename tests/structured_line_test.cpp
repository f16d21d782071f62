// The daemon's structured requests: which lines are requests of that shape,
// and what a bad one is told.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "structured.h"

namespace {

TEST(StructuredLine, RequestsOfTheShape) {
  struct {
    const char *line;
    const char *id;
    std::vector<std::string> words;
  } good[] = {
      {R"({"words":["wlan0","get_channel"]})", "null", {"wlan0", "get_channel"}},
      {R"({"id":7,"words":[]})", "7", {}},
      {R"( {"id":{"a":[1,"x"]},"words":["wlan0","set_debug","a b"]} )", R"({"a":[1,"x"]})",
       {"wlan0", "set_debug", "a b"}},
      {R"({"words":["\u00e9"],"id":null})", "null", {"\xc3\xa9"}},
  };
  for (const auto &c : good) {
    structured_request r;
    std::string why;
    ASSERT_TRUE(parse_structured(c.line, 64, &r, &why)) << c.line << ": " << why;
    EXPECT_EQ(c.id, r.id) << c.line;
    EXPECT_EQ(c.words, r.words) << c.line;
    EXPECT_EQ("", r.query) << c.line;
  }
  // A query of the daemon's versions, in place of words.
  structured_request r;
  std::string why;
  ASSERT_TRUE(parse_structured(R"({"id":0,"query":"versions"})", 64, &r, &why)) << why;
  EXPECT_EQ("0", r.id);
  EXPECT_EQ("versions", r.query);
  EXPECT_TRUE(r.words.empty());
  auto answer = nlohmann::json::parse(structured_versions(r.id, "1.2.3", "1.2.0"));
  EXPECT_EQ(nlohmann::json::parse(R"({"id":0,"ok":true,"outcome":"ok","versions":{"tarvod":"1.2.3","libtarvo":"1.2.0"}})"),
            answer);
  // A library without tarvo_version_number gives no version.
  EXPECT_TRUE(nlohmann::json::parse(structured_versions("1", "1.2.3", ""))["versions"]["libtarvo"].is_null());
}

TEST(StructuredLine, BadRequestsSayWhy) {
  struct {
    const char *line;
    const char *why;
    const char *id;  // what the answer echoes
  } bad[] = {
      {"{", "the request is not valid JSON", "null"},
      {"{\"words\":[\"a\"]} trailing", "the request is not valid JSON", "null"},
      {"[1]", "the request is not a JSON object", "null"},
      {R"({"id":3})", "the request needs \"words\", an array of strings", "3"},
      {R"({"id":3,"words":"wlan0 start"})", "the request needs \"words\", an array of strings", "3"},
      {R"({"words":["wlan0",5]})", "every word must be a string", "null"},
      {R"({"words":["wlan0\u0000x"]})", "a word cannot hold a zero byte", "null"},
      {R"({"id":"q","words":[],"extra":1})", "the request has a key \"extra\" besides \"id\" and \"words\"", "\"q\""},
      {R"({"words":["a","b","c"]})", "the request has more than 2 words", "null"},
      {R"({"id":4,"query":"health"})", "the only query is \"versions\"", "4"},
      {R"({"id":4,"query":1})", "the only query is \"versions\"", "4"},
      {R"({"id":4,"query":"versions","words":[]})", "a query has a key \"words\" besides \"id\" and \"query\"", "4"},
  };
  for (const auto &c : bad) {
    structured_request r;
    std::string why;
    EXPECT_FALSE(parse_structured(c.line, 2, &r, &why)) << c.line;
    EXPECT_EQ(c.why, why) << c.line;
    EXPECT_EQ(c.id, r.id) << c.line;
    auto answer = nlohmann::json::parse(structured_bad_request(r.id, why, 0));
    EXPECT_EQ("bad_request", answer["outcome"]);
    EXPECT_EQ(why, answer["reason"]);
    EXPECT_EQ(nlohmann::json::parse(c.id), answer["id"]);
  }
}

TEST(StructuredLine, AnswerCarriesEveryKeyInOrder) {
  struct tarvo_result r = {};
  r.outcome = TARVO_OUTCOME_OK;
  r.exit_code = 0;
  r.value_kind = TARVO_VALUE_RX_COUNTS;
  r.rx_end_count = 4000000000u;
  r.rx_err_end_count = 2;
  r.fcs_fail_count = 1;
  snprintf(r.text, sizeof r.text, "ret: x :end\n");
  std::string line = structured_answer("\"id\"", r, "ok");
  EXPECT_EQ(std::string::npos, line.find('\n'));
  auto answer = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys;
  for (auto &[key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ((std::vector<std::string>{"id", "ok", "outcome", "exit", "signal", "status", "errno", "value", "text",
                                      "reason", "ms"}),
            keys);
  EXPECT_EQ(true, answer["ok"]);
  EXPECT_EQ(4000000000u, answer["value"]["rx_end_count"]);
  EXPECT_TRUE(answer["reason"].is_null());
  EXPECT_TRUE(answer["signal"].is_null());
  EXPECT_EQ(0, answer["exit"]);

  r = {};
  r.outcome = TARVO_OUTCOME_TOOL_FAILED;
  r.exit_code = -1;
  r.signal = 9;
  snprintf(r.text, sizeof r.text, "bad \xff byte");
  snprintf(r.reason, sizeof r.reason, "the tool was ended by signal 9 (Killed)");
  answer = nlohmann::ordered_json::parse(structured_answer("null", r, "tool_failed"));
  EXPECT_TRUE(answer["exit"].is_null());
  EXPECT_EQ(9, answer["signal"]);
  EXPECT_TRUE(answer["value"].is_null());
  EXPECT_EQ("bad \xef\xbf\xbd byte", answer["text"]);  // not UTF-8: replaced, never dropped
  EXPECT_EQ("the tool was ended by signal 9 (Killed)", answer["reason"]);
}

// The request read straight from the line is the one that the JSON document
// gives, for lines of the plain form and for every line near it that the
// straight reader leaves to the document.
TEST(StructuredLine, StraightReadingMatchesTheDocument) {
  const char *lines[] = {
      R"({"id":1,"words":["wlan0","get_channel"]})",
      R"({"words":["wlan0","get_channel"],"id":"st-7"})",
      " {\t\"id\" : -42 ,\r\n \"words\" : [ \"wlan0\" , \"set_debug\" , \"a b\" ] } ",
      R"({"id":null,"words":[]})",
      R"({"words":[ ]})",
      R"({"id":0,"words":["wlan0"]})",
      R"({"id":-0,"words":["wlan0"]})",
      R"({"id":007,"words":["wlan0"]})",
      R"({"id":1.5,"words":["wlan0"]})",
      R"({"id":1e3,"words":["wlan0"]})",
      R"({"id":123456789012345678901234,"words":["wlan0"]})",
      R"({"id":"a\"b","words":["wlan0"]})",
      R"({"id":"\u00e9","words":["w\tx"]})",
      R"({"id":true,"words":["wlan0"]})",
      R"({"id":1,"id":2,"words":["wlan0"]})",
      R"({"words":["a"],"words":["b"]})",
      R"({"id":1,"words":["a","b","c"]})",
      R"({"id":1,"words":["a",]})",
      R"({"id":1,"words":["a"],})",
      R"({"id":1,"words":["a"]} x)",
      R"({"id":1})",
      R"({"id":2,"words":["wlan0"],"extra":1})",
      R"({"id":3,"query":"versions"})",
      "{\"id\":1,\"words\":[\"a\xc3\xa9\"]}",
      "{\"id\":1,\"words\":[\"a\x7f\"]}",
  };
  for (const char *line : lines) {
    structured_request straight, document;
    std::string why_straight, why_document;
    bool ok_straight = parse_structured(line, 2, &straight, &why_straight);
    bool ok_document = parse_structured_json(line, 2, &document, &why_document);
    EXPECT_EQ(ok_document, ok_straight) << line;
    EXPECT_EQ(why_document, why_straight) << line;
    EXPECT_EQ(document.id, straight.id) << line;
    EXPECT_EQ(document.words, straight.words) << line;
    EXPECT_EQ(document.query, straight.query) << line;
  }
}

// The answer written straight is, byte for byte, the JSON document's: every
// kind of value, escapes, text that is not UTF-8, every outcome's nulls.
TEST(StructuredLine, StraightAnswerMatchesTheDocument) {
  std::vector<struct tarvo_result> results;
  struct tarvo_result r = {};
  r.outcome = TARVO_OUTCOME_OK;
  r.value_kind = TARVO_VALUE_NUMBER;
  r.number = -2147483648LL;
  r.duration_ms = 12;
  snprintf(r.text, sizeof r.text, "ret: -2147483648 :end\n");
  results.push_back(r);
  r.number = 4294967295LL;
  r.has_status = 1;
  r.status = 0;
  results.push_back(r);
  r = {};
  r.outcome = TARVO_OUTCOME_RADIO_REFUSED;
  r.value_kind = TARVO_VALUE_TX_POWER;
  r.level_a = 4294967295u;
  r.level_b = 7;
  r.has_status = 1;
  r.status = -3;
  snprintf(r.text, sizeof r.text, "quote \" back \\ bell \a del \x7f ctl \x01\x1f tab\t cr\r ff\f bs\b");
  snprintf(r.reason, sizeof r.reason, "the radio refused set_tx_power with status -3");
  results.push_back(r);
  r = {};
  r.outcome = TARVO_OUTCOME_OK;
  r.value_kind = TARVO_VALUE_RX_COUNTS;
  r.rx_end_count = 4000000000u;
  results.push_back(r);
  r.value_kind = TARVO_VALUE_MAC;
  snprintf(r.mac, sizeof r.mac, "02:00:00:ab:cd:ef");
  results.push_back(r);
  r.value_kind = TARVO_VALUE_REGISTERS;
  r.register_count = 3;
  r.registers[0] = 0;
  r.registers[1] = 4294967295u;
  r.registers[2] = 17;
  results.push_back(r);
  r.register_count = 0;
  results.push_back(r);
  r = {};
  r.outcome = TARVO_OUTCOME_DRIVER_ERROR;
  r.exit_code = 4;
  r.has_errno = 1;
  r.driver_errno = -95;
  r.value_kind = TARVO_VALUE_NUMBER;  // no value but for ok and radio_refused
  snprintf(r.text, sizeof r.text, "caf\xc3\xa9 and bad \xff\xfe" " bytes\n");
  snprintf(r.reason, sizeof r.reason, "r\xc3\xa9" "ason \xc3");
  results.push_back(r);
  r = {};
  r.outcome = TARVO_OUTCOME_TOOL_FAILED;
  r.exit_code = -1;
  r.signal = 9;
  r.duration_ms = -1;
  memset(r.text, 'x', sizeof r.text);  // no zero byte: the whole array
  results.push_back(r);
  const char *ids[] = {"null", "1", "-42", "\"st-7\"", R"({"a":[1,"x"]})"};
  const char *outcomes[] = {"ok", nullptr, "radio_refused"};
  for (const struct tarvo_result &each : results)
    for (const char *id : ids)
      for (const char *outcome : outcomes)
        EXPECT_EQ(structured_answer_json(id, each, outcome), structured_answer(id, each, outcome))
            << id << " " << each.outcome << " " << (outcome ? outcome : "(none)");
}

}  // namespace
