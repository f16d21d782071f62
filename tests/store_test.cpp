// The store of runs, on both its backends: an SQLite file, and a real
// PostgreSQL server in a throwaway cluster that the test starts itself.
// Two stations writing at once, a station killed between its handsets,
// stores that cannot be used, and tarvo-stats' figures against a data set
// computed by hand.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "plan_handsets.h"
#include "store.h"
#include "test_support.h"

using namespace tarvo_test;

namespace {

const std::string PG_BIN = "/usr/lib/postgresql/15/bin";

// A PostgreSQL cluster in a temporary directory of its own, reached only
// through its Unix socket there (no TCP port to clash). As root it runs as
// the postgres user. Stopped and removed when the object goes, whatever
// the test did.
class pg_cluster {
 public:
  pg_cluster() {
    char dir[] = "/tmp/tarvo-pg-XXXXXX";
    if (!mkdtemp(dir)) {
      why_ = "mkdtemp failed";
      return;
    }
    dir_ = dir;
    std::vector<std::string> as;
    if (geteuid() == 0) {
      passwd *pg = getpwnam("postgres");
      if (!pg) {
        why_ = "no user postgres (scripts/install-deps installs postgresql-15)";
        return;
      }
      if (chown(dir, pg->pw_uid, pg->pw_gid) != 0) {
        why_ = "chown failed";
        return;
      }
      as_ = {"/usr/sbin/runuser", "-u", "postgres", "--"};
    }
    run_result init = run(
        {PG_BIN + "/initdb", "-D", dir_ + "/data", "-U", "postgres", "-A", "trust", "-E", "UTF8", "--no-sync"});
    if (init.exit_code != 0) {
      why_ = "initdb: " + init.out + init.err;
      return;
    }
    run_result start = run({PG_BIN + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/log", "-w", "-t", "60", "-o",
                            "-c listen_addresses= -k " + dir_ + " -c fsync=off", "start"});
    if (start.exit_code != 0) {
      why_ = "pg_ctl start: " + start.out + start.err + read_file(dir_ + "/log");
      return;
    }
    started_ = true;
  }
  ~pg_cluster() {
    if (started_) run({PG_BIN + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"});
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  bool ok() const { return started_; }
  const std::string &why() const { return why_; }

  // A new, empty database of the cluster, and its URL.
  std::string new_database(const std::string &name) {
    std::string why;
    std::unique_ptr<store::connection> db = store::open_postgresql(url("postgres"), &why);
    if (!db) return "(" + why + ")";
    db->run("DROP DATABASE IF EXISTS " + name, {}, nullptr, &why);
    if (db->run("CREATE DATABASE " + name, {}, nullptr, &why) != store::status::OK) return "(" + why + ")";
    return url(name);
  }

 private:
  std::string url(const std::string &database) const {
    return "postgresql:///" + database + "?host=" + dir_ + "&user=postgres";
  }
  run_result run(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), as_.begin(), as_.end());
    return run_program(argv);
  }
  std::string dir_, why_;
  std::vector<std::string> as_;
  bool started_ = false;
};

// The cluster, started when a test first needs it.
pg_cluster *started_cluster = nullptr;
pg_cluster *cluster() {
  if (!started_cluster) started_cluster = new pg_cluster();
  return started_cluster;
}

// The cluster goes with the test program, when every test is done.
class cluster_environment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete started_cluster;
    started_cluster = nullptr;
  }
};
const auto *const cluster_env = ::testing::AddGlobalTestEnvironment(new cluster_environment);

run_result run_stats(const std::vector<std::string> &words) {
  std::vector<std::string> argv = {TOOLS_DIR "/tarvo-stats"};
  argv.insert(argv.end(), words.begin(), words.end());
  return run_program(argv);
}

long count(const std::string &spec, const std::string &sql) {
  std::string why;
  std::unique_ptr<store::connection> db = store::open(spec, store::open_mode::READ, &why);
  if (!db) {
    ADD_FAILURE() << why;
    return -1;
  }
  std::vector<store::row> rows;
  if (db->run(sql, {}, &rows, &why) != store::status::OK || rows.size() != 1 || !rows[0][0]) {
    ADD_FAILURE() << sql << ": " << why;
    return -1;
  }
  return atol(rows[0][0]->c_str());
}

// A plan of five runs, two of them measured on every handset.
const char PLAN[] = R"(name: store-check
steps:
  - name: start
    send: wlan0 start
  - name: channel
    send: [wlan0 set_channel 6, wlan0 get_channel]
    measure: {name: channel, field: value, min: 1, max: 14}
  - name: power
    sweep: {variable: dbm, values: [10, 20]}
    send: ['wlan0 set_tx_power {dbm}', wlan0 get_tx_power]
    measure: {name: tx_power, field: level_a, min: 0, max: 30, unit: dBm}
  - name: stop
    send: wlan0 stop
)";
constexpr long RUNS = 5, MEASURED = 3;

