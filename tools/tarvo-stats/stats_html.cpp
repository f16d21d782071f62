// The figures as one self-contained page: the yields, a histogram of each
// measurement with its limits (inline SVG), and the failing steps. The
// page fetches nothing and runs no script.
#include <math.h>
#include <stdio.h>

#include <algorithm>

#include "markup.h"
#include "stats.h"

namespace {

// Builds the page as one string from top to bottom: the yields, then per measurement a table and
// an SVG drawn by histogram, then the failing steps. histogram works with two spans: the axis,
// which covers values and limits and which x maps to drawing units, and the narrower span of the
// values alone, which is cut into bins. Names, units and the title pass through markup_escape
// before they enter the markup. These sizes leave a plot of 480 - 40 - 12 = 428 by 200 - 12 - 28 =
// 160 units.
constexpr double WIDTH = 480, HEIGHT = 200, LEFT = 40, RIGHT = 12, TOP = 12, BOTTOM = 28;

// For coordinates: one decimal is a tenth of a pixel, since the drawing's width and height equal
// its viewBox.
std::string num(double v) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", v);
  return text;
}

std::string maybe(const std::optional<double> &v, const char *format = "%.6g") {
  if (!v) return "–";
  char text[40];
  snprintf(text, sizeof text, format, *v);
  return text;
}

// Needs at least one value, since min and max are dereferenced at once; figures_html tests n
// before it calls.
std::string histogram(const std::string &name, const measurement_figures &m) {
  // The axis spans the values and the limits.
  double lo = *m.min, hi = *m.max;
  // Limits outside the values stretch the axis, so that their lines fall inside the plot.
  for (const std::optional<double> &l : {m.lower, m.upper})
    if (l) lo = std::min(lo, *l), hi = std::max(hi, *l);
  // Equal ends would make x divide by zero. If all values and limits are 5, the axis becomes 4 to
  // 6, and with the padding 3.9 to 6.1.
  if (hi == lo) lo -= 1, hi += 1;
  const double pad = (hi - lo) * 0.05;
  lo -= pad, hi += pad;
  // About the square root of the count of bins, over the values' own span.
  const size_t bins = std::clamp<size_t>(static_cast<size_t>(ceil(sqrt(static_cast<double>(m.n)))), 1, 40);
  double from = *m.min, to = *m.max;
  // Equal values get a span of a hundredth of the axis to either side, which keeps the bin
  // division below finite and draws them as a narrow bar at their place.
  if (to == from) from -= (hi - lo) / 100, to += (hi - lo) / 100;
  std::vector<size_t> counts(bins);
  for (double v : m.values) {
    size_t b = static_cast<size_t>((v - from) / (to - from) * bins);
    // The largest value lies exactly at the end of the span and would fall one past the last bin.
    // Ten values give ceil(3.16) = 4 bins; their maximum computes to 4 and is put into bin 3.
    counts[std::min(b, bins - 1)]++;
  }
  // At least 1, because there is at least one value, so y can divide by it.
  const size_t most = *std::max_element(counts.begin(), counts.end());
  const double plot_w = WIDTH - LEFT - RIGHT, plot_h = HEIGHT - TOP - BOTTOM;
  auto x = [&](double v) { return LEFT + (v - lo) / (hi - lo) * plot_w; };
  // SVG counts y downwards: a count of 0 lies at 12 + 160 = 172, the axis line, and the highest
  // count at 12.
  auto y = [&](double c) { return TOP + plot_h - c / most * plot_h; };

  std::string s = "<svg class=\"histogram\" data-measure=\"" + markup_escape(name) + "\" viewBox=\"0 0 " +
                  num(WIDTH) + " " + num(HEIGHT) + "\" width=\"" + num(WIDTH) + "\" height=\"" + num(HEIGHT) +
                  "\" role=\"img\" xmlns=\"http://www.w3.org/2000/svg\">\n";
  s += "<title>" + markup_escape(name) + ": " + std::to_string(m.n) + " values</title>\n";
  s += "<line class=\"axis\" x1=\"" + num(LEFT) + "\" y1=\"" + num(TOP + plot_h) + "\" x2=\"" + num(LEFT + plot_w) +
       "\" y2=\"" + num(TOP + plot_h) + "\"/>\n";
  for (size_t b = 0; b < bins; ++b) {
    if (counts[b] == 0) continue;
    // The edges are computed in the values' span and then mapped to the axis, so the bars line up
    // with the limit lines.
    const double x0 = x(from + (to - from) * b / bins), x1 = x(from + (to - from) * (b + 1) / bins);
    // One unit is taken off the width as a gap between neighbours, but a bar keeps at least 1 so
    // that narrow bins stay visible. The height runs from the top of the bar down to the axis
    // line.
    s += "<rect class=\"bin\" x=\"" + num(x0) + "\" y=\"" + num(y(counts[b])) + "\" width=\"" +
         num(std::max(x1 - x0 - 1, 1.0)) + "\" height=\"" + num(TOP + plot_h - y(counts[b])) + "\"><title>" +
         std::to_string(counts[b]) + "</title></rect>\n";
  }
  // Limits that are one value are one line, "= v".
  std::vector<std::pair<double, const char *>> limits;
  if (m.lower && m.upper && *m.lower == *m.upper) {
    limits.emplace_back(*m.lower, "=");
  } else {
    if (m.lower) limits.emplace_back(*m.lower, "min");
    if (m.upper) limits.emplace_back(*m.upper, "max");
  }
  for (const auto &[value, label] : limits) {
    const std::optional<double> limit = value;
    s += "<line class=\"limit\" x1=\"" + num(x(*limit)) + "\" y1=\"" + num(TOP) + "\" x2=\"" + num(x(*limit)) +
         "\" y2=\"" + num(TOP + plot_h) + "\"/>\n";
    s += "<text class=\"limit-label\" x=\"" + num(x(*limit)) + "\" y=\"" + num(TOP + plot_h + 12) +
         "\" text-anchor=\"middle\">" + label + " " + markup_escape(short_number(*limit)) + "</text>\n";
  }
  // These label the ends of the padded axis, so they lie a little outside the smallest and largest
  // value or limit.
  s += "<text x=\"" + num(LEFT) + "\" y=\"" + num(HEIGHT - 2) + "\">" + markup_escape(short_number(lo)) +
       "</text>\n<text x=\"" + num(LEFT + plot_w) + "\" y=\"" + num(HEIGHT - 2) + "\" text-anchor=\"end\">" +
       markup_escape(short_number(hi)) + "</text>\n";
  // The number at the upper left is the count of the fullest bin, which gives the scale of the
  // heights.
  s += "<text x=\"" + num(LEFT - 4) + "\" y=\"" + num(TOP + 8) + "\" text-anchor=\"end\">" + std::to_string(most) +
       "</text>\n</svg>\n";
  return s;
}

}  // namespace

