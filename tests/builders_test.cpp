// Request builders: the exact attribute bytes that each command puts into a
// real libnl request, its refusals, and the printer that it installs.
#include <gtest/gtest.h>
#include <linux/netlink.h>

#include <string>
#include <vector>

#include "command_support.h"
#include "attrs.h"
#include "commands/printers.h"
#include "test_support.h"

using namespace tarvo_test;

namespace {

// Takes the bytes as they lie in memory, so on a little-endian host 6 becomes 06 00 00 00.
std::string le32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

// A bare netlink message of the given type with a payload.
std::string control_message(uint16_t type, const std::string &payload) {
  struct nlmsghdr hdr = {};
  // The length covers header and payload: 16 + 4 = 20 for a payload of one 32-bit word.
  hdr.nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + payload.size());
  hdr.nlmsg_type = type;
  std::string msg(NLMSG_HDRLEN, '\0');
  memcpy(msg.data(), &hdr, sizeof hdr);
  return msg + payload;
}

// Answers that tell the printers apart, and the messages that are not valid
// answers: an acknowledgement and the end of a dump, which a printer for
// valid messages never sees.
const std::vector<std::string> PROBES = {
    answer(attr(ATTR_REPLY_STATUS, le32(7)) + attr(ATTR_REPLY_DATA, le32(0x00020001))),
    answer(attr(ATTR_REPLY_DATA, bytes({0x02, 0x11, 0x22, 0x33, 0x44, 0x55}))),
    answer(attr(ATTR_REPLY_DATA, le32(1) + le32(2) + le32(3))),
    control_message(NLMSG_ERROR, std::string(sizeof(struct nlmsgerr), '\0')),
    control_message(NLMSG_DONE, le32(0)),
};

// What a callback set does with answers: for each probe, the result of
// libnl's receive loop and what was printed. A set handles answers as the
// one that a builder made exactly when the two agree on every probe.
std::string handling(struct nl_cb *cb) {
  std::string seen;
  for (const std::string &probe : PROBES) {
    // New captures for each probe keep its output apart from that of the others, so the text shows
    // which probe caused what.
    output_capture out(1), err(2);
    int result = receive(cb, probe);
    seen += std::to_string(result) + " [" + out.take() + "] [" + err.take() + "]\n";
  }
  return seen;
}

// The handling of a fresh callback set after one nl_cb_set(type, kind,
// printer, null) on it; with a null printer and the default kind, of a set
// on which nothing was installed.
std::string handling_of(nl_recvmsg_msg_cb_t printer, enum nl_cb_type type = NL_CB_VALID,
                        enum nl_cb_kind kind = NL_CB_CUSTOM) {
  struct nl_cb *cb = nl_cb_alloc(NL_CB_DEFAULT);
  // With both the null printer and the custom kind, nl_cb_set is skipped and the set stays as
  // libnl allocated it. That is the reference for "no printer".
  if (printer != nullptr || kind != NL_CB_CUSTOM) nl_cb_set(cb, type, kind, printer, nullptr);
  std::string seen = handling(cb);
  nl_cb_put(cb);
  return seen;
}

// What one builder run left behind, held as copies, so that it can be checked after the request
// itself is gone.
struct built {
  int result;
  std::string attrs;
  std::string out;
  std::string err;
  std::string handling;  // of the request's callback set after the builder
};

// Runs the row's builder on a fresh request of the given size (0: libnl's
// default) with the words after the command word.
built build(const std::string &command, std::vector<std::string> words, size_t size = 0,
            bool null_vector = false) {
  const cmd *row = find_row(command);
  EXPECT_NE(nullptr, row) << command;
  request req(row, size);
  std::vector<char *> argv;
  // The pointers lead into this function's own copies of the words, which a builder may write to:
  // set_mac cuts its word at the colons.
  for (std::string &w : words) argv.push_back(w.data());
  // The closing null entry is not counted in the number of words handed to the builder.
  argv.push_back(nullptr);
  built b;
  {
    // The captures end with this block, before handling() below opens its own on the same two
    // descriptors.
    output_capture out(1), err(2);
    b.result = row->handler(nullptr, req.cb, req.msg, static_cast<int>(words.size()),
                            null_vector ? nullptr : argv.data());
    b.out = out.take();
    b.err = err.take();
  }
  b.attrs = req.attributes();
  // Feeds the probes through the callback set as the builder left it. This comes after the
  // builder's output was taken, so the printers' text does not mix with it.
  b.handling = handling(req.cb);
  return b;
}