class StoreTest : public ::testing::TestWithParam<const char *> {
 protected:
  bool postgresql() const { return std::string(GetParam()) == "postgresql"; }
  // A fresh store of the test's own.
  std::string new_store(const std::string &dir) {
    if (!postgresql()) return dir + "/store.db";
    if (!cluster()->ok()) {
      ADD_FAILURE() << "no PostgreSQL cluster: " << cluster()->why();
      return "";
    }
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char &c : name) c = isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(tolower(c)) : '_';
    std::string url = cluster()->new_database("t_" + name);
    EXPECT_NE('(', url[0]) << url;
    return url;
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto &info) { return std::string(info.param); });

TEST_P(StoreTest, TwoStationsWriteAtOnce) {
  std::string dir = fresh_dir(std::string("store_two_") + GetParam());
  const std::string spec = new_store(dir);
  ASSERT_FALSE(spec.empty());
  std::string why;
  std::vector<sim_handset> handsets = start_handsets(dir, 4, &why);
  ASSERT_EQ(4u, handsets.size()) << why;
  const std::string plan = write_text(dir + "/plan.yaml", PLAN);
  // Two stations, two handsets each, both on a fresh store: the first
  // that opens it makes the schema, the other finds it made.
  run_result results[2];
  std::vector<std::thread> stations;
  for (int s = 0; s < 2; ++s)
    stations.emplace_back([&, s] {
      std::vector<std::string> words = {plan, "--out", dir + "/out" + std::to_string(s), "--store", spec};
      for (int k = 0; k < 2; ++k) {
        words.push_back("--handset");
        words.push_back(handsets[2 * s + k].name + "=" + handsets[2 * s + k].endpoint);
      }
      results[s] = run_plan(words);
    });
  for (std::thread &t : stations) t.join();
  for (const run_result &r : results) EXPECT_EQ(0, r.exit_code) << r.out << r.err;

  EXPECT_EQ(2, count(spec, "SELECT count(*) FROM runs WHERE ended IS NOT NULL AND plan_name = 'store-check'"));
  EXPECT_EQ(4, count(spec, "SELECT count(DISTINCT slot) FROM unit_runs WHERE verdict = 'pass' AND attempt = 1"));
  EXPECT_EQ(4 * RUNS, count(spec, "SELECT count(*) FROM step_runs WHERE verdict = 'pass'"));
  EXPECT_EQ(4 * MEASURED, count(spec, "SELECT count(*) FROM measurements WHERE value IS NOT NULL"));
  EXPECT_EQ(4, count(spec, "SELECT count(*) FROM measurements WHERE name = 'channel' AND value = 6"));
  EXPECT_EQ(4, count(spec, "SELECT count(*) FROM step_runs WHERE label = 'power [dbm=20]' AND sweep_value = '20'"));

  // Read back as tarvo-stats sees them: the handsets have no serials, so
  // they count in no yield, but their values do.
  run_result stats = run_stats({"--store", spec, "--json"});
  ASSERT_EQ(0, stats.exit_code) << stats.err;
  nlohmann::json j = nlohmann::json::parse(stats.out);
  EXPECT_EQ(0, j["units"]);
  EXPECT_TRUE(j["first_pass_yield"].is_null());
  EXPECT_EQ(8, j["measurements"]["tx_power"]["n"]);
  EXPECT_DOUBLE_EQ(15, j["measurements"]["tx_power"]["mean"].get<double>());

  for (sim_handset &h : handsets) {
    h.daemon->stop();
    EXPECT_EQ(0, h.sim->stop());
  }
}

