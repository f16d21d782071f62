// The figures of tarvo-stats over the stored runs: yields, each
// measurement's spread and Cpk, and a Pareto of the failing steps.
#ifndef TARVO_STATS_STATS_H
#define TARVO_STATS_STATS_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store.h"

// Which stored unit runs count; an empty field selects all.
struct selection {
  std::string plan, station;
  std::string since;  // as utc_now writes times: units that started then or later
};

// Reads an ISO 8601 date (YYYY-MM-DD) or date-time (YYYY-MM-DDTHH:MM[:SS[.fff]]
// with an optional Z or +00:00; a blank for the T), UTC, into the form
// utc_now writes. False when text is not one.
bool read_since(const std::string &text, std::string *since);

struct measurement_figures {
  size_t n = 0;  // stored values
  std::optional<double> mean, sd, min, max, cpk;  // sd with n - 1; null when n < 2
  // The limits Cpk is taken against: those of the latest stored value.
  std::optional<double> lower, upper;
  std::string unit;
  std::vector<double> values;  // in the order they were stored
};

struct failing_step {
  std::string step;
  size_t count = 0;         // unit runs in which it failed
  double cumulative = 0;    // share of all counts up to this one, 0 to 1
};

struct figures {
  size_t unit_runs = 0;  // selected, with or without a serial
  size_t units = 0;      // distinct serials
  std::optional<double> first_pass_yield, final_yield;  // null without units
  std::map<std::string, measurement_figures> measurements;
  std::vector<failing_step> failing_steps;  // most first
};

// Computes the figures of the unit runs that sel selects. False with why.
bool compute(store::connection &db, const selection &sel, figures *out, std::string *why);

// The figures as tarvo-stats prints them: one JSON object, a table, a page.
std::string figures_json(const figures &f);
std::string figures_table(const figures &f);
std::string figures_html(const figures &f, const std::string &title);

#endif
