// Shared fixtures of the test suite.
#include "test_support.h"

#include <android/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "tarvo_build_config.h"

namespace tarvo_test {

namespace {

// Guards captured, since the logger runs on whichever thread writes a log message.
std::mutex trace_lock;
std::vector<trace> captured;

void logger(const struct __android_logger_data *data, const char *message) {
  std::lock_guard<std::mutex> hold(trace_lock);
  // A null tag is stored as an empty string, because a std::string cannot be built from a null
  // pointer.
  captured.push_back({data->priority, data->tag ? data->tag : "", message});
}

// Makes each directory above the last component: for "/a/b/c.log" it makes "/a", then "/a/b". The
// search starts at 1 to skip the root slash. Results of mkdir are ignored, as the directories
// often exist already.
void make_parent_dirs(const std::string &path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), 0755);
  }
}

// The process's socket directory; removed at exit by the process that made
// it, never by a child that inherited the object.
struct private_dir {
  std::string path;
  pid_t owner = getpid();
  private_dir() {
    // A writable array, because mkdtemp replaces the X's in place.
    char name[] = "/tmp/tarvo-test-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("cannot make a directory under /tmp");
    path = name;
  }
  ~private_dir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (getpid() == owner) std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::string &socket_dir() {
  static const private_dir dir;
  return dir.path;
}

void use_fake_tool() {
  static bool path_set = false;
  // PATH is extended once per process, so repeated calls do not stack up the same directory.
  if (!path_set) {
    std::string path = FAKE_TOOL_DIR;
    if (const char *old = getenv("PATH")) path += std::string(":") + old;
    setenv("PATH", path.c_str(), 1);
    path_set = true;
  }
  for (const char *name : {"FAKE_TARVO_LOG", "FAKE_TARVO_SIGNAL", "FAKE_TARVO_EXIT"}) unsetenv(name);
  setenv("FAKE_TARVO_ARGV", fake_tool_args_file().c_str(), 1);
  // With the old record gone, fake_tool_args reports ran == false until the tool runs again.
  unlink(fake_tool_args_file().c_str());
  make_parent_dirs(TARVO_RESULT_LOG);
}

void fake_tool_exit(int code) { setenv("FAKE_TARVO_EXIT", std::to_string(code).c_str(), 1); }
void fake_tool_signal(int sig) { setenv("FAKE_TARVO_SIGNAL", std::to_string(sig).c_str(), 1); }
void fake_tool_writes_log(const std::string &text) { setenv("FAKE_TARVO_LOG", text.c_str(), 1); }

std::string fake_tool_args_file() {
  return std::string(TEST_SCRATCH_DIR) + "/fake_tarvo_args." + std::to_string(getpid());
}

std::vector<std::string> fake_tool_args(bool *ran) {
  bool exists = false;
  std::string data = read_file(fake_tool_args_file(), &exists);
  if (ran) *ran = exists;
  std::vector<std::string> args;
  // Arguments are separated by their closing NUL: "a\0\0bc\0" gives "a", "" and "bc", so empty
  // arguments are kept.
  for (size_t start = 0; start < data.size();) {
    size_t end = data.find('\0', start);
    args.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

void write_result_log(const std::string &text) {
  make_parent_dirs(TARVO_RESULT_LOG);
  // The temporary stream closes at the end of the statement, so the text is in the file on return.
  std::ofstream(TARVO_RESULT_LOG, std::ios::binary | std::ios::trunc) << text;
}

void remove_result_log() {
  unlink(TARVO_RESULT_LOG);
  // Takes away an empty directory standing at the log's path, which unlink does not remove.
  rmdir(TARVO_RESULT_LOG);
}

void capture_traces() {
  __android_log_set_logger(logger);
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  clear_traces();
}

void clear_traces() {
  std::lock_guard<std::mutex> hold(trace_lock);
  captured.clear();
}

std::vector<trace> traces() {
  // The copy is made under the lock, so callers can walk it while logging goes on.
  std::lock_guard<std::mutex> hold(trace_lock);
  return captured;
}

std::vector<std::string> trace_texts() {
  std::vector<std::string> texts;
  for (const trace &t : traces()) texts.push_back(t.text);
  return texts;
}

output_capture::output_capture(int fd) : fd_capture(fd) {
  if (!ok()) throw std::runtime_error("capture failed");
}

std::string read_file(const std::string &path, bool *exists) {
  std::ifstream in(path, std::ios::binary);
  // Tested before reading, so an empty file still counts as existing, while a missing one gives
  // false and empty text.
  if (exists) *exists = in.good();
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tarvo_test
