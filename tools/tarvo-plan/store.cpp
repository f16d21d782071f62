// The store's schema and its migrations, the writes of a run and the
// reads tarvo-plan needs, the same SQL for SQLite and PostgreSQL.
#include "store.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <openssl/rand.h>

namespace store {

namespace {

// Each migration takes the schema from the version before it to its own.
// In its text @ID@ is the dialect's generated key, @REAL@ its double and
// @BIG@ its 64-bit integer.
struct migration {
  // The version the schema has once statements have run. MIGRATIONS lists these in ascending
  // order, since migrate walks the table once and skips what the store already has.
  long version;
  // SQL texts ended by a null pointer, which is how migrate knows where to stop.
  const char *const *statements;
};

// The second statement seeds schema_version with a single row of 0. migrate then records progress
// with an UPDATE, which would change nothing in an empty table. Tables come before those that
// reference them: runs, unit_runs, step_runs, measurements. Of a run only ended may be null, as it
// is from add_run until end_run.
const char *const MIGRATION_1[] = {
    "CREATE TABLE schema_version (version INTEGER NOT NULL)",
    "INSERT INTO schema_version (version) VALUES (0)",
    "CREATE TABLE runs (run_id TEXT PRIMARY KEY, plan_name TEXT NOT NULL, plan_sha256 TEXT NOT NULL,"
    " station TEXT NOT NULL, operator_name TEXT NOT NULL, started TEXT NOT NULL, ended TEXT,"
    " tool_version TEXT NOT NULL)",
    "CREATE INDEX runs_plan ON runs (plan_name)",
    "CREATE TABLE unit_runs (id @ID@, run_id TEXT NOT NULL REFERENCES runs (run_id), slot TEXT NOT NULL,"
    " serial TEXT, attempt @BIG@ NOT NULL, verdict TEXT NOT NULL, started TEXT NOT NULL, ended TEXT NOT NULL,"
    " lost TEXT NOT NULL, library_version TEXT NOT NULL, UNIQUE (run_id, slot))",
    "CREATE INDEX unit_runs_serial ON unit_runs (serial)",
    "CREATE INDEX unit_runs_started ON unit_runs (started)",
    "CREATE TABLE step_runs (id @ID@, unit_run @BIG@ NOT NULL REFERENCES unit_runs (id), seq @BIG@ NOT NULL,"
    " teardown INTEGER NOT NULL, step TEXT NOT NULL, label TEXT NOT NULL, sweep_value TEXT,"
    " verdict TEXT NOT NULL, reason TEXT NOT NULL, attempts @BIG@ NOT NULL, UNIQUE (unit_run, seq))",
    "CREATE TABLE measurements (step_run @BIG@ NOT NULL REFERENCES step_runs (id), seq @BIG@ NOT NULL,"
    " name TEXT NOT NULL, value @REAL@, text TEXT NOT NULL, unit TEXT NOT NULL, min @REAL@, max @REAL@,"
    " equals @REAL@, verdict TEXT NOT NULL, marginal INTEGER NOT NULL, PRIMARY KEY (step_run, seq))",
    "CREATE INDEX measurements_name ON measurements (name)",
    nullptr,
};

const migration MIGRATIONS[] = {{1, MIGRATION_1}};
// Raising SCHEMA_VERSION without adding a migration, or the reverse, stops the build. This counts
// the entries only; it does not check their version numbers.
static_assert(sizeof MIGRATIONS / sizeof MIGRATIONS[0] == SCHEMA_VERSION);

// Fills in the column types that the two databases spell differently. For example "value @REAL@"
// becomes "value DOUBLE PRECISION" on PostgreSQL and "value REAL" on SQLite.
std::string in_dialect(dialect d, std::string sql) {
  const bool pg = d == dialect::POSTGRESQL;
  const std::pair<const char *, const char *> words[] = {
      {"@ID@", pg ? "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY" : "INTEGER PRIMARY KEY"},
      {"@REAL@", pg ? "DOUBLE PRECISION" : "REAL"},
      {"@BIG@", pg ? "BIGINT" : "INTEGER"}};
  // A marker may occur several times in one statement, so each is searched for until none is left.
  // The inner loop ends because no replacement text contains a marker itself.
  for (const auto &[from, to] : words)
    for (size_t at; (at = sql.find(from)) != std::string::npos;) sql.replace(at, strlen(from), to);
  return sql;
}

// Seventeen significant digits are enough for a double to be read back as exactly the same value;
// fewer could move a measurement across its limit. The longest such text is about 24 characters,
// well within the buffer.
cell number(double v) {
  char text[40];
  snprintf(text, sizeof text, "%.17g", v);
  return std::string(text);
}
cell number(long v) { return std::to_string(v); }
// An absent value is bound as null, not as text, so a missing limit stays distinct from a limit of
// 0.
cell number(const std::optional<double> &v) { return v ? number(*v) : cell(); }
// The one value of a statement that returns one row of one column.
status one_value(connection &db, const std::string &sql, const std::vector<cell> &params, cell *out,
                 std::string *why) {
  std::vector<row> rows;
  status s = db.run(sql, params, &rows, why);
  if (s != status::OK) return s;
  // Both the aggregates of read_version and the INSERT ... RETURNING id of add_unit yield exactly
  // one row. Any other shape is a failure and leaves out untouched.
  if (rows.size() != 1 || rows[0].size() != 1) {
    *why = "the store answered " + std::to_string(rows.size()) + " rows where one was due";
    return status::FAILED;
  }
  *out = rows[0][0];
  return status::OK;
}

// Finds the version in two steps, because selecting from a table that does not exist is an error,
// and on PostgreSQL an error would also spoil the transaction migrate is in. No table means
// version 0.
status read_version(connection &db, long *version, std::string *why) {
  cell tables;
  const char *has_table =
      db.kind() == dialect::SQLITE
          ? "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'"
          : "SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema()"
            " AND table_name = 'schema_version'";
  status s = one_value(db, has_table, {}, &tables, why);
  if (s != status::OK) return s;
  if (!tables || *tables == "0") {
    *version = 0;
    return status::OK;
  }
  // max gives one row even for an empty table, then holding null, which also counts as version 0.
  cell v;
  s = one_value(db, "SELECT max(version) FROM schema_version", {}, &v, why);
  if (s != status::OK) return s;
  *version = v ? atol(v->c_str()) : 0;
  return status::OK;
}

// Worded to follow the "store ...: " that open puts in front of it.
std::string newer_store(long version) {
  return "its schema is version " + std::to_string(version) + ", newer than this program's (" +
         std::to_string(SCHEMA_VERSION) + "): use a newer tarvo";
}

// Brings the schema to SCHEMA_VERSION in one transaction, which two
// stations opening a fresh store at once take one after the other.
bool migrate(connection &db, std::string *why) {
  return in_transaction(
      db,
      [&](std::string *why) {
        // SQLite needs no such lock: in_transaction starts with BEGIN IMMEDIATE there, which
        // already keeps a second writer out.
        if (db.kind() == dialect::POSTGRESQL) {
          // Held to the transaction's end: the second station finds the schema made.
          status s = db.run("SELECT pg_advisory_xact_lock(7420105321)", {}, nullptr, why);
          if (s != status::OK) return s;
        }
        long version = 0;
        // Read only after the lock is held. A version read before waiting could be out of date by
        // the time the other station commits, and the tables would be created twice.
        status s = read_version(db, &version, why);
        if (s != status::OK) return s;
        if (version > SCHEMA_VERSION) {
          *why = newer_store(version);
          return status::FAILED;
        }
        for (const migration &m : MIGRATIONS) {
          // With a store at version 1 and a table ending at 1, nothing is run and the transaction
          // commits unchanged.
          if (m.version <= version) continue;
          for (const char *const *sql = m.statements; *sql; ++sql)
            if ((s = db.run(in_dialect(db.kind(), *sql), {}, nullptr, why)) != status::OK) return s;
          // Written in the same transaction as the tables, so the recorded version and the actual
          // schema cannot part if a later statement fails.
          s = db.run("UPDATE schema_version SET version = ?", {number(m.version)}, nullptr, why);
          if (s != status::OK) return s;
        }
        return status::OK;
      },
      why);
}

}  // namespace

// The base doubles with each try up to the sixth, and a random 0 to 49 ms is added: try 1 waits 10
// to 59 ms, try 3 waits 40 to 89, and try 6 or later 320 to 369. If no random byte can be had, r
// stays 0 and the pause is just the base.
void pause_before_retry(int tries) {
  unsigned char r = 0;
  RAND_bytes(&r, 1);
  long ms = (5L << (tries < 6 ? tries : 6)) + r % 50;
  timespec t = {ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&t, nullptr);
}

bool is_postgresql(const std::string &spec) {
  return spec.rfind("postgresql://", 0) == 0 || spec.rfind("postgres://", 0) == 0;
}

// Works on the text alone, without parsing or connecting, so it can also be used for a spec that
// failed to open. An SQLite path is returned as it is.
std::string redacted(const std::string &spec) {
  if (!is_postgresql(spec)) return spec;
  std::string out = spec;
  size_t authority = out.find("://") + 3;
  size_t end = out.find_first_of("/?", authority);
  // The search for the @ goes backwards from the end of the authority, so an @ in the path or the
  // query is not taken for the end of the user part.
  size_t at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at != std::string::npos && at >= authority) {
    size_t colon = out.find(':', authority);
    // "ann:pw@db" becomes "ann:***@db". The colon must come before the @, otherwise the one in
    // "ann@db:5432" would be taken for a password's.
    if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
  }
  // p stands on the ? or & before each parameter, so the name starts at p + 1 and, after the nine
  // characters of "password=", the value at p + 10. The loop goes on after a match, which covers a
  // parameter given twice.
  for (size_t p = out.find('?'); p != std::string::npos; p = out.find('&', p + 1)) {
    if (out.compare(p + 1, 9, "password=") != 0) continue;
    size_t from = p + 10, to = out.find('&', from);
    out.replace(from, (to == std::string::npos ? out.size() : to) - from, "***");
  }
  return out;
}

