// Splitting the host daemon's command lines into words.
#include "line.h"

#include <gtest/gtest.h>

namespace {

TEST(LineTest, Splits) {
  struct {
    const char *line;
    std::vector<std::string> words;
  } cases[] = {
      {"wlan0 set_channel 6", {"wlan0", "set_channel", "6"}},
      {"  wlan0\t\tstart  ", {"wlan0", "start"}},
      {"wlan0 start\r", {"wlan0", "start"}},
      {"", {}},
      {" \t ", {}},
      {"wlan0 set_debug \"a b\" 1", {"wlan0", "set_debug", "a b", "1"}},
      {"\"\" x", {"", "x"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"tab\there\"", {"tab\there"}},
      {"x;rm -rf / $(id)", {"x;rm", "-rf", "/", "$(id)"}},
      {"back\\slash 'single'", {"back\\slash", "'single'"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> words = {"stale"};
    std::string why;
    EXPECT_TRUE(split_words(c.line, &words, &why)) << c.line;
    EXPECT_EQ(c.words, words) << c.line;
  }
}

TEST(LineTest, Refuses) {
  std::string many;
  for (size_t i = 0; i <= LINE_MAX_WORDS; ++i) many += "w ";
  std::string exactly;
  for (size_t i = 0; i < LINE_MAX_WORDS; ++i) exactly += "w ";
  struct {
    std::string line;
    const char *why;
  } cases[] = {{"wlan0 \"open", "unterminated quote"}, {"\"", "unterminated quote"}, {many, "too many words"}};
  for (const auto &c : cases) {
    std::vector<std::string> words;
    std::string why;
    EXPECT_FALSE(split_words(c.line, &words, &why)) << c.line;
    EXPECT_EQ(c.why, why);
  }
  std::vector<std::string> words;
  std::string why;
  EXPECT_TRUE(split_words(exactly, &words, &why));
  EXPECT_EQ(LINE_MAX_WORDS, words.size());
}

}  // namespace
