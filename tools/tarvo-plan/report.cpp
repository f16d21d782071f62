// report.html: one self-contained page for the operator (a verdict per
// handset at the top) and the engineer (every measurement with its limits,
// a plot of every swept one), readable without network or script.
#include <math.h>
#include <stdio.h>

#include <cmath>

#include "markup.h"
#include "outputs.h"

namespace {

// Handset colours on the plots; with the marker shapes they give every
// handset up to COLOUR_COUNT * SHAPE_COUNT its own marker, told apart also
// in grey print by the shapes.
const char *const COLOURS[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b",
                               "#e377c2", "#17becf", "#bcbd22", "#7f7f7f", "#d62728"};
constexpr size_t COLOUR_COUNT = sizeof COLOURS / sizeof COLOURS[0];
constexpr size_t SHAPE_COUNT = 8;

// Handset k's colour and shape. The shape moves on by one from handset to
// handset and by one more after each round of colours, so that neighbours
// differ in both and no two of the first 80 handsets share the pair (k and
// k + 10j have one colour and shapes 11j apart, never a multiple of 8).
const char *colour_of(size_t k) { return COLOURS[k % COLOUR_COUNT]; }
size_t shape_of(size_t k) { return (k + k / COLOUR_COUNT) % SHAPE_COUNT; }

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
    "td.marginal{outline:3px dashed #f9a825;outline-offset:-3px}"
    "pre{margin:0;white-space:pre-wrap;font-size:.85em}"
    "svg.plot{border:1px solid #ccc;background:#fff;display:block;margin:.6em 0 .2em}"
    "ul.legend{list-style:none;display:flex;flex-wrap:wrap;gap:.15em 1.2em;padding:0;margin:0 0 .3em;max-width:720px}"
    "ul.legend li{white-space:nowrap}ul.legend svg{vertical-align:middle;margin-right:.3em}"
    "p.coincide{margin:.2em 0 .6em;max-width:720px}"
    ".tile small.first{font-weight:bold;opacity:1}"
    "div.folded{display:flex;flex-wrap:wrap;align-items:flex-start;gap:.2em 1.5em;margin:.4em 0}"
    "details.values summary{cursor:pointer;white-space:nowrap}";

std::string h(const std::string &text) { return markup_escape(text); }

std::string duration_text(double ms) {
  char buf[32];
  if (ms < 10000)
    snprintf(buf, sizeof buf, "%.0f ms", ms);
  else
    snprintf(buf, sizeof buf, "%.1f s", ms / 1000);
  return buf;
}

// A limit as the plan wrote it: in hexadecimal when it was.
std::string limit_number(const measurement &m, double v) {
  number_form hex;
  hex.hex_digits = 1;
  return m.hex ? number_in(v, hex) : short_number(v);
}

// The limits of m: "= v" when it must equal v or min is max, "≥ v" or "≤ v" when one is given,
// "v1 .. v2" for both.
std::string limits_text(const measurement &m) {
  if (m.equals) return "= " + limit_number(m, *m.equals);
  if (m.min && m.max && *m.min == *m.max) return "= " + limit_number(m, *m.min);
  if (m.min && m.max) return limit_number(m, *m.min) + " .. " + limit_number(m, *m.max);
  if (m.min) return "≥ " + limit_number(m, *m.min);
  if (m.max) return "≤ " + limit_number(m, *m.max);
  return "none";
}

// How m's value broke its limits ("trim 96 > 72"); empty when it broke
// none or was not read.
std::string broken_limit(const measurement &m, const measured &r) {
  if (r.result != verdict::FAIL || !r.value) return "";
  const std::string value = m.name + " " + number_in(*r.value, value_form(m, r));
  if (m.min && *r.value < *m.min) return value + " < " + limit_number(m, *m.min);
  if (m.max && *r.value > *m.max) return value + " > " + limit_number(m, *m.max);
  if (m.equals && *r.value != *m.equals) return value + " ≠ " + limit_number(m, *m.equals);
  return "";
}

// text cut to about max bytes at a blank, with an ellipsis.
std::string shortened(const std::string &text, size_t max) {
  if (text.size() <= max) return text;
  size_t cut = text.rfind(' ', max);
  if (cut == std::string::npos || cut < max / 2) {
    // No blank near: cut before a UTF-8 continuation byte, never inside a character.
    cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  }
  return text.substr(0, cut) + " …";
}

constexpr size_t TILE_REASON = 60;

using cell = handset_outputs::cell;

// A value as the report shows it, with the unit when there is one.
std::string value_text(const cell &r, const measurement &m) {
  if (!r.has_value) return r.result == verdict::SKIPPED ? "skipped" : "—";
  return number_in(r.value, r.form) + (m.unit.empty() ? "" : " " + m.unit);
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

// The outline of shape (0 to SHAPE_COUNT - 1) about x, y, radius r, as
// an SVG path: circle, square, triangle, diamond, triangle down, pentagon,
// plus, cross.
std::string marker_path(size_t shape, double x, double y, double r) {
  if (shape == 0)
    return "M" + num(x - r) + " " + num(y) + "a" + num(r) + " " + num(r) + " 0 1 0 " + num(2 * r) + " 0a" + num(r) +
           " " + num(r) + " 0 1 0 " + num(-2 * r) + " 0Z";
  static const std::vector<std::vector<std::pair<double, double>>> OUTLINES = [] {
    std::vector<std::vector<std::pair<double, double>>> o(SHAPE_COUNT);
    const double w = 0.38;
    o[1] = {{-.85, -.85}, {.85, -.85}, {.85, .85}, {-.85, .85}};
    o[2] = {{0, -1.15}, {1.05, .75}, {-1.05, .75}};
    o[3] = {{0, -1.2}, {1.2, 0}, {0, 1.2}, {-1.2, 0}};
    o[4] = {{0, 1.15}, {1.05, -.75}, {-1.05, -.75}};
    for (int i = 0; i < 5; ++i)
      o[5].push_back({1.05 * sin(i * 2 * M_PI / 5), -1.05 * cos(i * 2 * M_PI / 5)});
    o[6] = {{-w, -1.1}, {w, -1.1}, {w, -w}, {1.1, -w}, {1.1, w}, {w, w},
            {w, 1.1},  {-w, 1.1}, {-w, w}, {-1.1, w}, {-1.1, -w}, {-w, -w}};
    for (auto [px, py] : o[6]) o[7].push_back({(px - py) * 0.8, (px + py) * 0.8});
    return o;
  }();
  std::string d;
  for (auto [px, py] : OUTLINES[shape % SHAPE_COUNT]) d += (d.empty() ? "M" : "L") + num(x + px * r) + " " + num(y + py * r);
  return d + "Z";
}

// Handset k's marker on its line, as the legend shows it.
std::string legend_mark(size_t k) {
  return std::string("<svg class=\"mark\" width=\"30\" height=\"14\" viewBox=\"0 0 30 14\" aria-hidden=\"true\">") +
         "<line x1=\"0\" x2=\"30\" y1=\"7\" y2=\"7\" stroke=\"" + colour_of(k) + "\" stroke-width=\"2\"/><path d=\"" +
         marker_path(shape_of(k), 15, 7, 4.5) + "\" fill=\"" + colour_of(k) + "\"/></svg>";
}

// "a", "a and b", "a, b and c".
std::string spoken_list(const std::vector<std::string> &names) {
  std::string s;
  for (size_t i = 0; i < names.size(); ++i)
    s += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return s;
}

// The handsets whose points in the plot of step step_index are all the same
// (the same values at the same sweep values, the same gaps), in groups of
// two or more, each in the handsets' order: drawn one over the other,
// their lines look like one.
std::vector<std::vector<size_t>> coinciding(const run_record &rec, size_t step_index, size_t entry,
                                            const std::vector<size_t> &plotted) {
  const size_t values = rec.p->steps[step_index].sweep_values.size();
  auto same = [&](size_t a, size_t b) {
    for (size_t i = 0; i < values; ++i) {
      const cell *x = rec.outputs[a].find(step_index, entry, i), *y = rec.outputs[b].find(step_index, entry, i);
      bool xv = x != nullptr && x->has_value, yv = y != nullptr && y->has_value;
      if (xv != yv || (xv && x->value != y->value)) return false;
    }
    return true;
  };
  std::vector<std::vector<size_t>> groups;
  for (size_t k : plotted) {
    bool placed = false;
    for (std::vector<size_t> &g : groups)
      if (same(g[0], k)) {
        g.push_back(k);
        placed = true;
        break;
      }
    if (!placed) groups.push_back({k});
  }
  std::vector<std::vector<size_t>> out;
  for (std::vector<size_t> &g : groups)
    if (g.size() > 1) out.push_back(std::move(g));
  return out;
}

// A sweep whose values double, each about twice the one before: its axis
// is logarithmic, so that the values stand at equal distances.
bool doubling(const std::vector<double> &xs) {
  if (xs.size() < 3) return false;
  for (size_t i = 1; i < xs.size(); ++i) {
    double ratio = xs[i] / xs[i - 1];
    if (!(xs[i - 1] > 0 && ratio >= 1.8 && ratio <= 2.2)) return false;
  }
  return true;
}

// The plot of one swept measurement: its value against the sweep variable,
// one line per handset with its own marker, the limits drawn as dashed
// lines; below it, in HTML, the legend of the handsets that were reached
// and which of their lines coincide.
std::string plot(const run_record &rec, size_t step_index, size_t entry) {
  const plan_step &step = rec.p->steps[step_index];
  const measurement &m = step.measures[entry];
  const double W = 720, H = 360, L = 70, R = 20, T = 30, B = 50;
  const double pw = W - L - R, ph = H - T - B;

  // The x axis is numeric when every sweep value is a number, otherwise the
  // values stand at equal distances in the plan's order. A doubling sweep
  // is drawn on a logarithmic axis, ticked at its values.
  std::vector<double> xs;
  bool numeric = true;
  for (const std::string &v : step.sweep_values) {
    double x = 0;
    if (!read_number(v, &x)) numeric = false;
    xs.push_back(x);
  }
  if (!numeric)
    for (size_t i = 0; i < xs.size(); ++i) xs[i] = static_cast<double>(i);
  const bool log_x = numeric && doubling(xs);
  if (log_x)
    for (double &x : xs) x = log2(x);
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
      if (const cell *r = o.find(step_index, entry, i); r != nullptr && r->has_value) widen(r->value);
  if (m.min) widen(*m.min);
  if (m.max) widen(*m.max);
  if (m.equals) widen(*m.equals);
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
  if (numeric && !log_x) {
    for (double x : ticks(x0, x1))
      s += "<text class=\"x-tick\" x=\"" + num(px(x)) + "\" y=\"" + num(T + ph + 18) + "\" text-anchor=\"middle\">" +
           short_number(x) + "</text>";
  } else {
    for (size_t i = 0; i < xs.size(); ++i)
      s += "<text class=\"x-tick\" x=\"" + num(px(xs[i])) + "\" y=\"" + num(T + ph + 18) +
           "\" text-anchor=\"middle\">" + h(step.sweep_values[i]) + "</text>";
  }
  s += "<text x=\"" + num(L + pw / 2) + "\" y=\"" + num(H - 10) + "\" text-anchor=\"middle\">" +
       h(step.sweep_variable) + (log_x ? " (logarithmic)" : "") + "</text>";
  s += "<rect class=\"axis\" fill=\"none\" x=\"" + num(L) + "\" y=\"" + num(T) + "\" width=\"" + num(pw) +
       "\" height=\"" + num(ph) + "\"/>";
  for (const auto &[limit, label] : {std::pair{m.min, "min"}, std::pair{m.max, "max"}, std::pair{m.equals, "="}}) {
    if (!limit) continue;
    double y = py(*limit);
    s += "<line class=\"limit\" stroke=\"#c62828\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\" x1=\"" + num(L) +
         "\" x2=\"" + num(L + pw) + "\" y1=\"" + num(y) + "\" y2=\"" + num(y) + "\"/>";
    // Inside the frame above its line, at its right end.
    s += "<text x=\"" + num(L + pw - 4) + "\" y=\"" + num(y - 4) + "\" text-anchor=\"end\" style=\"fill:#c62828\">" +
         label + " " + limit_number(m, *limit) + "</text>";
  }

  // One line per handset; a value that is missing breaks the line. A failed
  // point is its marker ringed in red, larger.
  std::vector<size_t> plotted;  // the handsets with a point
  for (size_t k = 0; k < rec.handsets.size(); ++k) {
    const handset_result &hs = rec.handsets[k];
    const char *colour = colour_of(k);
    std::string path, marks;
    bool pen_down = false;
    for (size_t i = 0; i < step.sweep_values.size(); ++i) {
      const cell *found = rec.outputs[k].find(step_index, entry, i);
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
      marks += "<path class=\"mark\" d=\"" + marker_path(shape_of(k), x, y, failed ? 5.5 : 4) + "\" fill=\"" +
               (failed ? "#fff" : colour) + "\" stroke=\"" + (failed ? "#c62828" : colour) + "\" stroke-width=\"" +
               (failed ? "2" : "1") + "\"><title>" +
               h(hs.name + ": " + step.sweep_variable + "=" + step.sweep_values[i] + ", " + m.name + " " +
                 value_text(r, m) + " (" + verdict_name(r.measured) + ")") +
               "</title></path>";
    }
    if (!path.empty()) {
      s += "<path class=\"series\" fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"2\" d=\"" +
           path.substr(1) + "\"/>";
      plotted.push_back(k);
    }
    s += marks;
  }
  s += "</svg>\n";

  // The legend: every handset that was reached, so that one that never
  // answered takes no room here (its tile says why).
  s += "<ul class=\"legend\" data-plot=\"" + h(m.name) + "\">";
  for (size_t k = 0; k < rec.handsets.size(); ++k)
    if (rec.handsets[k].reached)
      s += "<li data-handset=\"" + h(rec.handsets[k].name) + "\">" + legend_mark(k) + h(rec.handsets[k].name) + "</li>";
  s += "</ul>\n";
  std::vector<std::vector<size_t>> groups = coinciding(rec, step_index, entry, plotted);
  if (!groups.empty()) {
    s += "<p class=\"coincide\">";
    for (size_t g = 0; g < groups.size(); ++g) {
      std::vector<std::string> names;
      for (size_t k : groups[g]) names.push_back(rec.handsets[k].name);
      s += (g == 0 ? "" : " ") + h(spoken_list(names)) + " coincide: their lines lie one over the other.";
    }
    s += "</p>\n";
  }
  return s;
}

// A table of more values than this is folded: one summary per handset,
// its values behind it.
constexpr size_t FOLD_CELLS = 48;

std::string value_cell(const handset_outputs &o, const cell *found, const measurement &m) {
  if (found == nullptr) return "<td>—</td>";
  // A measure's own verdict where it read its answer, else its run's.
  const verdict shown = found->read ? found->measured : found->result;
  return "<td class=\"num " + std::string(verdict_name(shown)) + (found->marginal ? " marginal" : "") +
         "\" title=\"" + (found->marginal ? std::string("marginal: near a limit. ") : std::string()) +
         h(o.reason(*found)) + "\">" + h(value_text(*found, m)) + (found->marginal ? " (marginal)" : "") + "</td>";
}

// Handset k's values of measure e of step i, one row per sweep value, behind a summary
// with its counts.
std::string folded_values(const run_record &rec, size_t i, size_t e, size_t k) {
  const plan_step &step = rec.p->steps[i];
  const measurement &m = step.measures[e];
  const handset_outputs &o = rec.outputs[k];
  size_t counts[4] = {0, 0, 0, 0}, not_run = 0;
  std::string rows;
  for (size_t v = 0; v < step.sweep_values.size(); ++v) {
    const cell *found = o.find(i, e, v);
    if (found == nullptr)
      ++not_run;
    else
      ++counts[static_cast<size_t>(found->result)];
    rows += "<tr><td class=\"num\">" + h(step.sweep_values[v]) + "</td>" + value_cell(o, found, m) + "</tr>\n";
  }
  static const char *const WORDS[] = {" passed", " failed", " errors", " skipped"};
  std::string summary;
  for (size_t c = 0; c < 4; ++c)
    if (counts[c] > 0 || c == 0) summary += (c == 0 ? "" : ", ") + std::to_string(counts[c]) + WORDS[c];
  if (not_run > 0) summary += ", " + std::to_string(not_run) + " not run";
  return "<details class=\"values\" data-handset=\"" + h(rec.handsets[k].name) + "\"><summary>" +
         h(rec.handsets[k].name) + ": " + summary + "</summary>\n<table><tr><th>" + h(step.sweep_variable) +
         "</th><th>" + h(m.name) + "</th></tr>\n" + rows + "</table></details>\n";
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
    for (size_t e = 0; e < step.measures.size(); ++e) {
      const measurement &m = step.measures[e];
      any = true;
      const std::string source =
          !step.run.empty() ? ", printed by <code>" + h(step.run[0]) + "</code>"
          : !m.field.empty() ? ", read from the answer's field <code>" + h(m.field) + "</code>"
                             : ", read from the answer's text with <code>" + h(m.pattern) + "</code>";
      s = "<h3 id=\"m-" + h(m.name) + "\">" + h(m.name) + "</h3>\n<p class=\"meta\">step " + h(step.name) +
          ", limits " + h(limits_text(m)) + (m.unit.empty() ? "" : " " + h(m.unit)) +
          (m.marginal_pct > 0 ? ", marginal within " + short_number(m.marginal_pct) + "%" : "") + source + "</p>\n";
      if (!step.sweep_variable.empty()) s += plot(rec, i, e);
      const size_t values = step.sweep_values.empty() ? 1 : step.sweep_values.size();
      if (!step.sweep_variable.empty() && values * rec.handsets.size() > FOLD_CELLS) {
        out << s << "<div class=\"folded\">\n";
        for (size_t k = 0; k < rec.handsets.size(); ++k) out << folded_values(rec, i, e, k);
        out << "</div>\n";
        continue;
      }
      s += "<table><tr>";
      if (!step.sweep_variable.empty()) s += "<th>" + h(step.sweep_variable) + "</th>";
      for (const handset_result &hs : rec.handsets) s += "<th>" + h(hs.name) + "</th>";
      s += "</tr>\n";
      for (size_t v = 0; v < values; ++v) {
        s += "<tr>";
        if (!step.sweep_variable.empty()) s += "<td class=\"num\">" + h(step.sweep_values[v]) + "</td>";
        for (size_t k = 0; k < rec.handsets.size(); ++k)
          s += value_cell(rec.outputs[k], rec.outputs[k].find(i, e, v), m);
        s += "</tr>\n";
      }
      s += "</table>\n";
      out << s;
    }
  }
  if (!any) out << "<p>The plan measures nothing.</p>\n";
}

}  // namespace

