// The figures over the stored runs, read with three queries whose every
// choice is a bound parameter, and printed as JSON or as a table.
#include "stats.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tuple>

namespace {

// The joins and the WHERE of the selected unit runs (u, of runs r).
std::string selected(const selection &sel, std::vector<store::cell> *params) {
  // The text starts with a JOIN, so a query's own joins must come before it, and it ends inside
  // the WHERE, so a query may append further AND conditions. "1 = 1" lets each filter start with
  // AND whether or not another precedes it. The placeholders are positional: the clauses and
  // params must grow in the same order. With a plan and a time set, there are two question marks
  // and params holds the plan, then the time.
  std::string where = " JOIN runs r ON r.run_id = u.run_id WHERE 1 = 1";
  if (!sel.plan.empty()) {
    where += " AND r.plan_name = ?";
    params->push_back(sel.plan);
  }
  if (!sel.station.empty()) {
    where += " AND r.station = ?";
    params->push_back(sel.station);
  }
  if (!sel.since.empty()) {
    where += " AND u.started >= ?";
    params->push_back(sel.since);
  }
  return where;
}

// A null cell stays distinct from a stored 0, which matters for limits: no limit is not a limit of
// zero.
std::optional<double> real(const store::cell &c) {
  if (!c) return std::nullopt;
  return strtod(c->c_str(), nullptr);
}

// Positions past the end give false and not an error, so read_since can probe ahead without
// testing the length first. Signs and blanks are refused, which atoi alone would let through.
bool digits(const std::string &t, size_t at, size_t n) {
  if (at + n > t.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

// Call this after digits has accepted the same range: substr throws when at lies beyond the text.
int number_at(const std::string &t, size_t at, size_t n) { return atoi(t.substr(at, n).c_str()); }

}  // namespace

// Reads from left to right, with at on the first character not yet consumed, and writes *since
// only once the whole text is accepted. "2026-12-24 08:00" becomes "2026-12-24T08:00:00.000Z".
bool read_since(const std::string &text, std::string *since) {
  // YYYY-MM-DD
  if (!digits(text, 0, 4) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2) || text[7] != '-' ||
      !digits(text, 8, 2))
    return false;
  const int year = number_at(text, 0, 4), month = number_at(text, 5, 2), day = number_at(text, 8, 2);
  static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is tested before it indexes DAYS. For February 2024 the limit is 28 + 1 = 29; 2100
  // is divisible by 100 but not by 400, so its limit stays 28.
  if (month < 1 || month > 12 || day < 1 || day > DAYS[month - 1] + (month == 2 && leap)) return false;
  int hour = 0, minute = 0, second = 0, milli = 0;
  size_t at = 10;
  if (at < text.size()) {
    // Hours need minutes with them: "2026-12-24T08" is refused, while seconds may be left out.
    if ((text[at] != 'T' && text[at] != ' ') || !digits(text, at + 1, 2) || text.size() < at + 6 ||
        text[at + 3] != ':' || !digits(text, at + 4, 2))
      return false;
    hour = number_at(text, at + 1, 2);
    minute = number_at(text, at + 4, 2);
    at += 6;
    if (at < text.size() && text[at] == ':') {
      if (!digits(text, at + 1, 2)) return false;
      second = number_at(text, at + 1, 2);
      at += 3;
      if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        size_t n = 0;
        while (digits(text, at + 1 + n, 1)) ++n;
        if (n == 0) return false;
        // Milliseconds, the last digits beyond them cut off.
        std::string ms = text.substr(at + 1, std::min<size_t>(n, 3));
        // Padding goes on the right because these are decimals: ".5" becomes "500", so 500 ms and
        // not 5.
        ms.append(3 - ms.size(), '0');
        milli = atoi(ms.c_str());
        at += 1 + n;
      }
    }
    // Whatever is left must be a spelling of UTC as a whole, which also refuses trailing text.
    // Another offset such as +02:00 is refused, not converted.
    const std::string zone = text.substr(at);
    if (!zone.empty() && zone != "Z" && zone != "+00:00" && zone != "+0000" && zone != "-00:00") return false;
    if (hour > 23 || minute > 59 || second > 59) return false;
  }
  char out[96];
  // Fixed widths with leading zeros make the order of the text the order in time, which the
  // "u.started >= ?" comparison needs. A bare date gives midnight, 00:00:00.000.
  snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, hour, minute, second, milli);
  *since = out;
  return true;
}

