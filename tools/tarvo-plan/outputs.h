// What a run leaves in its output directory: record.json, junit.xml and
// report.html, written whole into a fresh directory beside it that takes
// its place in one rename, so a reader never sees half a file nor files of
// two runs side by side.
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

// Where the results go: DIR of --out (a symbolic link followed), and its
// parent, in which the fresh directories are made.
struct output_place {
  std::string dir;     // as resolved, without a trailing /
  std::string parent;  // the directory that holds dir
  std::string base;    // dir's name in parent
};

struct output_file {
  std::string name, text;
};

// Makes DIR when it is missing and checks, before anything is sent, that
// the results can be put in its place: DIR a directory on the file system
// of its parent, a trial directory and file written beside it and two
// such directories exchanged. False with why.
bool prepare_output(const std::string &out_dir, output_place *place, std::string *why);

// Writes the files into a fresh directory beside DIR (each written whole
// and synced), then exchanges it with DIR in one rename: DIR holds the
// whole set of this run or, when this fails, of the run before. Entries of
// DIR that are not results are carried over to the new DIR; the old
// results are removed. False with why (nothing of DIR changed).
bool publish_outputs(const output_place &place, const std::vector<output_file> &files, std::string *why);

#endif
