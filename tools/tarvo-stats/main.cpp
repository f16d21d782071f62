// tarvo-stats: the yields, the measurements' spread and Cpk, and the
// failing steps of the runs that tarvo-plan kept in a store.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "stats.h"
#include "tool_exit.h"
#include "write_all.h"

namespace {

// Turns the command line into a selection and a store location, opens the store for reading, has
// compute fill one figures value, and renders that value as a table, as JSON and, on request, as
// an HTML page. The page is written before anything is printed, so a failed page ends the run with
// standard output still empty. Each step depends on the one before it having succeeded: the code
// after a tool_fail call carries on as if that call never returns, for instance by dereferencing
// db.
const char SYNOPSIS[] =
    "Usage: tarvo-stats --store STORE [--plan NAME] [--station ID] [--since TIME]\n"
    "                   [--json] [--html FILE]\n";

const char HELP[] =
    "Prints the figures of the handsets' runs kept in STORE (an SQLite file, or\n"
    "postgresql://...): units (distinct serials), first-pass and final yield, and\n"
    "per measurement n, mean, sd, min, max and Cpk, and the failing steps.\n"
    "\n"
    "Options:\n"
    "  --store STORE  the store tarvo-plan --store wrote\n"
    "  --plan NAME    only runs of the plan of this name\n"
    "  --station ID   only runs of this station\n"
    "  --since TIME   only handsets' runs started at TIME or later: an ISO 8601\n"
    "                 date or date-time, UTC (2026-12-24, 2026-12-24T08:00:00Z)\n"
    "  --json         one JSON object in place of the table\n"
    "  --html FILE    also write a page with a histogram of each measurement\n"
    "  --help         this text\n"
    "  --version      the version\n";

// The rows come from stats_exit_statuses.def: its TARVO_EXIT entries expand here to a status
// constant and its text. The number argument is dropped, because the value comes from the
// TOOL_EXIT_ constant.
const tool_exit_meaning EXIT_MEANINGS[] = {
#define TARVO_EXIT(name, number, meaning) {TOOL_EXIT_##name, meaning},
#include "stats_exit_statuses.def"
#undef TARVO_EXIT
};

void print_help() {
  fputs(SYNOPSIS, stdout);
  fputs(HELP, stdout);
  fputs("\nExit status:\n", stdout);
  for (const tool_exit_meaning &m : EXIT_MEANINGS) printf("  %-2d  %s\n", m.status, m.text);
}

// Writes text to path whole: into a new file beside it, then renamed over it.
bool write_file(const std::string &path, const std::string &text, std::string *why) {
  // The temporary lies in the same directory as the target, so the rename stays within one file
  // system and replaces the old page in one step.
  const std::string temporary = path + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = temporary + ": " + strerror(errno);
    return false;
  }
  // The data is synced before the rename, so that after a crash the final name does not point at a
  // page whose bytes never reached the disk.
  bool ok = write_all(fd, text.data(), text.size()) && fsync(fd) == 0;
  int err = errno;
  // close stands first in the condition so that the descriptor is released even when writing
  // failed; a failing close also counts as a failed write.
  ok = close(fd) == 0 && ok;
  if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
  // The reason is picked before unlink runs, since unlink may set errno itself.
  err = errno ? errno : err;
  unlink(temporary.c_str());
  *why = path + ": " + strerror(err);
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  std::string spec, html;
  selection sel;
  bool as_json = false;
  static const option options[] = {
      {"store", required_argument, nullptr, 's'}, {"plan", required_argument, nullptr, 'p'},
      {"station", required_argument, nullptr, 'S'}, {"since", required_argument, nullptr, 't'},
      {"json", no_argument, nullptr, 'j'},          {"html", required_argument, nullptr, 'H'},
      {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // The empty short-option string leaves just the long options; the letters are private codes for
  // the switch. An unknown option or a missing argument comes back as '?' and lands in default. A
  // repeated option keeps its last value.
  for (int opt; (opt = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
    switch (opt) {
      case 's': spec = optarg; break;
      case 'p': sel.plan = optarg; break;
      case 'S': sel.station = optarg; break;
      case 't':
        if (!read_since(optarg, &sel.since))
          tool_fail(TOOL_EXIT_USAGE,
                    "tarvo-stats: --since takes an ISO 8601 date or date-time, UTC (2026-12-24 or "
                    "2026-12-24T08:00:00Z): %s",
                    optarg);
        break;
      case 'j': as_json = true; break;
      case 'H': html = optarg; break;
      case 'h': print_help(); return TOOL_EXIT_OK;
      case 'V': tool_print_version("tarvo-stats", TARVO_VERSION);
      default: tool_usage_error("tarvo-stats", SYNOPSIS);
    }
  }
  if (optind != argc) tool_usage_error("tarvo-stats", SYNOPSIS);
  // An empty argument to --store is refused here too, since the test is on the text and not on
  // whether the option was seen.
  if (spec.empty()) tool_fail(TOOL_EXIT_USAGE, "tarvo-stats: name the store with --store STORE");

  std::string why;
  std::unique_ptr<store::connection> db = store::open(spec, store::open_mode::READ, &why);
  if (!db) tool_fail(TOOL_EXIT_USAGE, "tarvo-stats: %s", why.c_str());
  figures f;
  if (!compute(*db, sel, &f, &why))
    tool_fail(TOOL_EXIT_LOCAL, "tarvo-stats: store %s: %s", store::redacted(spec).c_str(), why.c_str());

  if (!html.empty()) {
    std::string title = "tarvo-stats";
    if (!sel.plan.empty()) title += ": " + sel.plan;
    if (!sel.station.empty()) title += " at " + sel.station;
    if (!sel.since.empty()) title += " since " + sel.since;
    if (!write_file(html, figures_html(f, title), &why)) tool_fail(TOOL_EXIT_LOCAL, "tarvo-stats: %s", why.c_str());
  }
  const std::string out = as_json ? figures_json(f) : figures_table(f);
  // The flush belongs to the check: output sits in the stdio buffer, and a full disk may show up
  // only when that is written out.
  if (fwrite(out.data(), 1, out.size(), stdout) != out.size() || fflush(stdout) != 0)
    tool_fail(TOOL_EXIT_LOCAL, "tarvo-stats: standard output: %s", strerror(errno));
  return TOOL_EXIT_OK;
}
