// What a run leaves in its output directory: DIR/<run_id>/ with
// record.json, junit.xml and report.html. Each handset's results are
// streamed as its runs end into spools (unnamed files in DIR), and only the
// few figures the report needs are kept in memory; at the end the three
// files are written whole into DIR/.<run_id>.tmp, which is renamed into
// place once, and DIR/latest is pointed at it: a reader never sees half a
// file nor files of two runs side by side, and no run replaces another.
#ifndef TARVO_PLAN_OUTPUTS_H
#define TARVO_PLAN_OUTPUTS_H

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "markup.h"
#include "plan.h"
#include "run.h"
#include "units.h"

// Text written to a descriptor through a buffer. Once a write fails,
// nothing more is written and ok() stays false with the write's errno.
class text_sink {
 public:
  explicit text_sink(int fd) : fd_(fd) {}
  ~text_sink() { flush(); }
  text_sink(const text_sink &) = delete;
  text_sink &operator=(const text_sink &) = delete;
  text_sink &operator<<(const std::string &text) { return write(text.data(), text.size()); }
  text_sink &write(const char *data, size_t size);
  // Writes what is buffered; returns ok().
  bool flush();
  // Fails the output with errno err, as a failed write does.
  void fail(int err) {
    if (error_ == 0) error_ = err;
  }
  bool ok() const { return error_ == 0; }
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
  std::string buffer_;
};

// Text kept for later in order: in an unnamed file in directory dir when
// it can make one, in memory for as much as it cannot write there (a full
// disk loses nothing). The file goes when the spool does.
class spool {
 public:
  spool() = default;
  ~spool();
  spool(spool &&other) noexcept;
  spool &operator=(spool &&) = delete;
  spool(const spool &) = delete;
  // Keeps the text in dir from now on.
  void open_in(const std::string &dir);
  void append(const std::string &text);
  bool empty() const { return on_disk_ == 0 && held_.empty(); }
  // Writes everything appended, in order, to out.
  void copy_to(text_sink &out) const;

 private:
  bool pwrite_all(const std::string &text);
  int fd_ = -1;
  bool disk_ok_ = false;
  uint64_t on_disk_ = 0;  // what the file holds, from its start
  std::string held_;      // what follows it
};

// A row of failures: runs in a row of one handset that did not pass with
// one verdict (fail or error) for one reason. The console and the report
// show each such row once, with its count.
struct failure_row {
  verdict result = verdict::ERROR;
  std::string reason, first_label, last_label;
  std::string exchange;  // of its first run, as the report shows it
  size_t count = 0;
};

// What one handset's runs leave for the outputs, added as each run ends.
class handset_outputs {
 public:
  // For the handset named handset running p; its spools are unnamed files
  // in spool_dir (in memory when it is empty or cannot hold them).
  handset_outputs(const plan &p, const std::string &handset, const std::string &spool_dir);
  handset_outputs(handset_outputs &&) = default;

  void add(const step_result &r);
  // Closes the last row of failures once the handset has ended.
  void finish();

  // One measure of a run as the report shows and plots it.
  struct cell {
    double value = 0;
    uint32_t reason = 0;  // into reasons
    number_form form;  // of the value as the answer wrote it
    bool present : 1 = false, has_value : 1 = false, marginal : 1 = false;
    bool read : 1 = false;  // the measure read its answer: measured is its own verdict
    verdict result : 8 = verdict::ERROR, measured : 8 = verdict::ERROR;
  };
  // The cell of the step's measure (its index among the step's measures)
  // in the run of sweep value value_index; nullptr when there is none.
  const cell *find(size_t step, size_t measure, size_t value_index) const;
  const std::string &reason(const cell &c) const { return reasons_[c.reason]; }

  size_t runs = 0, passed = 0, failed = 0, errors = 0, skipped = 0;
  // The runs of the plan's teardown, apart from the steps' (few, and kept
  // in memory: the record's text of each).
  size_t teardown_runs = 0, teardown_failed = 0, teardown_errors = 0, teardown_skipped = 0;
  std::string record_teardown;
  // The first failed run and the first erred one, as the handset's tile
  // names them; empty while there is none.
  std::string first_failure, first_error;
  size_t rows = 0;               // of failures
  // A line per row of failures, without the handset's name: the console
  // leads each with the unit as it is known when the handset ends.
  std::vector<std::string> console_failures;
  spool record_steps, junit_cases, report_rows;

 private:
  void close_row();
  const plan *p_;
  std::string name_;
  // Per step: its first cell, each measure's cells in a row of its runs;
  // SIZE_MAX when it measures nothing.
  std::vector<size_t> first_cell_;
  std::vector<cell> cells_;
  std::vector<std::string> reasons_;
  std::unordered_map<std::string, uint32_t> reason_index_;
  failure_row row_;  // the row still open; count 0 when none is
};

struct run_record {
  const plan *p = nullptr;
  std::string run_id;
  std::string station, op;  // --station and --operator; empty when not given
  std::string plan_path;
  std::string plan_sha256;
  std::string tool_version, library_version;
  std::vector<std::string> command;  // the program's words, to run it again
  long timeout_ms = 0;
  std::string started, ended;
  double duration_ms = 0;
  std::vector<handset_result> handsets;
  std::vector<unit_identity> units;      // one per handset, in their order
  std::vector<handset_outputs> outputs;  // one per handset, in their order
};

// The text each output shows for one run (the record's step object at its
// place in the file, the JUnit test case, the report's row of failures).
std::string record_step(const plan &p, const step_result &r);
std::string junit_case(const plan &p, const std::string &handset, const step_result &r);
std::string report_row(const std::string &handset, const failure_row &row);

// What the report says of a run that did not pass: its first measurement
// that broke a limit ("trim 96 > 72"), otherwise its label and reason,
// shortened.
std::string report_failure(const plan &p, const step_result &r);

// How the report writes the value of measurement m that the answer gave: as
// the answer's text had it (hexadecimal register words among them).
number_form value_form(const measurement &m, const measured &r);

// Each writes its file to out.
void write_record_json(const run_record &r, text_sink &out);
void write_junit_xml(const run_record &r, text_sink &out);
void write_report_html(const run_record &r, text_sink &out);

// Where the results go: DIR of --out and the run's directory in it.
struct output_place {
  std::string dir;     // DIR as resolved, without a trailing /
  std::string run_id;  // the run's directory is dir/run_id
};

struct output_file {
  std::string name;
  void (*write)(const run_record &, text_sink &);
};

// Makes DIR when it is missing and checks, before anything is sent, that
// the run's results can be put in it: a trial directory dir/.RUN_ID.tmp
// with a file written and synced, and a link beside latest, each removed
// again; latest, when it stands, must be a symbolic link. False with why.
bool prepare_output(const std::string &out_dir, const std::string &run_id, output_place *place, std::string *why);

// Writes the files of r into dir/.RUN_ID.tmp (each written whole and
// synced), renames it to dir/RUN_ID (never over anything), then points
// dir/latest at it by a new link renamed over the old. False with why when
// the run's directory could not be put in place (nothing of it is left);
// a latest that could not be pointed at it is said in warning, the run's
// directory stands.
bool publish_outputs(const output_place &place, const std::vector<output_file> &files, const run_record &r,
                     std::string *why, std::string *warning);

#endif