// body may run several times, so it must start afresh on each call and leave nothing behind
// outside the database that a second run would double.
bool in_transaction(connection &db, const std::function<status(std::string *why)> &body, std::string *why) {
  // IMMEDIATE takes SQLite's write lock at the start. A plain BEGIN would take it at the first
  // write, where a transaction that has already read can find itself unable to go on.
  const char *begin = db.kind() == dialect::SQLITE ? "BEGIN IMMEDIATE" : "BEGIN";
  for (int tries = 1;; ++tries) {
    std::string ignored;
    status s = db.run(begin, {}, nullptr, why);
    if (s == status::OK) s = body(why);
    if (s == status::OK) s = db.run("COMMIT", {}, nullptr, why);
    if (s == status::OK) return true;
    // Its message goes to ignored so that why still tells what made the transaction fail. It is
    // also sent when BEGIN itself failed, where its result does not matter.
    db.run("ROLLBACK", {}, nullptr, &ignored);
    if (s == status::FAILED) return false;
    // Checked before the pause, so the last failed try returns without waiting.
    if (tries == MAX_TRANSACTION_TRIES) {
      *why += " (given up after " + std::to_string(tries) + " tries)";
      return false;
    }
    pause_before_retry(tries);
  }
}

bool schema_version(connection &db, long *version, std::string *why) {
  return read_version(db, version, why) == status::OK;
}

