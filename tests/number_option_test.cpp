// Whole numbers as option values: what is taken, what is refused, and the
// message that a refusal prints.
#include <gtest/gtest.h>
#include <limits.h>

#include <string>

#include "number_option.h"
#include "tool_exit.h"

namespace {

// Checks number_parse, which accepts a whole decimal number within low and high, and
// number_option, which returns such a number or prints a refusal and exits. The parser is tested
// by a table, the option by its exit code and exact message.
TEST(NumberOption, Parses) {
  // With a 64-bit long, beyond is 92233720368547758080, five times 2^64. Arithmetic that wrapped
  // would make it 0, which lies in the range, so the overflow itself must be noticed.
  const std::string longest = std::to_string(LONG_MAX), beyond = std::to_string(LONG_MAX / 10) + "80";
  const struct {
    std::string text;
    long low, high;
    bool taken;
    long value;
  } cases[] = {
      {"1", 1, 10, true, 1},
      {"10", 1, 10, true, 10},
      {"0", 0, 65535, true, 0},
      {"007", 0, 10, true, 7},
      {"+5", 1, 10, true, 5},
      {"-5", -10, 10, true, -5},
      {longest, 0, LONG_MAX, true, LONG_MAX},
      {"0", 1, 10, false, 0},
      {"11", 1, 10, false, 0},
      {"-5", 1, 10, false, 0},
      {"4294967297", 1, 86400000, false, 0},
      {beyond, 0, LONG_MAX, false, 0},
      {"99999999999999999999", 1, 86400, false, 0},
      {"", 0, 10, false, 0},
      {"-", 0, 10, false, 0},
      {"+", 0, 10, false, 0},
      {" 5", 0, 10, false, 0},
      {"5 ", 0, 10, false, 0},
      {"10x", 0, 100, false, 0},
      {"0x10", 0, 100, false, 0},
      {"1e3", 0, 10000, false, 0},
      {"--5", -10, 10, false, 0},
  };
  for (const auto &c : cases) {
    // A value no case expects, so a refusal that wrote to the output would show.
    long value = 12345;
    EXPECT_EQ(c.taken, number_parse(c.text.c_str(), c.low, c.high, &value)) << '"' << c.text << '"';
    EXPECT_EQ(c.taken ? c.value : 12345, value) << '"' << c.text << '"';
  }
}

TEST(NumberOption, RefusalNamesTheOptionItsRangeAndTheText) {
  EXPECT_EQ(42, number_option("prog", "count", "42", 1, 100, nullptr, TOOL_EXIT_USAGE));
  // The call ends the process, so EXPECT_EXIT runs it in a child and matches its standard error.
  EXPECT_EXIT(number_option("tarvod", "max-clients", "0", 1, 1024, nullptr, TOOL_EXIT_USAGE),
              ::testing::ExitedWithCode(TOOL_EXIT_USAGE), "^tarvod: --max-clients takes 1 to 1024: 0\n$");
  EXPECT_EXIT(number_option("tarvo-plan", "timeout", "10x", 1, 3600000, "milliseconds", 2),
              ::testing::ExitedWithCode(2), "^tarvo-plan: --timeout takes 1 to 3600000 milliseconds: 10x\n$");
}

}  // namespace