// The builder left its callback set handling answers as one on which
// printer alone is installed, for valid messages, as a custom callback.
void expect_printer(const built &b, nl_recvmsg_msg_cb_t printer, const std::string &what) {
  // Compares what the two sets do with the probes, not function pointers. This holds only as far
  // as the probes tell the printers apart, which ProbesTellInstallationsApart checks.
  EXPECT_EQ(handling_of(printer), b.handling) << what;
}

// For builders that refused or failed: their callback set must still act like an untouched one.
void expect_no_printer(const built &b, const std::string &what) {
  EXPECT_EQ(handling_of(nullptr), b.handling) << what;
}

const char *const SIMPLE_COMMANDS[] = {"start",  "stop",   "tx_start", "tx_stop",  "rx_start",  "rx_stop",
                                       "sin_wave", "lna_on", "lna_off",  "speed_up", "speed_down"};

// Commands that take exactly one number and put it as a 32-bit attribute. The attribute numbers
// are written out, so a request that carries another number fails the comparison.
struct setter_row {
  const char *command;
  uint16_t attr;
} const SETTERS[] = {
    {"set_band", 45},     {"set_pkt_length", 53}, {"set_rate", 20},    {"set_channel", 19},
    {"set_tx_power", 17}, {"set_rx_count", 15},   {"set_tx_mode", 11}, {"set_tx_count", 12},
};

// Commands without words. Their request carries answer_len, the size in bytes of the answer they
// ask for: 6 for a MAC address, 12 for the counts of get_rx_ok, 4 for the others.
struct query_row {
  const char *command;
  uint16_t attr;
  uint32_t answer_len;
  nl_recvmsg_msg_cb_t printer;
} const QUERIES[] = {
    {"get_pkt_length", 54, 4, print_int_reply}, {"get_channel", 18, 4, print_int_reply},
    {"get_band", 46, 4, print_int_reply},       {"get_payload", 41, 4, print_int_reply},
    {"get_bandwidth", 48, 4, print_int_reply},  {"get_rx_ok", 14, 12, print_rx_ok_reply},
    {"get_tx_mode", 44, 4, print_int_reply},    {"get_rssi", 13, 4, print_int_reply},
    {"get_rate", 21, 4, print_int_reply},       {"get_tx_power", 16, 4, print_tx_power_reply},
    {"get_mac", 23, 6, print_mac_reply},        {"lna_status", 34, 4, print_int_reply},
};

// A printer that a builder installs has to stand here too, or nothing proves that the probes tell
// it from the rest.
const nl_recvmsg_msg_cb_t PRINTERS[] = {print_status_reply, print_int_reply,   print_tx_power_reply,
                                        print_hex_reply,    print_mac_reply,   print_rx_ok_reply,
                                        print_reg_values_reply};

// What the builders' checks rest on: the probes tell every printer from the
// others and from none, and the right installation of a printer from one
// for other messages or of another kind.
TEST(BuildersTest, ProbesTellInstallationsApart) {
  // Entry 0 is the set without a printer, so printer i stands at i + 1 below. Seven printers and
  // this one make 28 pairs to compare.
  std::vector<std::string> right = {handling_of(nullptr)};
  for (nl_recvmsg_msg_cb_t printer : PRINTERS) right.push_back(handling_of(printer));
  for (size_t i = 0; i < right.size(); ++i)
    for (size_t j = i + 1; j < right.size(); ++j) EXPECT_NE(right[i], right[j]) << i << " and " << j;

  for (size_t i = 0; i < std::size(PRINTERS); ++i) {
    // The right printer installed for another type of message must not pass for the right
    // installation.
    for (enum nl_cb_type type : {NL_CB_MSG_IN, NL_CB_ACK, NL_CB_FINISH})
      EXPECT_NE(right[i + 1], handling_of(PRINTERS[i], type)) << "printer " << i << ", type " << type;
    // For a kind other than custom, nl_cb_set installs libnl's own handler and ignores the
    // function given, so the printer never runs.
    for (enum nl_cb_kind kind : {NL_CB_DEFAULT, NL_CB_VERBOSE, NL_CB_DEBUG})
      EXPECT_NE(right[i + 1], handling_of(PRINTERS[i], NL_CB_VALID, kind)) << "printer " << i << ", kind " << kind;
  }
}

