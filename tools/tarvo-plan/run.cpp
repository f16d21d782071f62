// One handset through the plan: lines sent in order over one connection,
// answers checked against the step's expectation and limits.
#include "run.h"

#include <time.h>

#include "daemon_link.h"
#include "monotonic_exact.h"

namespace {

double ms_since(double start_ms) { return monotonic_ms_exact() - start_ms; }

// The reply line's first word: the word alone, or followed by a space and
// the text.
bool starts_with_word(const std::string &answer, const std::string &word) {
  return answer.compare(0, word.size(), word) == 0 && (answer.size() == word.size() || answer[word.size()] == ' ');
}

bool meets(expectation e, const std::string &answer) {
  switch (e) {
    case expectation::OK: return starts_with_word(answer, "OK");
    case expectation::FAIL: return starts_with_word(answer, "FAIL");
    case expectation::ANY: return true;
  }
  return false;
}

const char *expected_text(expectation e) { return e == expectation::OK ? "OK" : "FAIL"; }

std::string number_text(double v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// Reads the measurement from the answer and judges it against the limits.
measured measure_answer(const measurement &m, const std::string &answer, std::string *reason) {
  measured out;
  std::smatch match;
  if (!std::regex_search(answer, match, m.regex) || !match[1].matched) {
    out.result = verdict::FAIL;
    *reason = "the answer does not match the pattern of " + m.name;
    return out;
  }
  out.text = match[1].str();
  double value;
  if (!read_number(out.text, &value)) {
    out.result = verdict::FAIL;
    *reason = m.name + ": \"" + out.text + "\" is not a number";
    return out;
  }
  out.value = value;
  if ((m.min && value < *m.min) || (m.max && value > *m.max)) {
    out.result = verdict::FAIL;
    *reason = m.name + " " + number_text(value) + (m.unit.empty() ? "" : " " + m.unit) + " outside " +
              (m.min ? number_text(*m.min) : std::string("-inf")) + " .. " +
              (m.max ? number_text(*m.max) : std::string("inf"));
    return out;
  }
  out.result = verdict::PASS;
  return out;
}

}  // namespace

const char *verdict_name(verdict v) {
  switch (v) {
    case verdict::PASS: return "pass";
    case verdict::FAIL: return "fail";
    case verdict::ERROR: return "error";
    case verdict::SKIPPED: return "skipped";
  }
  return "error";
}

size_t runs_in(const plan &p) {
  size_t n = 0;
  for (const plan_step &s : p.steps) n += s.sweep_values.empty() ? 1 : s.sweep_values.size();
  return n;
}

std::string run_label(const plan &p, const step_result &r) {
  const plan_step &s = p.steps[r.step];
  if (s.sweep_variable.empty()) return s.name;
  return s.name + " [" + s.sweep_variable + "=" + r.sweep_value + "]";
}

std::string utc_now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  gmtime_r(&ts.tv_sec, &t);
  char buf[40];
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &t);
  snprintf(buf + n, sizeof buf - n, ".%03ldZ", ts.tv_nsec / 1000000);
  return buf;
}

handset_result run_handset(const plan &p, const std::string &name, const std::string &endpoint, long timeout_ms,
                           int stop_fd, const progress_fn &progress) {
  handset_result h;
  h.name = name;
  h.endpoint = endpoint;
  h.started = utc_now();
  double start = monotonic_ms_exact();

  daemon_link link(stop_fd);
  std::string why;
  const std::string STOPPED = "stopped by a signal before the end of the plan";
  h.reached = link.reach(endpoint, &why);
  if (!h.reached) h.lost = link.stopped() ? STOPPED : "cannot reach " + endpoint + ": " + why;
  std::string stopped_by;  // the run whose failure stops the plan

  size_t done = 0;
  for (size_t i = 0; i < p.steps.size(); ++i) {
    const plan_step &step = p.steps[i];
    std::vector<std::string> values = step.sweep_values;
    if (values.empty()) values.push_back("");
    for (const std::string &value : values) {
      step_result r;
      r.step = i;
      r.sweep_value = value;
      for (const std::string &line : lines_for(step, value)) {
        line_result l;
        l.line = line;
        r.lines.push_back(l);
      }
      if (!h.lost.empty()) {
        r.result = verdict::ERROR;
        r.reason = h.lost;
      } else if (!stopped_by.empty()) {
        r.result = verdict::SKIPPED;
        r.reason = "skipped: " + stopped_by + " failed and stops the plan";
      } else {
        r.result = verdict::PASS;
        for (line_result &l : r.lines) {
          if (link.stopped()) {
            h.lost = STOPPED;
            r.result = verdict::ERROR;
            r.reason = h.lost;
            break;
          }
          double sent_at = monotonic_ms_exact();
          l.sent = true;
          l.answered = link.exchange(l.line, timeout_ms, &l.answer, &why);
          l.duration_ms = ms_since(sent_at);
          if (!l.answered) {
            h.lost = link.stopped() ? STOPPED : "handset gone: " + why;
            r.result = verdict::ERROR;
            r.reason = h.lost;
            break;
          }
          if (!meets(step.expect, l.answer)) {
            r.result = verdict::FAIL;
            r.reason = std::string("expected ") + expected_text(step.expect) + ", answer: " + l.answer;
            break;
          }
        }
        if (r.result == verdict::PASS && step.measure) {
          r.measure = measure_answer(*step.measure, r.lines.back().answer, &r.reason);
          r.result = r.measure->result;
        }
        if (r.result == verdict::FAIL && step.on_fail == on_failure::STOP) stopped_by = run_label(p, r);
      }
      h.steps.push_back(std::move(r));
      if (progress) progress(++done, h.steps.back());
    }
  }
  h.interrupted = h.lost == STOPPED;
  link.hang_up();

  h.result = verdict::PASS;
  for (const step_result &r : h.steps) {
    if (r.result == verdict::ERROR) h.result = verdict::ERROR;
    if (r.result == verdict::FAIL && h.result == verdict::PASS) h.result = verdict::FAIL;
  }
  h.ended = utc_now();
  h.duration_ms = ms_since(start);
  return h;
}
