// tarvo-plan: runs a station test plan on several handsets at once and
// leaves a record, a JUnit file and a report of the run.
#include <errno.h>
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon_link.h"
#include "limits_file.h"
#include "monotonic_exact.h"
#include "number_option.h"
#include "outputs.h"
#include "plan.h"
#include "run.h"
#include "store.h"
#include "tool_exit.h"
#include "units.h"
#include "unix_socket.h"
#include "versions.h"

namespace {

enum tarvo_plan_exit_status {
#define TARVO_EXIT(name, number, meaning) EXIT_##name = number,
#include "plan_exit_statuses.def"
#undef TARVO_EXIT
};

const tool_exit_meaning EXIT_MEANINGS[] = {
#define TARVO_EXIT(name, number, meaning) {EXIT_##name, meaning},
#include "plan_exit_statuses.def"
#undef TARVO_EXIT
};

const char HELP[] =
    "Usage: tarvo-plan PLAN --handset SLOT=ENDPOINT[,serial=SN] [--handset ...]... --out DIR\n"
    "                  [--scan] [--station ID] [--operator NAME] [--timeout MS]\n"
    "                  [--secret-file PATH] [--limits FILE] [--store STORE]\n"
    "Runs the test plan PLAN (YAML) on every handset at once, each handset's steps\n"
    "in order, and writes DIR/RUN_ID/record.json, junit.xml and report.html, then\n"
    "points the link DIR/latest at them.\n"
    "  --handset SLOT=ENDPOINT[,serial=SN]\n"
    "                           a handset in its slot and its tarvod: its Unix\n"
    "                           socket, or tcp:[HOST:]PORT (HOST 127.0.0.1 unless\n"
    "                           given); SN the unit's serial\n"
    "  --scan                   read the serial of each handset that has none from\n"
    "                           standard input, one a line, in the handsets' order\n"
    "  --station ID             the station, as the outputs name it\n"
    "  --operator NAME          the operator, as the outputs name them\n"
    "  --out DIR                where the results go (made when missing): each run\n"
    "                           in a directory of its own, DIR/RUN_ID, made whole\n"
    "                           and renamed into place once; nothing is replaced\n"
    "  --timeout MS             how long to wait for each answer (default 60000)\n"
    "  --limits FILE            limits by measurement name (YAML) in place of\n"
    "                           the plan's\n"
    "  --secret-file PATH       the secret that TCP endpoints present\n"
    "                           (default " TARVO_SECRET_FILE ")\n"
    "  --store STORE            also keep every handset's run in STORE: an SQLite\n"
    "                           file (made when missing), or postgresql://...\n"
    "  --help                   this text\n"
    "  --version                the version\n";

// The help, then the exit statuses as the table has them.
void print_help() {
  fputs(HELP, stdout);
  fputs("\nExit status:\n", stdout);
  for (const tool_exit_meaning &m : EXIT_MEANINGS) printf("  %-2d  %s\n", m.status, m.text);
}

// A descriptor that becomes readable on SIGINT, SIGTERM or SIGHUP (a
// dropped session), which are blocked from here on in every thread: a stop
// ends the handsets' runs, and what they did is still written.
int stop_signals_fd() {
  sigset_t stop;
  sigemptyset(&stop);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, sig);
  if (pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0) return -1;
  return signalfd(-1, &stop, SFD_CLOEXEC);
}

// Whether three spool files for each of count handsets fit beside their
// connections, with a margin, in the descriptors the process may open.
bool spools_fit(size_t count) {
  rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  return files.rlim_cur == RLIM_INFINITY || 4 * count + 64 <= files.rlim_cur;
}

struct handset_option {
  std::string name, endpoint;
  std::string serial;  // empty: not given
};

bool is_handset_name(const std::string &name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
  return true;
}