number_form value_form(const measurement &m, const measured &r) {
  // A register word: the answer's text writes each as 0x%08x.
  if (!m.field.empty() && m.form == field_form::INDEX) return {8, false};
  return m.field.empty() ? form_of(r.text) : number_form();
}

std::string report_failure(const plan &p, const step_result &r) {
  const plan_step &step = step_of(p, r);
  for (size_t e = 0; e < r.measures.size() && e < step.measures.size(); ++e) {
    std::string broken = broken_limit(step.measures[e], r.measures[e]);
    if (!broken.empty()) return broken;
  }
  return shortened(run_label(p, r) + ": " + r.reason, TILE_REASON);
}

// A row of the runs that did not pass, with what the handset answered. Runs
// in a row with one verdict and one reason are one row, with their count.
std::string report_row(const std::string &handset, const failure_row &row) {
  std::string runs = h(row.first_label);
  if (row.count > 1) runs += " to " + h(row.last_label);
  return "<tr><td>" + h(handset) + "</td><td>" + runs + "</td><td class=\"" + verdict_name(row.result) + "\">" +
         verdict_name(row.result) + (row.count > 1 ? " ×" + std::to_string(row.count) : "") + "</td><td>" +
         h(row.reason) + "</td><td><pre>" + h(row.exchange) + "</pre></td></tr>\n";
}

