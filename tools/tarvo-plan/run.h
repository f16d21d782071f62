// Running a plan on one handset, and what a run leaves: every line sent
// with its answer, every measurement with its limits and verdict.
#ifndef TARVO_PLAN_RUN_H
#define TARVO_PLAN_RUN_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plan.h"

enum class verdict { PASS, FAIL, ERROR, SKIPPED };

// "pass", "fail", "error", "skipped".
const char *verdict_name(verdict v);

struct line_result {
  std::string line;
  bool sent = false;      // false: an earlier line of the step ended it
  bool answered = false;  // false: the daemon went away or did not answer
  std::string answer;     // without the zero byte
  double duration_ms = 0;
};

struct measured {
  std::optional<double> value;  // absent when the answer held no number
  std::string text;             // the matched group, as the answer had it
  verdict result = verdict::ERROR;
};

// One run of a step: the whole step, or one value of its sweep.
struct step_result {
  size_t step = 0;           // index into the plan's steps
  std::string sweep_value;   // empty when the step has no sweep
  std::vector<line_result> lines;
  std::optional<measured> measure;  // when the step measures and was run
  verdict result = verdict::ERROR;
  std::string reason;        // why it did not pass; empty when it did
};

struct handset_result {
  std::string name;
  std::string endpoint;
  bool reached = false;
  std::string lost;  // why the link failed (unreachable or gone); empty otherwise
  bool interrupted = false;  // a stop signal ended the run early
  std::string started, ended;  // UTC, ISO 8601 with milliseconds
  double duration_ms = 0;
  std::vector<step_result> steps;
  verdict result = verdict::ERROR;
};

// How many runs the plan has: one per step, or one per sweep value.
size_t runs_in(const plan &p);

// The name of a run as the outputs show it: "step" or "step [variable=value]".
std::string run_label(const plan &p, const step_result &r);

// Called after each run with the number of runs done.
using progress_fn = std::function<void(size_t done, const step_result &last)>;

// Runs every step of p in order on the handset at endpoint. Never throws
// for anything the daemon does; a handset that cannot be reached, or that
// goes away, gets its remaining runs as errors, and so does one whose run
// stop_fd (-1: none) ends by becoming readable.
handset_result run_handset(const plan &p, const std::string &name, const std::string &endpoint, long timeout_ms,
                           int stop_fd, const progress_fn &progress);

// The current time, UTC, as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string utc_now();

#endif
