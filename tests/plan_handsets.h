// Simulated handsets for the plan runner's tests: each a tarvo-sim and a
// tarvod with a result log of its own, on private sockets.
#ifndef TARVO_TESTS_PLAN_HANDSETS_H
#define TARVO_TESTS_PLAN_HANDSETS_H

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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

// A hostile or scripted daemon of the test's own on a Unix socket: it takes
// the station's connections one after the other and gives each structured
// request the answer that answer_for returns for its id and words joined by
// blanks, followed by the zero byte; an answer of nullopt is never sent (the
// daemon stays silent, the connection open). A query of the daemon's
// versions is refused as bad_request, as a daemon from before queries
// does, and is not counted among the requests.
class scripted_daemon {
 public:
  using answer_fn = std::function<std::optional<std::string>(long long id, const std::string &line)>;
  scripted_daemon(const std::string &path, answer_fn answer_for);
  ~scripted_daemon();
  scripted_daemon(const scripted_daemon &) = delete;
  scripted_daemon &operator=(const scripted_daemon &) = delete;

  const std::string &endpoint() const { return path_; }
  // Waits up to 20 s until count requests have come; false when they have not.
  bool wait_for_requests(size_t count);
  size_t requests();
  size_t connections();

 private:
  void serve();
  std::string path_;
  answer_fn answer_for_;
  int listener_ = -1, stop_[2] = {-1, -1};
  std::mutex lock_;
  std::condition_variable changed_;
  size_t requests_ = 0, connections_ = 0;
  std::thread thread_;
};

// A structured answer of outcome ok to request id, with its text and, when
// given, its value (JSON).
std::string ok_answer(long long id, const std::string &text, const std::string &value_json = "");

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