// The three queries share one WHERE and one parameter list, so the yields, measurements and
// failing steps cover the same selection. Results gather in a local f that moves to *out at the
// end, so a failed query leaves *out as it was.
bool compute(store::connection &db, const selection &sel, figures *out, std::string *why) {
  figures f;
  std::vector<store::cell> params;
  const std::string where = selected(sel, &params);

  // Yields: each serial's first and last attempt, by attempt number, then
  // by when it started.
  std::vector<store::row> rows;
  if (db.run("SELECT u.serial, u.attempt, u.started, u.id, u.verdict FROM unit_runs u" + where, params, &rows,
             why) != store::status::OK)
    return false;
  f.unit_runs = rows.size();
  using key = std::tuple<long, std::string, long>;
  // Both ends hold a key and whether that run passed. Keys compare by attempt, then start time,
  // then row id, which settles runs that are equal in the first two.
  std::map<std::string, std::pair<std::pair<key, bool>, std::pair<key, bool>>> serials;  // first, last
  for (const store::row &r : rows) {
    // A run without a serial still counts in unit_runs, but cannot belong to a unit or a yield.
    if (!r[0]) continue;
    key k{atol(r[1]->c_str()), *r[2], atol(r[3]->c_str())};
    const bool pass = *r[4] == "pass";
    // The first row of a serial serves as both ends; later rows replace an end when their key lies
    // outside. The query has no ORDER BY, so rows may arrive in any order. A serial that fails
    // attempt 1 and passes attempt 2 counts for the final yield only.
    auto [at, added] = serials.try_emplace(*r[0], std::make_pair(k, pass), std::make_pair(k, pass));
    if (added) continue;
    if (k < at->second.first.first) at->second.first = {k, pass};
    if (at->second.second.first < k) at->second.second = {k, pass};
  }
  f.units = serials.size();
  // Without serials the yields stay null, which also avoids dividing by zero.
  if (f.units > 0) {
    size_t first = 0, last = 0;
    for (const auto &[serial, ends] : serials) {
      first += ends.first.second;
      last += ends.second.second;
    }
    f.first_pass_yield = static_cast<double>(first) / f.units;
    f.final_yield = static_cast<double>(last) / f.units;
  }

  // Every stored value of each measurement, in the order stored.
  rows.clear();
  if (db.run("SELECT m.name, m.value, m.unit, m.min, m.max, m.equals FROM measurements m"
             " JOIN step_runs s ON s.id = m.step_run JOIN unit_runs u ON u.id = s.unit_run" +
                 where + " ORDER BY u.started, u.id, s.seq, m.seq",
             params, &rows, why) != store::status::OK)
    return false;
  for (const store::row &r : rows) {
    // Unit and limits are overwritten by each row, so the last row wins. That makes them the
    // latest ones only because the query sorts by start time; changing its ORDER BY changes the
    // limits and so the Cpk.
    measurement_figures &m = f.measurements[*r[0]];
    m.unit = *r[2];
    // A value that must equal one has that one for both its limits.
    const std::optional<double> equals = real(r[5]);
    m.lower = equals ? equals : real(r[3]);
    m.upper = equals ? equals : real(r[4]);
    // A null value adds nothing to values, though its row has already set the unit and limits. A
    // measurement may therefore end with n = 0 and still be listed.
    if (std::optional<double> v = real(r[1])) m.values.push_back(*v);
  }
  for (auto &[name, m] : f.measurements) {
    m.n = m.values.size();
    if (m.n == 0) continue;
    double sum = 0;
    for (double v : m.values) sum += v;
    const double mean = sum / m.n;
    m.mean = mean;
    m.min = *std::min_element(m.values.begin(), m.values.end());
    m.max = *std::max_element(m.values.begin(), m.values.end());
    // One value has a mean but no sd: the divisor n - 1 would be zero.
    if (m.n < 2) continue;
    double squares = 0;
    for (double v : m.values) squares += (v - mean) * (v - mean);
    const double sd = sqrt(squares / (m.n - 1));
    m.sd = sd;
    // Cpk stays null when the values do not vary or no limit is set, as the division would have no
    // finite result.
    if (sd == 0 || (!m.lower && !m.upper)) continue;
    double room = INFINITY;
    if (m.upper) room = std::min(room, *m.upper - mean);
    if (m.lower) room = std::min(room, mean - *m.lower);
    // The nearer limit decides. With mean 10, sd 0.5 and limits 8 and 11, room is min(1, 2) = 1
    // and Cpk is 1 / 1.5 = 0.667. A mean beyond a limit gives a negative Cpk.
    m.cpk = room / (3 * sd);
  }

  // The Pareto: per step, the unit runs in which it failed (not counting
  // the teardown, whose verdicts leave the unit's as they are).
  rows.clear();
  // DISTINCT counts a unit run once for a step that failed several times in it. The added
  // conditions hold no placeholders, so params fits unchanged.
  if (db.run("SELECT s.step, count(DISTINCT s.unit_run) FROM step_runs s JOIN unit_runs u ON u.id = s.unit_run" +
                 where + " AND s.verdict = 'fail' AND s.teardown = 0 GROUP BY s.step",
             params, &rows, why) != store::status::OK)
    return false;
  size_t total = 0;
  for (const store::row &r : rows) {
    f.failing_steps.push_back({*r[0], static_cast<size_t>(atol(r[1]->c_str())), 0});
    total += f.failing_steps.back().count;
  }
  std::sort(f.failing_steps.begin(), f.failing_steps.end(), [](const failing_step &a, const failing_step &b) {
    // Equal counts are ordered by name, so that the same data prints in the same order.
    return a.count != b.count ? a.count > b.count : a.step < b.step;
  });
  size_t running = 0;
  for (failing_step &s : f.failing_steps) {
    running += s.count;
    // Needs the sorted list. Counts of 5, 3 and 2 give 0.5, 0.8 and 1. With no failing steps total
    // is 0, but then the loop does not run.
    s.cumulative = static_cast<double>(running) / total;
  }
  *out = std::move(f);
  return true;
}