std::unique_ptr<connection> open(const std::string &spec, open_mode mode, std::string *why) {
  const bool write = mode == open_mode::WRITE;
  std::unique_ptr<connection> db =
      is_postgresql(spec) ? open_postgresql(spec, why) : open_sqlite(spec, write, why);
  if (db) {
    long version = 0;
    // Writing migrates and reading only looks, so a reader never changes a store's schema.
    if (write ? migrate(*db, why) : schema_version(*db, &version, why)) {
      // write is tested first because version is still 0 after a migrate; its success already
      // means the schema is at SCHEMA_VERSION.
      if (write || version == SCHEMA_VERSION) return db;
      *why = version > SCHEMA_VERSION ? newer_store(version)
             : version == 0          ? std::string("it holds no runs of tarvo-plan")
                                     : "its schema is version " + std::to_string(version) +
                                           ", older than this program's: tarvo-plan --store brings it up to date";
    }
    db.reset();
  }
  *why = "store " + redacted(spec) + ": " + *why;
  return nullptr;
}

// Flattens a result together with its plan step, since the names, units and limits are in the plan
// and only the values and verdicts in the result. Of a step that was retried, the last attempt is
// what is kept, with the count.
step_row step_row_of(const plan &p, const step_result &r) {
  const plan_step &s = step_of(p, r);
  step_row out;
  out.teardown = r.teardown;
  out.step = s.name;
  out.label = run_label(p, r);
  // Null for a step without a sweep, which sets it apart from a sweep whose value is an empty
  // text.
  if (!s.sweep_variable.empty()) out.sweep_value = r.sweep_value;
  out.verdict = verdict_name(r.result);
  out.reason = r.reason;
  out.attempts = static_cast<long>(r.attempts);
  // Goes by the step's measures rather than the result's, so a run that ended early still gets a
  // row for each measure, with its limits and "not measured".
  for (size_t e = 0; e < s.measures.size(); ++e) {
    const measurement &m = s.measures[e];
    measurement_row mr;
    mr.name = m.name;
    mr.unit = m.unit;
    mr.min = m.min;
    mr.max = m.max;
    mr.equals = m.equals;
    mr.verdict = "not measured";
    if (e < r.measures.size() && r.measures[e].read) {
      const measured &got = r.measures[e];
      mr.value = got.value;
      mr.text = got.text;
      mr.verdict = verdict_name(got.result);
      mr.marginal = got.marginal;
    }
    out.measurements.push_back(std::move(mr));
  }
  return out;
}

