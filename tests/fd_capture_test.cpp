// A descriptor captured into a file that is kept from one capture to the
// next: each capture takes only what was written while it lasted, and a
// kept file is emptied once earlier captures have left much in it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "fd_capture.h"

namespace {

// Writes text to fd as a process started meanwhile would: straight to the
// descriptor, past the standard streams.
void write_through(int fd, const std::string &text) {
  ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
}

off_t size_of(int file) {
  struct stat st;
  return fstat(file, &st) == 0 ? st.st_size : -1;
}

TEST(FdCapture, AKeptFileGivesEachCaptureItsOwnText) {
  int file = fd_capture::unnamed_file();
  ASSERT_GE(file, 0);
  const std::string texts[] = {"the first call's message\n", "", "x", std::string(70000, 'b') + "\n", "last\n"};
  for (const std::string &text : texts) {
    fd_capture capture(STDERR_FILENO, file);
    ASSERT_TRUE(capture.ok());
    write_through(STDERR_FILENO, text);
    EXPECT_EQ(text, capture.take()) << "after " << size_of(file) << " bytes in the file";
  }
  // Standard error is back where it was.
  EXPECT_NE(-1, fcntl(STDERR_FILENO, F_GETFD));
  close(file);
}

TEST(FdCapture, AKeptFileIsEmptiedOnceItHoldsMuch) {
  int file = fd_capture::unnamed_file();
  ASSERT_GE(file, 0);
  const std::string block(256 * 1024, 'a');
  off_t largest = 0;
  for (int i = 0; i < 12; ++i) {
    fd_capture capture(STDOUT_FILENO, file);
    write_through(STDOUT_FILENO, block);
    EXPECT_EQ(block, capture.take());
    largest = std::max(largest, size_of(file));
  }
  // Never more than the bound and one capture's text.
  EXPECT_LE(largest, (1 << 20) + static_cast<off_t>(block.size()));
  EXPECT_GT(largest, static_cast<off_t>(block.size()));
  close(file);
}

}  // namespace
