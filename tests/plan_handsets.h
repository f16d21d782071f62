// Simulated handsets for the plan runner's tests: each a tarvo-sim and a
// tarvod with a result log of its own, on private sockets.
#ifndef TARVO_TESTS_PLAN_HANDSETS_H
#define TARVO_TESTS_PLAN_HANDSETS_H

#include <memory>
#include <string>
#include <vector>

#include "process_support.h"

namespace tarvo_test {

struct sim_handset {
  std::string name;
  std::string dir;       // its sockets and its own result-log directory
  std::string endpoint;  // the daemon's socket
  std::unique_ptr<background> sim, daemon;
};

// Starts count handsets named hs1, hs2, ... under dir; each is ready when
// this returns (an empty list when one did not start, with the reason in
// why). env goes to every daemon in addition to what it needs, and options
// after its own. With "--tcp" among the options, a handset's endpoint is
// its daemon's TCP port (tcp:PORT).
std::vector<sim_handset> start_handsets(const std::string &dir, int count, std::string *why,
                                        const env_changes &env = {}, const std::vector<std::string> &options = {});

// The tarvo-plan options that name these handsets.
std::vector<std::string> handset_options(const std::vector<sim_handset> &handsets);

// Runs tarvo-plan with the words after the program's name.
run_result run_plan(const std::vector<std::string> &words);

// Writes text to path (replacing it); path is returned.
std::string write_text(const std::string &path, const std::string &text);

// A fresh, empty directory for one test, short enough for socket paths.
std::string fresh_dir(const std::string &name);

}  // namespace tarvo_test

#endif
