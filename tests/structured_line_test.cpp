// The daemon's structured requests: which lines are requests of that shape,
// and what a bad one is told.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "structured.h"

namespace {

// Feeds request lines to parse_structured and checks the id, words or query it extracts, or the
// reason it gives for a refusal. The id travels as JSON text: the parser leaves it in the request,
// and the functions that build answers put it back in as it stands. Answers are parsed again
// before they are compared, so most checks look at values and not at spelling. The last test
// builds its results by hand and needs no parser of requests.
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
    // The id is compared as JSON text, so a missing id and an explicit null both give the four
    // letters null, and the number 7 gives "7".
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
  // Comparing parsed objects leaves spacing and the order of keys out of this check.
  auto answer = nlohmann::json::parse(structured_versions(r.id, "1.2.3", "1.2.0"));
  EXPECT_EQ(nlohmann::json::parse(R"({"id":0,"ok":true,"outcome":"ok","versions":{"tarvod":"1.2.3","libtarvo":"1.2.0"}})"),
            answer);
  // A library without tarvo_version_number gives no version.
  EXPECT_TRUE(nlohmann::json::parse(structured_versions("1", "1.2.3", ""))["versions"]["libtarvo"].is_null());
}

// A refusal still fills in the id when the line is an object that has one, so that the client can
// match the answer to its request. A line that is not valid JSON, or is an array, gives null.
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
    // The limit of 2 words is what refuses the row with "a", "b" and "c"; no other row exceeds it,
    // so each of those fails for its own reason.
    EXPECT_FALSE(parse_structured(c.line, 2, &r, &why)) << c.line;
    EXPECT_EQ(c.why, why) << c.line;
    EXPECT_EQ(c.id, r.id) << c.line;
    auto answer = nlohmann::json::parse(structured_bad_request(r.id, why, 0));
    EXPECT_EQ("bad_request", answer["outcome"]);
    EXPECT_EQ(why, answer["reason"]);
    // Parsing both sides shows that a string id is not quoted twice: the text "q" with its quotes
    // must come back as the string q.
    EXPECT_EQ(nlohmann::json::parse(c.id), answer["id"]);
  }
}

TEST(StructuredLine, AnswerCarriesEveryKeyInOrder) {
  struct tarvo_result r = {};
  r.outcome = TARVO_OUTCOME_OK;
  r.exit_code = 0;
  r.value_kind = TARVO_VALUE_RX_COUNTS;
  // Above 2147483647 on purpose: squeezed into a signed 32-bit number it would come out as
  // -294967296.
  r.rx_end_count = 4000000000u;
  r.rx_err_end_count = 2;
  r.fcs_fail_count = 1;
  snprintf(r.text, sizeof r.text, "ret: x :end\n");
  std::string line = structured_answer("\"id\"", r, "ok");
  // The text set above ends in a newline, which must be escaped in the answer, since a raw one
  // would split it for a client that reads by lines.
  EXPECT_EQ(std::string::npos, line.find('\n'));
  // ordered_json keeps the keys as they were written; plain json sorts them, and the order could
  // not be checked.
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
  // An exit code of 0 stays a number, while the -1 of the second result below becomes null.
  EXPECT_EQ(0, answer["exit"]);

  // Clears the counts and the value kind of the first result, so that value has to be null in the
  // next answer.
  r = {};
  r.outcome = TARVO_OUTCOME_TOOL_FAILED;
  r.exit_code = -1;
  r.signal = 9;
  // The byte 0xff never occurs in UTF-8, and nlohmann's dump throws on such input by default. The
  // answer must hold U+FFFD in its place, the three bytes ef bf bd.
  snprintf(r.text, sizeof r.text, "bad \xff byte");
  snprintf(r.reason, sizeof r.reason, "the tool was ended by signal 9 (Killed)");
  answer = nlohmann::ordered_json::parse(structured_answer("null", r, "tool_failed"));
  EXPECT_TRUE(answer["exit"].is_null());
  EXPECT_EQ(9, answer["signal"]);
  EXPECT_TRUE(answer["value"].is_null());
  EXPECT_EQ("bad \xef\xbf\xbd byte", answer["text"]);  // not UTF-8: replaced, never dropped
  EXPECT_EQ("the tool was ended by signal 9 (Killed)", answer["reason"]);
}

}  // namespace
