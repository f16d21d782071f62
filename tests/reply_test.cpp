// The client reply line: its bytes, its single write, and its failures.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "relay/reply.h"
#include "test_support.h"

using namespace tarvo_test;

namespace {

// One end of a sequenced-packet pair: each write arrives as one record, so
// the test sees exactly what a single write carried.
struct client_pair {
  // The pair is made with EXPECT, since a fatal ASSERT cannot return from a constructor.
  client_pair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fd)); }
  ~client_pair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  // The records written since the last call, one string each.
  std::vector<std::string> records() {
    // MSG_DONTWAIT makes an empty queue end the loop with EAGAIN instead of blocking. Any other
    // error fails the expectation below the loop.
    std::vector<std::string> got;
    char buf[1024];
    ssize_t n;
    while ((n = recv(fd[1], buf, sizeof buf, MSG_DONTWAIT)) >= 0) got.emplace_back(buf, n);
    EXPECT_EQ(EAGAIN, errno);
    return got;
  }
  // fd[0] goes to the code under test and fd[1] is read by records(). A test that closes an end
  // itself must set it to -1, or the destructor closes that number a second time.
  int fd[2];
};

TEST(ReplyTest, OneWriteOfTheLineAndItsZeroByte) {
  // The explicit lengths keep the closing zero byte, which a plain literal conversion would drop:
  // "OK return value: 0" is 18 characters, so 19 bytes. A null text leaves the bare word, an empty
  // one still adds the space, and 7 shows that ok need not be exactly 1.
  struct {
    int ok;
    const char *text;
    std::string bytes;
  } cases[] = {
      {1, "return value: 0", std::string("OK return value: 0\0", 19)},
      {0, nullptr, std::string("FAIL\0", 5)},
      {1, nullptr, std::string("OK\0", 3)},
      {0, "invalid cmd or cmd format", std::string("FAIL invalid cmd or cmd format\0", 31)},
      {1, "ret: reg value: x :end\n", std::string("OK ret: reg value: x :end\n\0", 27)},
      {7, "", std::string("OK \0", 4)},
  };
  for (const auto &c : cases) {
    client_pair pair;
    EXPECT_EQ(0, reply_to_client(pair.fd[0], c.text, c.ok));
    // Comparing the whole vector checks the number of writes too: a zero byte sent separately
    // would arrive as a second record.
    EXPECT_EQ(std::vector<std::string>{c.bytes}, pair.records());
  }
}

TEST(ReplyTest, LongTextIsCutAt254Characters) {
  client_pair pair;
  // The limit covers the prefix: "OK " takes 3 characters, leaving 251 of the 300, and the zero
  // byte brings the record to 255.
  std::string text(300, 'x');
  EXPECT_EQ(0, reply_to_client(pair.fd[0], text.c_str(), 1));
  std::vector<std::string> got = pair.records();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(255u, got[0].size());
  EXPECT_EQ("OK " + text.substr(0, 251) + std::string(1, '\0'), got[0]);
}

TEST(ReplyTest, NegativeDescriptorIsReportedAndNothingWritten) {
  output_capture err(2);
  EXPECT_EQ(-1, reply_to_client(-1, "return value: 0", 1));
  EXPECT_EQ("write return value: 0 to invalid fd \n", err.take());
}

TEST(ReplyTest, FailedWriteIsReportedWithTheSystemsMessage) {
  const int fd = 1000;
  // The test needs a descriptor number that is not open; otherwise the reply would land in some
  // unrelated file and no error would come.
  ASSERT_EQ(-1, fcntl(fd, F_GETFD)) << "descriptor 1000 is open";
  output_capture err(2);
  EXPECT_EQ(-1, reply_to_client(fd, "x", 0));
  EXPECT_EQ("write FAIL x to client_fd:" + std::to_string(fd) + " fail (error:Bad file descriptor)",
            err.take());
}

TEST(ReplyTest, PeerThatHasGoneRaisesNoSignal) {
  client_pair pair;
  close(pair.fd[1]);
  pair.fd[1] = -1;
  // SIGPIPE keeps its default action: a plain write would end this process.
  signal(SIGPIPE, SIG_DFL);
  output_capture err(2);
  EXPECT_EQ(-1, reply_to_client(pair.fd[0], "return value: 0", 1));
  EXPECT_EQ("write OK return value: 0 to client_fd:" + std::to_string(pair.fd[0]) +
                " fail (error:Broken pipe)",
            err.take());
}

TEST(ReplyTest, DescriptorThatIsNoSocketIsWritten) {
  int p[2];
  // A pipe rejects socket calls such as send with ENOTSOCK, so the reply must get through by a
  // means that also works on a non-socket.
  ASSERT_EQ(0, pipe2(p, O_CLOEXEC));
  EXPECT_EQ(0, reply_to_client(p[1], "return value: 0", 1));
  char buf[64];
  EXPECT_EQ(19, read(p[0], buf, sizeof buf));
  EXPECT_EQ(std::string("OK return value: 0\0", 19), std::string(buf, 19));
  close(p[0]);
  close(p[1]);
}

}  // namespace
