// tarvoctl: sends test commands to tarvod and prints its answers.
#include <errno.h>
#include <getopt.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "tarvo_build_config.h"
#include "tool_exit.h"
#include "unix_socket.h"

namespace {

// The statuses of the shared table that tarvoctl ends with.
enum tarvoctl_exit_status {
  EXIT_OK_ANSWER = TOOL_EXIT_OK,                   // every answer was "OK" (or a listing)
  EXIT_USAGE = TOOL_EXIT_USAGE,                    // wrong options, or a word that cannot be sent
  EXIT_FAIL_ANSWER = TOOL_EXIT_FAILED,             // an answer was "FAIL"
  EXIT_UNREACHABLE = TOOL_EXIT_DAEMON_UNREACHABLE,  // the daemon cannot be reached
  EXIT_NO_ANSWER = TOOL_EXIT_NO_ANSWER,            // the daemon closed the connection or did not answer in time
};

const char SYNOPSIS[] = "Usage: tarvoctl [--socket PATH] [--timeout MS] [words...]\n";

const char HELP[] =
    "Sends one test command to tarvod and prints its answer; with no words it\n"
    "sends each line of standard input as a command.\n"
    "\n"
    "Options:\n"
    "  --socket PATH  the daemon's socket (default " TARVO_SOCKET ")\n"
    "  --timeout MS   how long to wait for each answer (default 60000)\n"
    "  --help         this text\n"
    "  --version      the version\n";

const int EXIT_STATUSES[] = {EXIT_OK_ANSWER, EXIT_USAGE, EXIT_FAIL_ANSWER, EXIT_UNREACHABLE, EXIT_NO_ANSWER, -1};

long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The words as one line: a word with blanks, or an empty one, is quoted.
bool join_words(int argc, char **argv, std::string *line) {
  for (int i = 0; i < argc; ++i) {
    std::string word = argv[i];
    if (word.find_first_of("\"\n") != std::string::npos) return false;
    if (i > 0) *line += ' ';
    bool quote = word.empty() || word.find_first_of(" \t\r") != std::string::npos;
    *line += quote ? "\"" + word + "\"" : word;
  }
  return true;
}

// Sends one line and reads its answer, up to the zero byte.
int exchange(int fd, const std::string &line, long timeout_ms) {
  std::string out = line + "\n";
  if (!send_all(fd, out.data(), out.size())) tool_fail(EXIT_NO_ANSWER, "tarvoctl: the daemon closed the connection");
  std::string answer;
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    long long left = deadline - now_ms();
    pollfd p = {fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0)
      tool_fail(EXIT_NO_ANSWER, "tarvoctl: no answer within %ld ms", timeout_ms);
    char c;
    ssize_t n = recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) tool_fail(EXIT_NO_ANSWER, "tarvoctl: the daemon closed the connection");
    if (c == '\0') break;
    answer.push_back(c);
  }
  fputs(answer.c_str(), stdout);
  if (answer.empty() || answer.back() != '\n') fputc('\n', stdout);
  fflush(stdout);
  return answer.compare(0, 4, "FAIL") == 0 ? EXIT_FAIL_ANSWER : EXIT_OK_ANSWER;
}

}  // namespace

int main(int argc, char **argv) {
  const char *path = TARVO_SOCKET;
  long timeout_ms = 60000;
  static const option options[] = {
      {"socket", required_argument, nullptr, 's'},
      {"timeout", required_argument, nullptr, 't'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // Options end at the first word: the command's own words pass unchanged.
  for (int opt; (opt = getopt_long(argc, argv, "+", options, nullptr)) != -1;) {
    switch (opt) {
      case 's': path = optarg; break;
      case 't': {
        char *end;
        timeout_ms = strtol(optarg, &end, 10);
        if (*end != '\0' || timeout_ms < 1) tool_fail(EXIT_USAGE, "tarvoctl: --timeout takes milliseconds");
        break;
      }
      case 'h':
        fputs(SYNOPSIS, stdout);
        fputs(HELP, stdout);
        tool_print_exit_statuses(stdout, EXIT_STATUSES);
        return EXIT_OK_ANSWER;
      case 'V': tool_print_version("tarvoctl", TARVO_VERSION);
      default: tool_usage_error("tarvoctl", SYNOPSIS);
    }
  }

  std::string line;
  if (optind < argc && !join_words(argc - optind, argv + optind, &line))
    tool_fail(EXIT_USAGE, "tarvoctl: a word cannot hold a double quote or a line feed");

  std::string why;
  int fd = connect_unix(path, SOCK_STREAM, &why);
  if (fd < 0) tool_fail(EXIT_UNREACHABLE, "tarvoctl: cannot connect to %s: %s", path, why.c_str());

  int status = EXIT_OK_ANSWER;
  if (optind < argc) {
    status = exchange(fd, line, timeout_ms);
  } else {
    while (std::getline(std::cin, line))
      if (exchange(fd, line, timeout_ms) == EXIT_FAIL_ANSWER) status = EXIT_FAIL_ANSWER;
  }
  close(fd);
  return status;
}
