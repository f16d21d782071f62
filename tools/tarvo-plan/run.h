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
  std::string answer;     // the daemon's structured answer, without the zero byte
  std::string outcome;    // the answer's outcome; empty when there is none
  double duration_ms = 0;
  // A run step's program: line is its words joined, answer its standard
  // output; words empty for a line sent to the handset.
  std::vector<std::string> words;
  std::string errors;       // the start of its standard error
  bool errors_cut = false;  // its standard error went on past errors
  std::optional<int> exit_status;  // absent when it did not exit by itself
};

// One measurement of a run, in the step's order of its measures.
struct measured {
  bool read = false;            // false: its answer never came (the run ended before it)
  std::optional<double> value;  // absent when the answer held no number
  std::string text;             // the matched group, the field or the printed value, as the answer had it
  verdict result = verdict::ERROR;
  bool marginal = false;        // it passed within the marginal band of a limit
};

// One attempt of a run that was tried again.
struct attempt_result {
  std::vector<line_result> lines;
  std::vector<measured> measures;
  verdict result = verdict::ERROR;
  std::string reason;
};

// One run of a step: the whole step, or one value of its sweep.
struct step_result {
  bool teardown = false;     // a run of the plan's teardown
  size_t step = 0;           // index into the plan's steps, or its teardown
  std::string sweep_value;   // empty when the step has no sweep
  size_t value_index = 0;    // into the step's sweep values; 0 when it has none
  std::vector<line_result> lines;
  std::vector<measured> measures;  // one per measure of the step, when it was run
  verdict result = verdict::ERROR;
  std::string reason;        // why it did not pass; empty when it did
  // A step with retry: how many attempts were made (lines, measure, result
  // and reason are the last one's) and the attempts before it, at most
  // MAX_RETRY_COUNT of them.
  size_t attempts = 1;
  std::vector<attempt_result> earlier;
};

// A handset's run as a whole; its runs go, one by one, to the progress
// function as they end.
struct handset_result {
  std::string name;
  std::string endpoint;
  bool reached = false;
  std::string lost;  // why the link failed (unreachable or gone); empty otherwise
  std::string refused;  // why a check of the caller's ended the run early; empty otherwise
  bool interrupted = false;  // a stop signal ended the run early
  // With a plan that has a teardown: whether it was run, and why not.
  bool torn_down = false;
  std::string no_teardown;
  std::string started, ended;  // UTC, ISO 8601 with milliseconds
  double duration_ms = 0;
  size_t runs = 0;  // as many as the plan has
  verdict result = verdict::ERROR;
};

// How many runs the plan has: one per step, or one per sweep value.
size_t runs_in(const plan &p);

// The step that r is a run of.
const plan_step &step_of(const plan &p, const step_result &r);

// The name of a run as the outputs show it: "step" or "step [variable=value]",
// after "teardown: " for a run of the teardown.
std::string run_label(const plan &p, const step_result &r);

// Called after each run with the number of runs done; the run is not kept.
using progress_fn = std::function<void(size_t done, const step_result &last)>;

class daemon_link;

// What a caller adds to a handset's run, each part optional: reached is
// called on the handset's link once it is reached, before the first step
// (what it sends there is its own affair: it leaves the link reached and
// answered); checked after each run of the plan's steps (not the
// teardown's), before progress sees it: a text it returns ends the
// handset's run there, its remaining runs errors with that reason, which
// is kept in refused, and the teardown still runs.
struct run_hooks {
  std::function<void(daemon_link &)> reached;
  std::function<std::string(const step_result &)> checked;
};

// Runs every step of p in order on the handset at endpoint, each line as a
// structured request. Never throws for anything the daemon does. A run that
// meets its expectation and limits passes; one whose unit refused (refused,
// unknown_command, radio_refused, driver_error) against it, or whose
// measurement is missing or outside its limits, fails; one whose equipment
// failed (driver_unreachable, no_answer, malformed_answer, tool_failed) is
// an error. A handset that cannot be reached, that goes away, or whose
// daemon does not answer structured requests (bad_request, or an answer
// that is not one) gets its remaining runs as errors, and so does one whose
// run stop_fd (-1: none) ends by becoming readable. Each of a step's
// measures reads the answer to its line (the last by default); one whose
// line got no answer that met the expectation is an error, and the run
// fails when any measure fails. A run step starts its program (see
// run_instrument) with TARVO_PLAN_HANDSET=name and, when swept, the sweep
// variable set, bounded by the step's timeout; the program exiting other
// than 0, printing what read_printed refuses, or not printing a value that
// a measure names is an error. A step's timeout_ms
// takes the place of timeout_ms for its lines. A step with retry whose run
// fails, meets an equipment error or gets no answer (the link is made
// again) is run again, up to its count, after its delay; a stop ends the
// delay at once.
//
//
// Then a plan's teardown runs on every handset that was reached and not
// lost, whatever its steps did (a stop signal included), on a connection of
// its own that no stop ends, each wait bounded by the timeouts; its runs go
// to progress too (teardown set). Their verdicts leave the handset's
// verdict as it is, except that a handset that goes away in the teardown is
// an error. A handset that gets no teardown has why in no_teardown.
handset_result run_handset(const plan &p, const std::string &name, const std::string &endpoint, long timeout_ms,
                           int stop_fd, const progress_fn &progress, const run_hooks &hooks = {});

// The current time, UTC, as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string utc_now();

#endif
