// Starting simulated handsets the way a lab station on one machine does:
// each daemon in a mount namespace of its own where the build's result-log
// directory is the handset's, so that no daemon reads another's answer.
#include "plan_handsets.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "tarvo_build_config.h"
#include "test_support.h"

namespace tarvo_test {

namespace {

std::string log_dir() {
  std::string log = TARVO_RESULT_LOG;
  return log.substr(0, log.rfind('/'));
}

}  // namespace

// Starts the pairs one after another and waits for the first line of each program. On the first
// failure it sets why and returns an empty list; the handsets started so far are destroyed with
// the local vector.
std::vector<sim_handset> start_handsets(const std::string &dir, int count, std::string *why,
                                        const env_changes &env, const std::vector<std::string> &options) {
  std::vector<sim_handset> handsets(count);
  for (int i = 0; i < count; ++i) {
    sim_handset &h = handsets[i];
    h.name = "hs" + std::to_string(i + 1);
    h.dir = dir + "/" + h.name;
    mkdir(h.dir.c_str(), 0700);
    h.endpoint = h.dir + "/tarvod.sock";
    std::string sim_socket = h.dir + "/sim.sock";
    h.sim = std::make_unique<background>(std::vector<std::string>{TOOLS_DIR "/tarvo-sim", "--socket", sim_socket});
    // The daemon is started after this line has been checked, because its environment names this
    // simulator's socket.
    std::string line = h.sim->read_line();
    if (line.rfind("tarvo-sim: serving", 0) != 0) {
      *why = h.name + ": the simulator did not start: " + line;
      return {};
    }
    env_changes daemon_env = env;
    // TOOLS_DIR comes first so that the build's tools are found before installed ones of the same
    // name.
    daemon_env.emplace("PATH", std::string(TOOLS_DIR ":") + getenv("PATH"));
    daemon_env.emplace("TARVO_SIM_SOCKET", sim_socket);
    // The library by its path: under AddressSanitizer dlopen is called from
    // the sanitizer's runtime, whose run path does not name the build tree.
    std::vector<std::string> argv = {SOURCE_DIR "/scripts/own-result-log", log_dir(), h.dir + "/data",
                                     TOOLS_DIR "/tarvod", "--socket", h.endpoint, "--library", LIBTARVO_PATH};
    argv.insert(argv.end(), options.begin(), options.end());
    h.daemon = std::make_unique<background>(argv, daemon_env);
    line = h.daemon->read_line();
    const std::string serving = "tarvod: serving " + h.endpoint;
    const std::string tcp = serving + " and tcp 127.0.0.1:";
    if (line.rfind(tcp, 0) == 0) {
      h.endpoint = "tcp:" + line.substr(tcp.size());
    } else if (line != serving) {
      *why = h.name + ": the daemon did not start: " + line;
      return {};
    }
  }
  return handsets;
}

std::vector<std::string> handset_options(const std::vector<sim_handset> &handsets) {
  std::vector<std::string> words;
  for (const sim_handset &h : handsets) {
    words.push_back("--handset");
    words.push_back(h.name + "=" + h.endpoint);
  }
  return words;
}

run_result run_plan(const std::vector<std::string> &words) {
  std::vector<std::string> argv = {TOOLS_DIR "/tarvo-plan"};
  argv.insert(argv.end(), words.begin(), words.end());
  return run_program(argv);
}

// The temporary stream is closed at the end of the statement, so the text is written out before a
// caller uses the path.
std::string write_text(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}

// Removes what an earlier run left under the same name.
std::string fresh_dir(const std::string &name) {
  std::string dir = socket_dir() + "/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A failed step returns without starting the thread and throws nothing; the destructor copes with
// such a half-built object by testing each descriptor and the thread.
scripted_daemon::scripted_daemon(const std::string &path, answer_fn answer_for)
    : path_(path), answer_for_(std::move(answer_for)) {
  // A socket file left at this path would make bind fail.
  unlink(path.c_str());
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The terminator must fit as well, so a path exactly as long as sun_path is refused.
  if (path.size() >= sizeof addr.sun_path) return;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(listener_, 4) != 0 || pipe2(stop_, O_CLOEXEC) != 0)
    return;
  thread_ = std::thread([this] { serve(); });
}

// The thread is woken through the pipe and joined before the descriptors it polls are closed;
// closing them earlier could let it poll a reused number.
scripted_daemon::~scripted_daemon() {
  if (stop_[1] >= 0 && write(stop_[1], "s", 1) != 1) {
    // The thread is ended by the closed pipe then.
  }
  if (stop_[1] >= 0) close(stop_[1]);
  if (thread_.joinable()) thread_.join();
  if (stop_[0] >= 0) close(stop_[0]);
  if (listener_ >= 0) close(listener_);
  unlink(path_.c_str());
}

// Returns false if fewer than count requests have come after 20 seconds. Requests counted before
// the call are included.
bool scripted_daemon::wait_for_requests(size_t count) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::seconds(20), [&] { return requests_ >= count; });
}