TEST(BuildersTest, ArgumentLessCommandsPutNothing) {
  for (const char *command : SIMPLE_COMMANDS) {
    // Extra words are ignored here, whereas the setters and queries refuse a wrong number of
    // words.
    for (std::vector<std::string> words : {std::vector<std::string>{}, {"extra", "words"}}) {
      built b = build(command, words);
      EXPECT_EQ(0, b.result) << command;
      EXPECT_EQ("", hex(b.attrs)) << command;
      expect_printer(b, print_status_reply, command);
    }
  }
}

TEST(BuildersTest, SettersPutTheirNumber) {
  for (const setter_row &s : SETTERS) {
    built b = build(s.command, {"6"});
    EXPECT_EQ(0, b.result) << s.command;
    // Both sides go through hex() so that a mismatch prints as readable bytes.
    EXPECT_EQ(hex(attr(s.attr, le32(6))), hex(b.attrs)) << s.command;
    expect_printer(b, print_status_reply, s.command);
  }
}

TEST(BuildersTest, NumberWordsAreConvertedLeniently) {
  // The words are read as decimal up to the first character that does not fit, so "0x10" gives 0
  // and "6abc" gives 6. Values outside the signed 32-bit range stop at its ends: "2147483648"
  // gives 0x7fffffff and "-2147483649" gives 0x80000000.
  struct {
    const char *word;
    uint32_t value;
  } cases[] = {
      {"6abc", 6},        {"abc", 0},           {"0x10", 0},           {"-1", 0xffffffff},
      {" +12", 12},       {"2147483647", 0x7fffffff}, {"2147483648", 0x7fffffff}, {"99999999999999999999", 0x7fffffff},
      {"-2147483649", 0x80000000}, {"", 0},
  };
  for (const auto &c : cases) {
    built b = build("set_channel", {c.word});
    EXPECT_EQ(0, b.result) << c.word;
    EXPECT_EQ(hex(attr(19, le32(c.value))), hex(b.attrs)) << c.word;
  }
}

TEST(BuildersTest, SendBlockCommands) {
  // Both numbers travel in a single attribute of 8 bytes, and a second word left out counts as 0.
  // The set and the get command put the same attribute 30 and the same bytes.
  struct {
    std::vector<std::string> words;
    int result;
    std::string attrs;
  } cases[] = {
      {{"1500"}, 0, attr(30, le32(1500) + le32(0))},
      {{"1500", "10"}, 0, attr(30, le32(1500) + le32(10))},
      {{"1500", "10", "1"}, 1, ""},
      {{}, 1, ""},
  };
  for (const char *command : {"set_sblock", "get_sblock"}) {
    for (const auto &c : cases) {
      built b = build(command, c.words);
      EXPECT_EQ(c.result, b.result) << command << " " << c.words.size();
      EXPECT_EQ(hex(c.attrs), hex(b.attrs)) << command;
      if (c.result == 0) expect_printer(b, print_status_reply, command);
    }
  }
}

TEST(BuildersTest, QueriesPutTheirAnswerLength) {
  for (const query_row &q : QUERIES) {
    built b = build(q.command, {});
    EXPECT_EQ(0, b.result) << q.command;
    EXPECT_EQ(hex(attr(q.attr, le32(q.answer_len))), hex(b.attrs)) << q.command;
    expect_printer(b, q.printer, q.command);
  }
}

