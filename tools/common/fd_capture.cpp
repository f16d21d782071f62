// A descriptor redirected to an unnamed temporary file and back.
#include "fd_capture.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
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

fd_capture::fd_capture(int fd, int file) : fd_(fd), file_(file), saved_(-1), owned_(false) {
  fflush(nullptr);
  struct stat st;
  // An empty file is left as it is: emptying one afresh costs a file
  // system such as ext4 more than the capture itself.
  if (file_ >= 0 && (fstat(file_, &st) != 0 || (st.st_size > 0 && ftruncate(file_, 0) != 0) ||
                     lseek(file_, 0, SEEK_SET) != 0))
    return;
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
  for (off_t at = 0; file_ >= 0 && (n = pread(file_, buf, sizeof buf, at)) > 0; at += n) text.append(buf, n);
  return text;
}
