// record.json: everything needed to reproduce and audit a run.
#include <nlohmann/json.hpp>

#include "outputs.h"

namespace {

// Keys in the order a reader looks for them: the plan, then the handsets.
using json = nlohmann::ordered_json;

json limit(const std::optional<double> &v) { return v ? json(*v) : json(nullptr); }

json text_or_null(const std::string &v) { return v.empty() ? json(nullptr) : json(v); }
json text_or_null(const std::optional<std::string> &v) { return v ? json(*v) : json(nullptr); }

json lines_json(const std::vector<line_result> &lines) {
  json out = json::array();
  for (const line_result &l : lines) {
    json line = {{"line", l.line}, {"sent", l.sent}};
    if (!l.words.empty()) {
      // A station program: its words, all it printed, its exit.
      line["run"] = l.words;
      line["output"] = l.answer;
      line["errors"] = l.errors;
      line["errors_cut"] = l.errors_cut;
      line["exit_status"] = l.exit_status ? json(*l.exit_status) : json(nullptr);
      line["outcome"] = l.outcome.empty() ? json(nullptr) : json(l.outcome);
      line["duration_ms"] = l.duration_ms;
    } else if (l.sent) {
      line["answered"] = l.answered;
      line["answer"] = l.answered ? json(l.answer) : json(nullptr);
      line["outcome"] = l.outcome.empty() ? json(nullptr) : json(l.outcome);
      line["duration_ms"] = l.duration_ms;
    }
    out.push_back(std::move(line));
  }
  return out;
}

json step_json(const plan &p, const step_result &r) {
  const plan_step &s = step_of(p, r);
  json j = {{"step", s.name}, {"label", run_label(p, r)}, {"expect", expectation_name(s.expect)},
            {"verdict", verdict_name(r.result)}, {"reason", r.reason}};
  if (!s.sweep_variable.empty()) j["sweep"] = {{"variable", s.sweep_variable}, {"value", r.sweep_value}};
  j["lines"] = lines_json(r.lines);
  if (!s.measures.empty()) {
    // The first measure in the form of a step that had one, then them all.
    const measurement &m = s.measures[0];
    json mj = {{"name", m.name},
               {"pattern", m.pattern.empty() ? json(nullptr) : json(m.pattern)},
               {"field", m.field.empty() ? json(nullptr) : json(m.field)},
               {"unit", m.unit},
               {"min", limit(m.min)},
               {"max", limit(m.max)}};
    if (!r.measures.empty() && r.measures[0].read) {
      mj["value"] = r.measures[0].value ? json(*r.measures[0].value) : json(nullptr);
      mj["text"] = r.measures[0].text;
      mj["verdict"] = verdict_name(r.measures[0].result);
    } else {
      mj["value"] = nullptr;
      mj["verdict"] = "not measured";
    }
    j["measure"] = std::move(mj);
    json all = json::array();
    for (size_t e = 0; e < s.measures.size(); ++e) {
      const measurement &me = s.measures[e];
      const measured *got = e < r.measures.size() && r.measures[e].read ? &r.measures[e] : nullptr;
      // A run that got no answer for it: an error, unless it was skipped.
      const char *result = got != nullptr                 ? verdict_name(got->result)
                           : r.result == verdict::SKIPPED ? "skipped"
                                                          : "error";
      all.push_back({{"name", me.name},
                     {"value", got != nullptr && got->value ? json(*got->value) : json(nullptr)},
                     {"text", got != nullptr ? json(got->text) : json(nullptr)},
                     {"unit", me.unit},
                     {"min", limit(me.min)},
                     {"max", limit(me.max)},
                     {"equals", limit(me.equals)},
                     {"result", result},
                     {"marginal", got != nullptr && got->marginal}});
    }
    j["measures"] = std::move(all);
  }
  if (s.timeout_ms > 0) j["timeout_ms"] = s.timeout_ms;
  if (s.has_retry) {
    // The step's own lines, measure and verdict are its last attempt's.
    j["retry"] = {{"count", s.retry_count}, {"delay_ms", s.retry_delay_ms}};
    j["attempts"] = r.attempts;
    j["earlier_attempts"] = json::array();
    for (size_t a = 0; a < r.earlier.size(); ++a) {
      const attempt_result &e = r.earlier[a];
      json aj = {{"attempt", a + 1}, {"verdict", verdict_name(e.result)}, {"reason", e.reason},
                 {"lines", lines_json(e.lines)}};
      if (!e.measures.empty() && e.measures[0].read)
        aj["value"] = e.measures[0].value ? json(*e.measures[0].value) : json(nullptr);
      j["earlier_attempts"].push_back(std::move(aj));
    }
  }
  return j;
}

// The text of v as it stands at indent spaces in the file: the lines
// after the first moved in by indent.
std::string indented(const json &v, size_t indent) {
  // Answers are the daemon's bytes; any that are not UTF-8 are kept readable.
  std::string text = v.dump(2, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
  return out;
}

// An object's text without its closing line, so that more keys follow.
std::string opened(const json &object, size_t indent) {
  std::string text = indented(object, indent);
  return text.substr(0, text.size() - 2 - indent);
}

}  // namespace

// A handset's steps stand at 8 spaces: in the file's object, in the list
// of handsets, in the handset's object, in its list of steps.
constexpr size_t STEP_INDENT = 8;

std::string record_step(const plan &p, const step_result &r) { return indented(step_json(p, r), STEP_INDENT); }

// The file is what one dump of the whole record with an indent of 2 gives;
// it is written part by part, each handset's steps from its spool.
void write_record_json(const run_record &r, text_sink &out) {
  json j;
  j["schema_version"] = 2;
  j["run_id"] = r.run_id;
  j["station"] = text_or_null(r.station);
  j["operator"] = text_or_null(r.op);
  j["plan"] = {{"name", r.p->name}, {"path", r.plan_path}, {"sha256", r.plan_sha256}, {"steps", r.p->steps.size()},
               {"runs", runs_in(*r.p)}};
  if (!r.p->teardown.empty()) j["plan"]["teardown_steps"] = r.p->teardown.size();
  j["plan_text"] = r.p->text;
  j["limits_sha256"] = text_or_null(r.p->limits_sha256);
  if (!r.p->limits_path.empty()) j["limits_path"] = r.p->limits_path;
  j["versions"] = {{"tarvo-plan", r.tool_version}, {"libtarvo", r.library_version}};
  // Each handset's as its daemon reports them: null where it does not.
  json per_handset = json::object();
  for (const unit_identity &u : r.units)
    per_handset[u.slot] = {{"tarvod", text_or_null(u.tarvod_version)}, {"libtarvo", text_or_null(u.library_version)}};
  j["versions"]["handsets"] = std::move(per_handset);
  j["command"] = r.command;
  j["timeout_ms"] = r.timeout_ms;
  j["started"] = r.started;
  j["ended"] = r.ended;
  j["duration_ms"] = r.duration_ms;
  out << opened(j, 0) << ",\n  \"handsets\": [";
  if (r.handsets.empty()) out << "]";
  for (size_t k = 0; k < r.handsets.size(); ++k) {
    const handset_result &h = r.handsets[k];
    const unit_identity &u = r.units[k];
    json hj = {{"name", h.name},
               {"slot", u.slot},
               {"serial", text_or_null(u.serial)},
               {"attempt", u.attempt > 0 ? json(u.attempt) : json(nullptr)},
               {"previous_run_ids", u.previous_run_ids},
               {"endpoint", h.endpoint},
               {"verdict", verdict_name(h.result)},
               {"reached", h.reached},
               {"lost", h.lost},
               {"refused", text_or_null(h.refused)},
               {"interrupted", h.interrupted},
               {"started", h.started},
               {"ended", h.ended},
               {"duration_ms", h.duration_ms}};
    if (!r.p->teardown.empty()) {
      hj["torn_down"] = h.torn_down;
      hj["no_teardown"] = h.torn_down ? json(nullptr) : json(h.no_teardown);
    }
    out << (k == 0 ? "\n    " : ",\n    ") << opened(hj, 4) << ",\n      \"steps\": [";
    const spool &steps = r.outputs[k].record_steps;
    if (steps.empty()) {
      out << "]";
    } else {
      steps.copy_to(out);
      out << "\n      ]";
    }
    if (!r.p->teardown.empty()) {
      const std::string &teardown = r.outputs[k].record_teardown;
      out << ",\n      \"teardown\": [" << teardown << (teardown.empty() ? "]" : "\n      ]");
    }
    out << "\n    }";
  }
  if (!r.handsets.empty()) out << "\n  ]";
  out << "\n}\n";
}