TEST(BuildersTest, StructuredCommands) {
  // The longest debug name that is accepted, and one character more.
  const std::string name32(32, 'n'), name33(33, 'n');
  struct {
    const char *command;
    // Register names are matched by their beginning: "macro" counts as mac and "phy01" as phy0,
    // while "ma" and "phy" are refused. Addresses and the values of set_reg and set_debug are
    // hexadecimal with or without 0x, so "10" is 0x10, and "ffffffff" stops at 0x7fffffff. The
    // count of get_reg is decimal, so its "0x10" reads as 0. Only mac addresses must be a multiple
    // of 4: phy0 takes 0x1002.
    std::vector<std::string> words;
    // 0 when the request was built, 1 for a wrong number of words, 2 for a word that was refused.
    // An unknown register name gives 2 from set_reg but 1 from get_reg. get_reg checks the count
    // before the name, so "bogus" with 300 complains about the count.
    int result;
    // The fields are packed without padding. set_reg puts one byte for the register name (mac 0,
    // phy0 1, phy1 2, rf 3), four for the address and four for the value. get_reg first puts the
    // answer's length, 4 bytes for each register (255 gives 1020), then name, address and a
    // one-byte count. set_debug puts a two-byte name length, the name and the value; the length is
    // that of the whole word, 5 for " ab c", though only "ab" is copied.
    std::string attrs;
    // Complaints about registers go to standard output, those about MAC addresses and debug names
    // to standard error.
    std::string out;
    std::string err;
    // Null in the rows where the builder refuses: it must then leave the callback set untouched.
    nl_recvmsg_msg_cb_t printer;
  } cases[] = {
      {"set_mac", {"00:22:33:44:55:66"}, 0, attr(22, bytes({0x00, 0x22, 0x33, 0x44, 0x55, 0x66})), "", "", print_status_reply},
      {"set_mac", {"00:22:33:44:55"}, 2, "", "", "ret: invalid mac address :end\n", nullptr},
      {"set_mac", {"00:22:33:44:55:66", "x"}, 1, "", "", "", nullptr},

      {"set_reg", {"rf", "0x1234", "0x5"}, 0, attr(24, bytes({3, 0x34, 0x12, 0, 0, 5, 0, 0, 0})), "", "", print_status_reply},
      {"set_reg", {"mac", "0x1002", "5"}, 2, "", "ret: Invild addr 0x1002, should 4 bytes align :end\n", "", nullptr},
      {"set_reg", {"phy0", "0x1002", "5"}, 0, attr(24, bytes({1, 0x02, 0x10, 0, 0, 5, 0, 0, 0})), "", "", print_status_reply},
      {"set_reg", {"macro", "10", "1"}, 0, attr(24, bytes({0, 0x10, 0, 0, 0, 1, 0, 0, 0})), "", "", print_status_reply},
      {"set_reg", {"phy01", "10", "1"}, 0, attr(24, bytes({1, 0x10, 0, 0, 0, 1, 0, 0, 0})), "", "", print_status_reply},
      {"set_reg", {"phy1", "-4", "0"}, 0, attr(24, bytes({2, 0xfc, 0xff, 0xff, 0xff, 0, 0, 0, 0})), "", "", print_status_reply},
      {"set_reg", {"phy", "0", "0"}, 2, "", "ret: Invild reg name phy :end\n", "", nullptr},
      {"set_reg", {"ma", "0", "0"}, 2, "", "ret: Invild reg name ma :end\n", "", nullptr},
      {"set_reg", {"rf", "0", "ffffffff"}, 0, attr(24, bytes({3, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f})), "", "", print_status_reply},
      {"set_reg", {"rf", "0", "-1"}, 0, attr(24, bytes({3, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff})), "", "", print_status_reply},
      {"set_reg", {"rf", "0", "zz"}, 0, attr(24, bytes({3, 0, 0, 0, 0, 0, 0, 0, 0})), "", "", print_status_reply},
      {"set_reg", {"rf", "0"}, 1, "", "", "", nullptr},

      {"get_reg", {"mac", "0x10"}, 0, attr(25, le32(4)) + attr(26, bytes({0, 0x10, 0, 0, 0, 1})), "", "", print_reg_values_reply},
      {"get_reg", {"rf", "0x20"}, 0, attr(25, le32(4)) + attr(26, bytes({3, 0x20, 0, 0, 0, 1})), "", "", print_reg_values_reply},
      {"get_reg", {"rf", "0x20", "255"}, 0, attr(25, le32(1020)) + attr(26, bytes({3, 0x20, 0, 0, 0, 0xff})), "", "", print_reg_values_reply},
      {"get_reg", {"rf", "0x20", "0"}, 0, attr(25, le32(0)) + attr(26, bytes({3, 0x20, 0, 0, 0, 0})), "", "", print_reg_values_reply},
      {"get_reg", {"rf", "0x20", "0x10"}, 0, attr(25, le32(0)) + attr(26, bytes({3, 0x20, 0, 0, 0, 0})), "", "", print_reg_values_reply},
      {"get_reg", {"rf", "0x20", "256"}, 2, "", "ret: Invild count 256, too large :end\n", "", nullptr},
      {"get_reg", {"rf", "0x20", "-1"}, 2, "", "ret: Invild count -1, too large :end\n", "", nullptr},
      {"get_reg", {"bogus", "0", "300"}, 2, "", "ret: Invild count 300, too large :end\n", "", nullptr},
      {"get_reg", {"phy", "0"}, 1, "", "ret: Invild reg name phy :end\n", "", nullptr},
      {"get_reg", {"mac", "0x2"}, 2, "", "ret: Invild addr 0x2, should 4 bytes align :end\n", "", nullptr},
      {"get_reg", {"mac"}, 1, "", "", "", nullptr},
      {"get_reg", {"mac", "0", "1", "2"}, 1, "", "", "", nullptr},

      {"set_debug", {"abc", "0x12345678"}, 0, attr(27, bytes({3, 0, 'a', 'b', 'c', 0x78, 0x56, 0x34, 0x12})), "", "", print_status_reply},
      {"set_debug", {name32, "1"}, 0, attr(27, bytes({32, 0}) + name32 + le32(1)), "", "", print_status_reply},
      {"set_debug", {name33, "1"}, 2, "", "", "Invild debug name length(33)\n", nullptr},
      {"set_debug", {"", "5"}, 0, attr(27, bytes({0, 0}) + le32(5)), "", "", print_status_reply},
      // The name is copied as far as "%s" copies it; the rest of its field is zero.
      {"set_debug", {" ab c", "5"}, 0, attr(27, bytes({5, 0, 'a', 'b', 0, 0, 0}) + le32(5)), "", "", print_status_reply},
      {"set_debug", {"abc"}, 1, "", "", "", nullptr},

      {"get_debug", {"abc"}, 0, attr(28, le32(4)) + attr(29, "abc"), "", "", print_hex_reply},
      {"get_debug", {""}, 0, attr(28, le32(4)) + attr(29, ""), "", "", print_hex_reply},
      {"get_debug", {name32}, 0, attr(28, le32(4)) + attr(29, name32), "", "", print_hex_reply},
      {"get_debug", {name33}, 2, "", "", "Invild debug name length(33)\n", nullptr},
      {"get_debug", {"a\tb"}, 0, attr(28, le32(4)) + attr(29, bytes({'a', 0, 0})), "", "", print_hex_reply},
      {"get_debug", {}, 1, "", "", "", nullptr},
  };
  for (const auto &c : cases) {
    // Many rows share a command, so the first word and the number of words are added to tell them
    // apart in a failure.
    std::string what = std::string(c.command) + " " + (c.words.empty() ? "" : c.words[0]) + " #" +
                       std::to_string(c.words.size());
    built b = build(c.command, c.words);
    EXPECT_EQ(c.result, b.result) << what;
    EXPECT_EQ(hex(c.attrs), hex(b.attrs)) << what;
    EXPECT_EQ(c.out, b.out) << what;
    EXPECT_EQ(c.err, b.err) << what;
    if (c.printer) {
      expect_printer(b, c.printer, what);
    } else {
      expect_no_printer(b, what);
    }
  }
}

