// A descriptor redirected to an unnamed temporary file and back.
#include "fd_capture.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

// Made unnamed by the kernel where the file system can (O_TMPFILE), else
// created under a unique name that is removed at once. Looked for in
// $TMPDIR when that is an absolute path, then in /tmp and Android's
// /data/local/tmp.
int fd_capture::unnamed_file() {
  const char *dirs[] = {getenv("TMPDIR"), "/tmp", "/data/local/tmp"};
  for (const char *dir : dirs) {
    if (dir == nullptr || dir[0] != '/') continue;
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string path = std::string(dir) + "/tarvo-capture-XXXXXX";
    fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) continue;
    unlink(path.c_str());
    return fd;
  }
  return -1;
}

fd_capture::fd_capture(int fd) : fd_capture(fd, unnamed_file()) { owned_ = true; }

namespace {

// How much earlier captures may leave in a kept file before it is emptied.
constexpr off_t KEPT_TEXT_MAX = 1 << 20;

}  // namespace

fd_capture::fd_capture(int fd, int file) : fd_(fd), file_(file), start_(0), saved_(-1), owned_(false) {
  fflush(nullptr);
  // What earlier captures wrote stays in the file, and this one's text
  // starts at its end: emptying a file costs a file system such as ext4
  // more than the capture itself, so a kept file is emptied only once it
  // holds more than KEPT_TEXT_MAX.
  if (file_ >= 0) {
    off_t end = lseek(file_, 0, SEEK_END);
    if (end > KEPT_TEXT_MAX && (ftruncate(file_, 0) != 0 || (end = lseek(file_, 0, SEEK_SET)) != 0)) return;
    if (end < 0) return;
    start_ = end;
  }
  saved_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (!ok() || dup2(file_, fd) < 0) restore();
}

fd_capture::~fd_capture() {
  restore();
  if (owned_ && file_ >= 0) close(file_);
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
  for (off_t at = start_; file_ >= 0 && (n = pread(file_, buf, sizeof buf, at)) > 0; at += n) text.append(buf, n);
  return text;
}
