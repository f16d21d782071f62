// Collecting what a process writes to one of its descriptors
// (standard output or standard error) for a while.
#ifndef TARVO_TOOLS_FD_CAPTURE_H
#define TARVO_TOOLS_FD_CAPTURE_H

#include <sys/types.h>

#include <string>

class fd_capture {
 public:
  // Flushes the standard streams and points fd at an unnamed temporary file.
  explicit fd_capture(int fd);
  // The same with file, an unnamed file of the caller's (see unnamed_file)
  // that stays open for the next capture, never closed here: the capture
  // takes what is written after the file's end, and empties the file first
  // only once earlier captures have left much in it. Saves making and
  // emptying a file for every capture.
  fd_capture(int fd, int file);
  ~fd_capture();
  fd_capture(const fd_capture &) = delete;
  fd_capture &operator=(const fd_capture &) = delete;

  // False when the descriptor could not be redirected.
  bool ok() const { return saved_ >= 0 && file_ >= 0; }

  // Flushes, points fd back where it was and returns what was written.
  std::string take();

  // A file without a name, readable and writable, closed on exec, or -1.
  static int unnamed_file();

 private:
  void restore();
  int fd_;
  int file_;
  off_t start_;  // where this capture's text begins in file_
  int saved_;
  bool owned_;
};

#endif