// A station killed between two handsets' ends leaves the first handset's
// run whole and nothing of the second's.
TEST_P(StoreTest, KillBetweenHandsetsLeavesWholeRuns) {
  std::string dir = fresh_dir(std::string("store_kill_") + GetParam());
  const std::string spec = new_store(dir);
  ASSERT_FALSE(spec.empty());
  std::string why;
  std::vector<sim_handset> handsets = start_handsets(dir, 1, &why);
  ASSERT_EQ(1u, handsets.size()) << why;
  // The second handset never answers.
  scripted_daemon silent(dir + "/silent.sock", [](long long, const std::string &) { return std::nullopt; });
  const std::string plan = write_text(dir + "/plan.yaml", PLAN);
  {
    background station({TOOLS_DIR "/tarvo-plan", plan, "--out", dir + "/out", "--store", spec, "--timeout",
                        "600000", "--handset", "hs1=" + handsets[0].endpoint, "--handset",
                        "hs2=" + silent.endpoint()});
    // hs1's line comes once its run is stored.
    std::string line;
    for (int i = 0; i < 20 && line.rfind("hs1: ", 0) != 0; ++i) line = station.read_line(20000);
    ASSERT_EQ(0u, line.rfind("hs1: pass", 0)) << line;
    ASSERT_TRUE(silent.wait_for_requests(1));
    kill(station.pid(), SIGKILL);
    EXPECT_EQ(-1, station.stop());
  }
  EXPECT_EQ(1, count(spec, "SELECT count(*) FROM runs WHERE ended IS NULL"));
  EXPECT_EQ(1, count(spec, "SELECT count(*) FROM unit_runs"));
  EXPECT_EQ(1, count(spec, "SELECT count(*) FROM unit_runs WHERE slot = 'hs1' AND verdict = 'pass'"));
  EXPECT_EQ(RUNS, count(spec, "SELECT count(*) FROM step_runs"));
  EXPECT_EQ(MEASURED, count(spec, "SELECT count(*) FROM measurements"));

  // The store goes on: the next run is added beside it.
  run_result again = run_plan({plan, "--out", dir + "/out", "--store", spec, "--handset",
                               "hs1=" + handsets[0].endpoint});
  EXPECT_EQ(0, again.exit_code) << again.out << again.err;
  EXPECT_EQ(2, count(spec, "SELECT count(*) FROM unit_runs"));
  EXPECT_EQ(2 * RUNS, count(spec, "SELECT count(*) FROM step_runs"));

  handsets[0].daemon->stop();
  EXPECT_EQ(0, handsets[0].sim->stop());
}

// A run that cannot be stored when its handset ends (the server dropped
// the station's connection) is said on standard error, stays in DIR, and
// ends the program with status 7.
TEST(StoreLost, ARunThatCannotBeStoredIsSaidAndEndsWithStatus7) {
  std::string dir = fresh_dir("store_lost");
  ASSERT_TRUE(cluster()->ok()) << cluster()->why();
  const std::string spec = cluster()->new_database("t_lost");
  ASSERT_NE('(', spec[0]) << spec;
  // The handset says it was asked, and answers once the test lets it.
  std::promise<void> go, asking;
  std::shared_future<void> gone = go.get_future().share();
  std::future<void> asked_first = asking.get_future();
  std::atomic<bool> first{true};
  scripted_daemon daemon(dir + "/d.sock", [&, gone](long long id, const std::string &) {
    if (first.exchange(false)) asking.set_value();
    gone.wait();
    return ok_answer(id, "OK");
  });
  const std::string plan = write_text(dir + "/plan.yaml", "name: lost\nsteps:\n  - name: start\n    send: wlan0 start\n");
  run_result r;
  std::thread station([&] {
    r = run_plan({plan, "--out", dir + "/out", "--store", spec, "--handset", "hs1=" + daemon.endpoint()});
  });
  const bool asked = asked_first.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  std::string why;
  std::unique_ptr<store::connection> db = store::open(spec, store::open_mode::READ, &why);
  EXPECT_TRUE(db) << why;
  std::vector<store::row> ended;
  if (db) {
    EXPECT_EQ(store::status::OK,
              db->run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database()"
                      " AND pid <> pg_backend_pid()",
                      {}, &ended, &why))
        << why;
  }
  go.set_value();
  station.join();
  ASSERT_TRUE(asked);
  EXPECT_EQ(1u, ended.size());
  EXPECT_EQ(7, r.exit_code) << r.out << r.err;
  EXPECT_EQ(0u, r.err.rfind("tarvo-plan: hs1: not stored: ", 0)) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("hs1: pass")) << r.out;
  EXPECT_NE(std::string::npos, read_file(dir + "/out/latest/record.json").find("\"verdict\": \"pass\""));
  EXPECT_EQ(0, count(spec, "SELECT count(*) FROM unit_runs"));
}

