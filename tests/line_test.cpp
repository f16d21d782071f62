// Splitting the host daemon's command lines into words.
#include "line.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Checks split_words, which turns one line into words or gives a reason for refusing it, and
// line_reader, which hands the lines of a byte stream to a callback together with their kind. The
// splitting tests are tables of lines and expected results. The table of streams goes through
// read_lines, which feeds a stream piece by piece and then calls finish. ReaderStopsWhenAsked
// drives the reader itself, because its callback has to return false.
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
    // Starts with a word in it so that the blank lines, which expect an empty list, show that old
    // content is replaced and not appended to.
    std::vector<std::string> words = {"stale"};
    std::string why;
    EXPECT_TRUE(split_words(c.line, &words, &why)) << c.line;
    EXPECT_EQ(c.words, words) << c.line;
  }
}

TEST(LineTest, Refuses) {
  std::string many;
  // The <= makes one word more than the limit; the loop for exactly stops at the limit, which must
  // still pass.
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

namespace {

// What the reader reports for a stream, fed in pieces of every size from 1
// to the whole: each line as its kind and text.
std::vector<std::string> read_lines(const std::string &stream, size_t piece) {
  line_reader reader;
  std::vector<std::string> got;
  auto on_line = [&](line_kind kind, const std::string &text) {
    got.push_back(kind == LINE_WHOLE ? "line:" + text : kind == LINE_TOO_LONG ? "too long" : "zero");
    return true;
  };
  // The last piece is cut to what is left: 8 bytes in pieces of 3 go as 3, 3 and 2.
  for (size_t at = 0; at < stream.size(); at += piece) reader.feed(stream.data() + at, std::min(piece, stream.size() - at), on_line);
  // The reader learns here that the stream has ended, which "last", having no line feed, needs to
  // come out as a line.
  reader.finish(on_line);
  return got;
}

TEST(LineTest, ReaderCutsTheStreamIntoLines) {
  const std::string longest(LINE_MAX_BYTES, 'x');
  struct {
    std::string stream;
    std::vector<std::string> lines;
  } cases[] = {
      {"a b\nc\n", {"line:a b", "line:c"}},
      {"\n\n", {"line:", "line:"}},
      {"last", {"line:last"}},
      {longest + "\nok\n", {"line:" + longest, "line:ok"}},
      // Too long is said once, as soon as it is known; the rest of the line
      // is dropped up to its line feed.
      {longest + "yy\nok\n", {"too long", "line:ok"}},
      {longest + "y", {"too long"}},
      {std::string("get_ch\0annel\nok\n", 16), {"zero", "line:ok"}},
      {std::string("\0", 1), {"zero"}},
      {std::string("a\0\n\0\n", 5), {"zero", "zero"}},
  };
  for (const auto &c : cases) {
    for (size_t piece : {size_t(1), size_t(3), c.stream.size()}) {
      EXPECT_EQ(c.lines, read_lines(c.stream, piece)) << c.stream.substr(0, 20) << " in pieces of " << piece;
    }
  }
}

TEST(LineTest, ReaderStopsWhenAsked) {
  line_reader reader;
  std::vector<std::string> got;
  // Both lines arrive in the same 8 bytes, so the false returned for "one" has to end the call
  // before "two" is reported.
  EXPECT_FALSE(reader.feed("one\ntwo\n", 8, [&](line_kind, const std::string &text) {
    got.push_back(text);
    return false;
  }));
  EXPECT_EQ(std::vector<std::string>{"one"}, got);
}

}  // namespace