// A serial's earlier attempts as the store has them, from every station
// that writes there. A store that cannot be read marks the run's storing
// failed and leaves the count to the runs under DIR.
class store_attempts : public attempt_source {
 public:
  store_attempts(store::run_writer &stored, const std::string &plan_name, const attempt_source &fallback,
                 std::atomic<bool> &failed)
      : stored_(stored), plan_name_(plan_name), fallback_(fallback), failed_(failed) {}
  std::vector<std::string> attempts_before(const std::string &serial) const override {
    std::vector<std::string> run_ids;
    std::string why;
    if (stored_.earlier_runs(plan_name_, serial, &run_ids, &why)) return run_ids;
    fprintf(stderr, "tarvo-plan: serial %s: its attempts not read from the store (%s); counted from the runs kept here\n",
            serial.c_str(), why.c_str());
    failed_ = true;
    return fallback_.attempts_before(serial);
  }

 private:
  store::run_writer &stored_;
  std::string plan_name_;
  const attempt_source &fallback_;
  std::atomic<bool> &failed_;
};

// Live progress: one line per handset on a terminal, redrawn in place;
// otherwise one line per handset when it has finished.
class progress_view {
 public:
  progress_view(const plan &p, const std::vector<unit_identity> &units)
      : live_(isatty(STDOUT_FILENO) == 1), runs_(runs_in(p)), units_(units), lines_(units.size()) {
    for (size_t i = 0; i < units.size(); ++i) lines_[i] = unit_name(units[i]) + ": waiting";
    if (live_) {
      for (const std::string &l : lines_) printf("%s\n", l.c_str());
      fflush(stdout);
    }
  }

  // Handset i's serial may have been learnt by its own thread, the caller.
  void step(size_t i, size_t done, const std::string &label, verdict v) {
    const std::string name = unit_name(units_[i]);
    std::lock_guard<std::mutex> hold(lock_);
    lines_[i] = name + ": " + std::to_string(done) + "/" + std::to_string(runs_) + " " + label + " " + verdict_name(v);
    redraw();
  }

  // o's runs that did not pass follow, a line per row of failures.
  void finished(size_t i, const handset_result &h, const handset_outputs &o) {
    std::string line = unit_name(units_[i]) + ": " + verdict_name(h.result) + " (" + std::to_string(o.passed) +
                       " of " + std::to_string(o.runs) + " runs passed, " +
                       std::to_string(static_cast<long>(h.duration_ms)) + " ms)" +
                       (h.lost.empty() ? "" : ": " + h.lost) + (h.refused.empty() ? "" : ": " + h.refused);
    if (h.torn_down)
      line += "; teardown " +
              std::to_string(o.teardown_runs - o.teardown_failed - o.teardown_errors - o.teardown_skipped) + " of " +
              std::to_string(o.teardown_runs) + " passed";
    else if (!h.no_teardown.empty())
      line += "; no teardown";
    std::lock_guard<std::mutex> hold(lock_);
    lines_[i] = line;
    if (live_) {
      redraw();
    } else {
      printf("%s\n%s", line.c_str(), failures(i, o).c_str());
      fflush(stdout);
    }
  }

  // On a terminal the failures follow the redrawn lines, once every handset
  // has finished.
  void all_finished(const std::vector<handset_outputs> &outputs) {
    if (!live_) return;
    for (size_t i = 0; i < outputs.size(); ++i) fputs(failures(i, outputs[i]).c_str(), stdout);
    fflush(stdout);
  }

 private:
  // Handset i's rows of failures, each led by the unit.
  std::string failures(size_t i, const handset_outputs &o) const {
    std::string text;
    for (const std::string &row : o.console_failures) text += "  " + unit_name(units_[i]) + ": " + row + "\n";
    return text;
  }

  // Each line is cut to the terminal's width: a line that wrapped would
  // throw the redraw off by a row.
  void redraw() {
    if (!live_) return;
    winsize ws = {};
    size_t width = ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? ws.ws_col - 1 : 200;
    printf("\033[%zuA", lines_.size());
    for (const std::string &l : lines_) printf("\r\033[K%s\n", l.substr(0, width).c_str());
    fflush(stdout);
  }

  bool live_;
  size_t runs_;
  const std::vector<unit_identity> &units_;
  std::vector<std::string> lines_;
  std::mutex lock_;
};