// A store's password, in the URL's user part or as password=, is in none
// of the run's files nor its messages: the record's command shows ***.
TEST(StoreSecret, APasswordInTheStoresUrlIsKeptOutOfTheRunsFiles) {
  std::string dir = fresh_dir("store_secret");
  ASSERT_TRUE(cluster()->ok()) << cluster()->why();
  const std::string spec = cluster()->new_database("t_secret");
  ASSERT_NE('(', spec[0]) << spec;
  // The cluster trusts its socket's users: the password goes unused.
  const std::string in_query = spec + "&password=s3cret";
  std::string in_user = spec;
  in_user.replace(0, strlen("postgresql://"), "postgres://postgres:s3cret@");
  scripted_daemon daemon(dir + "/d.sock", [](long long id, const std::string &) { return ok_answer(id, "OK"); });
  const std::string plan =
      write_text(dir + "/plan.yaml", "name: secret\nsteps:\n  - name: start\n    send: wlan0 start\n");
  for (const std::vector<std::string> &store :
       {std::vector<std::string>{"--store", in_query}, std::vector<std::string>{"--store=" + in_user}}) {
    const std::string out = dir + "/out" + std::to_string(store.size());
    std::vector<std::string> words = {plan, "--out", out, "--handset", "hs1=" + daemon.endpoint()};
    words.insert(words.end(), store.begin(), store.end());
    run_result r = run_plan(words);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ(std::string::npos, (r.out + r.err).find("s3cret"));
    for (const char *file : {"record.json", "junit.xml", "report.html"})
      EXPECT_EQ(std::string::npos, read_file(out + "/latest/" + file).find("s3cret")) << store.back() << " " << file;
    const nlohmann::json command = nlohmann::json::parse(read_file(out + "/latest/record.json"))["command"];
    EXPECT_EQ(store::redacted(store.back().substr(store.size() == 1 ? strlen("--store=") : 0)),
              command.back().get<std::string>().substr(store.size() == 1 ? strlen("--store=") : 0));
    EXPECT_NE(std::string::npos, command.back().get<std::string>().find("***")) << command;
  }
  EXPECT_EQ(2, count(spec, "SELECT count(*) FROM unit_runs WHERE verdict = 'pass'"));
}

// A serial refused for its attempts before anything is sent leaves no run
// in the store, where it would stand as a station that never ended.
TEST(StoreRefused, ASerialRefusedBeforeAnythingIsSentLeavesNoRun) {
  std::string dir = fresh_dir("store_refused");
  scripted_daemon daemon(dir + "/d.sock", [](long long id, const std::string &) { return ok_answer(id, "OK"); });
  const std::string plan = write_text(
      dir + "/plan.yaml", "name: once\nretest: {max_attempts: 1}\nsteps:\n  - name: start\n    send: wlan0 start\n");
  const std::string spec = dir + "/store.db";
  const std::vector<std::string> words = {
      plan, "--out", dir + "/out", "--handset", "hs1=" + daemon.endpoint() + ",serial=SN1", "--store", spec};
  EXPECT_EQ(0, run_plan(words).exit_code);
  run_result again = run_plan(words);
  EXPECT_EQ(2, again.exit_code) << again.out << again.err;
  EXPECT_NE(std::string::npos, again.err.find("serial SN1 has had its 1 attempts")) << again.err;
  EXPECT_EQ(1, count(spec, "SELECT count(*) FROM runs"));
  EXPECT_EQ(0, count(spec, "SELECT count(*) FROM runs WHERE ended IS NULL"));
  EXPECT_EQ(1u, daemon.connections());
}

// A store of a schema newer than the program's is refused before anything
// is sent, by tarvo-plan and tarvo-stats both.
TEST_P(StoreTest, NewerSchemaIsRefused) {
  std::string dir = fresh_dir(std::string("store_newer_") + GetParam());
  const std::string spec = new_store(dir);
  ASSERT_FALSE(spec.empty());
  {
    std::string why;
    std::unique_ptr<store::connection> db = store::open(spec, store::open_mode::WRITE, &why);
    ASSERT_TRUE(db) << why;
    long version = 0;
    ASSERT_TRUE(store::schema_version(*db, &version, &why)) << why;
    EXPECT_EQ(store::SCHEMA_VERSION, version);
    // Opening it again migrates nothing.
    ASSERT_TRUE(store::open(spec, store::open_mode::WRITE, &why)) << why;
    ASSERT_EQ(store::status::OK, db->run("UPDATE schema_version SET version = ?", {"99"}, nullptr, &why)) << why;
  }
  scripted_daemon daemon(dir + "/d.sock", [](long long id, const std::string &) { return ok_answer(id, "OK"); });
  const std::string plan = write_text(dir + "/plan.yaml", PLAN);
  run_result r = run_plan({plan, "--out", dir + "/out", "--store", spec, "--handset", "hs1=" + daemon.endpoint()});
  EXPECT_EQ(2, r.exit_code);
  EXPECT_NE(std::string::npos, r.err.find("schema is version 99, newer than this program's (1)")) << r.err;
  EXPECT_EQ(0u, daemon.connections());
  run_result stats = run_stats({"--store", spec});
  EXPECT_EQ(1, stats.exit_code);
  EXPECT_NE(std::string::npos, stats.err.find("version 99")) << stats.err;
  EXPECT_EQ("", stats.out);
}

