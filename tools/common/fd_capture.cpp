// A descriptor redirected to an unnamed temporary file and back.
#include "fd_capture.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// A file without a name, readable and writable, closed on exec: made
// unnamed by the kernel where the file system can (O_TMPFILE), else created
// under a unique name that is removed at once. Looked for in $TMPDIR when
// that is an absolute path, then in /tmp and Android's /data/local/tmp.
int unnamed_file() {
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

}  // namespace

fd_capture::fd_capture(int fd) : fd_(fd) {
  fflush(nullptr);
  file_ = unnamed_file();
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
