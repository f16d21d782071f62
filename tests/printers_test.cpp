// Reply printers, driven through libnl's own receive loop with a crafted
// answer, as a dispatcher runs them.
#include <gtest/gtest.h>

#include <string>

#include "command_support.h"
#include "commands/printers.h"
#include "test_support.h"

using namespace tarvo_test;

namespace {

// Copies the four bytes as they lie in memory, so on a little-endian host 0x1234 becomes 34 12 00
// 00.
std::string le32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

// Builds the command's request (its builder installs the printer), then
// receives the answer carrying attrs and returns what was printed.
std::string print_answer(const std::string &command, std::vector<std::string> words, const std::string &attrs) {
  const cmd *row = find_row(command);
  request req(row);
  // The pointers lead into the strings of words, which was taken by value so that the handler gets
  // writable text. The vector must not change while argv is in use.
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  // The null entry ends argv but is not counted in the argc passed below.
  argv.push_back(nullptr);
  EXPECT_EQ(0, row->handler(nullptr, req.cb, req.msg, static_cast<int>(words.size()), argv.data()));
  // Capturing starts after the handler has run, so the returned text holds only what receiving the
  // answer prints.
  output_capture out(1);
  EXPECT_EQ(0, receive(req.cb, answer(attrs)));
  return out.take();
}

// Status commands read attribute 2 and the others attribute 3, so the right bytes under the wrong
// number count as missing. A missing attribute and one of the wrong length print different lines,
// the latter with the length received. The rows also fix signedness: four 0xff bytes are -1 as a
// status or an integer, but two 16-bit levels of 65535 for get_tx_power, where 0a 00 14 00 reads
// as 10 and 20.
TEST(PrintersTest, ResultLines) {
  const std::string failed = "ret: Failed to get result! :end\n";
  struct {
    const char *command;
    std::vector<std::string> words;
    std::string attrs;
    std::string out;
  } cases[] = {
      {"start", {}, attr(2, le32(0)), "ret: status 0 :end\n"},
      {"set_channel", {"6"}, attr(2, bytes({0xff, 0xff, 0xff, 0xff})), "ret: status -1 :end\n"},
      {"set_channel", {"6"}, "", "ret: status Failed! :end\n"},
      {"set_channel", {"6"}, attr(3, le32(0)), "ret: status Failed! :end\n"},
      {"set_channel", {"6"}, attr(2, bytes({1, 0})), "ret: Invild len 2 :end\n"},

      {"get_channel", {}, attr(3, bytes({0xff, 0xff, 0xff, 0xff})), "ret: -1 :end\n"},
      {"get_channel", {}, attr(3, bytes({0x0a, 0, 0, 0})), "ret: 10 :end\n"},
      {"lna_status", {}, attr(3, le32(1)), "ret: 1 :end\n"},
      {"get_rssi", {}, attr(2, le32(1)), failed},
      {"get_rssi", {}, attr(3, bytes({1, 2, 3, 4, 5})), "ret: Invild len 5 :end\n"},

      {"get_tx_power", {}, attr(3, bytes({0x0a, 0x00, 0x14, 0x00})), "ret: level_a:10,level_b:20 :end\n"},
      {"get_tx_power", {}, attr(3, bytes({0xff, 0xff, 0xff, 0xff})), "ret: level_a:65535,level_b:65535 :end\n"},
      {"get_tx_power", {}, "", failed},

      {"get_debug", {"abc"}, attr(3, bytes({0x78, 0x56, 0x34, 0x12})), "ret: 0x12345678 :end\n"},
      {"get_debug", {"abc"}, attr(3, bytes({0x0f, 0, 0, 0})), "ret: 0x0000000f :end\n"},
      {"get_debug", {"abc"}, attr(3, ""), "ret: Invild len 0 :end\n"},

      {"get_mac", {}, attr(3, bytes({0x00, 0x22, 0x33, 0x44, 0x55, 0x66})), "ret: mac: 00:22:33:44:55:66 :end\n"},
      {"get_mac", {}, attr(3, bytes({1, 2, 3, 4, 5})), "ret: Invild len 5 :end\n"},
      {"get_mac", {}, "", failed},

      {"get_rx_ok", {}, attr(3, le32(100) + le32(2) + le32(0xffffffff)),
       "ret: reg value: rx_end_count=100 rx_err_end_count=2 fcs_fail_count=-1 :end\n"},
      {"get_rx_ok", {}, attr(3, le32(1) + le32(2)), "ret: Invild len 8 :end\n"},
      {"get_rx_ok", {}, "", failed},

      // The parser keeps the last attribute of each number and ignores
      // numbers above 54.
      {"get_channel", {}, attr(3, le32(1)) + attr(3, le32(2)), "ret: 2 :end\n"},
      {"get_channel", {}, attr(55, le32(1)) + attr(3, le32(7)) + attr(60, le32(1)), "ret: 7 :end\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.out, print_answer(c.command, c.words, c.attrs)) << c.command << " " << hex(c.attrs);
  }
}

// Word i has i % 16 in its top hex digit and i in its low digits, so word 17 is 0x10000011. All
// words differ, and a lost or swapped one shows in the listing.
std::string words(int n) {
  std::string payload;
  for (int i = 0; i < n; ++i) payload += le32(0x10000000u * (i % 16) + i);
  return payload;
}

// Four words go on a row, each followed by a tab, and trailing bytes that make no whole word are
// dropped: 7 bytes list one word. The limit is on bytes, not whole words: 1025 bytes hold just 256
// words and are still refused.
TEST(PrintersTest, RegisterListing) {
  struct {
    std::string payload;
    std::string out;
  } cases[] = {
      {"", "reg values is :\n"},
      {le32(0x1234), "reg values is :\n0x00001234\t\n"},
      {le32(0xabcdef01) + "\1\2\3", "reg values is :\n0xabcdef01\t\n"},
      {words(5),
       "reg values is :\n0x00000000\t0x10000001\t0x20000002\t0x30000003\t\n0x40000004\t\n"},
      {words(257), "ret: Invild len 1028 :end\n"},
      {std::string(1025, '\0'), "ret: Invild len 1025 :end\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.out, print_answer("get_reg", {"rf", "0"}, attr(3, c.payload))) << c.payload.size();
  }
  EXPECT_EQ("ret: Failed to get result! :end\n", print_answer("get_reg", {"rf", "0"}, attr(2, le32(0))));
}

// 256 words are 1024 bytes, the largest answer listed; the 257 words in the test above are
// refused.
TEST(PrintersTest, FullRegisterAnswerIsListedWhole) {
  std::string out = print_answer("get_reg", {"rf", "0", "255"}, attr(3, words(256)));
  std::string expected = "reg values is :";
  char word[16];
  for (int i = 0; i < 256; ++i) {
    // The line feed comes before each group of four, so the first one ends the heading and the
    // last row needs its own, added in the comparison.
    if (i % 4 == 0) expected += "\n";
    snprintf(word, sizeof word, "0x%08x\t", 0x10000000u * (i % 16) + i);
    expected += word;
  }
  EXPECT_EQ(expected + "\n", out);
  // 256 / 4 = 64 rows and the heading make 65 lines.
  EXPECT_EQ(65, std::count(out.begin(), out.end(), '\n'));
}

TEST(PrintersTest, EveryPrinterReturnsSkip) {
  nl_recvmsg_msg_cb_t printers[] = {print_status_reply, print_int_reply,   print_tx_power_reply, print_hex_reply,
                                    print_mac_reply,    print_rx_ok_reply, print_reg_values_reply};
  // In turn: no attributes, both attributes with four bytes, attribute 3 too short, and attribute
  // 3 at 2000 bytes.
  std::string answers[] = {answer(""), answer(attr(2, le32(1)) + attr(3, le32(1))), answer(attr(3, "\1\2")),
                           answer(attr(3, std::string(2000, 'x')))};
  output_capture out(1);
  for (auto printer : printers) {
    for (std::string &a : answers) {
      // nlmsg_convert copies the answer into a new message, so one answer can serve every printer
      // and each copy must be freed.
      struct nl_msg *msg = nlmsg_convert(reinterpret_cast<struct nlmsghdr *>(a.data()));
      EXPECT_EQ(NL_SKIP, printer(msg, nullptr));
      nlmsg_free(msg);
    }
  }
}

}  // namespace
