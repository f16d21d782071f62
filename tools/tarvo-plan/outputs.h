// What a run leaves in its output directory: record.json, junit.xml and
// report.html, each written whole under a temporary name and renamed, so a
// reader never sees half a file.
#ifndef TARVO_PLAN_OUTPUTS_H
#define TARVO_PLAN_OUTPUTS_H

#include <string>
#include <vector>

#include "plan.h"
#include "run.h"

struct run_record {
  const plan *p = nullptr;
  std::string plan_path;
  std::string plan_sha256;
  std::string tool_version, library_version;
  std::vector<std::string> command;  // the program's words, to run it again
  long timeout_ms = 0;
  std::string started, ended;
  double duration_ms = 0;
  std::vector<handset_result> handsets;
};

// Each returns the text of its file.
std::string record_json(const run_record &r);
std::string junit_xml(const run_record &r);
std::string report_html(const run_record &r);

// Writes text to dir/name through dir/.name.tmp; false with why.
bool write_output(const std::string &dir, const std::string &name, const std::string &text, std::string *why);

#endif