// Stores that cannot be used: a usage error, a clear message without the
// password, and nothing sent.
TEST(StoreOpen, UnusableStoresAreRefusedBeforeAnythingIsSent) {
  std::string dir = fresh_dir("store_unusable");
  write_text(dir + "/not-a-store", "this is no database, but a file of text long enough to be read as one\n");
  std::filesystem::create_directories(dir + "/a-directory");
  struct {
    std::string spec, message;
  } cases[] = {
      {dir + "/missing/store.db", "store " + dir + "/missing/store.db: unable to open database file"},
      {dir + "/not-a-store", "store " + dir + "/not-a-store: file is not a database"},
      {dir + "/a-directory", "store " + dir + "/a-directory: unable to open database file"},
      {"postgresql://station:s3cret-pw@/tarvo?host=" + dir + "/nowhere",
       "store postgresql://station:***@/tarvo?host=" + dir + "/nowhere: "},
      {"postgres:///tarvo?host=" + dir + "/nowhere&password=s3cret-pw",
       "store postgres:///tarvo?host=" + dir + "/nowhere&password=***: "},
  };
  scripted_daemon daemon(dir + "/d.sock", [](long long id, const std::string &) { return ok_answer(id, "OK"); });
  const std::string plan = write_text(dir + "/plan.yaml", PLAN);
  for (const auto &c : cases) {
    run_result r =
        run_plan({plan, "--out", dir + "/out", "--store", c.spec, "--handset", "hs1=" + daemon.endpoint()});
    EXPECT_EQ(2, r.exit_code) << c.spec;
    EXPECT_EQ(0u, r.err.rfind("tarvo-plan: " + c.message, 0)) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("s3cret")) << r.err;
    run_result stats = run_stats({"--store", c.spec, "--json"});
    EXPECT_EQ(1, stats.exit_code) << c.spec;
    EXPECT_EQ(std::string::npos, stats.err.find("s3cret")) << stats.err;
    EXPECT_EQ("", stats.out);
  }
  EXPECT_EQ(0u, daemon.connections());
  EXPECT_FALSE(std::filesystem::exists(dir + "/out/latest/record.json"));
}

// tarvo-stats by the others' conventions: --help with its exit table (the
// README's copy held to it), --version, wrong options.
TEST(StatsProgram, HelpVersionAndWrongOptions) {
  run_result help = run_stats({"--help"});
  EXPECT_EQ(0, help.exit_code);
  EXPECT_EQ(0u, help.out.find("Usage: tarvo-stats --store STORE"));
  std::string readme = read_file(SOURCE_DIR "/README.md");
  size_t table = readme.find("| exit status of `tarvo-stats` | meaning |\n|---|---|\n");
  ASSERT_NE(std::string::npos, table);
  std::string listed;
  for (size_t at = readme.find("\n", table) + 1; (at = readme.find("\n", at) + 1) < readme.size() && readme[at] == '|';) {
    std::string row = readme.substr(at, readme.find("\n", at) - at);  // "| N | meaning |"
    size_t bar = row.find(" | ", 2);
    std::string number = row.substr(2, bar - 2);
    listed += "  " + number + std::string(number.size() < 2 ? 2 - number.size() : 0, ' ') + "  " +
              row.substr(bar + 3, row.size() - bar - 5) + "\n";
  }
  EXPECT_NE(std::string::npos, help.out.find("\nExit status:\n" + listed)) << help.out << "\nREADME:\n" << listed;
  for (const char *status : {"  0   ", "  1   ", "  7   "}) EXPECT_NE(std::string::npos, listed.find(status)) << listed;
  run_result version = run_stats({"--version"});
  EXPECT_EQ(0, version.exit_code);
  EXPECT_EQ("tarvo-stats " TARVO_VERSION "\n", version.out);

  const std::vector<std::vector<std::string>> wrong = {{}, {"--store"}, {"--store", "x.db", "extra"}, {"--bogus"}};
  for (const std::vector<std::string> &words : wrong) {
    run_result r = run_stats(words);
    EXPECT_EQ(1, r.exit_code) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("tarvo-stats")) << r.err;
  }
}

// A connection whose first statements after each BEGIN lose a race a
// given number of times, as a busy SQLite file or a PostgreSQL
// serialization failure does.
class racing_connection : public store::connection {
 public:
  explicit racing_connection(int losses) : losses_(losses) {}
  store::dialect kind() const override { return store::dialect::POSTGRESQL; }
  store::status run(const std::string &sql, const std::vector<store::cell> &, std::vector<store::row> *,
                    std::string *why) override {
    statements.push_back(sql);
    if (sql == "INSERT" && losses_ > 0) {
      --losses_;
      *why = "could not serialize access due to concurrent update";
      return store::status::RETRY;
    }
    return store::status::OK;
  }
  std::vector<std::string> statements;

 private:
  int losses_;
};

