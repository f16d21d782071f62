// The programs' endpoints: Unix socket paths, tcp:[HOST:]PORT and IPv6
// addresses in brackets, and the forms that must be refused.
#include <gtest/gtest.h>

#include <string>

#include "endpoint.h"

namespace {

TEST(Endpoint, GoodForms) {
  const struct {
    const char *text;
    endpoint_kind kind;
    const char *where;  // the path, or the host and port as endpoint_host_port_text writes them
    bool ipv6;
  } cases[] = {
      {"/run/tarvod.sock", ENDPOINT_UNIX, "/run/tarvod.sock", false},
      {"relative.sock", ENDPOINT_UNIX, "relative.sock", false},
      {"tcp-like.sock", ENDPOINT_UNIX, "tcp-like.sock", false},
      {"tcp:5000", ENDPOINT_TCP, "127.0.0.1:5000", false},
      {"tcp:0", ENDPOINT_TCP, "127.0.0.1:0", false},
      {"tcp:65535", ENDPOINT_TCP, "127.0.0.1:65535", false},
      {"tcp:10.0.0.7:5000", ENDPOINT_TCP, "10.0.0.7:5000", false},
      {"tcp:handset-3.lab:5000", ENDPOINT_TCP, "handset-3.lab:5000", false},
      {"tcp:[::1]:5000", ENDPOINT_TCP, "[::1]:5000", true},
      {"tcp:[::]:0", ENDPOINT_TCP, "[::]:0", true},
      {"tcp:[fe80::1:2]:80", ENDPOINT_TCP, "[fe80::1:2]:80", true},
      {"tcp:[::ffff:127.0.0.1]:7", ENDPOINT_TCP, "[::ffff:127.0.0.1]:7", true},
  };
  for (const auto &c : cases) {
    endpoint ep;
    // The fields are read only after a successful parse, so a row that is refused ends the test
    // here.
    ASSERT_EQ(ENDPOINT_OK, endpoint_parse(c.text, &ep)) << c.text;
    EXPECT_EQ(c.kind, ep.kind) << c.text;
    // Compared for Unix rows too: a path has to come out with ipv6 false.
    EXPECT_EQ(c.ipv6, ep.ipv6) << c.text;
    char where[300];
    if (ep.kind == ENDPOINT_TCP) {
      endpoint_host_port_text(&ep, where, sizeof where);
      EXPECT_STREQ(c.where, where) << c.text;
    } else {
      EXPECT_STREQ(c.where, ep.path) << c.text;
    }
  }
}

TEST(Endpoint, BadForms) {
  const std::string long_host(ENDPOINT_HOST_MAX + 1, 'h');
  // The slash and 107 letters make 108 bytes. On Linux sun_path holds 108 with the terminating
  // zero, so this is one byte too long.
  const std::string long_path = "/" + std::string(107, 'p');
  const struct {
    std::string text;
    endpoint_problem problem;
  } cases[] = {
      {"", ENDPOINT_EMPTY},
      {long_path, ENDPOINT_PATH_TOO_LONG},
      {"tcp:", ENDPOINT_BAD_TCP},
      {"tcp:host:", ENDPOINT_BAD_TCP},
      {"tcp::5000", ENDPOINT_BAD_TCP},
      {"tcp:65536", ENDPOINT_BAD_TCP},
      {"tcp:99999999999999999999", ENDPOINT_BAD_TCP},
      {"tcp:-1", ENDPOINT_BAD_TCP},
      {"tcp:+80", ENDPOINT_BAD_TCP},
      {"tcp: 80", ENDPOINT_BAD_TCP},
      {"tcp:80x", ENDPOINT_BAD_TCP},
      {"tcp:http", ENDPOINT_BAD_TCP},
      {"tcp:host:http", ENDPOINT_BAD_TCP},
      {"tcp:a:b:80", ENDPOINT_BAD_TCP},
      {"tcp:::1:5000", ENDPOINT_BAD_TCP},  // IPv6 only in brackets
      {"tcp:[::1]", ENDPOINT_BAD_TCP},
      {"tcp:[::1]5000", ENDPOINT_BAD_TCP},
      {"tcp:[::1]:", ENDPOINT_BAD_TCP},
      {"tcp:[]:5000", ENDPOINT_BAD_TCP},
      {"tcp:[::1:5000", ENDPOINT_BAD_TCP},
      {"tcp:[127.0.0.1]:5000", ENDPOINT_BAD_TCP},  // brackets hold IPv6 alone
      {"tcp:[handset]:5000", ENDPOINT_BAD_TCP},
      {"tcp:[::1]:[::1]:5000", ENDPOINT_BAD_TCP},
      {"tcp:a]b:5000", ENDPOINT_BAD_TCP},
      {"tcp:" + long_host + ":5000", ENDPOINT_BAD_TCP},
  };
  for (const auto &c : cases) {
    endpoint ep;
    // The rows with a sign or a leading space matter because strtoul alone would take them, and
    // the twenty-digit port exceeds 64 bits. A failed row does not stop the rest.
    EXPECT_EQ(c.problem, endpoint_parse(c.text.c_str(), &ep)) << c.text;
  }
  // The longest host taken, and the longest path.
  endpoint ep;
  // Dropping one letter leaves exactly ENDPOINT_HOST_MAX of them, so this and the refused row
  // above pin the limit from both sides.
  std::string longest = "tcp:" + long_host.substr(1) + ":1";
  EXPECT_EQ(ENDPOINT_OK, endpoint_parse(longest.c_str(), &ep));
  // Without its slash the path is 107 bytes, which leaves room for the terminating zero.
  EXPECT_EQ(ENDPOINT_OK, endpoint_parse(long_path.substr(1).c_str(), &ep));
}

// What follows --tcp of tarvoctl and tarvod: the form without "tcp:".
TEST(Endpoint, HostAndPortAlone) {
  endpoint ep;
  ASSERT_TRUE(endpoint_parse_host_port("7000", &ep));
  EXPECT_STREQ(ENDPOINT_DEFAULT_HOST, ep.host);
  EXPECT_EQ(7000u, ep.port);
  ASSERT_TRUE(endpoint_parse_host_port("[::1]:7000", &ep));
  // The host is kept without its brackets; endpoint_host_port_text puts them back when it writes
  // the address.
  EXPECT_STREQ("::1", ep.host);
  EXPECT_TRUE(ep.ipv6);
  // Only a wholly absent host gets the default: ":7000" is refused, and so is a host without a
  // port. In "::1:7000" the last colon could belong to the address or start the port.
  for (const char *bad : {"", ":7000", "7000:", "::1:7000", "[::1]"})
    EXPECT_FALSE(endpoint_parse_host_port(bad, &ep)) << bad;
}

}  // namespace
