// record.json: everything needed to reproduce and audit a run.
#include <nlohmann/json.hpp>

#include "outputs.h"

namespace {

// Keys in the order a reader looks for them: the plan, then the handsets.
using json = nlohmann::ordered_json;

json limit(const std::optional<double> &v) { return v ? json(*v) : json(nullptr); }

json step_json(const plan &p, const step_result &r) {
  const plan_step &s = p.steps[r.step];
  json j = {{"step", s.name}, {"label", run_label(p, r)}, {"expect", expectation_name(s.expect)},
            {"verdict", verdict_name(r.result)}, {"reason", r.reason}};
  if (!s.sweep_variable.empty()) j["sweep"] = {{"variable", s.sweep_variable}, {"value", r.sweep_value}};
  j["lines"] = json::array();
  for (const line_result &l : r.lines) {
    json line = {{"line", l.line}, {"sent", l.sent}};
    if (l.sent) {
      line["answered"] = l.answered;
      line["answer"] = l.answered ? json(l.answer) : json(nullptr);
      line["outcome"] = l.outcome.empty() ? json(nullptr) : json(l.outcome);
      line["duration_ms"] = l.duration_ms;
    }
    j["lines"].push_back(std::move(line));
  }
  if (s.measure) {
    const measurement &m = *s.measure;
    json mj = {{"name", m.name},
               {"pattern", m.field.empty() ? json(m.pattern) : json(nullptr)},
               {"field", m.field.empty() ? json(nullptr) : json(m.field)},
               {"unit", m.unit},
               {"min", limit(m.min)},
               {"max", limit(m.max)}};
    if (r.measure) {
      mj["value"] = r.measure->value ? json(*r.measure->value) : json(nullptr);
      mj["text"] = r.measure->text;
      mj["verdict"] = verdict_name(r.measure->result);
    } else {
      mj["value"] = nullptr;
      mj["verdict"] = "not measured";
    }
    j["measure"] = std::move(mj);
  }
  return j;
}

}  // namespace

std::string record_json(const run_record &r) {
  json j;
  j["plan"] = {{"name", r.p->name}, {"path", r.plan_path}, {"sha256", r.plan_sha256}, {"steps", r.p->steps.size()},
               {"runs", runs_in(*r.p)}};
  j["versions"] = {{"tarvo-plan", r.tool_version}, {"libtarvo", r.library_version}};
  j["command"] = r.command;
  j["timeout_ms"] = r.timeout_ms;
  j["started"] = r.started;
  j["ended"] = r.ended;
  j["duration_ms"] = r.duration_ms;
  j["handsets"] = json::array();
  for (const handset_result &h : r.handsets) {
    json hj = {{"name", h.name},       {"endpoint", h.endpoint}, {"verdict", verdict_name(h.result)},
               {"reached", h.reached}, {"lost", h.lost}, {"interrupted", h.interrupted},         {"started", h.started},
               {"ended", h.ended},     {"duration_ms", h.duration_ms}};
    hj["steps"] = json::array();
    for (const step_result &s : h.steps) hj["steps"].push_back(step_json(*r.p, s));
    j["handsets"].push_back(std::move(hj));
  }
  // Answers are the daemon's bytes; any that are not UTF-8 are kept readable.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