std::string figures_html(const figures &f, const std::string &title) {
  // The policy lets in nothing but inline styles, which the style element below needs. A script, a
  // font or an image added to the page would be blocked until the policy allows it.
  std::string s =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
      "<title>" +
      markup_escape(title) +
      "</title>\n<style>\n"
      "body { font-family: sans-serif; margin: 1.5em; color: #222; }\n"
      "table { border-collapse: collapse; margin: 0.5em 0 1.5em; }\n"
      "td, th { border: 1px solid #ccc; padding: 0.2em 0.6em; text-align: right; }\n"
      "th:first-child, td:first-child { text-align: left; }\n"
      ".yields span { display: inline-block; margin-right: 2em; font-size: 1.3em; }\n"
      ".histogram { display: block; margin: 0.3em 0 1.2em; }\n"
      ".histogram .bin { fill: #4a7ab5; }\n"
      ".histogram .axis { stroke: #444; }\n"
      ".histogram .limit { stroke: #c33; stroke-width: 2; stroke-dasharray: 4 3; }\n"
      ".histogram text { font-size: 11px; fill: #444; }\n"
      ".histogram .limit-label { fill: #c33; }\n"
      "</style>\n</head>\n<body>\n<h1>" +
      markup_escape(title) + "</h1>\n";
  // Yields are shares from 0 to 1, hence the factor 100: 0.75 shows as 75.0 %. Without units a
  // dash stands in their place.
  s += "<p class=\"yields\"><span>units: " + std::to_string(f.units) + "</span><span>first-pass yield: " +
       (f.first_pass_yield ? maybe(*f.first_pass_yield * 100, "%.1f") + " %" : "–") +
       "</span><span>final yield: " + (f.final_yield ? maybe(*f.final_yield * 100, "%.1f") + " %" : "–") +
       "</span></p>\n";
  s += "<p>" + std::to_string(f.unit_runs) + " unit runs selected; units are the distinct serials among them.</p>\n";

  s += "<h2>Measurements</h2>\n";
  if (f.measurements.empty()) s += "<p>No measurements.</p>\n";
  for (const auto &[name, m] : f.measurements) {
    // The brackets are left out along with an empty unit.
    s += "<h3>" + markup_escape(name) + (m.unit.empty() ? "" : " (" + markup_escape(m.unit) + ")") + "</h3>\n";
    s += "<table><tr><th>n</th><th>mean</th><th>sd</th><th>min</th><th>max</th><th>lower limit</th>"
         "<th>upper limit</th><th>Cpk</th></tr>\n<tr><td>" +
         std::to_string(m.n) + "</td><td>" + maybe(m.mean) + "</td><td>" + maybe(m.sd) + "</td><td>" +
         maybe(m.min) + "</td><td>" + maybe(m.max) + "</td><td>" + maybe(m.lower) + "</td><td>" + maybe(m.upper) +
         "</td><td>" + maybe(m.cpk, "%.3f") + "</td></tr></table>\n";
    // A measurement whose stored values were all null keeps its table, with dashes, but has no min
    // and max from which to draw.
    if (m.n > 0) s += histogram(name, m);
  }
  s += "<p>The limits are those of the latest stored value; Cpk is taken against them.</p>\n";

  s += "<h2>Failing steps</h2>\n";
  if (f.failing_steps.empty()) {
    s += "<p>None.</p>\n";
  } else {
    s += "<table class=\"pareto\"><tr><th>step</th><th>unit runs failed</th><th>cumulative</th></tr>\n";
    // compute has already sorted the steps and summed their shares, so the last row reads 100.0 %.
    for (const failing_step &st : f.failing_steps)
      s += "<tr><td>" + markup_escape(st.step) + "</td><td>" + std::to_string(st.count) + "</td><td>" +
           maybe(st.cumulative * 100, "%.1f") + " %</td></tr>\n";
    s += "</table>\n";
  }
  s += "</body>\n</html>\n";
  return s;
}