namespace {

// What a tile that did not pass names first: its first failure, or for a
// handset in error its first error (unless it was never reached: then why
// is the tile's last line).
std::string tile_failure(const handset_result &hs, const handset_outputs &t) {
  if (hs.result == verdict::FAIL && !t.first_failure.empty())
    return "<small class=\"first\">FAIL: " + h(t.first_failure) + "</small>";
  if (hs.result == verdict::ERROR && hs.reached && !t.first_error.empty())
    return "<small class=\"first\">ERROR: " + h(t.first_error) + "</small>";
  return "";
}

}  // namespace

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
       h(rec.started) + " to " + h(rec.ended) + ", " + duration_text(rec.duration_ms) + "; tarvo-plan " + h(rec.tool_version) + ", libtarvo " + h(rec.library_version) +
       (p.limits_path.empty() ? "" : "; limits " + h(p.limits_path) + " (sha256 " + h(p.limits_sha256.substr(0, 16)) + "…)") +
       "</p>\n";
  s += "<div class=\"overall " + std::string(verdict_name(overall)) + "\" id=\"overall\">" +
       (overall == verdict::PASS ? "PASS" : overall == verdict::FAIL ? "FAIL" : "ERROR") + "</div>\n";
  s += "<div class=\"tiles\">\n";
  for (size_t k = 0; k < rec.handsets.size(); ++k) {
    const handset_result &hs = rec.handsets[k];
    const handset_outputs &t = rec.outputs[k];
    s += "<div class=\"tile " + std::string(verdict_name(hs.result)) + "\" data-handset=\"" + h(hs.name) + "\"><b>" +
         h(unit_name(rec.units[k])) + " " + verdict_name(hs.result) + "</b><small>" + std::to_string(t.passed) + " passed, " +
         std::to_string(t.failed) + " failed, " + std::to_string(t.errors) + " errors, " + std::to_string(t.skipped) +
         " skipped</small>" + tile_failure(hs, t) + "<small>" + h(hs.endpoint) + ", " + duration_text(hs.duration_ms) + "</small>" +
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