size_t scripted_daemon::requests() {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

size_t scripted_daemon::connections() {
  std::lock_guard<std::mutex> hold(lock_);
  return connections_;
}

// Serves one client at a time: while one is connected the listener is not polled, so further
// clients wait in its backlog.
void scripted_daemon::serve() {
  int client = -1;
  std::string pending;
  for (;;) {
    pollfd p[2] = {{stop_[0], POLLIN, 0}, {client >= 0 ? client : listener_, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // True for the byte written by the destructor and for the hang-up when the write end closes.
    if (p[0].revents != 0) break;
    if (p[1].revents == 0) continue;
    if (client < 0) {
      client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard<std::mutex> hold(lock_);
      connections_ += client >= 0;
      continue;
    }
    char buf[4096];
    ssize_t n = recv(client, buf, sizeof buf, 0);
    // The client has left or failed. Its unfinished request is dropped so that it cannot run into
    // the next client's first one.
    if (n <= 0) {
      close(client);
      client = -1;
      pending.clear();
      continue;
    }
    pending.append(buf, static_cast<size_t>(n));
    // One read may hold several requests or part of one; a tail without a line feed stays in
    // pending for the next read.
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      // With exceptions off, malformed text gives a value that is not an object, so the script is
      // asked with id 0 and an empty line.
      nlohmann::json request = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      long long id = 0;
      std::string line;
      if (request.is_object() && request.contains("id") && request["id"].is_number_integer())
        id = request["id"].get<long long>();
      if (request.is_object() && request.contains("words") && request["words"].is_array())
        for (const auto &w : request["words"]) line += (line.empty() ? "" : " ") + w.get<std::string>();
      // A query of the daemon's versions is answered as a daemon from before
      // queries answers it, and is not one of the script's requests.
      const bool query = request.is_object() && request.contains("query");
      std::optional<std::string> answer =
          query ? nlohmann::json{{"id", id}, {"ok", false}, {"outcome", "bad_request"},
                                 {"reason", "the request needs \"words\", an array of strings"}}
                      .dump()
                : answer_for_(id, line);
      if (answer) {
        // A zero byte marks the end of an answer.
        std::string out = *answer + std::string(1, '\0');
        for (size_t at = 0; at < out.size();) {
          // MSG_NOSIGNAL turns a vanished client into an error here; SIGPIPE would by default end
          // the whole test process. A short send continues from at.
          ssize_t sent = send(client, out.data() + at, out.size() - at, MSG_NOSIGNAL);
          if (sent <= 0) break;
          at += static_cast<size_t>(sent);
        }
      }
      if (query) continue;
      {
        // Counted after the script ran and its answer, if any, was sent, so a waiter knows that
        // step is over. A request left unanswered counts too.
        std::lock_guard<std::mutex> hold(lock_);
        ++requests_;
      }
      changed_.notify_all();
    }
  }
  if (client >= 0) close(client);
}

// value_json must be valid JSON, or parse throws; when empty, "value" is left out. Id 3, text "t"
// and value "6" give {"id":3,"ok":true,"outcome":"ok","text":"t","value":6}.
std::string ok_answer(long long id, const std::string &text, const std::string &value_json) {
  nlohmann::json a = {{"id", id}, {"ok", true}, {"outcome", "ok"}, {"text", text}};
  if (!value_json.empty()) a["value"] = nlohmann::json::parse(value_json);
  return a.dump();
}

}  // namespace tarvo_test
