// The store in an SQLite file (Debian's libsqlite3): write-ahead logging,
// so that stations on one machine write one after the other while readers
// go on, and every commit synced.
#include <sqlite3.h>
#include <stdio.h>

#include "store.h"

namespace store {

namespace {

// How long a writer waits for another's transaction before it gives up
// this try (in_transaction then tries again).
constexpr int BUSY_TIMEOUT_MS = 10000;

class sqlite_connection : public connection {
 public:
  explicit sqlite_connection(sqlite3 *db) : db_(db) {}
  ~sqlite_connection() override { sqlite3_close_v2(db_); }
  dialect kind() const override { return dialect::SQLITE; }

  status run(const std::string &sql, const std::vector<cell> &params, std::vector<row> *rows,
             std::string *why) override {
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) return failed(rc, why);
    if (sqlite3_bind_parameter_count(st) != static_cast<int>(params.size())) {
      sqlite3_finalize(st);
      *why = "a statement of " + std::to_string(params.size()) + " values has another number of parameters";
      return status::FAILED;
    }
    for (size_t i = 0; i < params.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      rc = params[i] ? sqlite3_bind_text(st, at, params[i]->data(), static_cast<int>(params[i]->size()),
                                         SQLITE_TRANSIENT)
                     : sqlite3_bind_null(st, at);
      if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        return failed(rc, why);
      }
    }
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (!rows) continue;
      row r;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        switch (sqlite3_column_type(st, c)) {
          case SQLITE_NULL: r.emplace_back(); break;
          case SQLITE_FLOAT: {
            // Every digit of the double, which SQLite's own text would round.
            char text[40];
            snprintf(text, sizeof text, "%.17g", sqlite3_column_double(st, c));
            r.emplace_back(text);
            break;
          }
          default: {
            const unsigned char *t = sqlite3_column_text(st, c);
            r.emplace_back(std::string(reinterpret_cast<const char *>(t), sqlite3_column_bytes(st, c)));
          }
        }
      }
      rows->push_back(std::move(r));
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE ? status::OK : failed(rc, why);
  }

 private:
  status failed(int rc, std::string *why) {
    *why = sqlite3_errmsg(db_);
    const int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? status::RETRY : status::FAILED;
  }
  sqlite3 *db_;
};

}  // namespace

std::unique_ptr<connection> open_sqlite(const std::string &path, bool write, std::string *why) {
  sqlite3 *db = nullptr;
  // A reader needs no right to write the file.
  const int flags = (write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    *why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (!write && rc == SQLITE_CANTOPEN) *why += " (no such store?)";
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
  sqlite3_extended_result_codes(db, 1);
  auto conn = std::make_unique<sqlite_connection>(db);
  // A crash or a power cut leaves every committed run and none half.
  if (!write) return conn;
  // Turning write-ahead logging on takes the file for a moment, and SQLite
  // does not wait for it: a station that opens a fresh store while another
  // makes it tries again, as a transaction that lost a race does.
  for (const char *pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL", "PRAGMA foreign_keys = ON"}) {
    std::vector<row> ignored;
    status s;
    for (int tries = 1; (s = conn->run(pragma, {}, &ignored, why)) == status::RETRY; ++tries) {
      if (tries == MAX_TRANSACTION_TRIES) {
        *why += " (given up after " + std::to_string(tries) + " tries)";
        break;
      }
      pause_before_retry(tries);
    }
    if (s != status::OK) return nullptr;
  }
  return conn;
}

}  // namespace store