// Reads the serial of each handset that has none from standard input, one
// a line, in their order, each asked for on standard error.
void scan_serials(std::vector<handset_option> &handsets) {
  for (handset_option &hs : handsets) {
    if (!hs.serial.empty()) continue;
    fprintf(stderr, "tarvo-plan: serial of %s: ", hs.name.c_str());
    fflush(stderr);
    std::string line;
    bool ended = false;
    for (;;) {
      int c = getchar();
      if (c == EOF) {
        ended = line.empty();
        break;
      }
      if (c == '\n') break;
      // A serial is short: a longer line is refused whole below.
      if (line.size() <= SERIAL_MAX) line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (ended)
      tool_fail(EXIT_USAGE, "tarvo-plan: --scan: the input ended before handset %s had a serial", hs.name.c_str());
    if (line.empty())
      tool_fail(EXIT_USAGE, "tarvo-plan: --scan: a blank line before handset %s had a serial", hs.name.c_str());
    hs.serial = line;
    // A terminal has echoed the line feed; otherwise the prompt ends here.
    if (isatty(STDIN_FILENO) != 1) fputc('\n', stderr);
  }
}

// The serial as a message shows it: printable, and cut when long.
std::string shown(const std::string &text) {
  std::string out;
  for (char c : text.substr(0, SERIAL_MAX + 1)) out += c >= ' ' && c <= '~' ? c : '?';
  return text.size() > SERIAL_MAX + 1 ? out + "..." : out;
}

// The serials that handsets of this run have, each with its slot: a unit
// cannot stand in two slots.
class serial_claims {
 public:
  // Empty when serial is now slot's, otherwise the slot that holds it.
  std::string claim(const std::string &serial, const std::string &slot) {
    std::lock_guard<std::mutex> hold(lock_);
    auto [it, fresh] = holders_.emplace(serial, slot);
    return fresh || it->second == slot ? std::string() : it->second;
  }

 private:
  std::mutex lock_;
  std::map<std::string, std::string> holders_;
};

// The words as the record keeps them: a PostgreSQL store's password, given
// as --store URL or --store=URL, replaced by ***.
std::vector<std::string> shown_command(const std::vector<std::string> &words) {
  std::vector<std::string> out = words;
  for (std::string &w : out) {
    const size_t at = w.find("postgres");
    if (at == std::string::npos || (at > 0 && (w.rfind("--", 0) != 0 || w[at - 1] != '='))) continue;
    if (store::is_postgresql(w.substr(at))) w = w.substr(0, at) + store::redacted(w.substr(at));
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  // The words as given, before the option parser reorders them.
  const std::vector<std::string> command(argv, argv + argc);
  std::vector<handset_option> handsets;
  std::string out_dir, station, op;
  bool scan = false;
  long timeout_ms = 60000;
  std::string limits_path;
  std::string store_spec;
  static const option options[] = {
      {"handset", required_argument, nullptr, 'H'}, {"out", required_argument, nullptr, 'o'},
      {"timeout", required_argument, nullptr, 't'}, {"help", no_argument, nullptr, 'h'},
      {"secret-file", required_argument, nullptr, 'f'}, {"version", no_argument, nullptr, 'V'},
      {"limits", required_argument, nullptr, 'L'}, {"store", required_argument, nullptr, 'D'},
      {"scan", no_argument, nullptr, 's'}, {"station", required_argument, nullptr, 'S'},
      {"operator", required_argument, nullptr, 'O'}, {nullptr, 0, nullptr, 0},
  };
  std::set<std::string> names;
  for (int opt; (opt = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
    switch (opt) {
      case 'H': {
        std::string spec = optarg;
        size_t eq = spec.find('=');
        handset_option hs;
        if (eq != std::string::npos) hs = {spec.substr(0, eq), spec.substr(eq + 1), ""};
        // The serial follows the endpoint, whatever the endpoint holds.
        const std::string SERIAL = ",serial=";
        size_t at = hs.endpoint.rfind(SERIAL);
        if (at != std::string::npos) {
          hs.serial = hs.endpoint.substr(at + SERIAL.size());
          hs.endpoint.erase(at);
          std::string problem = serial_problem(hs.serial);
          if (!problem.empty())
            tool_fail(EXIT_USAGE, "tarvo-plan: handset %s: serial \"%s\": %s", hs.name.c_str(),
                      shown(hs.serial).c_str(), problem.c_str());
        }
        if (!is_handset_name(hs.name))
          tool_fail(EXIT_USAGE, "tarvo-plan: --handset needs NAME=ENDPOINT, NAME of 1 to 64 letters, digits, _ - .: %s",
                    optarg);
        std::string problem = endpoint_problem(hs.endpoint);
        if (!problem.empty()) tool_fail(EXIT_USAGE, "tarvo-plan: handset %s: %s", hs.name.c_str(), problem.c_str());
        if (!names.insert(hs.name).second) tool_fail(EXIT_USAGE, "tarvo-plan: handset %s given twice", hs.name.c_str());
        handsets.push_back(hs);
        break;
      }
      case 'o': out_dir = optarg; break;
      case 'L': limits_path = optarg; break;
      case 'f': set_tcp_secret_file(optarg); break;
      case 'D': store_spec = optarg; break;
      case 's': scan = true; break;
      case 'S':
      case 'O': {
        std::string problem = label_problem(optarg);
        if (!problem.empty())
          tool_fail(EXIT_USAGE, "tarvo-plan: --%s %s", opt == 'S' ? "station" : "operator", problem.c_str());
        (opt == 'S' ? station : op) = optarg;
        break;
      }
      case 't':
        timeout_ms = number_option("tarvo-plan", "timeout", optarg, 1, 3600000, "milliseconds", EXIT_USAGE);
        break;
      case 'h': print_help(); return 0;
      case 'V': tool_print_version("tarvo-plan", TARVO_VERSION);
      default: tool_fail(EXIT_USAGE, "%s", HELP);
    }
  }
  if (optind + 1 != argc) tool_fail(EXIT_USAGE, "%s", HELP);
  if (handsets.empty()) tool_fail(EXIT_USAGE, "tarvo-plan: name at least one --handset");
  if (out_dir.empty()) tool_fail(EXIT_USAGE, "tarvo-plan: say where the results go with --out DIR");
  const std::string plan_path = argv[optind];

  plan p;
  std::string why;
  if (!load_plan(plan_path, &p, &why)) tool_fail(EXIT_USAGE, "tarvo-plan: %s", why.c_str());
  if (!limits_path.empty() && !apply_limits(limits_path, &p, &why)) tool_fail(EXIT_USAGE, "tarvo-plan: %s", why.c_str());
  if (!p.serial_from.empty()) {
    for (const handset_option &hs : handsets)
      if (scan || !hs.serial.empty())
        tool_fail(EXIT_USAGE, "tarvo-plan: the plan takes each serial from its step %s: give none with %s",
                  p.serial_from.c_str(), scan ? "--scan" : ("--handset " + hs.name).c_str());
  }
  if (scan) scan_serials(handsets);
  serial_claims claims;
  for (const handset_option &hs : handsets) {
    if (hs.serial.empty()) continue;
    std::string problem = serial_problem(hs.serial);
    if (!problem.empty())
      tool_fail(EXIT_USAGE, "tarvo-plan: handset %s: serial \"%s\": %s", hs.name.c_str(), shown(hs.serial).c_str(),
                problem.c_str());
    if (!serial_matches(p, hs.serial))
      tool_fail(EXIT_USAGE, "tarvo-plan: handset %s: serial %s is not of the plan's serial_pattern %s", hs.name.c_str(),
                hs.serial.c_str(), p.serial_pattern.c_str());
    std::string other = claims.claim(hs.serial, hs.name);
    if (!other.empty())
      tool_fail(EXIT_USAGE, "tarvo-plan: handsets %s and %s both have serial %s", other.c_str(), hs.name.c_str(),
                hs.serial.c_str());
  }
  const std::string run_id = make_run_id();
  if (run_id.empty()) tool_fail(EXIT_LOCAL, "tarvo-plan: no randomness for the run's id (RAND_bytes)");
  // The place of the results is made and tried before anything is sent, so
  // a run is never lost for want of a place to keep it.
  output_place place;
  if (!prepare_output(out_dir, run_id, &place, &why)) tool_fail(EXIT_USAGE, "tarvo-plan: %s", why.c_str());

  // So is the store, which gets the run before anything is sent.
  store::run_writer stored;
  const std::string started = utc_now();
  if (!store_spec.empty() &&
      !stored.open(store_spec, {run_id, p.name, p.sha256, station, op, started, TARVO_VERSION},
                   handsets.size(), &why))
    tool_fail(EXIT_USAGE, "tarvo-plan: %s", why.c_str());
  std::atomic<bool> store_failed{false};

  run_record rec;
  rec.run_id = run_id;
  rec.station = station;
  rec.op = op;
  rec.units.resize(handsets.size());
  // A serial's earlier attempts with the plan, as the store tells them when
  // there is one (every station's runs), otherwise as the runs under DIR do.
  const dir_attempts dir_history(place.dir, p.name);
  const store_attempts store_history(stored, p.name, dir_history, store_failed);
  const attempt_source &history = stored.active() ? static_cast<const attempt_source &>(store_history) : dir_history;
  // Counts the attempts of u's serial; false when it has used them all.
  auto count_attempts = [&](unit_identity &u) {
    u.previous_run_ids = history.attempts_before(*u.serial);
    u.attempt = u.previous_run_ids.size() + 1;
    return p.max_attempts == 0 || u.previous_run_ids.size() < p.max_attempts;
  };
  auto used_up = [&](const unit_identity &u) {
    return "serial " + *u.serial + " has had its " + std::to_string(u.previous_run_ids.size()) + " attempts with plan " +
           p.name + " (retest allows " + std::to_string(p.max_attempts) + ")";
  };
  for (size_t i = 0; i < handsets.size(); ++i) {
    unit_identity &u = rec.units[i];
    u.slot = handsets[i].name;
    if (handsets[i].serial.empty()) continue;
    u.serial = handsets[i].serial;
    if (!count_attempts(u)) tool_fail(EXIT_USAGE, "tarvo-plan: handset %s: %s", u.slot.c_str(), used_up(u).c_str());
  }
  // The store gets the run once its handsets are to be run.
  if (!stored.begin(&why)) tool_fail(EXIT_USAGE, "tarvo-plan: %s", why.c_str());

  // A handset that goes away must not end the program, and a stop signal
  // ends the handsets' runs, not the program: what they did is still written.
  signal(SIGPIPE, SIG_IGN);
  int stop_fd = stop_signals_fd();
  if (stop_fd < 0) tool_fail(EXIT_LOCAL, "tarvo-plan: signalfd: %s", strerror(errno));

  rec.p = &p;
  rec.plan_path = plan_path;
  rec.plan_sha256 = p.sha256;
  rec.tool_version = TARVO_VERSION;
  rec.library_version = TARVO_VERSION;
  rec.command = shown_command(command);
  rec.timeout_ms = timeout_ms;
  rec.started = started;
  double start = monotonic_ms_exact();

  progress_view view(p, rec.units);
  rec.handsets.resize(handsets.size());
  // The runs' results wait in DIR, on its file system, until the end:
  // three spools a handset, as long as they leave descriptors enough for
  // the handsets' connections (otherwise they are held in memory).
  const std::string spool_dir = spools_fit(handsets.size()) ? place.dir : std::string();
  for (const handset_option &hs : handsets) rec.outputs.emplace_back(p, hs.name, spool_dir);
  // With serial_from, a handset's serial is its step's value: checked as
  // the options' serials are, then its attempts counted.
  auto take_serial = [&](size_t i, const step_result &r) -> std::string {
    if (p.serial_from.empty() || r.step != p.serial_step) return "";
    unit_identity &u = rec.units[i];
    std::string serial, why;
    if (!serial_of_run(p, r, &serial, &why)) return "no serial from step " + p.serial_from + ": " + why;
    std::string problem = serial_problem(serial);
    if (!problem.empty()) return "serial \"" + shown(serial) + "\" from step " + p.serial_from + ": " + problem;
    if (!serial_matches(p, serial))
      return "serial " + serial + " from step " + p.serial_from + " is not of the plan's serial_pattern " +
             p.serial_pattern;
    std::string other = claims.claim(serial, u.slot);
    if (!other.empty()) return "serial " + serial + " is handset " + other + "'s as well";
    u.serial = serial;
    if (count_attempts(u)) return "";
    // A run refused for its serial's attempts is none of them.
    u.attempt = 0;
    return used_up(u);
  };
  std::vector<std::thread> threads;
  for (size_t i = 0; i < handsets.size(); ++i) {
    threads.emplace_back([&, i] {
      const handset_option &hs = handsets[i];
      handset_outputs &o = rec.outputs[i];
      run_hooks hooks;
      hooks.reached = [&](daemon_link &link) { ask_versions(link, hs.endpoint, timeout_ms, &rec.units[i]); };
      hooks.checked = [&, i](const step_result &r) { return take_serial(i, r); };
      rec.handsets[i] = run_handset(p, hs.name, hs.endpoint, timeout_ms, stop_fd, [&](size_t done, const step_result &r) {
        o.add(r);
        stored.add(i, p, r);
        if (!r.teardown) view.step(i, done, run_label(p, r), r.result);
      }, hooks);
      o.finish();
      std::string store_why;
      // A unit refused for its attempts made none: the store does not count it.
      const bool no_attempt = rec.units[i].serial && rec.units[i].attempt == 0;
      if (stored.active() && !no_attempt) {
        const unit_identity &u = rec.units[i];
        store::unit_row &row = stored.unit(i);
        row.slot = u.slot;
        row.serial = u.serial;
        row.attempt = static_cast<long>(u.attempt == 0 ? 1 : u.attempt);
      }
      if (!no_attempt && !stored.finish(i, rec.handsets[i], rec.units[i].library_version.value_or(""), &store_why)) {
        fprintf(stderr, "tarvo-plan: %s: not stored: %s\n", hs.name.c_str(), store_why.c_str());
        store_failed = true;
      }
      view.finished(i, rec.handsets[i], o);
    });
  }
  for (std::thread &t : threads) t.join();
  view.all_finished(rec.outputs);
  rec.ended = utc_now();
  rec.duration_ms = monotonic_ms_exact() - start;
  if (!stored.end(rec.ended, &why)) {
    fprintf(stderr, "tarvo-plan: the run's end not stored: %s\n", why.c_str());
    store_failed = true;
  }

  const std::vector<output_file> files = {
      {"record.json", write_record_json}, {"junit.xml", write_junit_xml}, {"report.html", write_report_html}};
  std::string warning;
  if (!publish_outputs(place, files, rec, &why, &warning)) {
    // Nothing of the run may be lost: the record goes where it can still go.
    fprintf(stderr, "tarvo-plan: %s; %s keeps what it held, and the record follows on standard output\n",
            why.c_str(), place.dir.c_str());
    fflush(stdout);
    text_sink out(STDOUT_FILENO);
    write_record_json(rec, out);
    if (!out.flush())
      fprintf(stderr, "tarvo-plan: cannot write the record on standard output either: %s\n", strerror(out.error()));
    return EXIT_LOCAL;
  }
  if (!warning.empty())
    fprintf(stderr, "tarvo-plan: %s; the run is in %s/%s\n", warning.c_str(), place.dir.c_str(), run_id.c_str());

  bool failed = false, lost = false, stopped = false;
  size_t passed = 0;
  for (const handset_result &h : rec.handsets) {
    passed += h.result == verdict::PASS;
    failed |= h.result == verdict::FAIL;
    lost |= h.result == verdict::ERROR && !h.interrupted;
    stopped |= h.interrupted;
  }
  int status = stopped ? EXIT_STOPPED : lost ? EXIT_UNREACHABLE : failed ? EXIT_FAILED : EXIT_PASSED;
  if (store_failed) status = EXIT_LOCAL;
  printf("tarvo-plan: %zu of %zu handsets passed; report %s/%s/report.html\n", passed, rec.handsets.size(),
         out_dir.c_str(), run_id.c_str());
  return status;
}
