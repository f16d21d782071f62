// One call of tarvo_runcommand with its reply, listing and messages taken.
#include "runner.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Collects what is written to one of the standard descriptors.
class capture {
 public:
  explicit capture(int fd) : fd_(fd) {
    fflush(nullptr);
    file_ = memfd_create("tarvod-capture", MFD_CLOEXEC);
    saved_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (file_ >= 0 && saved_ >= 0) dup2(file_, fd);
  }
  ~capture() {
    restore();
    if (file_ >= 0) close(file_);
  }
  std::string take() {
    restore();
    std::string text;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; file_ >= 0 && (n = pread(file_, buf, sizeof buf, at)) > 0; at += n) text.append(buf, n);
    return text;
  }

 private:
  void restore() {
    fflush(nullptr);
    if (saved_ >= 0) {
      dup2(saved_, fd_);
      close(saved_);
      saved_ = -1;
    }
  }
  int fd_;
  int file_;
  int saved_;
};

std::string first_line(const std::string &text) {
  size_t end = text.find('\n');
  return text.substr(0, end);
}

}  // namespace

bool runner::load(const char *path, std::string *why) {
  void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib != nullptr) runcommand_ = reinterpret_cast<int (*)(int, int, char **)>(dlsym(lib, "tarvo_runcommand"));
  if (runcommand_ == nullptr) {
    *why = dlerror();
    return false;
  }
  return true;
}

std::string runner::run(const std::vector<std::string> &words) {
  std::vector<std::string> copy = words;
  std::vector<char *> argv;
  for (std::string &w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::lock_guard<std::mutex> hold(lock_);
  // The library answers on one end of a pair; a sequenced-packet pair keeps
  // its single write as one record.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
    return std::string("FAIL cannot make the reply channel: ") + strerror(errno);

  int result;
  std::string out, err;
  {
    capture out_capture(STDOUT_FILENO), err_capture(STDERR_FILENO);
    result = runcommand_(pair[0], static_cast<int>(copy.size()), argv.data());
    out = out_capture.take();
    err = err_capture.take();
  }
  // The library's messages stay visible to whoever runs the daemon.
  if (!err.empty()) fputs(err.c_str(), stderr);

  char reply[512];
  ssize_t n = recv(pair[1], reply, sizeof reply, MSG_DONTWAIT);
  close(pair[0]);
  close(pair[1]);
  if (n > 0) {
    std::string line(reply, static_cast<size_t>(n));
    if (!line.empty() && line.back() == '\0') line.pop_back();
    return line;
  }
  if (result == 0 && !out.empty()) return out;
  if (!err.empty()) return "FAIL " + first_line(err);
  return "FAIL no reply from the library (result " + std::to_string(result) + ")";
}