TEST(StoreTransaction, RunsAgainAfterALostRaceUpToItsBound) {
  auto body = [](store::connection &db) {
    return [&db](std::string *why) { return db.run("INSERT", {}, nullptr, why); };
  };
  // Two losses: the third try commits.
  racing_connection twice(2);
  std::string why;
  EXPECT_TRUE(store::in_transaction(twice, body(twice), &why)) << why;
  EXPECT_EQ((std::vector<std::string>{"BEGIN", "INSERT", "ROLLBACK", "BEGIN", "INSERT", "ROLLBACK", "BEGIN", "INSERT",
                                      "COMMIT"}),
            twice.statements);
  // Always losing: given up after MAX_TRANSACTION_TRIES, rolled back, never committed.
  racing_connection always(1000);
  EXPECT_FALSE(store::in_transaction(always, body(always), &why));
  EXPECT_NE(std::string::npos, why.find("could not serialize access")) << why;
  EXPECT_NE(std::string::npos, why.find("given up after 8 tries")) << why;
  EXPECT_EQ(3u * store::MAX_TRANSACTION_TRIES, always.statements.size());
  EXPECT_EQ(0, std::count(always.statements.begin(), always.statements.end(), "COMMIT"));
  EXPECT_EQ("ROLLBACK", always.statements.back());
}

// The hand-made data set: units and their attempts on two stations.
struct stored_step {
  const char *step, *verdict;
  std::vector<store::measurement_row> measurements;
  bool teardown = false;
};
struct stored_unit {
  const char *run_id, *plan, *station, *started;
  std::optional<std::string> serial;
  long attempt;
  const char *verdict;
  std::vector<stored_step> steps;
};

store::measurement_row value(const char *name, double v, std::optional<double> min, std::optional<double> max) {
  store::measurement_row m;
  m.name = name;
  m.value = v;
  m.min = min;
  m.max = max;
  m.verdict = "pass";
  return m;
}

void fill(const std::string &spec, const std::vector<stored_unit> &units) {
  std::string why;
  std::unique_ptr<store::connection> db = store::open(spec, store::open_mode::WRITE, &why);
  ASSERT_TRUE(db) << why;
  std::set<std::string> runs;
  for (const stored_unit &u : units) {
    if (runs.insert(u.run_id).second) {
      ASSERT_TRUE(store::add_run(*db, {u.run_id, u.plan, "ab12", u.station, "ana", u.started, "1.0.0"}, &why)) << why;
    }
    store::unit_row row;
    row.slot = "slot" + std::to_string(runs.size()) + "-" + std::to_string(u.attempt) + u.started;
    row.serial = u.serial;
    row.attempt = u.attempt;
    row.verdict = u.verdict;
    row.started = row.ended = u.started;
    row.library_version = "1.0.0";
    for (const stored_step &s : u.steps) {
      store::step_row st;
      st.step = st.label = s.step;
      st.teardown = s.teardown;
      st.verdict = s.verdict;
      st.measurements = s.measurements;
      row.steps.push_back(st);
    }
    ASSERT_TRUE(store::add_unit(*db, u.run_id, row, &why)) << why;
  }
}

const std::optional<double> NONE;

// Radio at station st1 on new year's day: SN1 fails at tx and passes its
// retest, SN2 passes at once, SN3 fails twice at rx (at tx too the first
// time), and a unit without a serial fails at tx. A day later, at st2, SN9
// passes another plan.
std::vector<stored_unit> data_set() {
  return {
      {"r1", "radio", "st1", "2026-01-01T10:00:01.000Z", "SN1", 1, "fail",
       {{"tx", "fail", {value("power", 10, 0, 30)}}, {"rssi", "pass", {value("rssi", -50, NONE, -30)}}}},
      {"r1", "radio", "st1", "2026-01-01T10:00:02.000Z", "SN2", 1, "pass",
       {{"tx", "pass", {value("power", 12, 0, 30)}}, {"rssi", "pass", {value("rssi", -40, NONE, -30)}},
        {"cleanup", "fail", {}, true}}},
      {"r1", "radio", "st1", "2026-01-01T10:00:03.000Z", "SN3", 1, "fail",
       {{"tx", "fail", {value("id", 1, NONE, NONE)}}, {"rx", "fail", {}}, {"rx", "fail", {}}}},
      {"r2", "radio", "st1", "2026-01-01T11:00:00.000Z", "SN1", 2, "pass",
       {{"tx", "pass", {value("power", 14, 0, 30)}}, {"id", "pass", {value("id", 1, NONE, NONE)}}}},
      {"r2", "radio", "st1", "2026-01-01T11:00:01.000Z", "SN3", 2, "fail", {{"rx", "fail", {}}}},
      // The latest value of power has the limits Cpk is taken against.
      {"r2", "radio", "st1", "2026-01-01T11:00:02.000Z", std::nullopt, 1, "fail",
       {{"tx", "fail", {value("power", 16, 5, 20), value("single", 3.5, 0, 10)}}}},
      {"r3", "other", "st2", "2026-01-02T08:00:00.000Z", "SN9", 1, "pass",
       {{"tx", "pass", {value("power", 100, 0, 200)}}}},
  };
}

