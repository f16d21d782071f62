// Starting simulated handsets the way a lab station on one machine does:
// each daemon in a mount namespace of its own where the build's result-log
// directory is the handset's, so that no daemon reads another's answer.
#include "plan_handsets.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <unistd.h>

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
    std::string line = h.sim->read_line();
    if (line.rfind("tarvo-sim: serving", 0) != 0) {
      *why = h.name + ": the simulator did not start: " + line;
      return {};
    }
    env_changes daemon_env = env;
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

std::string write_text(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}

std::string fresh_dir(const std::string &name) {
  std::string dir = socket_dir() + "/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace tarvo_test
