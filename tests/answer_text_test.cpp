// The printers' lines read back by kind of answer, and what is not taken
// for an answer.
#include <gtest/gtest.h>

#include <string.h>

#include "commands/answer_text.h"

namespace {

// Zeroes the whole struct. Each case starts from such a result, so a field filled by an earlier
// answer cannot make a later check pass.
tarvo_result fresh() {
  tarvo_result r;
  memset(&r, 0, sizeof r);
  return r;
}

TEST(AnswerText, ReadsEachKind) {
  tarvo_result r = fresh();
  ASSERT_TRUE(read_answer(TARVO_ANSWER_STATUS, "ret: status 2 :end\n", &r));
  EXPECT_EQ(1, r.has_status);
  EXPECT_EQ(2, r.status);
  // A bare status fills has_status and status only; it does not count as a value.
  EXPECT_EQ(TARVO_VALUE_NONE, r.value_kind);

  r = fresh();
  ASSERT_TRUE(read_answer(TARVO_ANSWER_INT, "ret: -45 :end\n", &r));
  EXPECT_EQ(TARVO_VALUE_NUMBER, r.value_kind);
  EXPECT_EQ(-45, r.number);

  r = fresh();
  ASSERT_TRUE(read_answer(TARVO_ANSWER_HEX, "ret: 0xdeadbeef :end\n", &r));
  // The value is above INT32_MAX, so this also checks that it is kept as the positive 3735928559
  // and not sign-extended to a negative number.
  EXPECT_EQ(0xdeadbeefLL, r.number);

  r = fresh();
  ASSERT_TRUE(read_answer(TARVO_ANSWER_TX_POWER, "ret: level_a:20,level_b:65535 :end\n", &r));
  EXPECT_EQ(TARVO_VALUE_TX_POWER, r.value_kind);
  EXPECT_EQ(20u, r.level_a);
  EXPECT_EQ(65535u, r.level_b);

  r = fresh();
  ASSERT_TRUE(read_answer(TARVO_ANSWER_RX_OK,
                          "ret: reg value: rx_end_count=-1 rx_err_end_count=2 fcs_fail_count=1 :end\n", &r));
  EXPECT_EQ(TARVO_VALUE_RX_COUNTS, r.value_kind);
  EXPECT_EQ(0xffffffffu, r.rx_end_count);  // unsigned, printed as a signed word
  EXPECT_EQ(2u, r.rx_err_end_count);
  EXPECT_EQ(1u, r.fcs_fail_count);

  r = fresh();
  ASSERT_TRUE(read_answer(TARVO_ANSWER_MAC, "ret: mac: 00:22:33:44:55:66 :end\n", &r));
  EXPECT_EQ(TARVO_VALUE_MAC, r.value_kind);
  EXPECT_STREQ("00:22:33:44:55:66", r.mac);

  r = fresh();
  // Four values fill a line, each followed by a tab, and the fifth starts the next line. The
  // reader has to carry its count across the line feed.
  ASSERT_TRUE(read_answer(TARVO_ANSWER_REG,
                          "reg values is :\n0x00000001\t0x00000002\t0x00000003\t0x00000004\t\n0xffffffff\t\n", &r));
  EXPECT_EQ(TARVO_VALUE_REGISTERS, r.value_kind);
  ASSERT_EQ(5u, r.register_count);
  EXPECT_EQ(4u, r.registers[3]);
  EXPECT_EQ(0xffffffffu, r.registers[4]);

  r = fresh();
  // The heading alone is a complete answer with no registers, not a refusal.
  ASSERT_TRUE(read_answer(TARVO_ANSWER_REG, "reg values is :\n", &r));
  EXPECT_EQ(0u, r.register_count);
}

TEST(AnswerText, RefusesWhatIsNotExactlyTheAnswer) {
  struct {
    tarvo_answer_kind kind;
    const char *text;
  } cases[] = {
      {TARVO_ANSWER_INT, ""},
      {TARVO_ANSWER_INT, "ret: 6 :end"},                      // no line feed
      {TARVO_ANSWER_INT, "ret: 6 :end\nret: 7 :end\n"},       // two answers
      {TARVO_ANSWER_INT, "ret: 6x :end\n"},
      {TARVO_ANSWER_INT, "ret: status 0 :end\n"},             // another kind
      {TARVO_ANSWER_INT, "ret: Invild len 2 :end\n"},
      {TARVO_ANSWER_STATUS, "ret: 0 :end\n"},
      {TARVO_ANSWER_HEX, "ret: 0x1 :end\n"},
      {TARVO_ANSWER_MAC, "ret: mac: 00:22:33 :end\n"},
      {TARVO_ANSWER_TX_POWER, "ret: level_a:1 :end\n"},
      {TARVO_ANSWER_REG, "reg values is :\n0x1\t\n"},
      {TARVO_ANSWER_REG, "ret: Invild len 1028 :end\n"},
  };
  for (const auto &c : cases) {
    // Beyond the false return, a refused text must leave no value kind and no status behind, even
    // where its beginning looked right, as in "ret: 6x".
    tarvo_result r = fresh();
    EXPECT_FALSE(read_answer(c.kind, c.text, &r)) << c.text;
    EXPECT_EQ(TARVO_VALUE_NONE, r.value_kind) << c.text;
    EXPECT_EQ(0, r.has_status) << c.text;
  }
}

TEST(AnswerText, ToolLines) {
  int32_t err = 0;
  // The number keeps the minus sign it is printed with.
  EXPECT_TRUE(read_driver_errno("ret: driver error -22 (Invalid argument) :end\n", &err));
  EXPECT_EQ(-22, err);
  EXPECT_FALSE(read_driver_errno("ret: driver unreachable: x :end\n", &err));
  char line[16];
  // The line before "ret: " is skipped. Of the text after it, 15 characters and the ending zero
  // byte fit into the 16 bytes of line.
  EXPECT_TRUE(read_result_line("junk\nret: no answer from the driver within 3000 ms :end\n", line, sizeof line));
  EXPECT_STREQ("no answer from ", line);  // cut to the room given
  // A register listing has no "ret: " line, so there is nothing to return.
  EXPECT_FALSE(read_result_line("reg values is :\n", line, sizeof line));
}

}  // namespace
