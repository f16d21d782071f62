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
#include "unix_socket.h"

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
    "Usage: tarvo-plan PLAN --handset NAME=ENDPOINT [--handset NAME=ENDPOINT]... --out DIR\n"
    "                  [--timeout MS] [--secret-file PATH] [--limits FILE]\n"
    "                  [--store STORE]\n"
    "Runs the test plan PLAN (YAML) on every handset at once, each handset's steps\n"
    "in order, and writes DIR/record.json, DIR/junit.xml and DIR/report.html.\n"
    "  --handset NAME=ENDPOINT  a handset and its tarvod: its Unix socket, or\n"
    "                           tcp:[HOST:]PORT (HOST 127.0.0.1 unless given)\n"
    "  --out DIR                where the results go (made when missing): a new\n"
    "                           directory of the three files takes DIR's place\n"
    "                           at the end, in one rename\n"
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
};

bool is_handset_name(const std::string &name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
  return true;
}

// Live progress: one line per handset on a terminal, redrawn in place;
// otherwise one line per handset when it has finished.
class progress_view {
 public:
  progress_view(const plan &p, const std::vector<handset_option> &handsets)
      : live_(isatty(STDOUT_FILENO) == 1), runs_(runs_in(p)), lines_(handsets.size()) {
    for (size_t i = 0; i < handsets.size(); ++i) lines_[i] = handsets[i].name + ": waiting";
    if (live_) {
      for (const std::string &l : lines_) printf("%s\n", l.c_str());
      fflush(stdout);
    }
  }

  void step(size_t i, const std::string &name, size_t done, const std::string &label, verdict v) {
    std::lock_guard<std::mutex> hold(lock_);
    lines_[i] = name + ": " + std::to_string(done) + "/" + std::to_string(runs_) + " " + label + " " + verdict_name(v);
    redraw();
  }

  // o's runs that did not pass follow, a line per row of failures.
  void finished(size_t i, const handset_result &h, const handset_outputs &o) {
    std::string line = h.name + ": " + verdict_name(h.result) + " (" + std::to_string(o.passed) + " of " +
                       std::to_string(o.runs) + " runs passed, " +
                       std::to_string(static_cast<long>(h.duration_ms)) + " ms)" +
                       (h.lost.empty() ? "" : ": " + h.lost);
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
      printf("%s\n%s", line.c_str(), o.console_failures.c_str());
      fflush(stdout);
    }
  }

  // On a terminal the failures follow the redrawn lines, once every handset
  // has finished.
  void all_finished(const std::vector<handset_outputs> &outputs) {
    if (!live_) return;
    for (const handset_outputs &o : outputs) fputs(o.console_failures.c_str(), stdout);
    fflush(stdout);
  }

 private:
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
  std::vector<std::string> lines_;
  std::mutex lock_;
};

}  // namespace

int main(int argc, char **argv) {
  // The words as given, before the option parser reorders them.
  const std::vector<std::string> command(argv, argv + argc);
  std::vector<handset_option> handsets;
  std::string out_dir;
  long timeout_ms = 60000;
  std::string limits_path;
  std::string store_spec;
  static const option options[] = {
      {"handset", required_argument, nullptr, 'H'}, {"out", required_argument, nullptr, 'o'},
      {"timeout", required_argument, nullptr, 't'}, {"help", no_argument, nullptr, 'h'},
      {"secret-file", required_argument, nullptr, 'f'}, {"version", no_argument, nullptr, 'V'},
      {"limits", required_argument, nullptr, 'L'},
      {"store", required_argument, nullptr, 's'},
      {nullptr, 0, nullptr, 0},
  };
  std::set<std::string> names;
  for (int opt; (opt = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
    switch (opt) {
      case 'H': {
        std::string spec = optarg;
        size_t eq = spec.find('=');
        handset_option hs;
        if (eq != std::string::npos) hs = {spec.substr(0, eq), spec.substr(eq + 1)};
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
      case 's': store_spec = optarg; break;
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
  // The place of the results is made and tried before anything is sent, so
  // a run is never lost for want of a place to keep it.
  output_place place;
  if (!prepare_output(out_dir, &place, &why)) tool_fail(EXIT_USAGE, "tarvo-plan: %s", why.c_str());
  // So is the store, which gets the run before anything is sent.
  store::run_writer stored;
  const std::string started = utc_now();
  if (!store_spec.empty() &&
      !stored.open(store_spec, {store::new_run_id(), p.name, p.sha256, "", "", started, TARVO_VERSION},
                   handsets.size(), &why))
    tool_fail(EXIT_USAGE, "tarvo-plan: %s", why.c_str());
  std::atomic<bool> store_failed{false};

  // A handset that goes away must not end the program, and a stop signal
  // ends the handsets' runs, not the program: what they did is still written.
  signal(SIGPIPE, SIG_IGN);
  int stop_fd = stop_signals_fd();
  if (stop_fd < 0) tool_fail(EXIT_LOCAL, "tarvo-plan: signalfd: %s", strerror(errno));

  run_record rec;
  rec.p = &p;
  rec.plan_path = plan_path;
  rec.plan_sha256 = p.sha256;
  rec.tool_version = TARVO_VERSION;
  rec.library_version = TARVO_VERSION;
  rec.command = command;
  rec.timeout_ms = timeout_ms;
  rec.started = started;
  double start = monotonic_ms_exact();

  progress_view view(p, handsets);
  rec.handsets.resize(handsets.size());
  // The runs' results wait beside DIR, on its file system, until the end:
  // three spools a handset, as long as they leave descriptors enough for
  // the handsets' connections (otherwise they are held in memory).
  const std::string spool_dir = spools_fit(handsets.size()) ? place.parent : std::string();
  for (const handset_option &hs : handsets) rec.outputs.emplace_back(p, hs.name, spool_dir);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < handsets.size(); ++i) {
    threads.emplace_back([&, i] {
      const handset_option &hs = handsets[i];
      handset_outputs &o = rec.outputs[i];
      rec.handsets[i] = run_handset(p, hs.name, hs.endpoint, timeout_ms, stop_fd, [&](size_t done, const step_result &r) {
        o.add(r);
        stored.add(i, p, r);
        if (!r.teardown) view.step(i, hs.name, done, run_label(p, r), r.result);
      });
      o.finish();
      std::string store_why;
      if (!stored.finish(i, rec.handsets[i], rec.library_version, &store_why)) {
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
  if (!publish_outputs(place, files, rec, &why)) {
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
  printf("tarvo-plan: %zu of %zu handsets passed; report %s/report.html\n", passed, rec.handsets.size(),
         out_dir.c_str());
  return status;
}