namespace {

using json = nlohmann::ordered_json;

json maybe(const std::optional<double> &v) { return v ? json(*v) : json(nullptr); }

std::string shown(const std::optional<double> &v, const char *format = "%.6g") {
  if (!v) return "-";
  char text[40];
  snprintf(text, sizeof text, format, *v);
  return text;
}

// Takes a share and not a percentage: 0.75 gives "75.0 %".
std::string percent(const std::optional<double> &v) {
  return v ? shown(*v * 100, "%.1f") + " %" : std::string("-");
}

}  // namespace

std::string figures_json(const figures &f) {
  // The ordered JSON type keeps keys as inserted, so the members print in the order of the
  // assignments below.
  json j;
  j["units"] = f.units;
  j["first_pass_yield"] = maybe(f.first_pass_yield);
  j["final_yield"] = maybe(f.final_yield);
  // Set explicitly so that a selection without measurements prints {} and not null; failing_steps
  // gets its empty array for the same reason.
  j["measurements"] = json::object();
  for (const auto &[name, m] : f.measurements)
    j["measurements"][name] = {{"n", m.n},           {"mean", maybe(m.mean)}, {"sd", maybe(m.sd)},
                               {"min", maybe(m.min)}, {"max", maybe(m.max)},   {"cpk", maybe(m.cpk)}};
  j["failing_steps"] = json::array();
  for (const failing_step &s : f.failing_steps)
    j["failing_steps"].push_back({{"step", s.step}, {"count", s.count}, {"cumulative_share", s.cumulative}});
  // Stored names may hold bytes that are not UTF-8. The replace handler puts U+FFFD in their
  // place, where the default one would throw.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string figures_table(const figures &f) {
  std::string out;
  char line[512];
  snprintf(line, sizeof line, "units: %zu (of %zu unit runs)\nfirst-pass yield: %s\nfinal yield: %s\n", f.units,
           f.unit_runs, percent(f.first_pass_yield).c_str(), percent(f.final_yield).c_str());
  out += line;
  if (!f.measurements.empty()) {
    // The column widths here and in the row format below must change together, or the headings
    // drift off their columns.
    snprintf(line, sizeof line, "\n%-24s %6s %12s %12s %12s %12s %12s %12s %8s\n", "measurement", "n", "mean", "sd",
             "min", "max", "lower", "upper", "cpk");
    out += line;
    for (const auto &[name, m] : f.measurements) {
      snprintf(line, sizeof line, "%-24s %6zu %12s %12s %12s %12s %12s %12s %8s\n", name.c_str(), m.n,
               shown(m.mean).c_str(), shown(m.sd).c_str(), shown(m.min).c_str(), shown(m.max).c_str(),
               shown(m.lower).c_str(), shown(m.upper).c_str(), shown(m.cpk, "%.3f").c_str());
      out += line;
    }
    out += "(lower and upper: the limits of the latest stored value, which Cpk is taken against)\n";
  }
  out += "\nfailing steps:";
  if (f.failing_steps.empty()) out += " none";
  out += "\n";
  for (const failing_step &s : f.failing_steps) {
    snprintf(line, sizeof line, "  %-32s %6zu %7s\n", s.step.c_str(), s.count, percent(s.cumulative).c_str());
    out += line;
  }
  return out;
}
