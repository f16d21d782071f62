// The store: every handset's run of tarvo-plan kept in a database, an
// SQLite file or a PostgreSQL server that many stations write at once, and
// read back by tarvo-stats. One schema (store.cpp's migrations), the same
// SQL for both behind a small connection interface.
#ifndef TARVO_PLAN_STORE_H
#define TARVO_PLAN_STORE_H

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plan.h"
#include "run.h"

namespace store {

// The schema version this program writes and reads.
constexpr long SCHEMA_VERSION = 1;

// A value bound to a parameter or read from a column: text, or null.
// Numbers go as their text (a double with 17 significant digits).
using cell = std::optional<std::string>;
using row = std::vector<cell>;

enum class dialect { SQLITE, POSTGRESQL };

enum class status {
  OK,
  RETRY,   // the transaction lost to another writer (busy, serialization failure, deadlock): run it again
  FAILED,  // anything else; why says what
};

// One open database. Not for two threads at once.
class connection {
 public:
  virtual ~connection() = default;
  virtual dialect kind() const = 0;
  // Runs one statement whose parameters are written ? (never anything
  // pasted into sql), each bound to the next of params; its rows go to rows
  // when it is not null, every column as text or null.
  virtual status run(const std::string &sql, const std::vector<cell> &params, std::vector<row> *rows,
                     std::string *why) = 0;
};

// The store's text as messages show it: a PostgreSQL URL's password (in
// its user part or as password=) replaced by ***.
std::string redacted(const std::string &spec);

// Whether spec names a PostgreSQL server (postgresql://... or postgres://...)
// rather than an SQLite file.
bool is_postgresql(const std::string &spec);

enum class open_mode {
  WRITE,  // an SQLite file is made when missing; the schema is made or migrated to SCHEMA_VERSION
  READ,   // the store must exist and have SCHEMA_VERSION
};

// Opens the store spec and checks its schema. A store of a newer version
// than SCHEMA_VERSION is refused, and so is one that is not a store at all.
// Returns null with why (the store's text in it redacted) when it cannot.
std::unique_ptr<connection> open(const std::string &spec, open_mode mode, std::string *why);

// The backends, for open: spec as given; null with why. An SQLite file
// opened to write is made when missing (write-ahead logging, every commit
// synced); otherwise it is opened read-only.
std::unique_ptr<connection> open_sqlite(const std::string &path, bool write, std::string *why);
std::unique_ptr<connection> open_postgresql(const std::string &url, std::string *why);

// The schema version a store holds: 0 when it has none yet. False with why.
bool schema_version(connection &db, long *version, std::string *why);

// Runs body in one transaction, again (at most MAX_TRANSACTION_TRIES times
// in all) while it or the commit returns RETRY. True when it committed;
// otherwise false with why, and nothing of it is kept.
constexpr int MAX_TRANSACTION_TRIES = 8;
bool in_transaction(connection &db, const std::function<status(std::string *why)> &body, std::string *why);

// The pause before the next of tries tries of something that lost a race
// with another station: a few to a few hundred milliseconds, growing, and
// spread so that two writers that met once do not meet again.
void pause_before_retry(int tries);

// A run of tarvo-plan: one per invocation.
struct run_row {
  std::string run_id;
  std::string plan_name, plan_sha256;
  std::string station, operator_name;  // empty when not given
  std::string started;                 // UTC, as utc_now gives it
  std::string tool_version;
};

// One value a step run measured, with the limits it was judged by.
struct measurement_row {
  std::string name;
  std::optional<double> value;  // absent when nothing was measured
  std::string text;             // as the answer had it
  std::string unit;
  std::optional<double> min, max, equals;
  std::string verdict;  // "pass", "fail", "error", or "not measured"
  bool marginal = false;
};

// One run of a step (one sweep value of it) or of the teardown.
struct step_row {
  bool teardown = false;
  std::string step, label;
  std::optional<std::string> sweep_value;
  std::string verdict, reason;
  long attempts = 1;
  std::vector<measurement_row> measurements;
};

// One handset's run: a unit under test in a slot of the station.
struct unit_row {
  std::string slot;
  std::optional<std::string> serial;  // absent when unknown: the unit then counts in no yield
  long attempt = 1;                   // 1 for the serial's first run of the plan
  std::string verdict, started, ended;
  std::string lost;  // why the handset was lost; empty when it was not
  std::string library_version;
  std::vector<step_row> steps;
};

// The row of one step run of p.
step_row step_row_of(const plan &p, const step_result &r);

// Records the run (its ended still null). False with why.
bool add_run(connection &db, const run_row &run, std::string *why);
// Stores one unit's run of run_id with its steps and measurements in one
// transaction: all of it or, on failure, nothing. False with why.
bool add_unit(connection &db, const std::string &run_id, const unit_row &unit, std::string *why);
// Sets the run's end.
bool end_run(connection &db, const std::string &run_id, const std::string &ended, std::string *why);
// How many runs of the plan named plan_name the unit serial has had: its
// next run is attempt that + 1. Nullopt with why when it cannot be read.
std::optional<long> attempts_before(connection &db, const std::string &plan_name, const std::string &serial,
                                    std::string *why);
// The run ids of those runs, oldest first. False with why.
bool earlier_runs(connection &db, const std::string &plan_name, const std::string &serial,
                  std::vector<std::string> *run_ids, std::string *why);

// What tarvo-plan keeps of a run for the store: the run opened before
// anything is sent, each handset's steps gathered as they end and stored
// in one transaction when the handset ends. Handsets end on threads of
// their own; add for one handset comes from that handset's thread only.
class run_writer {
 public:
  // Opens (and makes or migrates) the store at spec for run, of handsets
  // handsets. False with why (redacted): then nothing is stored.
  bool open(const std::string &spec, const run_row &run, size_t handsets, std::string *why);
  // Records the run, once its handsets are to be run: a run refused before
  // that leaves nothing in the store. False with why (redacted).
  bool begin(std::string *why);
  bool active() const { return db_ != nullptr; }
  // The unit in slot handset, to fill its serial and attempt before it ends.
  unit_row &unit(size_t handset) { return units_[handset]; }
  void add(size_t handset, const plan &p, const step_result &r);
  // Stores the handset's run; its steps are then let go. False with why.
  bool finish(size_t handset, const handset_result &h, const std::string &library_version, std::string *why);
  bool end(const std::string &ended, std::string *why);
  // The run ids of serial's earlier runs of the plan, oldest first (none
  // when no store is open). False with why.
  bool earlier_runs(const std::string &plan_name, const std::string &serial, std::vector<std::string> *run_ids,
                    std::string *why);

 private:
  std::unique_ptr<connection> db_;
  std::string spec_;
  run_row run_;
  std::string run_id_;
  std::vector<unit_row> units_;
  std::mutex lock_;  // of db_
};

}  // namespace store

#endif
