// Collecting what a process writes to one of its descriptors
// (standard output or standard error) for a while.
#ifndef TARVO_TOOLS_FD_CAPTURE_H
#define TARVO_TOOLS_FD_CAPTURE_H

#include <string>

class fd_capture {
 public:
  // Flushes the standard streams and points fd at an unnamed temporary file.
  explicit fd_capture(int fd);
  ~fd_capture();
  fd_capture(const fd_capture &) = delete;
  fd_capture &operator=(const fd_capture &) = delete;

  // False when the descriptor could not be redirected.
  bool ok() const { return saved_ >= 0 && file_ >= 0; }

  // Flushes, points fd back where it was and returns what was written.
  std::string take();

 private:
  void restore();
  int fd_;
  int file_;
  int saved_;
};

#endif
