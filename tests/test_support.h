// Shared fixtures of the test suite: the fake tool, the result log, trace
// capture and the capture of standard output and standard error.
#ifndef TARVO_TESTS_TEST_SUPPORT_H
#define TARVO_TESTS_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "fd_capture.h"

namespace tarvo_test {

// Puts the fake tool's directory first on PATH and clears its settings.
void use_fake_tool();
// Environment settings of the fake tool (see fixtures/fake_tarvo.cpp).
void fake_tool_exit(int code);
void fake_tool_signal(int sig);
void fake_tool_writes_log(const std::string &text);
// Where the fake tool records its arguments; read back with fake_tool_args.
std::string fake_tool_args_file();
// The arguments of the last run, or an empty list with ran == false.
std::vector<std::string> fake_tool_args(bool *ran = nullptr);

// The result log of this build.
void write_result_log(const std::string &text);
void remove_result_log();

// Traces written to the Android log since the last clear_traces().
struct trace {
  int priority;
  std::string tag;
  std::string text;
};
void capture_traces();
void clear_traces();
std::vector<trace> traces();
std::vector<std::string> trace_texts();

// Captures everything written to stdout or stderr between start and take.
class output_capture : public fd_capture {
 public:
  explicit output_capture(int fd);
};

std::string read_file(const std::string &path, bool *exists = nullptr);

// A private directory of this test process, short enough to hold Unix
// socket paths wherever the build tree lies (a socket's path is limited to
// 107 bytes). It is made on first use under /tmp and removed with
// everything in it when the process exits.
const std::string &socket_dir();

}  // namespace tarvo_test

#endif
