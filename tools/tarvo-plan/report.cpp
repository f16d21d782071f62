// report.html: one self-contained page for the operator (a verdict per
// handset at the top) and the engineer (every measurement with its limits,
// a plot of every swept one), readable without network or script.
#include <math.h>
#include <stdio.h>

#include <cmath>

#include "markup.h"
#include "outputs.h"

namespace {

// Handset colours on the plots, told apart also in grey print by the marks.
const char *const COLOURS[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b",
                               "#e377c2", "#17becf", "#bcbd22", "#7f7f7f", "#d62728"};
constexpr size_t COLOUR_COUNT = sizeof COLOURS / sizeof COLOURS[0];

const char STYLE[] =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "h1{margin:0 0 .2em}h2{margin-top:1.6em;border-bottom:1px solid #ccc}"
    ".meta{color:#555;font-size:.9em}"
    ".overall{display:inline-block;font-size:1.6em;font-weight:bold;padding:.2em .8em;border-radius:.3em;color:#fff}"
    ".tiles{display:flex;flex-wrap:wrap;gap:.6em;margin:1em 0}"
    ".tile{min-width:11em;padding:.6em .9em;border-radius:.4em;color:#fff}"
    ".tile b{display:block;font-size:1.3em}.tile small{display:block;opacity:.9}"
    ".pass{background:#2e7d32}.fail{background:#c62828}.error{background:#e65100}.skipped{background:#757575}"
    "td.pass,td.fail,td.error,td.skipped{color:#fff}"
    "table{border-collapse:collapse;margin:.6em 0}td,th{border:1px solid #bbb;padding:.25em .6em;text-align:left}"
    "th{background:#eee}td.num{text-align:right;font-variant-numeric:tabular-nums}"
    "pre{margin:0;white-space:pre-wrap;font-size:.85em}"
    "svg.plot{border:1px solid #ccc;background:#fff;display:block;margin:.6em 0}";

std::string h(const std::string &text) { return markup_escape(text); }

std::string duration_text(double ms) {
  char buf[32];
  if (ms < 10000)
    snprintf(buf, sizeof buf, "%.0f ms", ms);
  else
    snprintf(buf, sizeof buf, "%.1f s", ms / 1000);
  return buf;
}

std::string limit_text(const std::optional<double> &v) { return v ? short_number(*v) : "—"; }

using cell = handset_outputs::cell;

// A value as the report shows it, with the unit when there is one.
std::string value_text(const cell &r, const measurement &m) {
  if (!r.has_value) return r.result == verdict::SKIPPED ? "skipped" : "—";
  return short_number(r.value) + (m.unit.empty() ? "" : " " + m.unit);
}

// Tick marks for the range lo..hi: steps of 1, 2 or 5 times a power of ten,
// each tick computed from its index, at most MAX_TICKS of them. Where such
// steps cannot be told apart (a range too narrow for the numbers' precision,
// or one not finite) the axis is plain: its two ends.
constexpr double MAX_TICKS = 12;

std::vector<double> ticks(double lo, double hi) {
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return {};
  const std::vector<double> plain = {lo, hi};
  double raw = (hi - lo) / 6;
  double power = pow(10, floor(log10(raw)));
  double step = power;
  for (double f : {1.0, 2.0, 5.0, 10.0})
    if (raw <= f * power) {
      step = f * power;
      break;
    }
  if (!std::isfinite(step) || !(step > 0)) return plain;
  double first = ceil(lo / step), last = floor((hi + step * 1e-9) / step);
  if (!std::isfinite(first) || !std::isfinite(last) || last < first || last - first + 1 > MAX_TICKS) return plain;
  std::vector<double> t;
  for (double k = 0; first + k <= last; ++k) {
    double v = (first + k) * step;
    if (fabs(v) < step * 1e-9) v = 0;
    // Ticks that the numbers' precision does not tell apart.
    if (!t.empty() && !(v > t.back())) return plain;
    t.push_back(v);
  }
  return t.empty() ? plain : t;
}

std::string num(double v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// The plot of one swept measurement: its value against the sweep variable,
// one line per handset, the limits drawn as dashed lines.
std::string plot(const run_record &rec, size_t step_index) {
  const plan_step &step = rec.p->steps[step_index];
  const measurement &m = *step.measure;
  const double W = 720, H = 360, L = 70, R = 150, T = 30, B = 50;
  const double pw = W - L - R, ph = H - T - B;

  // The x axis is numeric when every sweep value is a number, otherwise the
  // values stand at equal distances in the plan's order.
  std::vector<double> xs;
  bool numeric = true;
  for (const std::string &v : step.sweep_values) {
    double x = 0;
    if (!read_number(v, &x)) numeric = false;
    xs.push_back(x);
  }
  if (!numeric)
    for (size_t i = 0; i < xs.size(); ++i) xs[i] = static_cast<double>(i);
  double x0 = xs[0], x1 = xs[0];
  for (double x : xs) x0 = fmin(x0, x), x1 = fmax(x1, x);
  if (x1 == x0) x0 -= 1, x1 += 1;
  // Room beside the first and last values, so their marks stand clear of the frame.
  double margin = (x1 - x0) * 0.03;
  x0 -= margin, x1 += margin;

  bool any = false;
  double y0 = 0, y1 = 0;
  auto widen = [&](double y) {
    if (!any) y0 = y1 = y, any = true;
    y0 = fmin(y0, y), y1 = fmax(y1, y);
  };
  for (const handset_outputs &o : rec.outputs)
    for (size_t i = 0; i < step.sweep_values.size(); ++i)
      if (const cell *r = o.find(step_index, i); r != nullptr && r->has_value) widen(r->value);
  if (m.min) widen(*m.min);
  if (m.max) widen(*m.max);
  if (!any) y0 = 0, y1 = 1;
  double pad = (y1 - y0) * 0.08;
  if (pad == 0) pad = fabs(y0) * 0.1 + 1;
  y0 -= pad, y1 += pad;

  auto px = [&](double x) { return L + (x - x0) / (x1 - x0) * pw; };
  auto py = [&](double y) { return T + (y1 - y) / (y1 - y0) * ph; };

  std::string title = m.name + (m.unit.empty() ? "" : " (" + m.unit + ")") + " against " + step.sweep_variable;
  std::string s = "<svg class=\"plot\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(W) + "\" height=\"" +
                  num(H) + "\" viewBox=\"0 0 " + num(W) + " " + num(H) + "\" role=\"img\" data-measure=\"" +
                  h(m.name) + "\"><title>" + h(title) + "</title>";
  s += "<style>text{font:12px sans-serif;fill:#333}.grid{stroke:#e4e4e4}.axis{stroke:#333}</style>";
  s += "<text x=\"" + num(L) + "\" y=\"18\" style=\"font-weight:bold\">" + h(title) + "</text>";
  for (double y : ticks(y0, y1)) {
    s += "<line class=\"grid\" x1=\"" + num(L) + "\" x2=\"" + num(L + pw) + "\" y1=\"" + num(py(y)) + "\" y2=\"" +
         num(py(y)) + "\"/>";
    s += "<text x=\"" + num(L - 6) + "\" y=\"" + num(py(y) + 4) + "\" text-anchor=\"end\">" + short_number(y) +
         "</text>";
  }
  if (numeric) {
    for (double x : ticks(x0, x1))
      s += "<text x=\"" + num(px(x)) + "\" y=\"" + num(T + ph + 18) + "\" text-anchor=\"middle\">" + short_number(x) +
           "</text>";
  } else {
    for (size_t i = 0; i < xs.size(); ++i)
      s += "<text x=\"" + num(px(xs[i])) + "\" y=\"" + num(T + ph + 18) + "\" text-anchor=\"middle\">" +
           h(step.sweep_values[i]) + "</text>";
  }
  s += "<text x=\"" + num(L + pw / 2) + "\" y=\"" + num(H - 10) + "\" text-anchor=\"middle\">" +
       h(step.sweep_variable) + "</text>";
  s += "<rect class=\"axis\" fill=\"none\" x=\"" + num(L) + "\" y=\"" + num(T) + "\" width=\"" + num(pw) +
       "\" height=\"" + num(ph) + "\"/>";
  for (const auto &[limit, label] : {std::pair{m.min, "min"}, std::pair{m.max, "max"}}) {
    if (!limit) continue;
    double y = py(*limit);
    s += "<line class=\"limit\" stroke=\"#c62828\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\" x1=\"" + num(L) +
         "\" x2=\"" + num(L + pw) + "\" y1=\"" + num(y) + "\" y2=\"" + num(y) + "\"/>";
    // Inside the frame above its line, clear of the legend beside it.
    s += "<text x=\"" + num(L + pw - 4) + "\" y=\"" + num(y - 4) + "\" text-anchor=\"end\" style=\"fill:#c62828\">" +
         label + " " + short_number(*limit) + "</text>";
  }

  // One line per handset; a value that is missing breaks the line.
  for (size_t k = 0; k < rec.handsets.size(); ++k) {
    const handset_result &hs = rec.handsets[k];
    const char *colour = COLOURS[k % COLOUR_COUNT];
    std::string path, marks;
    bool pen_down = false;
    for (size_t i = 0; i < step.sweep_values.size(); ++i) {
      const cell *found = rec.outputs[k].find(step_index, i);
      if (found == nullptr) continue;
      const cell &r = *found;
      if (!r.has_value) {
        pen_down = false;
        continue;
      }
      double x = px(xs[i]), y = py(r.value);
      path += (pen_down ? " L" : " M") + num(x) + " " + num(y);
      pen_down = true;
      bool failed = r.measured != verdict::PASS;
      marks += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"" + (failed ? "5" : "3.5") + "\" fill=\"" +
               (failed ? "#fff" : colour) + "\" stroke=\"" + (failed ? "#c62828" : colour) +
               "\" stroke-width=\"2\"><title>" + h(hs.name + ": " + step.sweep_variable + "=" + step.sweep_values[i] + ", " +
                                                   m.name + " " + value_text(r, m) + " (" +
                                                   verdict_name(r.measured) + ")") +
               "</title></circle>";
    }
    if (!path.empty())
      s += "<path class=\"series\" fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"2\" d=\"" +
           path.substr(1) + "\"/>";
    s += marks;
    double ly = T + 10 + 18 * static_cast<double>(k);
    s += "<line x1=\"" + num(L + pw + 10) + "\" x2=\"" + num(L + pw + 30) + "\" y1=\"" + num(ly + 30) + "\" y2=\"" +
         num(ly + 30) + "\" stroke=\"" + colour + "\" stroke-width=\"2\"/>";
    s += "<text x=\"" + num(L + pw + 35) + "\" y=\"" + num(ly + 34) + "\">" + h(hs.name) + "</text>";
  }
  return s + "</svg>\n";
}

// Every measurement of the plan: its limits, then per handset the value of
// each run (one row per sweep value for a swept step).
// Written to out a measurement at a time.
void measurements(const run_record &rec, text_sink &out) {
  const plan &p = *rec.p;
  std::string s;
  bool any = false;
  for (size_t i = 0; i < p.steps.size(); ++i) {
    const plan_step &step = p.steps[i];
    if (!step.measure) continue;
    const measurement &m = *step.measure;
    any = true;
    s = "<h3 id=\"m-" + h(m.name) + "\">" + h(m.name) + "</h3>\n<p class=\"meta\">step " + h(step.name) +
         ", limits " + limit_text(m.min) + " .. " + limit_text(m.max) + (m.unit.empty() ? "" : " " + h(m.unit)) +
         (m.field.empty() ? ", read from the answer's text with <code>" + h(m.pattern) + "</code>"
                          : ", read from the answer's field <code>" + h(m.field) + "</code>") +
         "</p>\n";
    if (!step.sweep_variable.empty()) s += plot(rec, i);
    s += "<table><tr>";
    if (!step.sweep_variable.empty()) s += "<th>" + h(step.sweep_variable) + "</th>";
    for (const handset_result &hs : rec.handsets) s += "<th>" + h(hs.name) + "</th>";
    s += "</tr>\n";
    const size_t values = step.sweep_values.empty() ? 1 : step.sweep_values.size();
    for (size_t v = 0; v < values; ++v) {
      s += "<tr>";
      if (!step.sweep_variable.empty()) s += "<td class=\"num\">" + h(step.sweep_values[v]) + "</td>";
      for (size_t k = 0; k < rec.handsets.size(); ++k) {
        const cell *found = rec.outputs[k].find(i, v);
        if (found == nullptr) {
          s += "<td>—</td>";
          continue;
        }
        s += "<td class=\"num " + std::string(verdict_name(found->result)) + "\" title=\"" + h(rec.outputs[k].reason(*found)) + "\">" +
             h(value_text(*found, m)) + "</td>";
      }
      s += "</tr>\n";
    }
    s += "</table>\n";
    out << s;
  }
  if (!any) out << "<p>The plan measures nothing.</p>\n";
}

}  // namespace

// A row of the runs that did not pass, with what the handset answered. Runs
// in a row with one verdict and one reason are one row, with their count.
std::string report_row(const std::string &handset, const failure_row &row) {
  std::string runs = h(row.first_label);
  if (row.count > 1) runs += " to " + h(row.last_label);
  return "<tr><td>" + h(handset) + "</td><td>" + runs + "</td><td class=\"" + verdict_name(row.result) + "\">" +
         verdict_name(row.result) + (row.count > 1 ? " ×" + std::to_string(row.count) : "") + "</td><td>" +
         h(row.reason) + "</td><td><pre>" + h(row.exchange) + "</pre></td></tr>\n";
}

void write_report_html(const run_record &rec, text_sink &out) {
  const plan &p = *rec.p;
  verdict overall = verdict::PASS;
  for (const handset_result &hs : rec.handsets) {
    if (hs.result == verdict::ERROR) overall = verdict::ERROR;
    if (hs.result == verdict::FAIL && overall == verdict::PASS) overall = verdict::FAIL;
  }
  std::string s =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      // Nothing may be fetched: the page stands alone wherever it is copied.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
      "<meta name=\"tarvo-run-id\" content=\"" + h(rec.run_id) + "\">\n"
      "<title>" +
      h(p.name) + " — " + verdict_name(overall) + "</title>\n<style>" + STYLE + "</style></head><body>\n";
  s += "<h1>" + h(p.name) + "</h1>\n";
  s += "<p class=\"meta\">run " + h(rec.run_id) + (rec.station.empty() ? "" : ", station " + h(rec.station)) +
       (rec.op.empty() ? "" : ", operator " + h(rec.op)) + "; plan " + h(rec.plan_path) + " (sha256 " + h(rec.plan_sha256.substr(0, 16)) + "…), " +
       h(rec.started) + " to " + h(rec.ended) + ", " + duration_text(rec.duration_ms) + "; tarvo-plan " + h(rec.tool_version) + ", libtarvo " + h(rec.library_version) + "</p>\n";
  s += "<div class=\"overall " + std::string(verdict_name(overall)) + "\" id=\"overall\">" +
       (overall == verdict::PASS ? "PASS" : overall == verdict::FAIL ? "FAIL" : "ERROR") + "</div>\n";
  s += "<div class=\"tiles\">\n";
  for (size_t k = 0; k < rec.handsets.size(); ++k) {
    const handset_result &hs = rec.handsets[k];
    const handset_outputs &t = rec.outputs[k];
    s += "<div class=\"tile " + std::string(verdict_name(hs.result)) + "\" data-handset=\"" + h(hs.name) + "\"><b>" +
         h(unit_name(rec.units[k])) + " " + verdict_name(hs.result) + "</b><small>" + std::to_string(t.passed) + " passed, " +
         std::to_string(t.failed) + " failed, " + std::to_string(t.errors) + " errors, " + std::to_string(t.skipped) +
         " skipped</small><small>" + h(hs.endpoint) + ", " + duration_text(hs.duration_ms) + "</small>" +
         (hs.lost.empty() ? "" : "<small>" + h(hs.lost) + "</small>") +
         (hs.refused.empty() ? "" : "<small>" + h(hs.refused) + "</small>") + "</div>\n";
  }
  out << s << "</div>\n<h2>Measurements</h2>\n";
  measurements(rec, out);
  s = "<h2>Runs that did not pass</h2>\n";
  size_t rows = 0;
  for (const handset_outputs &o : rec.outputs) rows += o.rows;
  if (rows == 0) {
    out << s << "<p>Every run passed.</p>\n</body></html>\n";
    return;
  }
  out << s << "<table><tr><th>handset</th><th>run</th><th>verdict</th><th>why</th><th>exchange</th></tr>\n";
  for (const handset_outputs &o : rec.outputs) o.report_rows.copy_to(out);
  out << "</table>\n</body></html>\n";
}
