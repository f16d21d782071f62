// One handset through the plan: lines sent in order over one connection,
// answers checked against the step's expectation and limits.
#include "run.h"

#include <errno.h>
#include <poll.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include "daemon_link.h"
#include "instrument.h"
#include "monotonic_exact.h"

namespace {

using json = nlohmann::json;

double ms_since(double start_ms) { return monotonic_ms_exact() - start_ms; }

// What an answer's outcome says of the handset.
enum class outcome_class { OK, REFUSAL, EQUIPMENT, UNKNOWN };

outcome_class classify(const std::string &outcome) {
  if (outcome == "ok") return outcome_class::OK;
  for (const char *o : {"refused", "unknown_command", "radio_refused", "driver_error"})
    if (outcome == o) return outcome_class::REFUSAL;
  for (const char *o : {"driver_unreachable", "no_answer", "malformed_answer", "tool_failed"})
    if (outcome == o) return outcome_class::EQUIPMENT;
  return outcome_class::UNKNOWN;
}

bool meets(expectation e, outcome_class c) {
  switch (e) {
    case expectation::OK: return c == outcome_class::OK;
    case expectation::FAIL: return c == outcome_class::REFUSAL;
    case expectation::ANY: return c == outcome_class::OK || c == outcome_class::REFUSAL;
  }
  return false;
}

std::string number_text(double v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

std::string text_of(const json &answer, const char *key) {
  auto it = answer.find(key);
  return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The outcome and the answer's reason, as a run's reason names them.
std::string outcome_reason(const json &answer) {
  std::string reason = text_of(answer, "reason");
  return text_of(answer, "outcome") + (reason.empty() ? "" : ": " + reason);
}

// An answer cut short enough to quote.
std::string quoted(const std::string &answer) {
  return answer.size() > 120 ? answer.substr(0, 120) + "..." : answer;
}

// Why answer is not a structured answer to request id; empty when it is.
std::string answer_problem(const json &answer, const std::string &raw, long long id) {
  if (answer.is_discarded() || !answer.is_object())
    return "its daemon does not answer structured requests (an older tarvod?); it answered: " + quoted(raw);
  auto outcome = answer.find("outcome");
  if (outcome == answer.end() || !outcome->is_string())
    return "its daemon answered a structured request without an outcome: " + quoted(raw);
  auto answered_id = answer.find("id");
  if (answered_id == answer.end() || *answered_id != json(id))
    return "its daemon answered request " + std::to_string(id) + " with another id: " + quoted(raw);
  if (*outcome == "bad_request")
    return "its daemon refused a structured request as bad_request: " + text_of(answer, "reason");
  if (classify(*outcome) == outcome_class::UNKNOWN)
    return "its daemon answered an unknown outcome " + outcome->get<std::string>();
  return "";
}

// The number that the measurement's field names in the answer's value, or
// why there is none.
bool field_value(const measurement &m, const json &value, double *out, std::string *why) {
  const json *found = nullptr;
  switch (m.form) {
    case field_form::VALUE: found = &value; break;
    case field_form::KEY:
      if (value.is_object() && value.contains(m.key)) found = &value[m.key];
      break;
    case field_form::INDEX:
      if (value.is_array() && m.index < value.size()) found = &value[m.index];
      break;
  }
  if (found == nullptr || !found->is_number()) {
    *why = m.name + ": the answer carries no " +
           (m.form == field_form::VALUE ? "single number in its value" : "field " + m.field) +
           " (its value: " + value.dump(-1, ' ', false, json::error_handler_t::replace) + ")";
    return false;
  }
  *out = found->get<double>();
  return true;
}

// Judges value against m's limits: out gets the value and the verdict,
// reason why it failed.
void judge(const measurement &m, double value, measured *out, std::string *reason) {
  out->value = value;
  out->result = verdict::FAIL;
  const std::string unit = m.unit.empty() ? "" : " " + m.unit;
  if (m.equals && value != *m.equals) {
    *reason = m.name + " " + number_text(value) + unit + " is not " + number_text(*m.equals);
    return;
  }
  if ((m.min && value < *m.min) || (m.max && value > *m.max)) {
    *reason = m.name + " " + number_text(value) + unit + " outside " +
              (m.min ? number_text(*m.min) : std::string("-inf")) + " .. " +
              (m.max ? number_text(*m.max) : std::string("inf"));
    return;
  }
  out->result = verdict::PASS;
  if (m.marginal_pct > 0 && m.min && m.max) {
    const double band = (*m.max - *m.min) * m.marginal_pct / 100;
    out->marginal = value - *m.min <= band || *m.max - value <= band;
  }
}

// Reads the measurement from the answer to its line and judges it.
measured measure_answer(const measurement &m, const json &answer, std::string *reason) {
  measured out;
  out.read = true;
  out.result = verdict::FAIL;
  double value;
  if (!m.field.empty()) {
    auto it = answer.find("value");
    if (!field_value(m, it == answer.end() ? json() : *it, &value, reason)) return out;
    out.text = number_text(value);
  } else {
    auto it = answer.find("text");
    const std::string *text = it != answer.end() && it->is_string() ? it->get_ptr<const std::string *>() : nullptr;
    if (text == nullptr || !m.match || !m.match->first_group(*text, &out.text)) {
      *reason = "the answer's text does not match the pattern of " + m.name;
      return out;
    }
    if (!read_number(out.text, &value)) {
      *reason = m.name + ": \"" + out.text + "\" is not a number";
      return out;
    }
  }
  judge(m, value, &out, reason);
  return out;
}

// The verdict and reason of a run whose lines all met the expectation, from
// its measures: an error before a failure, every one's reason named.
void sum_up(const std::vector<measured> &measures, const std::vector<std::string> &reasons, step_result &r) {
  std::string failing, erring;
  for (size_t e = 0; e < measures.size(); ++e) {
    if (measures[e].result == verdict::PASS) continue;
    std::string &to = measures[e].result == verdict::ERROR ? erring : failing;
    to += (to.empty() ? "" : "; ") + reasons[e];
  }
  if (!erring.empty()) {
    r.result = verdict::ERROR;
    r.reason = erring + (failing.empty() ? "" : "; " + failing);
  } else if (!failing.empty()) {
    r.result = verdict::FAIL;
    r.reason = failing;
  }
}

// A station program's words as one line of the record.
std::string joined(const std::vector<std::string> &words) {
  std::string line;
  for (const std::string &w : words) line += (line.empty() ? "" : " ") + w;
  return line;
}

// The start of a program's standard error, for a reason.
std::string first_error_line(const std::string &errors) {
  std::string line = errors.substr(0, errors.find('\n'));
  if (line.size() > 200) line = line.substr(0, 200) + "...";
  return line.empty() ? "" : " (" + line + ")";
}

// One attempt of a run step: its program run once, its printed values
// judged by the step's measures.
void run_program_step(const plan_step &step, const std::string &handset, step_result &r, long timeout_ms, int stop_fd) {
  line_result &l = r.lines[0];
  std::vector<std::string> env = {"TARVO_PLAN_HANDSET=" + handset};
  if (!step.sweep_variable.empty()) env.push_back(step.sweep_variable + "=" + r.sweep_value);
  instrument_run run = run_instrument(step.program, l.words, env, timeout_ms, stop_fd);
  l.sent = run.started;
  l.answered = run.started && run.problem.empty();
  l.answer = std::move(run.out);
  l.errors = std::move(run.errors);
  l.errors_cut = run.errors_cut;
  if (run.exited) l.exit_status = run.exit_status;
  l.duration_ms = run.duration_ms;
  r.result = verdict::ERROR;
  const std::string program = step.run[0];
  if (!run.problem.empty()) {
    l.outcome = run.stopped ? "stopped" : run.started ? "cut_short" : "not_started";
    r.reason = run.stopped ? run.problem : program + ": " + run.problem;
    return;
  }
  if (!run.exited) {
    l.outcome = "killed";
    r.reason = program + " was killed by signal " + std::to_string(run.signal) + first_error_line(l.errors);
    return;
  }
  if (run.exit_status != 0) {
    l.outcome = "exit_status";
    r.reason = program + " exited with status " + std::to_string(run.exit_status) + first_error_line(l.errors);
    return;
  }
  std::vector<printed_value> printed;
  std::string why;
  if (!read_printed(l.answer, &printed, &why)) {
    l.outcome = "malformed_output";
    r.reason = program + ": " + why;
    return;
  }
  l.outcome = "ok";
  r.result = verdict::PASS;
  std::vector<std::string> reasons(step.measures.size());
  r.measures.assign(step.measures.size(), measured());
  for (size_t e = 0; e < step.measures.size(); ++e) {
    const measurement &m = step.measures[e];
    measured &out = r.measures[e];
    const printed_value *found = nullptr;
    for (const printed_value &v : printed)
      if (v.name == m.name) found = &v;
    if (found == nullptr) {
      reasons[e] = m.name + ": " + program + " printed no value of that name";
      continue;
    }
    out.read = true;
    out.text = found->text;
    if (!m.unit.empty() && !found->unit.empty() && found->unit != m.unit) {
      // A value in another unit is not one of this measurement's: its text
      // alone is kept, so that no figure takes it for one.
      out.text = found->text + " " + found->unit;
      reasons[e] = m.name + ": " + program + " printed it in " + found->unit + ", the plan measures it in " + m.unit;
      continue;
    }
    judge(m, found->value, &out, &reasons[e]);
  }
  sum_up(r.measures, reasons, r);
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

const plan_step &step_of(const plan &p, const step_result &r) {
  return r.teardown ? p.teardown[r.step] : p.steps[r.step];
}

std::string run_label(const plan &p, const step_result &r) {
  const plan_step &s = step_of(p, r);
  const std::string name = r.teardown ? "teardown: " + s.name : s.name;
  if (s.sweep_variable.empty()) return name;
  return name + " [" + s.sweep_variable + "=" + r.sweep_value + "]";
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
                           int stop_fd, const progress_fn &progress, const run_hooks &hooks) {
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
  if (h.reached && hooks.reached) hooks.reached(link);
  long long request_id = 0;

  // One attempt of a run: its lines in order, then its measurement.
  // unanswered: a line went without an answer (the link is hung up).
  auto attempt = [&](daemon_link &link, int watch_fd, const plan_step &step, step_result &r, long line_timeout,
                     bool *unanswered, std::string &lost) {
    if (!step.run.empty()) {
      if (link.stopped()) {
        lost = STOPPED;
        r.result = verdict::ERROR;
        r.reason = lost;
        return;
      }
      run_program_step(step, name, r, line_timeout, watch_fd);
      if (r.lines[0].outcome == "stopped") lost = STOPPED;
      return;
    }
    r.result = verdict::PASS;
    json last;  // the answer to the line just sent
    // The answers that met the expectation, each kept while a measure reads it.
    std::vector<json> answers(r.lines.size());
    size_t good = 0;
    for (line_result &l : r.lines) {
      if (link.stopped()) {
        lost = STOPPED;
        r.result = verdict::ERROR;
        r.reason = lost;
        break;
      }
      std::vector<std::string> words;
      line_words(l.line, &words, &why);  // the plan's lines were split when it was loaded
      const long long id = ++request_id;
      const std::string request =
          json{{"id", id}, {"words", words}}.dump(-1, ' ', false, json::error_handler_t::replace);
      double sent_at = monotonic_ms_exact();
      l.sent = true;
      l.answered = link.exchange(request, line_timeout, &l.answer, &why);
      l.duration_ms = ms_since(sent_at);
      if (!l.answered) {
        *unanswered = !link.stopped();
        lost = link.stopped() ? STOPPED : "handset gone: " + why;
        r.result = verdict::ERROR;
        r.reason = lost;
        break;
      }
      last = json::parse(l.answer, nullptr, false);
      std::string problem = answer_problem(last, l.answer, id);
      if (!problem.empty()) {
        // Nothing more it answers can be read: the handset is lost.
        if (last.is_object()) l.outcome = text_of(last, "outcome");
        link.hang_up();
        lost = "handset unusable: " + problem;
        r.result = verdict::ERROR;
        r.reason = lost;
        break;
      }
      l.outcome = text_of(last, "outcome");
      outcome_class c = classify(l.outcome);
      if (c == outcome_class::EQUIPMENT) {
        r.result = verdict::ERROR;
        r.reason = outcome_reason(last);
        break;
      }
      if (!meets(step.expect, c)) {
        r.result = verdict::FAIL;
        r.reason = std::string("expected ") + expectation_name(step.expect) + ", got " + outcome_reason(last);
        break;
      }
      for (const measurement &m : step.measures)
        if (measure_line(step, m) == good) {
          answers[good] = std::move(last);
          break;
        }
      ++good;
    }
    if (step.measures.empty()) return;
    // Each measure reads its line's answer; one whose line never got an
    // answer that met the expectation is an error of a run that did not
    // pass already.
    std::vector<std::string> reasons(step.measures.size());
    r.measures.assign(step.measures.size(), measured());
    for (size_t e = 0; e < step.measures.size(); ++e) {
      const measurement &m = step.measures[e];
      const size_t line = measure_line(step, m);
      if (line < good) r.measures[e] = measure_answer(m, answers[line], &reasons[e]);
    }
    if (r.result == verdict::PASS) sum_up(r.measures, reasons, r);
  };

  // Waits ms, or less when the run is asked to stop: false then.
  auto pause = [&](daemon_link &link, int watch_fd, long ms) {
    if (link.stopped()) return false;
    if (watch_fd < 0) {
      timespec ts = {ms / 1000, (ms % 1000) * 1000000};
      while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
      }
      return true;
    }
    const double until = monotonic_ms_exact() + static_cast<double>(ms);
    for (;;) {
      double left = until - monotonic_ms_exact();
      if (left <= 0) return true;
      pollfd p = {watch_fd, POLLIN, 0};
      int n = poll(&p, 1, static_cast<int>(left) + 1);
      if (n == 1) return !link.stopped();
      if (n < 0 && errno != EINTR) return true;
    }
  };

  size_t done = 0;
  // The runs of steps on link (watching watch_fd for a stop); lost is the
  // handset's loss, worst the verdict of them all.
  auto run_steps = [&](daemon_link &link, int watch_fd, const std::vector<plan_step> &steps, bool teardown,
                       std::string &lost, verdict &worst) {
    std::string stopped_by;  // the run whose failure stops the plan
    for (size_t i = 0; i < steps.size(); ++i) {
      const plan_step &step = steps[i];
      const size_t runs = step.sweep_values.empty() ? 1 : step.sweep_values.size();
      for (size_t v = 0; v < runs; ++v) {
        const std::string &value = step.sweep_values.empty() ? std::string() : step.sweep_values[v];
        step_result r;
        r.teardown = teardown;
        r.step = i;
        r.value_index = v;
        r.sweep_value = value;
        for (const std::string &line : lines_for(step, value)) {
          line_result l;
          l.line = line;
          r.lines.push_back(l);
        }
        if (!step.run.empty()) {
          line_result l;
          l.words = run_words(step, value);
          l.line = joined(l.words);
          r.lines.push_back(l);
        }
        if (!lost.empty()) {
          r.result = verdict::ERROR;
          r.reason = lost;
        } else if (!teardown && !h.refused.empty()) {
          r.result = verdict::ERROR;
          r.reason = h.refused;
        } else if (!stopped_by.empty()) {
          r.result = verdict::SKIPPED;
          r.reason = "skipped: " + stopped_by + " failed and stops the " + (teardown ? "teardown" : "plan");
        } else {
          const long line_timeout = step.timeout_ms > 0 ? step.timeout_ms : timeout_ms;
          for (;;) {
            bool unanswered = false;
            attempt(link, watch_fd, step, r, line_timeout, &unanswered, lost);
            const bool again = r.result == verdict::FAIL || (r.result == verdict::ERROR && (lost.empty() || unanswered));
            if (!again || r.attempts > step.retry_count) break;
            if (!pause(link, watch_fd, step.retry_delay_ms)) {
              lost = STOPPED;
              break;
            }
            if (unanswered) {
              // The link was hung up on the unanswered line: made again.
              if (!link.reach(endpoint, &why)) {
                lost = link.stopped() ? STOPPED : "cannot reach " + endpoint + " again: " + why;
                break;
              }
              lost.clear();
            }
            attempt_result a;
            a.lines = std::move(r.lines);
            a.measures = std::move(r.measures);
            a.result = r.result;
            a.reason = std::move(r.reason);
            r.measures.clear();
            r.reason.clear();
            r.lines.clear();
            for (const line_result &l : a.lines) {
              line_result fresh;
              fresh.line = l.line;
              fresh.words = l.words;
              r.lines.push_back(fresh);
            }
            r.earlier.push_back(std::move(a));
            ++r.attempts;
          }
          if (r.result == verdict::FAIL && step.on_fail == on_failure::STOP) stopped_by = run_label(p, r);
        }
        if (r.result == verdict::ERROR) worst = verdict::ERROR;
        if (r.result == verdict::FAIL && worst == verdict::PASS) worst = verdict::FAIL;
        if (!teardown) ++h.runs;
        if (!teardown && h.refused.empty() && hooks.checked) {
          h.refused = hooks.checked(r);
          if (!h.refused.empty()) worst = verdict::ERROR;
        }
        if (progress) progress(++done, r);
      }
    }
  };

  verdict worst = verdict::PASS;
  run_steps(link, stop_fd, p.steps, false, h.lost, worst);
  h.interrupted = h.lost == STOPPED;
  link.hang_up();
  h.result = worst;

  if (!p.teardown.empty()) {
    if (!h.reached) {
      h.no_teardown = h.lost;
    } else if (!h.interrupted && !h.lost.empty()) {
      h.no_teardown = "the handset was lost: " + h.lost;
    } else {
      // A connection of its own, which no stop signal ends: the teardown
      // puts the radio back whatever stopped the steps.
      daemon_link own;
      std::string lost;
      if (!own.reach(endpoint, &why)) lost = "teardown: cannot reach " + endpoint + ": " + why;
      verdict teardown_worst = verdict::PASS;
      run_steps(own, -1, p.teardown, true, lost, teardown_worst);
      own.hang_up();
      h.torn_down = true;
      if (!lost.empty()) {
        // The handset went away: its unit is not known to be put back.
        h.result = verdict::ERROR;
        if (h.lost.empty()) h.lost = lost;
      }
    }
  }

  h.ended = utc_now();
  h.duration_ms = ms_since(start);
  return h;
}
