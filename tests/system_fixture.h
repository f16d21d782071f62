// The running system of the integration tests: tarvo-sim serving the test
// interface, tarvod loading libtarvo, and the tool run as a test station
// runs it.
#ifndef TARVO_TESTS_SYSTEM_FIXTURE_H
#define TARVO_TESTS_SYSTEM_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "process_support.h"
#include "tarvo_build_config.h"
#include "test_support.h"

namespace tarvo_test {

inline const std::string TOOLS = TOOLS_DIR;

inline std::string z(const std::string &text) { return text + std::string(1, '\0'); }

inline std::string result_log() { return read_file(TARVO_RESULT_LOG); }

// The kernel module to test against, or null for the simulator.
inline const char *kernel_module() {
  const char *path = getenv("TARVO_TEST_MODULE");
  return path && *path ? path : nullptr;
}

// The simulator to start: the build's, or TARVO_TEST_SIM (the same program
// run under a checker).
inline std::string sim_program() {
  const char *path = getenv("TARVO_TEST_SIM");
  return path && *path ? path : TOOLS + "/tarvo-sim";
}

class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = socket_dir() + "/system";
    mkdir(dir.c_str(), 0700);
    sim_socket = dir + "/sim.sock";
    daemon_socket = dir + "/tarvod.sock";
    if (kernel_module()) {
      // The radio in its power-on state: the module loaded afresh.
      run_program({"/bin/sh", "-c", "rmmod tarvo_test"});
      run_result r = run_program({"/bin/sh", "-c", std::string("insmod ") + kernel_module()});
      ASSERT_EQ(0, r.exit_code) << r.err;
      sim_socket = "";
    } else {
      sim = std::make_unique<background>(std::vector<std::string>{sim_program(), "--socket", sim_socket});
      ASSERT_EQ("tarvo-sim: serving family \"" TARVO_GENL_FAMILY "\" on " + sim_socket, sim->read_line());
    }
    // The tool writes the log but makes no directories.
    write_result_log("");
    remove_result_log();
  }
  void TearDown() override {
    if (daemon) {
      EXPECT_EQ(0, daemon->stop());
    }
    if (sim) {
      EXPECT_EQ(0, sim->stop());
      EXPECT_NE(0, access(sim_socket.c_str(), F_OK)) << "the simulator left its socket";
    }
    remove_result_log();
  }

  // The daemon, with the build's tool first on PATH, talking to the
  // simulator (or to the given environment).
  // With merge_err its standard error comes on the same lines as its
  // standard output.
  void start_daemon(env_changes env = {}, std::vector<std::string> extra = {}, std::string ready_suffix = "",
                    bool merge_err = false) {
    env.emplace("PATH", TOOLS + ":" + getenv("PATH"));
    env.emplace("TARVO_SIM_SOCKET", sim_socket);
    // The library by its path: under AddressSanitizer dlopen is called from
    // the sanitizer's runtime, whose run path does not name the build tree.
    if (extra.empty()) extra = {"--library", LIBTARVO_PATH};
    std::vector<std::string> argv = {TOOLS + "/tarvod", "--socket", daemon_socket};
    argv.insert(argv.end(), extra.begin(), extra.end());
    daemon = std::make_unique<background>(argv, env, merge_err);
    ready = daemon->read_line();
    // With TCP the line ends with ":" and the port that was taken.
    ASSERT_EQ("tarvod: serving " + daemon_socket + ready_suffix,
              ready_suffix.empty() ? ready : ready.substr(0, ready.rfind(':')));
  }

  run_result tool(std::vector<std::string> words, env_changes env = {}) {
    words.insert(words.begin(), TOOLS + "/" TARVO_TOOL_NAME);
    env.emplace("TARVO_SIM_SOCKET", sim_socket);
    return run_program(words, env);
  }

  std::string dir, sim_socket, daemon_socket, ready;
  std::unique_ptr<background> sim, daemon;
};

}  // namespace tarvo_test

#endif
