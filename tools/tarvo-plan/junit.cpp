// junit.xml: one test suite per handset, named by its unit's serial (by its
// slot when that is not known), one test case per step and sweep value, in
// the form that CI servers and manufacturing dashboards read.
#include <stdio.h>
#include <unistd.h>

#include "markup.h"
#include "outputs.h"

namespace {

// Builds the XML in two stages. junit_case turns one step result into a complete test case, and
// write_junit_xml puts the file's and each handset's opening tags, counts and properties around
// the cases already gathered in that handset's outputs. Totals stand in opening tags, so they are
// summed before anything is written. Free text passes through markup_escape, either in attr or
// where an element's body is made.
std::string seconds(double ms) {
  char buf[32];
  // Three decimals keep whole milliseconds: 1500 ms gives "1.500".
  snprintf(buf, sizeof buf, "%.3f", ms / 1000.0);
  return buf;
}

// JUnit readers take a local date and time without a zone: the UTC time
// without its milliseconds and Z.
std::string timestamp(const std::string &utc) { return utc.substr(0, 19); }

// The station that ran the plan; the handsets are named by their endpoints.
std::string station_name() {
  // Zeroed and offered one byte short, so the name ends in a zero byte even when gethostname cuts
  // it.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

// Starts with a space, so calls can be joined straight after a tag's name or each other. The value
// is escaped; the name is written as given.
std::string attr(const char *name, const std::string &value) {
  return std::string(" ") + name + "=\"" + markup_escape(value) + "\"";
}

// Sums the plan's steps and its teardown together: 10 runs with 1 failed and 2 clean teardown runs
// give tests 12, failures 1. Passed runs have no count of their own in the XML.
struct counts {
  size_t tests = 0, failures = 0, errors = 0, skipped = 0;
  void add(const handset_outputs &o) {
    tests += o.runs + o.teardown_runs;
    failures += o.failed + o.teardown_failed;
    errors += o.errors + o.teardown_errors;
    skipped += o.skipped + o.teardown_skipped;
  }
  std::string attrs() const {
    return attr("tests", std::to_string(tests)) + attr("failures", std::to_string(failures)) +
           attr("errors", std::to_string(errors)) + attr("skipped", std::to_string(skipped));
  }
};

// The exchange of a run, line by line, for the case's system-out.
std::string transcript(const step_result &r) {
  // An entry with words is a station program and takes the "$" form; one without is a line to the
  // daemon and takes the ">" and "<" form.
  std::string t;
  for (const line_result &l : r.lines) {
    if (!l.words.empty()) {
      // A station program: its words, what it printed, how it ended.
      t += "$ " + l.line + "\n";
      if (!l.sent) {
        t += "  (not run)\n";
        continue;
      }
      t += l.answer;
      // Program output may end without a line feed; one is added so that the ending note gets a
      // line of its own.
      if (!l.answer.empty() && l.answer.back() != '\n') t += "\n";
      // Without an exit status, as after a signal or a cut, the outcome's text stands in its
      // place.
      t += l.exit_status ? "  (exit status " + std::to_string(*l.exit_status) + ")\n" : "  (" + l.outcome + ")\n";
      continue;
    }
    if (!l.sent) {
      t += "> " + l.line + "\n  (not sent)\n";
      continue;
    }
    t.append("> ").append(l.line).append("\n");
    if (l.answered)
      t.append("< ").append(l.answer).append("\n");
    else
      t.append("  (no answer)\n");
  }
  return t;
}

// The answer that a failure or an error carries: whole when short, its
// start when long (the whole answer is the case's system-out, once).
constexpr size_t BODY_MAX = 4096;

// Cuts before escaping, so the cut cannot fall inside an escape sequence. An answer of 5000 bytes
// gives its first 4096 and a note with the full size; a null answer gives an empty body.
std::string body(const std::string *answer) {
  if (answer == nullptr) return "";
  if (answer->size() <= BODY_MAX) return markup_escape(*answer);
  return markup_escape(answer->substr(0, BODY_MAX)) + "... (" + std::to_string(answer->size()) +
         " bytes, the whole answer in system-out)";
}

}  // namespace

// The result decides the child element: failure, error or skipped, and none for a pass. Every case
// carries a system-out, whatever its result.
std::string junit_case(const plan &p, const std::string &handset, const step_result &s) {
  double ms = 0;
  // The time is the sum of the lines' own durations; time spent between lines is not in it.
  for (const line_result &l : s.lines) ms += l.duration_ms;
  std::string cases = "    <testcase" + attr("name", run_label(p, s)) + attr("classname", p.name + "." + handset + (s.teardown ? ".teardown" : "")) +
                      attr("time", seconds(ms)) + ">\n";
  // The last answered line is the one shown, so a step whose final line got no answer still shows
  // the answer before it. The pointer leads into s.
  const std::string *answer = nullptr;
  for (auto it = s.lines.rbegin(); it != s.lines.rend() && answer == nullptr; ++it)
    if (it->answered) answer = &it->answer;
  const plan_step &step = step_of(p, s);
  bool limit = false;
  std::string marginal;
  // Results and the plan's measurements are paired by position; the double bound covers a run that
  // has fewer results than the plan has measurements.
  for (size_t e = 0; e < s.measures.size() && e < step.measures.size(); ++e) {
    const measured &m = s.measures[e];
    // One measured value outside its limits makes the failure's type "limit"; a failure without
    // any is an "expectation".
    limit |= m.read && m.result == verdict::FAIL;
    // The values that passed close to a limit, one line each.
    if (m.marginal) {
      // Both limits are dereferenced below, so marginal may be set only for a measurement that has
      // a min and a max.
      const measurement &me = step.measures[e];
      marginal += "marginal: " + me.name + " " + m.text + (me.unit.empty() ? "" : " " + me.unit) + " within " +
                  short_number(me.marginal_pct) + "% of its limits " + short_number(*me.min) + " .. " +
                  short_number(*me.max) + "\n";
    }
  }
  const bool program = !step.run.empty();
  if (s.result == verdict::FAIL)
    cases += "      <failure" + attr("message", s.reason) + attr("type", limit ? "limit" : "expectation") + ">" +
             body(answer) + "</failure>\n";
  else if (s.result == verdict::ERROR)
    cases += "      <error" + attr("message", s.reason) + attr("type", program ? "instrument" : "handset") + ">" +
             body(answer) + "</error>\n";
  else if (s.result == verdict::SKIPPED)
    cases += "      <skipped" + attr("message", s.reason) + "/>\n";
  // The marginal notes come before the exchange, where a long answer cannot bury them.
  cases += "      <system-out>" + markup_escape(marginal + transcript(s)) + "</system-out>\n";
  std::string errors;
  // Programs' standard error is joined over all lines, with a mark after each that was cut; the
  // element is left out when there is none.
  for (const line_result &l : s.lines) errors += l.errors + (l.errors_cut ? "\n(cut short)\n" : "");
  if (!errors.empty()) cases += "      <system-err>" + markup_escape(errors) + "</system-err>\n";
  return cases + "    </testcase>\n";
}

// Handsets, outputs and units are read by the same index, so the three must be in the same order,
// with an output and a unit for each handset.
void write_junit_xml(const run_record &r, text_sink &out) {
  const plan &p = *r.p;
  counts all;
  for (const handset_outputs &o : r.outputs) all.add(o);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + attr("name", p.name) + all.attrs() +
             attr("time", seconds(r.duration_ms)) + ">\n";
  const std::string station = station_name();
  for (size_t k = 0; k < r.handsets.size(); ++k) {
    const handset_result &h = r.handsets[k];
    counts c;
    c.add(r.outputs[k]);
    const unit_identity &u = r.units[k];
    // The serial is optional, and the slot takes its place as the suite's name; the slot is also
    // written as a property either way.
    std::string suite = "  <testsuite" + attr("name", u.serial ? *u.serial : u.slot) + c.attrs() +
                        attr("time", seconds(h.duration_ms)) + attr("timestamp", timestamp(h.started)) +
                        attr("hostname", station) + ">\n";
    suite += "    <properties>\n";
    suite += "      <property" + attr("name", "run_id") + attr("value", r.run_id) + "/>\n";
    suite += "      <property" + attr("name", "slot") + attr("value", u.slot) + "/>\n";
    if (u.serial) {
      suite += "      <property" + attr("name", "serial") + attr("value", *u.serial) + "/>\n";
      // A unit refused because its serial has used up its attempts appears with attempt 0.
      suite += "      <property" + attr("name", "attempt") + attr("value", std::to_string(u.attempt)) + "/>\n";
    }
    // Properties with nothing to tell are left out, so a reader must not expect each of them in
    // every suite.
    if (!r.station.empty()) suite += "      <property" + attr("name", "station") + attr("value", r.station) + "/>\n";
    if (!r.op.empty()) suite += "      <property" + attr("name", "operator") + attr("value", r.op) + "/>\n";
    suite += "      <property" + attr("name", "plan") + attr("value", p.name) + "/>\n";
    suite += "      <property" + attr("name", "plan_sha256") + attr("value", r.plan_sha256) + "/>\n";
    suite += "      <property" + attr("name", "endpoint") + attr("value", h.endpoint) + "/>\n";
    suite += "      <property" + attr("name", "verdict") + attr("value", verdict_name(h.result)) + "/>\n";
    if (!h.lost.empty()) suite += "      <property" + attr("name", "lost") + attr("value", h.lost) + "/>\n";
    if (!h.refused.empty()) suite += "      <property" + attr("name", "refused") + attr("value", h.refused) + "/>\n";
    // Written only for a plan with a teardown: "run", or "none: " and the reason it did not
    // happen.
    if (!p.teardown.empty())
      suite += "      <property" + attr("name", "teardown") +
               attr("value", h.torn_down ? std::string("run") : "none: " + h.no_teardown) + "/>\n";
    out << suite << "    </properties>\n";
    // The cases are already finished and escaped text and are copied as they are.
    r.outputs[k].junit_cases.copy_to(out);
    out << "  </testsuite>\n";
  }
  out << "</testsuites>\n";
}