TEST(BuildersTest, SetMacCutsItsWordAtTheColons) {
  const cmd *row = find_row("set_mac");
  request req(row);
  // A writable array, because the builder puts zero bytes into it.
  char word[] = "00:22:33:44:55:66";
  char *argv[] = {word, nullptr};
  EXPECT_EQ(0, row->handler(nullptr, req.cb, req.msg, 1, argv));
  // The literal is split after each \0 because "\022" would be read as a single octal escape. The
  // length 17, six pairs and five separators, is given since a plain conversion would stop at the
  // first zero byte.
  EXPECT_EQ(std::string("00\0" "22\0" "33\0" "44\0" "55\0" "66", 17), std::string(word, 17));
}

TEST(BuildersTest, NullWordVectorIsRefused) {
  for (const char *command : {"set_channel", "set_sblock", "set_mac", "set_reg", "get_reg", "set_debug", "get_debug"}) {
    const cmd *row = find_row(command);
    // The range takes in the counts that these commands accept, such as 3 for set_reg, so the
    // refusal there is due to the null vector and not to the count.
    for (int argc = 0; argc <= 3; ++argc) {
      request req(row);
      EXPECT_EQ(1, row->handler(nullptr, req.cb, req.msg, argc, nullptr)) << command << " " << argc;
      EXPECT_EQ(handling_of(nullptr), handling(req.cb)) << command << " " << argc;
    }
  }
}

