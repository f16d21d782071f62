// Running the real programs as a user does: start them with their own
// environment, read what they print, wait for them, all with bounded waits.
#ifndef TARVO_TESTS_PROCESS_SUPPORT_H
#define TARVO_TESTS_PROCESS_SUPPORT_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tarvo_test {

struct run_result {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Environment changes for a program: a value, or unset when empty.
using env_changes = std::map<std::string, std::string>;

// Runs a program to its end with the given input on standard input.
run_result run_program(const std::vector<std::string> &argv, const env_changes &env = {},
                       const std::string &input = "");

// A program left running in the background, its standard output readable.
class background {
 public:
  // With merge_err its standard error is read with its standard output.
  background(const std::vector<std::string> &argv, const env_changes &env = {}, bool merge_err = false);
  ~background();
  // The next line of its standard output (without the line feed), or an
  // empty text when none arrives within timeout_ms.
  std::string read_line(int timeout_ms = 10000);
  // Sends SIGTERM and returns its exit code (-1 when it did not exit).
  int stop();
  // Its process id, for signals of a test's own.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

// A connected Unix stream socket, or -1.
int connect_unix(const std::string &path);
// Sends the text and reads up to and including the next zero byte.
std::string ask(int fd, const std::string &text, int timeout_ms = 10000);

// A TCP connection to 127.0.0.1:port, or -1.
int connect_tcp(int port);
// The client's side of tarvod's TCP handshake on fd with secret: takes the
// challenge, sends "auth CN CP", and returns "OK" once the daemon has
// proved the secret too; otherwise what it answered (its zero byte
// included), or what came instead of a challenge.
std::string tcp_handshake(int fd, const std::string &secret);
// The line "auth CN CP\n" that answers challenge ("challenge DN" and its
// zero byte) with secret, and in daemon_proof the proof the daemon owes.
std::string auth_line(const std::string &challenge, const std::string &secret, std::string *daemon_proof = nullptr);

// The entries of a directory, not counting "." and "..", or -1 (for
// /proc/PID/fd and /proc/PID/task).
int entries_in(const std::string &dir);

}  // namespace tarvo_test

#endif
