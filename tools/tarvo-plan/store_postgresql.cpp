// The store on a PostgreSQL server (Debian's libpq), which a factory's
// stations write at once. A password comes from ~/.pgpass, PGPASSFILE or
// PGPASSWORD, which libpq reads, or from the URL, which no message shows.
#include <libpq-fe.h>
#include <string.h>

#include "store.h"

namespace store {

namespace {

// A message of libpq's on one line, without the store's password should
// libpq have repeated the URL.
std::string message_of(const char *text, const std::string &password) {
  std::string m = text ? text : "";
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  for (char &c : m)
    if (c == '\n') c = ' ';
  if (!password.empty())
    for (size_t at; (at = m.find(password)) != std::string::npos;) m.replace(at, password.size(), "***");
  return m;
}

// Notices ("relation exists" and the like) are not the program's output.
void drop_notice(void *, const char *) {}

class postgresql_connection : public connection {
 public:
  postgresql_connection(PGconn *db, std::string password) : db_(db), password_(std::move(password)) {}
  ~postgresql_connection() override { PQfinish(db_); }
  dialect kind() const override { return dialect::POSTGRESQL; }

  status run(const std::string &sql, const std::vector<cell> &params, std::vector<row> *rows,
             std::string *why) override {
    // ? becomes $1, $2, ...: the statements hold no ? of their own.
    std::string text;
    size_t n = 0;
    for (char c : sql) {
      if (c == '?')
        text += "$" + std::to_string(++n);
      else
        text += c;
    }
    if (n != params.size()) {
      *why = "a statement of " + std::to_string(params.size()) + " values has another number of parameters";
      return status::FAILED;
    }
    std::vector<const char *> values;
    for (const cell &p : params) values.push_back(p ? p->c_str() : nullptr);
    PGresult *res = PQexecParams(db_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                 nullptr, nullptr, 0);
    const ExecStatusType st = PQresultStatus(res);
    status out = status::OK;
    if (st == PGRES_TUPLES_OK && rows) {
      for (int r = 0; r < PQntuples(res); ++r) {
        row one;
        for (int c = 0; c < PQnfields(res); ++c)
          one.push_back(PQgetisnull(res, r, c) ? cell() : cell(std::string(PQgetvalue(res, r, c),
                                                                            PQgetlength(res, r, c))));
        rows->push_back(std::move(one));
      }
    } else if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
      const char *state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
      *why = message_of(res ? PQresultErrorMessage(res) : PQerrorMessage(db_), password_);
      if (why->empty()) *why = message_of(PQerrorMessage(db_), password_);
      // Serialization failure, deadlock: the transaction runs again.
      out = state && (!strcmp(state, "40001") || !strcmp(state, "40P01")) ? status::RETRY : status::FAILED;
    }
    PQclear(res);
    return out;
  }

 private:
  PGconn *db_;
  std::string password_;
};

}  // namespace

std::unique_ptr<connection> open_postgresql(const std::string &url, std::string *why) {
  std::string password;
  char *error = nullptr;
  if (PQconninfoOption *opts = PQconninfoParse(url.c_str(), &error)) {
    for (PQconninfoOption *o = opts; o->keyword; ++o)
      if (!strcmp(o->keyword, "password") && o->val) password = o->val;
    PQconninfoFree(opts);
  } else {
    *why = message_of(error, "");
    PQfreemem(error);
    // The parser's message may quote the URL.
    std::string shown = redacted(url);
    for (size_t at; url != shown && (at = why->find(url)) != std::string::npos;) why->replace(at, url.size(), shown);
    return nullptr;
  }
  PGconn *db = PQconnectdb(url.c_str());
  if (!db || PQstatus(db) != CONNECTION_OK) {
    *why = db ? message_of(PQerrorMessage(db), password) : std::string("out of memory");
    PQfinish(db);
    return nullptr;
  }
  PQsetNoticeProcessor(db, drop_notice, nullptr);
  return std::make_unique<postgresql_connection>(db, password);
}

}  // namespace store
