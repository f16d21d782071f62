// The TCP handshake's proofs and the daemon's checks of them, and the limit
// on refused handshakes with its summary, on plain values and a given clock.
#include <gtest/gtest.h>

#include <string>

#include "auth.h"
#include "handshake.h"

namespace {

const std::string SECRET = "a-secret-of-the-station";
const std::string DN = std::string(32, '0') + std::string(32, 'f');
const std::string CN = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// HMAC-SHA-256 under SECRET of "tarvo-client DN CN" and "tarvo-daemon DN CN",
// as Python's hmac module computes them: the bytes any client must match.
const std::string CP = "c74053289e5acde52d4c27fe49a83b001ac65c148ddca9189b596b15fe2f72ae";
const std::string DP = "92ee406ec2b96e30772be2efb232ccd2119c95c4a724ebc3ad8a7385f4811789";

TEST(Handshake, ProofsAreTheHmacOfBothNonces) {
  char proof[HANDSHAKE_HEX_LEN + 1];
  ASSERT_TRUE(handshake_proof(SECRET.data(), SECRET.size(), HANDSHAKE_CLIENT, DN.c_str(), CN.c_str(), proof));
  EXPECT_EQ(CP, proof);
  ASSERT_TRUE(handshake_proof(SECRET.data(), SECRET.size(), HANDSHAKE_DAEMON, DN.c_str(), CN.c_str(), proof));
  EXPECT_EQ(DP, proof);
  EXPECT_FALSE(handshake_proof(SECRET.data(), SECRET.size(), HANDSHAKE_CLIENT, DN.c_str(), "abc", proof));

  char a[HANDSHAKE_HEX_LEN + 1], b[HANDSHAKE_HEX_LEN + 1];
  ASSERT_TRUE(handshake_nonce(a));
  ASSERT_TRUE(handshake_nonce(b));
  EXPECT_TRUE(handshake_is_hex(a, strlen(a)));
  EXPECT_NE(std::string(a), std::string(b));
}

TEST(Handshake, TheDaemonBelievesOnlyTheRightProof) {
  const struct {
    std::string line;
    const char *why;  // null: accepted
  } cases[] = {
      {"auth " + CN + " " + CP, nullptr},
      {"auth " + CN + " " + CP + "\r", nullptr},
      {"auth " + CN + " " + DP, "a wrong proof"},  // the daemon's own proof sent back
      {"auth " + CN + " " + CP.substr(0, 63) + "0", "a wrong proof"},
      {"auth " + DN + " " + CP, "a wrong proof"},  // another client nonce
      {"auth " + CN + " " + CP.substr(0, 63), "a malformed handshake line"},
      {"auth " + CN + " " + CP + "0", "a malformed handshake line"},
      {"auth " + CN + "  " + CP, "a malformed handshake line"},
      {"auth " + CN + " C74053289E5ACDE52D4C27FE49A83B001AC65C148DDCA9189B596B15FE2F72AE", "a malformed handshake line"},
      {"auth " + SECRET, "a malformed handshake line"},
      {"AUTH " + CN + " " + CP, "a malformed handshake line"},
      {"", "a malformed handshake line"},
  };
  for (const auto &c : cases) {
    std::string answer;
    const char *why = nullptr;
    bool taken = auth_check(SECRET, DN.c_str(), c.line, &answer, &why);
    EXPECT_EQ(c.why == nullptr, taken) << c.line;
    if (taken) {
      EXPECT_EQ("OK " + DP, answer);
    } else {
      EXPECT_STREQ(c.why, why) << c.line;
    }
  }
  // Another secret makes other proofs.
  std::string answer;
  const char *why = nullptr;
  EXPECT_FALSE(auth_check(SECRET + "x", DN.c_str(), "auth " + CN + " " + CP, &answer, &why));
}

TEST(Handshake, RefusalsAreLimitedAndSummed) {
  auth_limit limit(3, 10000);
  // Nothing happened: no interval, nothing to say, every connection admitted.
  EXPECT_EQ(-1, limit.due());
  EXPECT_TRUE(limit.admit(0));
  EXPECT_EQ("", limit.take_summary(50000));

  // Only the first refusal of an interval is logged whole.
  EXPECT_TRUE(limit.refused(1000));
  EXPECT_EQ(11000, limit.due());
  EXPECT_FALSE(limit.refused(1001));
  EXPECT_TRUE(limit.admit(1002));
  EXPECT_FALSE(limit.refused(1003));
  // Past the limit, every new connection is closed at once until the end.
  EXPECT_FALSE(limit.admit(1004));
  EXPECT_FALSE(limit.admit(10999));
  limit.turned_away(5000);
  EXPECT_EQ("", limit.take_summary(10999));
  EXPECT_EQ(
      "tarvod: tcp clients refused in the last 10 s: 3 failed the handshake, 2 closed at once past 3 failures, 1 "
      "turned away with too many handshakes under way\n",
      limit.take_summary(11000));
  EXPECT_EQ(-1, limit.due());
  EXPECT_TRUE(limit.admit(11001));

  // A lone refusal is its own log line: no summary.
  EXPECT_TRUE(limit.refused(20000));
  EXPECT_EQ("", limit.take_summary(40000));
  // An interval that ends while refusals go on is summed all the same.
  EXPECT_TRUE(limit.refused(50000));
  EXPECT_FALSE(limit.refused(50001));
  EXPECT_TRUE(limit.refused(60000));
  EXPECT_EQ("tarvod: tcp clients refused in the last 10 s: 2 failed the handshake\n", limit.take_summary(60001));
}

}  // namespace
