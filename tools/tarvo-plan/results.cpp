// A handset's runs on their way to the outputs: each run's text for the
// record, the JUnit file and the report goes to the spools as it ends;
// what the report plots and tallies stays in memory, a few bytes a run.
#include "outputs.h"

// What the report keeps of a measured run, whatever the answer was.
static_assert(sizeof(handset_outputs::cell) <= 24);

// Lays out one flat array with a block of cells for each step that measures, values running
// fastest: 2 measures swept over 3 values take 6 cells, and the next measuring step starts 6
// further on. SIZE_MAX marks a step without measures. The plan is kept by address, so it must
// outlive this object.
handset_outputs::handset_outputs(const plan &p, const std::string &handset, const std::string &spool_dir)
    : p_(&p), name_(handset), first_cell_(p.steps.size(), SIZE_MAX) {
  size_t cells = 0;
  for (size_t i = 0; i < p.steps.size(); ++i) {
    if (p.steps[i].measures.empty()) continue;
    first_cell_[i] = cells;
    cells += p.steps[i].measures.size() * (p.steps[i].sweep_values.empty() ? 1 : p.steps[i].sweep_values.size());
  }
  cells_.resize(cells);
  // The empty reason takes number 0 in both the list and the index, so that add() can number the
  // next new one by the list's size.
  reasons_.emplace_back();
  reason_index_.emplace(std::string(), 0);
  if (!spool_dir.empty())
    for (spool *s : {&record_steps, &junit_cases, &report_rows}) s->open_in(spool_dir);
}

// Null for a position outside the plan and for one whose run has not been added. With 3 values,
// measure 1 at value 2 lies 1 * 3 + 2 = 5 cells into its step's block.
const handset_outputs::cell *handset_outputs::find(size_t step, size_t measure, size_t value_index) const {
  if (step >= first_cell_.size() || first_cell_[step] == SIZE_MAX) return nullptr;
  const size_t values = p_->steps[step].sweep_values.empty() ? 1 : p_->steps[step].sweep_values.size();
  if (value_index >= values || measure >= p_->steps[step].measures.size()) return nullptr;
  const cell &c = cells_[first_cell_[step] + measure * values + value_index];
  return c.present ? &c : nullptr;
}

// Expects runs in the order they ended, since only neighbouring failures share a row.
void handset_outputs::add(const step_result &r) {
  if (r.teardown) {
    // A row of failures never runs on from the steps into the teardown.
    if (teardown_runs == 0) close_row();
    record_teardown += (teardown_runs == 0 ? "\n        " : ",\n        ") + record_step(*p_, r);
    junit_cases.append(junit_case(*p_, name_, r));
    ++teardown_runs;
    teardown_failed += r.result == verdict::FAIL;
    teardown_errors += r.result == verdict::ERROR;
    teardown_skipped += r.result == verdict::SKIPPED;
    // A handset lost in its teardown erred there.
    if (r.result == verdict::ERROR && first_error.empty()) first_error = report_failure(*p_, r);
  } else {
    // The separator depends on the count before this run, so the increment must come after: the
    // first entry gets no comma.
    record_steps.append((runs == 0 ? "\n        " : ",\n        ") + record_step(*p_, r));
    junit_cases.append(junit_case(*p_, name_, r));
    ++runs;
    passed += r.result == verdict::PASS;
    failed += r.result == verdict::FAIL;
    errors += r.result == verdict::ERROR;
    skipped += r.result == verdict::SKIPPED;
    if (r.result == verdict::FAIL && first_failure.empty()) first_failure = report_failure(*p_, r);
    if (r.result == verdict::ERROR && first_error.empty()) first_error = report_failure(*p_, r);
  }

  if (!r.teardown && r.step < first_cell_.size() && first_cell_[r.step] != SIZE_MAX) {
    const plan_step &step = p_->steps[r.step];
    const size_t values = step.sweep_values.empty() ? 1 : step.sweep_values.size();
    // Each distinct reason is stored once, its number being the position push_back gives it; cells
    // hold only the number.
    auto [at, added] = reason_index_.emplace(r.reason, static_cast<uint32_t>(reasons_.size()));
    if (added) reasons_.push_back(r.reason);
    for (size_t e = 0; e < step.measures.size() && r.value_index < values; ++e) {
      cell &c = cells_[first_cell_[r.step] + e * values + r.value_index];
      c.present = true;
      c.result = r.result;
      c.reason = at->second;
      // A run that ended before measuring has no measures: its cells still carry the verdict and
      // reason, but no reading.
      if (e < r.measures.size() && r.measures[e].read) {
        const measured &m = r.measures[e];
        c.read = true;
        c.measured = m.result;
        c.marginal = m.marginal;
        c.has_value = m.value.has_value();
        if (c.has_value) c.value = *m.value;
        c.form = value_form(step.measures[e], m);
      }
    }
  }

  const bool failing = r.result == verdict::FAIL || r.result == verdict::ERROR;
  // Three neighbouring errors with one reason make one row, ×3, labelled from first to last; a
  // pass or skip between them would split it.
  if (row_.count > 0 && failing && r.result == row_.result && r.reason == row_.reason) {
    ++row_.count;
    row_.last_label = run_label(*p_, r);
    return;
  }
  close_row();
  if (!failing) return;
  row_.result = r.result;
  row_.reason = r.reason;
  row_.first_label = row_.last_label = run_label(*p_, r);
  row_.count = 1;
  row_.exchange.clear();
  // Only the row's first run gives its exchange, from its last attempt; lines never sent are left
  // out.
  for (const line_result &l : r.lines) {
    if (!l.sent) continue;
    row_.exchange.append("> ").append(l.line).append("\n");
    if (l.answered)
      row_.exchange.append("< ").append(l.answer).append("\n");
    else
      row_.exchange.append("(no answer)\n");
  }
}

// Needed after the last add(), or a row still open then would reach neither the console nor the
// report.
void handset_outputs::finish() { close_row(); }

void handset_outputs::close_row() {
  if (row_.count == 0) return;
  ++rows;
  console_failures.push_back(std::string(verdict_name(row_.result)) +
                             (row_.count > 1 ? " ×" + std::to_string(row_.count) : "") + ", " + row_.first_label +
                             (row_.count > 1 ? " to " + row_.last_label : "") + ": " + row_.reason);
  report_rows.append(report_row(name_, row_));
  row_ = failure_row();
}