bool add_run(connection &db, const run_row &run, std::string *why) {
  return in_transaction(
      db,
      [&](std::string *why) {
        return db.run(
            "INSERT INTO runs (run_id, plan_name, plan_sha256, station, operator_name, started, tool_version)"
            " VALUES (?, ?, ?, ?, ?, ?, ?)",
            {run.run_id, run.plan_name, run.plan_sha256, run.station, run.operator_name, run.started,
             run.tool_version},
            nullptr, why);
      },
      why);
}

bool add_unit(connection &db, const std::string &run_id, const unit_row &unit, std::string *why) {
  return in_transaction(
      db,
      [&](std::string *why) {
        // Each level needs the id generated for the one above: the unit's id goes into its steps,
        // and a step's id into its measurements. A retry starts again from the unit, with ids of
        // its own.
        cell unit_id, step_id;
        status s = one_value(db,
                             "INSERT INTO unit_runs (run_id, slot, serial, attempt, verdict, started, ended, lost,"
                             " library_version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
                             {run_id, unit.slot, unit.serial, number(unit.attempt), unit.verdict, unit.started,
                              unit.ended, unit.lost, unit.library_version},
                             &unit_id, why);
        // s is part of both loop conditions, so the first statement that fails ends both loops and
        // its status, RETRY or FAILED, reaches in_transaction.
        for (size_t i = 0; s == status::OK && i < unit.steps.size(); ++i) {
          const step_row &st = unit.steps[i];
          // seq is the step's place in the order of running. The flag is written 1L or 0L because
          // a plain int would fit the overloads of number for long and double equally well.
          s = one_value(db,
                        "INSERT INTO step_runs (unit_run, seq, teardown, step, label, sweep_value, verdict, reason,"
                        " attempts) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
                        {unit_id, number(static_cast<long>(i)), number(st.teardown ? 1L : 0L), st.step, st.label,
                         st.sweep_value, st.verdict, st.reason, number(st.attempts)},
                        &step_id, why);
          for (size_t k = 0; s == status::OK && k < st.measurements.size(); ++k) {
            const measurement_row &m = st.measurements[k];
            s = db.run("INSERT INTO measurements (step_run, seq, name, value, text, unit, min, max, equals, verdict,"
                       " marginal) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {step_id, number(static_cast<long>(k)), m.name, number(m.value), m.text, m.unit,
                        number(m.min), number(m.max), number(m.equals), m.verdict, number(m.marginal ? 1L : 0L)},
                       nullptr, why);
          }
        }
        return s;
      },
      why);
}