TEST_P(StoreTest, StatsAsComputedByHand) {
  std::string dir = fresh_dir(std::string("store_stats_") + GetParam());
  const std::string spec = new_store(dir);
  ASSERT_FALSE(spec.empty());
  fill(spec, data_set());

  run_result r = run_stats({"--store", spec, "--plan", "radio", "--json", "--html", dir + "/stats.html"});
  ASSERT_EQ(0, r.exit_code) << r.err;
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(r.out);
  const std::vector<std::string> keys = {"units", "first_pass_yield", "final_yield", "measurements",
                                         "failing_steps"};
  std::vector<std::string> got;
  for (const auto &[k, v] : j.items()) got.push_back(k);
  EXPECT_EQ(keys, got);
  // SN1, SN2, SN3 (the unit without a serial is no unit); first attempts
  // passed: SN2 = 1/3; last attempts passed: SN1, SN2 = 2/3.
  EXPECT_EQ(3, j["units"]);
  EXPECT_DOUBLE_EQ(1.0 / 3, j["first_pass_yield"].get<double>());
  EXPECT_DOUBLE_EQ(2.0 / 3, j["final_yield"].get<double>());

  const nlohmann::ordered_json &m = j["measurements"];
  std::vector<std::string> names;
  for (const auto &[name, figures] : m.items()) names.push_back(name);
  EXPECT_EQ((std::vector<std::string>{"id", "power", "rssi", "single"}), names);
  // power: 10 12 14 16; mean 52/4 = 13; sd = sqrt((9+1+1+9)/3) = sqrt(20/3)
  // = 2.581988897471611; the latest limits 5..20: cpk = min(20-13, 13-5) /
  // (3 * 2.581988897471611) = 7 / 7.745966692414834 = 0.9036961141150639.
  EXPECT_EQ(4, m["power"]["n"]);
  EXPECT_DOUBLE_EQ(13, m["power"]["mean"].get<double>());
  EXPECT_NEAR(2.581988897471611, m["power"]["sd"].get<double>(), 1e-12);
  EXPECT_EQ(10, m["power"]["min"]);
  EXPECT_EQ(16, m["power"]["max"]);
  EXPECT_NEAR(0.9036961141150639, m["power"]["cpk"].get<double>(), 1e-12);
  // rssi: -50 -40; mean -45; sd = sqrt((25+25)/1) = 7.0710678118654755;
  // max only: cpk = (-30 - -45) / (3 * 7.0710678118654755) = 0.7071067811865476.
  EXPECT_DOUBLE_EQ(-45, m["rssi"]["mean"].get<double>());
  EXPECT_NEAR(7.0710678118654755, m["rssi"]["sd"].get<double>(), 1e-12);
  EXPECT_NEAR(0.7071067811865476, m["rssi"]["cpk"].get<double>(), 1e-12);
  // id: 1 1; sd 0, no limits: no cpk. single: one value, no sd.
  EXPECT_EQ(2, m["id"]["n"]);
  EXPECT_EQ(0, m["id"]["sd"]);
  EXPECT_TRUE(m["id"]["cpk"].is_null());
  EXPECT_EQ(1, m["single"]["n"]);
  EXPECT_EQ(3.5, m["single"]["mean"]);
  EXPECT_TRUE(m["single"]["sd"].is_null());
  EXPECT_TRUE(m["single"]["cpk"].is_null());
  // Failing steps by the unit runs they failed in: tx in SN1#1, SN3#1 and
  // the one without a serial = 3 (3/5 = 0.6); rx in SN3#1 (twice, once
  // counted) and SN3#2 = 2 (5/5 = 1); SN2's failed teardown is none.
  EXPECT_EQ(nlohmann::ordered_json::parse(R"([{"step": "tx", "count": 3, "cumulative_share": 0.6},
                                      {"step": "rx", "count": 2, "cumulative_share": 1.0}])"),
            j["failing_steps"]);

  std::string page = read_file(dir + "/stats.html");
  EXPECT_NE(std::string::npos, page.find("first-pass yield: 33.3 %")) << page;
  EXPECT_NE(std::string::npos, page.find("data-measure=\"power\""));

  run_result table = run_stats({"--store", spec, "--plan", "radio"});
  ASSERT_EQ(0, table.exit_code) << table.err;
  EXPECT_NE(std::string::npos, table.out.find("units: 3 (of 6 unit runs)\nfirst-pass yield: 33.3 %\n"
                                              "final yield: 66.7 %\n"))
      << table.out;
  EXPECT_NE(std::string::npos, table.out.find("60.0 %\n  rx")) << table.out;

  // The selections: units (distinct serials) and unit runs they leave.
  struct {
    std::vector<std::string> options;
    int units;
    int power_values;
  } selections[] = {
      {{}, 4, 5},
      {{"--station", "st2"}, 1, 1},
      {{"--station", "st1", "--plan", "other"}, 0, 0},
      {{"--since", "2026-01-02"}, 1, 1},
      {{"--since", "2026-01-01T11:00"}, 3, 3},
      {{"--since", "2026-01-01 10:00:02.5Z"}, 3, 3},
      {{"--since", "2026-01-01T10:00:02+00:00"}, 4, 4},
  };
  for (const auto &s : selections) {
    std::vector<std::string> words = {"--store", spec, "--json"};
    words.insert(words.end(), s.options.begin(), s.options.end());
    run_result sel = run_stats(words);
    ASSERT_EQ(0, sel.exit_code) << sel.err;
    nlohmann::json sj = nlohmann::json::parse(sel.out);
    EXPECT_EQ(s.units, sj["units"]) << words.back();
    EXPECT_EQ(s.power_values, sj["measurements"].value("power", nlohmann::json::object()).value("n", 0))
        << words.back();
  }
  for (const char *bad : {"2026-02-30", "yesterday", "2026-01-01T25:00", "2026-01-01T10:00+02:00", "2026-1-1"}) {
    run_result sel = run_stats({"--store", spec, "--since", bad});
    EXPECT_EQ(1, sel.exit_code) << bad;
    EXPECT_NE(std::string::npos, sel.err.find("--since takes an ISO 8601 date")) << sel.err;
  }
}

