// The secret file's reader, shared by the daemon and its clients: one set of
// limits, and no message that shows the secret.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "secret_file.h"
#include "test_support.h"

namespace {

// Both limits are inclusive, and the line end, LF or CRLF, does not count: 15 bytes with CRLF make
// 17 in the file and are still too short. Only the first line matters, so an empty one is refused
// although a good secret follows. A zero byte is refused even in a line of 20 bytes, which is
// within the limits.
TEST(SecretFile, FirstLineWithinTheLimits) {
  const std::string dir = tarvo_test::socket_dir();
  const std::string path = dir + "/secret";
  const std::string longest(SECRET_MAX_BYTES, 'l'), shortest(SECRET_MIN_BYTES, 's');
  const struct {
    std::string file;
    bool taken;
    std::string secret;
  } cases[] = {
      {shortest + "\n", true, shortest},
      {longest + "\n", true, longest},
      {longest, true, longest},
      {longest + "\r\n", true, longest},
      {shortest + "\nsecond line\n", true, shortest},
      {"a secret with blanks\n", true, "a secret with blanks"},
      {"carriage\rinside-it\n", true, "carriage\rinside-it"},
      {shortest.substr(1) + "\n", false, ""},
      {shortest.substr(1) + "\r\n", false, ""},
      {longest + "x\n", false, ""},
      {longest + "x", false, ""},
      {longest + longest + "\n", false, ""},
      {"\n" + shortest + "\n", false, ""},
      {"", false, ""},
      {std::string("sixteen-bytes-\0-zero\n", 21), false, ""},
  };
  for (const auto &c : cases) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path, std::ios::trunc | std::ios::binary) << c.file;
    // The extra byte holds the terminating zero of a secret of full length.
    char secret[SECRET_MAX_BYTES + 1] = "";
    char why[512] = "";
    EXPECT_EQ(c.taken, secret_file_read(path.c_str(), secret, why, sizeof why)) << c.file.size();
    if (c.taken) {
      EXPECT_EQ(c.secret, secret);
    } else {
      EXPECT_EQ("the secret file " + path + " must hold a secret of 16 to 256 bytes on its first line",
                std::string(why));
    }
  }
  char secret[SECRET_MAX_BYTES + 1], why[512];
  EXPECT_FALSE(secret_file_read((dir + "/none").c_str(), secret, why, sizeof why));
  EXPECT_EQ("cannot read the secret file " + dir + "/none: No such file or directory", std::string(why));
}

// Only a regular file is read; a FIFO (which nobody writes), a directory or
// a device is refused at once, never waited on.
TEST(SecretFile, OnlyARegularFileIsRead) {
  const std::string dir = tarvo_test::socket_dir();
  const std::string fifo = dir + "/secret-fifo", subdir = dir + "/secret-dir";
  // A plain open of a FIFO for reading blocks until a writer comes, so a reader that opened it
  // that way would hang this test.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  ASSERT_EQ(0, mkdir(subdir.c_str(), 0700));
  // /dev/zero has neither an end nor a newline, so a search for the end of its first line would
  // find nothing.
  for (const std::string &path : {fifo, subdir, std::string("/dev/zero")}) {
    char secret[SECRET_MAX_BYTES + 1], why[512];
    EXPECT_FALSE(secret_file_read(path.c_str(), secret, why, sizeof why)) << path;
    EXPECT_EQ("the secret file " + path + " is not a regular file", std::string(why));
  }
}

}  // namespace
