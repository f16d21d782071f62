// A station test plan: the steps that every handset runs, read from YAML.
#ifndef TARVO_PLAN_PLAN_H
#define TARVO_PLAN_PLAN_H

#include <optional>
#include <string>
#include <vector>

#include "matcher.h"

namespace re2 {
class RE2;
}

enum class expectation { OK, FAIL, ANY };

// "ok", "fail" or "any", as a plan writes it.
const char *expectation_name(expectation e);
enum class on_failure { CONTINUE, STOP };

// Where a measurement's number is in the answer: the answer's value itself
// (a one-number getter), one key of an object value, or one word of an
// array value (value[N], the registers).
enum class field_form { VALUE, KEY, INDEX };

struct measurement {
  std::string name;
  std::string pattern;  // as written in the plan; empty when the field is given
  std::shared_ptr<const matcher> match;  // its first group is the value, searched in the answer's text
  std::string field;    // as written in the plan; empty when the pattern is given
  field_form form = field_form::VALUE;
  std::string key;      // the key of a KEY field
  size_t index = 0;     // the word of an INDEX field
  std::optional<double> min, max, equals;
  std::string unit;
  // Percent of the span max - min: a passing value within it of a limit is
  // marginal. 0: no marginal band.
  double marginal_pct = 0;
  size_t line = 0;   // 1-based index into the step's send lines; 0: the last
  bool hex = false;  // its limits or equals were written 0x...
};

struct plan_step {
  std::string name;
  std::vector<std::string> send;  // lines, with {variable} still in them
  // A station program's words, with {variable} still in them, instead of
  // send; run is the program as it is started (found by PATH when it has
  // no slash, otherwise relative to the plan's directory).
  std::vector<std::string> run;
  std::string program;
  std::string sweep_variable;     // empty: the step runs once
  std::vector<std::string> sweep_values;
  expectation expect = expectation::OK;
  std::vector<measurement> measures;  // each name once in the whole plan
  on_failure on_fail = on_failure::CONTINUE;
  long timeout_ms = 0;        // 0: the run's --timeout
  bool has_retry = false;     // retry was given (even with count 0)
  unsigned retry_count = 0;   // attempts after the first, at most MAX_RETRY_COUNT
  long retry_delay_ms = 0;    // between attempts, at most MAX_RETRY_DELAY_MS
};

// The bounds of a step's timeout_ms and retry.
constexpr long MAX_STEP_TIMEOUT_MS = 3600000;
constexpr unsigned MAX_RETRY_COUNT = 10;
constexpr long MAX_RETRY_DELAY_MS = 600000;

struct plan {
  std::string name;
  std::string text;    // the file as read
  std::string sha256;  // of text, 64 lower-case hexadecimal digits
  std::vector<plan_step> steps;
  std::vector<plan_step> teardown;  // run on every reachable handset after its steps, whatever happened
  // With --limits: the file whose limits replaced the plan's, and its SHA-256.
  std::string limits_path, limits_sha256;
  // Units: the form of a serial (an RE2 pattern that the whole serial must
  // match; empty: any), the step whose value is the serial (empty: the
  // serials come from the command line) and its index in steps, and the
  // attempts a serial may have with the plan (0: no bound).
  std::string serial_pattern;
  std::shared_ptr<const re2::RE2> serial_re;
  std::string serial_from;
  size_t serial_step = 0;
  unsigned max_attempts = 0;
};

// The bound of retest's max_attempts.
constexpr unsigned MAX_ATTEMPTS_MAX = 100;

// Whether serial is of the plan's serial_pattern (always, without one).
bool serial_matches(const plan &p, const std::string &serial);

// Splits a send line into the words of a structured request, as the daemon
// splits a plain line. Returns false with why when it cannot be split.
bool line_words(const std::string &line, std::vector<std::string> *words, std::string *why);

// Checks a send line as the daemon's structured path will take it: a device
// word, a command of the list, and words that fit the command. Returns an
// empty text when it does, otherwise what is wrong.
std::string line_problem(const std::string &line);

// Reads the plan at path. Returns false with one message of the form
// "FILE:LINE:COLUMN: what is wrong" (or "FILE: why" when it cannot be read)
// in why; nothing is half-filled that a caller could use.
bool load_plan(const std::string &path, plan *out, std::string *why);

// The same for a plan's text, its faults named after path.
bool load_plan_text(const std::string &path, const std::string &text, plan *out, std::string *why);

// SHA-256 of data (OpenSSL's libcrypto) as 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::string &data);

// The lines of one run of the step: each line of send with {variable}
// replaced by value (no replacement when the step has no sweep).
std::vector<std::string> lines_for(const plan_step &step, const std::string &value);

// Line i of send for one run of the step, as lines_for gives it.
std::string line_for(const plan_step &step, size_t i, const std::string &value);

// The words of a run step's program for one run, {variable} replaced by
// value as in lines_for; the first is the program as it is started.
std::vector<std::string> run_words(const plan_step &step, const std::string &value);

// The send line (0-based) whose answer m is read from: its line, or the
// step's last.
size_t measure_line(const plan_step &step, const measurement &m);

// Checks the limits of m as a plan gives them: min not above max, equals
// alone, a marginal band only between a min below a max. Returns an empty
// text when they fit, otherwise what is wrong.
std::string limits_problem(const measurement &m);

// Whether text is a number written in hexadecimal (0x..., -0x...).
bool is_hex_number(const std::string &text);

// Reads a number: decimal (with an optional sign, fraction and exponent), or
// hexadecimal when it starts with 0x or 0X. The whole text must be the
// number. Returns false when it is not one.
bool read_number(const std::string &text, double *value);

#endif