// A measurement that must equal a value is judged with that value as both
// its limits: channel 6 6 7, equals 6: mean 19/3, sd = sqrt((1/9 + 1/9 +
// 4/9) / 2) = sqrt(1/3) = 0.5773502691896258; cpk = min(6 - 19/3, 19/3 - 6)
// / (3 * 0.5773502691896258) = -1/3 / 1.7320508075688772 = -0.19245008972987526.
TEST_P(StoreTest, StatsTakeEqualsAsBothLimits) {
  std::string dir = fresh_dir(std::string("store_stats_equals_") + GetParam());
  const std::string spec = new_store(dir);
  ASSERT_FALSE(spec.empty());
  auto channel = [](double v) {
    store::measurement_row m = value("channel", v, NONE, NONE);
    m.equals = 6;
    return m;
  };
  fill(spec, {{"e1", "chan", "st1", "2026-01-01T10:00:01.000Z", "SN1", 1, "pass", {{"chan", "pass", {channel(6)}}}},
              {"e1", "chan", "st1", "2026-01-01T10:00:02.000Z", "SN2", 1, "pass", {{"chan", "pass", {channel(6)}}}},
              {"e1", "chan", "st1", "2026-01-01T10:00:03.000Z", "SN3", 1, "fail", {{"chan", "fail", {channel(7)}}}}});

  run_result r = run_stats({"--store", spec, "--json", "--html", dir + "/stats.html"});
  ASSERT_EQ(0, r.exit_code) << r.err;
  nlohmann::json m = nlohmann::json::parse(r.out)["measurements"]["channel"];
  EXPECT_NEAR(19.0 / 3, m["mean"].get<double>(), 1e-12);
  EXPECT_NEAR(0.5773502691896258, m["sd"].get<double>(), 1e-12);
  ASSERT_TRUE(m["cpk"].is_number()) << m;
  EXPECT_NEAR(-0.19245008972987526, m["cpk"].get<double>(), 1e-12);
  // The page draws the one limit as "= 6"; the table names it both ways.
  EXPECT_NE(std::string::npos, read_file(dir + "/stats.html").find(">= 6</text>"));
  run_result table = run_stats({"--store", spec});
  ASSERT_EQ(0, table.exit_code) << table.err;
  EXPECT_NE(std::string::npos, table.out.find("            6            6   -0.192\n")) << table.out;
}

// The count of earlier attempts a retest is numbered by: per plan and serial.
TEST_P(StoreTest, AttemptsBeforeCountsTheSerialsRunsOfThePlan) {
  std::string dir = fresh_dir(std::string("store_attempts_") + GetParam());
  const std::string spec = new_store(dir);
  ASSERT_FALSE(spec.empty());
  fill(spec, data_set());
  std::string why;
  std::unique_ptr<store::connection> db = store::open(spec, store::open_mode::WRITE, &why);
  ASSERT_TRUE(db) << why;
  EXPECT_EQ(2, store::attempts_before(*db, "radio", "SN1", &why)) << why;
  EXPECT_EQ(1, store::attempts_before(*db, "radio", "SN2", &why));
  EXPECT_EQ(0, store::attempts_before(*db, "other", "SN1", &why));
  EXPECT_EQ(0, store::attempts_before(*db, "radio", "SN1' OR '1' = '1", &why));
}

}  // namespace
