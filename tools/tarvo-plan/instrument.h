// A station program of a run step (an RF tester's driver, a meter): started
// without a shell in a process group of its own, bounded in time and in
// output, and what it printed read as one measurement a line.
#ifndef TARVO_PLAN_INSTRUMENT_H
#define TARVO_PLAN_INSTRUMENT_H

#include <string>
#include <vector>

// The most a program may print on standard output, and in how many lines.
constexpr size_t INSTRUMENT_OUTPUT_MAX = 1u << 20;
constexpr size_t INSTRUMENT_LINES_MAX = 10000;
// How much of its standard error is kept for the record.
constexpr size_t INSTRUMENT_ERRORS_KEPT = 16 * 1024;

struct instrument_run {
  bool started = false;
  bool exited = false;  // it ended by itself; exit_status is its code
  int exit_status = -1;
  int signal = 0;           // the signal that ended it, when it did not exit
  std::string out;          // its standard output, at most INSTRUMENT_OUTPUT_MAX bytes
  std::string errors;       // the start of its standard error, at most INSTRUMENT_ERRORS_KEPT bytes
  bool errors_cut = false;  // it wrote more to standard error than errors holds
  bool stopped = false;     // stop_fd became readable
  // Why the run is not one to read: it could not be started, outlived its
  // timeout, printed too much, or left its output open. Empty otherwise.
  std::string problem;
  double duration_ms = 0;
};

// Starts program (a path) with words as its argument vector (words[0] its
// own name), standard input /dev/null, standard output and error read here,
// no other descriptor of this process, default signal handling and mask,
// and the environment of this process with each NAME=VALUE of env in
// place of NAME. It runs in a process group of its own; once its main
// process has ended, and whenever the run is cut short (timeout_ms passed,
// too much output, stop_fd readable, -1: none), the group is killed with
// SIGKILL; the main process is always reaped before this returns, and every
// descriptor it opened is closed. Never throws.
instrument_run run_instrument(const std::string &program, const std::vector<std::string> &words,
                              const std::vector<std::string> &env, long timeout_ms, int stop_fd);

struct printed_value {
  std::string name;
  double value = 0;
  std::string text;  // the number as printed
  std::string unit;  // empty when it printed none
};

// Reads out, one JSON object {"name": TEXT, "value": NUMBER, "unit": TEXT}
// a line ("unit" may be left out). False with why, naming the line, when a
// line is not one, a name is printed twice, or there are more than
// INSTRUMENT_LINES_MAX lines.
bool read_printed(const std::string &out, std::vector<printed_value> *values, std::string *why);

#endif