TEST(BuildersTest, WrongWordCountsAreRefusedSilently) {
  for (const setter_row &s : SETTERS) {
    for (std::vector<std::string> words : {std::vector<std::string>{}, {"1", "2"}}) {
      built b = build(s.command, words);
      EXPECT_EQ(1, b.result) << s.command;
      // Joined, so that one comparison shows that nothing was put into the request and nothing was
      // printed.
      EXPECT_EQ("", b.attrs + b.out + b.err) << s.command;
      expect_no_printer(b, s.command);
    }
  }
  for (const query_row &q : QUERIES) {
    // A query takes no words, so a single one is already too many.
    built b = build(q.command, {"1"});
    EXPECT_EQ(1, b.result) << q.command;
    EXPECT_EQ("", b.attrs + b.out + b.err) << q.command;
    expect_no_printer(b, q.command);
  }
}

TEST(BuildersTest, NoRoomInTheRequestGivesMinus105) {
  // The size of a request that holds only its headers, 16 + 4 = 20 bytes.
  const size_t full = NLMSG_HDRLEN + GENL_HDRLEN;
  struct {
    const char *command;
    std::vector<std::string> words;
    // An attribute takes a 4-byte header and its payload, rounded up to a multiple of 4. set_reg
    // needs 4 + 9 = 13, so 16, and gets 12; set_mac needs 4 + 6 = 10, so 12, and gets 8.
    size_t room;  // bytes beyond the headers
    // The attributes already in the request when the room ran out. get_reg and get_debug put two:
    // the first takes 8 bytes and stays, the second no longer fits.
    std::string kept;
  } cases[] = {
      {"set_channel", {"6"}, 0, ""},
      {"set_sblock", {"1", "2"}, 8, ""},
      {"get_channel", {}, 4, ""},
      {"set_mac", {"00:22:33:44:55:66"}, 8, ""},
      {"set_reg", {"rf", "0", "0"}, 12, ""},
      {"set_debug", {"abc", "1"}, 12, ""},
      {"get_reg", {"rf", "0"}, 8, attr(25, le32(4))},
      {"get_reg", {"rf", "0"}, 12, attr(25, le32(4))},
      {"get_debug", {"abc"}, 8, attr(28, le32(4))},
  };
  for (const auto &c : cases) {
    built b = build(c.command, c.words, full + c.room);
    EXPECT_EQ(-105, b.result) << c.command;
    EXPECT_EQ(hex(c.kept), hex(b.attrs)) << c.command;
    // A builder that ran out of room must not have installed its printer.
    expect_no_printer(b, c.command);
  }
  // With no room beyond the headers, even the smallest attribute fails, for each setter and each
  // query.
  for (const setter_row &s : SETTERS) EXPECT_EQ(-105, build(s.command, {"1"}, full).result) << s.command;
  for (const query_row &q : QUERIES) EXPECT_EQ(-105, build(q.command, {}, full).result) << q.command;
}

}  // namespace
