// The structured path's checks of a command's words: what passes, in what
// form it goes on to the builder, and what is refused with which reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/facts.h"
#include "commands/strict_words.h"

namespace {

// Runs a table of commands through strict_check and compares either the words it hands on or the
// text of its refusal. The facts of a row's command are looked up first, then given to the check
// with the words that follow the command. A null reason in the row decides what is compared: the
// list in out after a pass, the reason buffer after a refusal. A second test looks up facts
// directly, for known and unknown words.
struct word_case {
  const char *command;
  std::vector<std::string> words;
  std::vector<std::string> passed;  // the words as passed on; empty with a reason
  const char *reason;               // null when the words pass
};

// Several rows sit at a limit: 2147483647 passes and 2147483648 does not, likewise 255 and 256 as
// a register count, and 33 letters are one too many for a name. The negative forms are the
// distance to 2^32: 0x100000000 - 0xdeadbeef = 0x21524111, so that word goes on as -0x21524111.
const word_case CASES[] = {
    {"start", {}, {}, nullptr},
    {"start", {"now"}, {}, "start: takes no words"},
    {"get_channel", {"1"}, {}, "get_channel: takes no words"},
    {"set_channel", {"6"}, {"6"}, nullptr},
    {"set_channel", {"-3"}, {"-3"}, nullptr},
    {"set_channel", {"6abc"}, {}, "set_channel: \"6abc\" is not a decimal number"},
    {"set_channel", {""}, {}, "set_channel: \"\" is not a decimal number"},
    {"set_channel", {" 6"}, {}, "set_channel: \" 6\" is not a decimal number"},
    {"set_channel", {"0x10"}, {}, "set_channel: \"0x10\" is not a decimal number"},
    {"set_channel", {"2147483647"}, {"2147483647"}, nullptr},
    {"set_channel", {"2147483648"}, {}, "set_channel: 2147483648 is out of range (-2147483648 to 2147483647)"},
    {"set_channel", {"99999999999999999999"}, {},
     "set_channel: 99999999999999999999 is out of range (-2147483648 to 2147483647)"},
    {"set_channel", {}, {}, "set_channel: takes <NUM>"},
    {"set_channel", {"1", "2"}, {}, "set_channel: takes <NUM>"},
    {"set_sblock", {"64"}, {"64"}, nullptr},
    {"set_sblock", {"64", "x"}, {}, "set_sblock: \"x\" is not a decimal number"},
    {"set_reg", {"rf", "0x10", "zz"}, {}, "set_reg: \"zz\" is not a hexadecimal number"},
    {"set_reg", {"rf", "10", "0xbeef"}, {"rf", "10", "0xbeef"}, nullptr},
    // Above 0x7fffffff a value goes on as its negative, which the builder's
    // signed conversion turns back into the same 32 bits.
    {"set_reg", {"rf", "0x10", "0xdeadbeef"}, {"rf", "0x10", "-0x21524111"}, nullptr},
    {"set_reg", {"rf", "0x10", "0xffffffff"}, {"rf", "0x10", "-0x1"}, nullptr},
    {"set_reg", {"rf", "0x10", "0x100000000"}, {}, "set_reg: 0x100000000 does not fit in 32 bits"},
    {"set_reg", {"rf", "0x", "1"}, {}, "set_reg: \"0x\" is not a hexadecimal number"},
    {"set_reg", {"bogus", "0", "0"}, {}, "set_reg: \"bogus\" is no register space (mac, phy0, phy1, rf)"},
    {"set_reg", {"mac", "0x2", "0"}, {}, "set_reg: mac offset 0x2 is not 4-byte aligned"},
    {"get_reg", {"phy0", "0x10"}, {"phy0", "0x10"}, nullptr},
    {"get_reg", {"phy1", "0x10", "255"}, {"phy1", "0x10", "255"}, nullptr},
    {"get_reg", {"phy1", "0x10", "256"}, {}, "get_reg: 256 is out of range (0 to 255)"},
    {"get_reg", {"rf"}, {}, "get_reg: takes <mac/phy0/phy1/rf> <addr_offset> [count]"},
    {"set_mac", {"00:22:33:44:55:66"}, {"00:22:33:44:55:66"}, nullptr},
    {"set_mac", {"00:22:33:44:55"}, {}, "set_mac: \"00:22:33:44:55\" is no MAC address"},
    {"set_debug", {"gain", "0x12"}, {"gain", "0x12"}, nullptr},
    {"set_debug", {std::string(33, 'n'), "1"}, {}, "set_debug: a debug name has 1 to 32 characters"},
    {"get_debug", {"a b"}, {}, "get_debug: a debug name holds no blanks"},
    {"get_debug", {""}, {}, "get_debug: a debug name has 1 to 32 characters"},
};

TEST(StrictWords, PassOrRefuseWithTheReason) {
  for (const word_case &c : CASES) {
    const command_facts *facts = command_facts_find(c.command);
    ASSERT_NE(nullptr, facts) << c.command;
    // argv needs writable char pointers, which the const row cannot give. No string may be added
    // to copies once the pointers are taken: a reallocation could leave them dangling.
    std::vector<std::string> copies = c.words;
    std::vector<char *> argv;
    for (std::string &w : copies) argv.push_back(w.data());
    // The null is not part of the count passed below, which is 0 for start alone.
    argv.push_back(nullptr);
    strict_words out;
    char reason[256];
    bool passed = strict_check(*facts, static_cast<int>(c.words.size()), argv.data(), &out, reason, sizeof reason);
    // The brackets make empty and blank words visible in a failure message, as in set_channel [
    // 6].
    std::string words = c.command;
    for (const std::string &w : c.words) words += " [" + w + "]";
    if (c.reason == nullptr) {
      // An ASSERT because out is read next, which makes sense only after a pass. It ends the whole
      // test, while a failed EXPECT lets the later rows run.
      ASSERT_TRUE(passed) << words << ": " << reason;
      std::vector<std::string> got(out.argv, out.argv + out.argc);
      EXPECT_EQ(c.passed, got) << words;
      // The list passed on must end in a null at index argc, as argv itself does.
      EXPECT_EQ(nullptr, out.argv[out.argc]);
    } else {
      EXPECT_FALSE(passed) << words;
      EXPECT_STREQ(c.reason, reason) << words;
    }
  }
}

// The lookup wants a command's whole word: set finds nothing, although set_channel does.
TEST(StrictWords, EveryRowHasFacts) {
  EXPECT_EQ(nullptr, command_facts_find("bogus"));
  EXPECT_EQ(nullptr, command_facts_find("set"));
  const command_facts *get_reg = command_facts_find("get_reg");
  ASSERT_NE(nullptr, get_reg);
  EXPECT_EQ(command_kind::GET_REG, get_reg->kind);
  EXPECT_EQ(TARVO_ANSWER_REG, get_reg->answer);
  EXPECT_FALSE(get_reg->status_refusal);
  EXPECT_TRUE(command_facts_find("set_channel")->status_refusal);
}

}  // namespace
