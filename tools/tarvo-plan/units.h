// Who a handset on the line is: its slot, its serial and how often that
// serial has been tried with the plan; the run's own id.
#ifndef TARVO_PLAN_UNITS_H
#define TARVO_PLAN_UNITS_H

#include <stddef.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "run.h"

// The longest serial, station id and operator name taken.
constexpr size_t SERIAL_MAX = 64;
constexpr size_t LABEL_MAX = 64;

// Why serial cannot be a unit's serial (empty when it can): 1 to SERIAL_MAX
// printable ASCII characters, no blank.
std::string serial_problem(const std::string &serial);

// Why text cannot be a station id or an operator's name (empty when it
// can): 1 to LABEL_MAX bytes of UTF-8 without control characters, not
// starting or ending with a blank.
std::string label_problem(const std::string &text);

// A fresh random UUID (version 4) as 36 lower-case characters, from
// OpenSSL's RAND_bytes; empty when it has no randomness to give.
std::string make_run_id();

// What the outputs know of one handset as a unit.
struct unit_identity {
  std::string slot;
  std::optional<std::string> serial;                           // none: not known
  size_t attempt = 0;  // 1-based; 0 while the serial is not known, or when it has used its attempts (no attempt)
  std::vector<std::string> previous_run_ids;                   // of the serial's earlier attempts, oldest first
  std::optional<std::string> tarvod_version, library_version;  // as its daemon reports them
};

// "SERIAL (slot)", or the slot alone while the serial is not known: how
// the console and the report name a handset.
std::string unit_name(const unit_identity &u);

// The serial that a run of p's serial_from step gives: the value of its
// measurement, or, when it measures nothing, its last answer's value (a
// text, such as a MAC address, or a number). False with why when the run
// did not pass or gives none.
bool serial_of_run(const plan &p, const step_result &r, std::string *serial, std::string *why);

// The earlier runs of a serial with one plan, wherever they are kept.
class attempt_source {
 public:
  virtual ~attempt_source() = default;
  // The run ids of serial's earlier runs with the plan, oldest first.
  virtual std::vector<std::string> attempts_before(const std::string &serial) const = 0;
};

// The earlier runs as the records under an output directory tell them:
// DIR/*/record.json of plan_name, read once, when the first count is asked
// for (a run without serials reads none). Safe to ask from several
// threads at once. Records of
// other plans, of the earlier form, unreadable or foreign files are passed
// over; so are the link latest and the directories being written (.*).
class dir_attempts : public attempt_source {
 public:
  dir_attempts(const std::string &dir, const std::string &plan_name) : dir_(dir), plan_name_(plan_name) {}
  std::vector<std::string> attempts_before(const std::string &serial) const override;

 private:
  struct earlier {
    std::string serial, started, run_id;
  };
  void read_records() const;
  std::string dir_, plan_name_;
  mutable std::once_flag read_;
  mutable std::vector<earlier> runs_;  // oldest first
};

#endif
