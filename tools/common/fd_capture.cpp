// A descriptor redirected to a memfd and back.
#include "fd_capture.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

fd_capture::fd_capture(int fd) : fd_(fd) {
  fflush(nullptr);
  file_ = memfd_create("capture", MFD_CLOEXEC);
  saved_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (!ok() || dup2(file_, fd) < 0) restore();
}

fd_capture::~fd_capture() {
  restore();
  if (file_ >= 0) close(file_);
}

void fd_capture::restore() {
  fflush(nullptr);
  if (saved_ >= 0) {
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
}

std::string fd_capture::take() {
  restore();
  std::string text;
  char buf[4096];
  ssize_t n;
  for (off_t at = 0; file_ >= 0 && (n = pread(file_, buf, sizeof buf, at)) > 0; at += n) text.append(buf, n);
  return text;
}