bool end_run(connection &db, const std::string &run_id, const std::string &ended, std::string *why) {
  return in_transaction(
      db,
      [&](std::string *why) {
        return db.run("UPDATE runs SET ended = ? WHERE run_id = ?", {ended, run_id}, nullptr, why);
      },
      why);
}

bool earlier_runs(connection &db, const std::string &plan_name, const std::string &serial,
                  std::vector<std::string> *run_ids, std::string *why) {
  std::vector<row> rows;
  // The start times are UTC texts of fixed width, so sorting them as text sorts them by time; the
  // run id settles ties. The plan is matched by name and not by digest, so an edited plan of the
  // same name continues the count.
  if (db.run("SELECT u.run_id FROM unit_runs u JOIN runs r ON r.run_id = u.run_id"
             " WHERE r.plan_name = ? AND u.serial = ? ORDER BY u.started, u.run_id",
             {plan_name, serial}, &rows, why) != status::OK)
    return false;
  run_ids->clear();
  for (const row &r : rows)
    if (!r.empty() && r[0]) run_ids->push_back(*r[0]);
  return true;
}

std::optional<long> attempts_before(connection &db, const std::string &plan_name, const std::string &serial,
                                    std::string *why) {
  std::vector<std::string> run_ids;
  // Nullopt keeps a failed read apart from a count of 0, which would make the unit's next run its
  // first attempt.
  if (!earlier_runs(db, plan_name, serial, &run_ids, why)) return std::nullopt;
  return static_cast<long>(run_ids.size());
}

// db_ is set only after the store has opened. After a failure, or with no store asked for, it
// stays null and the other methods do nothing and report success.
bool run_writer::open(const std::string &spec, const run_row &run, size_t handsets, std::string *why) {
  std::unique_ptr<connection> db = store::open(spec, open_mode::WRITE, why);
  if (!db) return false;
  db_ = std::move(db);
  spec_ = spec;
  run_ = run;
  run_id_ = run.run_id;
  // Sized once, here. Handset threads later use their own elements without a lock, which holds
  // only as long as the vector is not resized while they run.
  units_.assign(handsets, unit_row());
  return true;
}

bool run_writer::begin(std::string *why) {
  if (!db_) return true;
  std::lock_guard<std::mutex> hold(lock_);
  if (add_run(*db_, run_, why)) return true;
  *why = "store " + redacted(spec_) + ": " + *why;
  return false;
}

// Takes no lock, since it touches memory of one handset only and not the database.
void run_writer::add(size_t handset, const plan &p, const step_result &r) {
  if (db_) units_[handset].steps.push_back(step_row_of(p, r));
}

bool run_writer::finish(size_t handset, const handset_result &h, const std::string &library_version,
                        std::string *why) {
  if (!db_) return true;
  // serial and attempt are not set here: they keep what the caller put in through unit, or else
  // null and 1.
  unit_row &u = units_[handset];
  u.slot = h.name;
  u.verdict = verdict_name(h.result);
  u.started = h.started;
  u.ended = h.ended;
  u.lost = h.lost;
  u.library_version = library_version;
  bool ok;
  {
    // The connection is shared by all handset threads, so a whole transaction, its retries and
    // pauses included, is done under the lock. Without it the statements of two units could mix in
    // one transaction.
    std::lock_guard<std::mutex> hold(lock_);
    ok = add_unit(*db_, run_id_, u, why);
  }
  // Let go on failure too, so calling finish again would not store these steps.
  u.steps = {};
  return ok;
}

bool run_writer::end(const std::string &ended, std::string *why) {
  if (!db_) return true;
  std::lock_guard<std::mutex> hold(lock_);
  return end_run(*db_, run_id_, ended, why);
}

bool run_writer::earlier_runs(const std::string &plan_name, const std::string &serial,
                              std::vector<std::string> *run_ids, std::string *why) {
  // Cleared first, so the caller sees no run ids from before when there is no store or the read
  // fails.
  run_ids->clear();
  if (!db_) return true;
  std::lock_guard<std::mutex> hold(lock_);
  return store::earlier_runs(*db_, plan_name, serial, run_ids, why);
}


}  // namespace store
