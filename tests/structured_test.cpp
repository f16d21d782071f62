// The structured path against the real tool and the simulated radio (or the
// kernel module): every row of the command list through tarvo_run and
// through tarvo_run_served with a resident tool, the value decoded by the
// row's answer kind, the outcome of each kind of fault, the reply line of
// tarvo_runcommand unchanged beside it, and the daemon's resident tool
// replaced when it dies or hangs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_samples.h"
#include "resident.h"
#include "commands/facts.h"
#include "system_fixture.h"
#include "tarvo.h"
#include "tarvo_build_config.h"
#include "tarvo_command_numbers.h"
#include "unix_socket.h"

using namespace tarvo_test;

namespace {

const char *const WORDS[] = {
#define TARVO_COMMAND(word, ...) #word,
#include "commands.def"
#undef TARVO_COMMAND
};
static_assert(std::size(WORDS) == TARVO_COMMAND_COUNT);

// Restores an environment variable at the end of a scope.
class env_var {
 public:
  // An empty value unsets it, as for the programs that the tests run.
  env_var(const char *name, const std::string &value) : name_(name) {
    const char *old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value.empty())
      unsetenv(name);
    else
      setenv(name, value.c_str(), 1);
  }
  ~env_var() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char *name_;
  bool had_;
  std::string old_;
};

class StructuredTest : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    path_ = std::make_unique<env_var>("PATH", TOOLS + ":" + getenv("PATH"));
    sim_ = std::make_unique<env_var>("TARVO_SIM_SOCKET", sim_socket);
  }
  void TearDown() override {
    resident_.end(nullptr);
    sim_.reset();
    path_.reset();
    SystemTest::TearDown();
  }

  // The result of the command "wlan0 <word> <words...>".
  tarvo_result run(const std::string &word, std::vector<std::string> words = {}) {
    words.insert(words.begin(), {"wlan0", word});
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    tarvo_result r;
    EXPECT_EQ(call(static_cast<int>(argv.size()), argv.data(), &r), r.outcome);
    return r;
  }

  // tarvo_run, or tarvo_run_served with the test's resident tool, which
  // takes the environment of its start: it is started afresh once the
  // test has changed what the tool reads.
  int call(int argc, char **argv, tarvo_result *out) {
    if (!served_) return tarvo_run(argc, argv, out);
    std::string now;
    for (const char *name : {"PATH", "TARVO_SIM_SOCKET", "TARVO_TIMEOUT_MS"}) {
      const char *value = getenv(name);
      now += std::string(value ? value : "(unset)") + "\n";
    }
    if (now != started_with_) resident_.end(nullptr);
    started_with_ = now;
    std::string why;
    return tarvo_run_served(resident_.ready(&why), argc, argv, out);
  }

  bool served_ = false;
  resident_tool resident_;
  std::string started_with_;

  // The reply line of tarvo_runcommand for the same command, zero byte
  // included.
  std::string reply(const std::string &word, std::vector<std::string> words = {}) {
    words.insert(words.begin(), {"wlan0", word});
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    int pair[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    tarvo_runcommand(pair[0], static_cast<int>(argv.size()), argv.data());
    close(pair[0]);
    return read_all(pair[1]);
  }

  static std::string read_all(int fd) {
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
  }

  std::unique_ptr<env_var> path_, sim_;
};

tarvo_value_kind value_kind_of(tarvo_answer_kind kind) {
  switch (kind) {
    case TARVO_ANSWER_STATUS: return TARVO_VALUE_NONE;
    case TARVO_ANSWER_INT:
    case TARVO_ANSWER_HEX: return TARVO_VALUE_NUMBER;
    case TARVO_ANSWER_TX_POWER: return TARVO_VALUE_TX_POWER;
    case TARVO_ANSWER_RX_OK: return TARVO_VALUE_RX_COUNTS;
    case TARVO_ANSWER_MAC: return TARVO_VALUE_MAC;
    case TARVO_ANSWER_REG: return TARVO_VALUE_REGISTERS;
  }
  return TARVO_VALUE_NONE;
}

class EveryRow : public StructuredTest, public ::testing::WithParamInterface<const char *> {};

// The structured path by a tool per command and by the resident tool.
const bool PATHS[] = {false, true};
std::string path_name(bool served) { return served ? "served" : "spawned"; }

class EveryRowBothPaths : public StructuredTest,
                          public ::testing::WithParamInterface<std::tuple<const char *, bool>> {
 protected:
  void SetUp() override {
    served_ = std::get<1>(GetParam());
    StructuredTest::SetUp();
  }
};

class BothPaths : public StructuredTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    served_ = GetParam();
    StructuredTest::SetUp();
  }
};

// Each sample through the structured path: the outcome, the tool's text,
// a value of the row's kind, and the result log holding the command's
// lines for whoever looks.
TEST_P(EveryRowBothPaths, SampleThroughTheStructuredPath) {
  const char *word = std::get<0>(GetParam());
  auto sample = SAMPLES.find(word);
  ASSERT_NE(SAMPLES.end(), sample) << "the row " << word << " has no sample in command_samples.h";
  ASSERT_EQ(TARVO_OUTCOME_OK, run("start").outcome);
  for (const step &s : sample->second) {
    SCOPED_TRACE(s.word);
    const command_facts *facts = command_facts_find(s.word.c_str());
    ASSERT_NE(nullptr, facts);
    tarvo_result r = run(s.word, s.words);
    bool refused = s.shown.rfind("ret: status ", 0) == 0 && s.shown != "ret: status 0 :end\n";
    EXPECT_STREQ(refused ? "radio_refused" : "ok", tarvo_outcome_name(r.outcome)) << r.reason;
    EXPECT_EQ(s.shown, r.text);
    EXPECT_EQ(s.shown, result_log());
    EXPECT_EQ(0, r.text_truncated);
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(0, r.signal);
    EXPECT_EQ(facts->answer == TARVO_ANSWER_STATUS, r.has_status == 1);
    EXPECT_EQ(value_kind_of(facts->answer), r.value_kind);
    EXPECT_EQ(refused, r.reason[0] != '\0') << r.reason;
  }
}

// The same sample through tarvo_runcommand: its reply line is what it has
// always been, whatever the structured path says of it.
TEST_P(EveryRow, ReplyLineUnchanged) {
  auto sample = SAMPLES.find(GetParam());
  ASSERT_NE(SAMPLES.end(), sample);
  ASSERT_EQ(z("OK return value: 0"), reply("start"));
  for (const step &s : sample->second) {
    SCOPED_TRACE(s.word);
    std::string expected = z("OK return value: 0");
    if (s.word == "lna_status") expected = z("OK retult: 1");  // the count of numbers read
    if (s.word == "get_rx_ok" || s.word == "get_reg") expected = z("OK " + s.shown);
    EXPECT_EQ(expected, reply(s.word, s.words));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, EveryRow, ::testing::ValuesIn(WORDS),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(Rows, EveryRowBothPaths, ::testing::Combine(::testing::ValuesIn(WORDS), ::testing::ValuesIn(PATHS)),
                         [](const ::testing::TestParamInfo<std::tuple<const char *, bool>> &info) {
                           return std::string(std::get<0>(info.param)) + "_" + path_name(std::get<1>(info.param));
                         });
INSTANTIATE_TEST_SUITE_P(Paths, BothPaths, ::testing::ValuesIn(PATHS),
                         [](const ::testing::TestParamInfo<bool> &info) { return path_name(info.param); });

TEST_P(BothPaths, ValuesByKind) {
  ASSERT_EQ(TARVO_OUTCOME_OK, run("start").outcome);
  ASSERT_EQ(TARVO_OUTCOME_OK, run("set_channel", {"36"}).outcome);
  EXPECT_EQ(36, run("get_channel").number);
  EXPECT_EQ(-45, run("get_rssi").number);
  ASSERT_EQ(TARVO_OUTCOME_OK, run("set_tx_power", {"20"}).outcome);
  tarvo_result power = run("get_tx_power");
  EXPECT_EQ(20u, power.level_a);
  EXPECT_EQ(20u, power.level_b);
  EXPECT_STREQ("02:00:00:00:00:01", run("get_mac").mac);
  ASSERT_EQ(TARVO_OUTCOME_OK, run("set_reg", {"rf", "0x10", "0xdeadbeef"}).outcome);
  tarvo_result regs = run("get_reg", {"rf", "0x10", "2"});
  ASSERT_EQ(2u, regs.register_count);
  EXPECT_EQ(0xdeadbeefu, regs.registers[0]);  // all 32 bits, where the lenient path stops at 0x7fffffff
  EXPECT_EQ(0u, regs.registers[1]);
  ASSERT_EQ(TARVO_OUTCOME_OK, run("set_debug", {"gain", "0xfedcba98"}).outcome);
  EXPECT_EQ(0xfedcba98LL, run("get_debug", {"gain"}).number);
  ASSERT_EQ(TARVO_OUTCOME_OK, run("rx_start").outcome);
  tarvo_result rx = run("get_rx_ok");
  EXPECT_EQ(TARVO_VALUE_RX_COUNTS, rx.value_kind);
  EXPECT_GT(rx.rx_end_count, 0u);
  ASSERT_EQ(TARVO_OUTCOME_OK, run("lna_on").outcome);
  EXPECT_EQ(1, run("lna_status").number);
  ASSERT_EQ(TARVO_OUTCOME_OK, run("lna_off").outcome);
  EXPECT_EQ(0, run("lna_status").number);
}

TEST_P(BothPaths, OutcomesOfFaults) {
  ASSERT_EQ(TARVO_OUTCOME_OK, run("start").outcome);
  ASSERT_EQ(TARVO_OUTCOME_OK, run("set_channel", {"6"}).outcome);

  tarvo_result r = run("set_channel", {"999"});
  EXPECT_EQ(TARVO_OUTCOME_RADIO_REFUSED, r.outcome);
  EXPECT_EQ(2, r.status);
  EXPECT_STREQ("the radio refused set_channel with status 2", r.reason);

  // A word that the lenient path would send as 6 reaches nothing here.
  write_result_log("untouched\n");
  r = run("set_channel", {"7abc"});
  EXPECT_EQ(TARVO_OUTCOME_REFUSED, r.outcome);
  EXPECT_STREQ("set_channel: \"7abc\" is not a decimal number", r.reason);
  EXPECT_EQ(-1, r.exit_code);
  EXPECT_EQ("untouched\n", result_log());
  EXPECT_EQ(6, run("get_channel").number);

  r = run("get_debug", {"nope"});
  EXPECT_EQ(TARVO_OUTCOME_DRIVER_ERROR, r.outcome);
  EXPECT_EQ(1, r.has_errno);
  EXPECT_EQ(-2, r.driver_errno);
  EXPECT_EQ(5, r.exit_code);
  EXPECT_STREQ("driver error -2 (No such file or directory)", r.reason);

  EXPECT_EQ(TARVO_OUTCOME_UNKNOWN_COMMAND, run("bogus").outcome);
  EXPECT_EQ(TARVO_OUTCOME_UNKNOWN_COMMAND, run("set").outcome);  // a marker row is no command

  char eth0[] = "eth0", start[] = "start";
  char *words[] = {eth0, start};
  tarvo_result bad;
  EXPECT_EQ(TARVO_OUTCOME_REFUSED, call(2, words, &bad));
  EXPECT_EQ(TARVO_OUTCOME_BAD_REQUEST, call(1, words, &bad));
  EXPECT_STREQ("a command needs a device and a command word", bad.reason);
  EXPECT_EQ(TARVO_OUTCOME_BAD_REQUEST, call(2, words, nullptr));
  EXPECT_EQ(nullptr, tarvo_outcome_name(10));
  EXPECT_EQ(nullptr, tarvo_outcome_name(-1));

  {
    env_var gone("TARVO_SIM_SOCKET", dir + "/nobody.sock");
    r = run("get_channel");
    EXPECT_EQ(TARVO_OUTCOME_DRIVER_UNREACHABLE, r.outcome);
    EXPECT_EQ(4, r.exit_code);
    EXPECT_NE(nullptr, strstr(r.reason, "driver unreachable")) << r.reason;
  }
  {
    env_var no_tool("PATH", "/nonexistent");
    r = run("get_channel");
    EXPECT_EQ(TARVO_OUTCOME_TOOL_FAILED, r.outcome);
    // No resident tool could be started either.
    EXPECT_STREQ(served_ ? "no resident tool on descriptor -1" : "the tool " TARVO_TOOL_NAME " could not be started",
                 r.reason);
  }
  if (served_) {
    // A descriptor that is no socket, and one whose tool has gone.
    r = run("get_channel");
    ASSERT_EQ(TARVO_OUTCOME_OK, r.outcome) << r.reason;
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair));
    close(pair[1]);
    char get[] = "get_channel", wlan0[] = "wlan0";
    char *words2[] = {wlan0, get};
    EXPECT_EQ(TARVO_OUTCOME_TOOL_FAILED, tarvo_run_served(pair[0], 2, words2, &bad));
    EXPECT_STREQ("the resident tool ended before it answered", bad.reason);
    close(pair[0]);
    EXPECT_EQ(TARVO_OUTCOME_TOOL_FAILED, tarvo_run_served(STDIN_FILENO, 2, words2, &bad));
    EXPECT_STREQ("no resident tool on descriptor 0", bad.reason);
  }
}

// A driver that takes the request and never answers: the tool's own
// deadline ends the run.
TEST_P(BothPaths, SilentDriverIsNoAnswer) {
  if (kernel_module()) GTEST_SKIP() << "the module always answers";
  std::string why, silent = dir + "/silent.sock";
  int listener = listen_unix(silent.c_str(), SOCK_SEQPACKET, &why);
  ASSERT_GE(listener, 0) << why;
  env_var to("TARVO_SIM_SOCKET", silent);
  env_var quick("TARVO_TIMEOUT_MS", "200");
  tarvo_result r = run("get_channel");
  EXPECT_EQ(TARVO_OUTCOME_NO_ANSWER, r.outcome);
  EXPECT_EQ(6, r.exit_code);
  EXPECT_STREQ("no answer from the driver within 200 ms", r.reason);
  close(listener);
}

// The resident tool keeps its link to the driver and the family number
// between commands; a driver that goes and comes back under another family,
// or that stalls past the deadline, is met as a tool of its own would meet
// it: the family is looked up again, and no late answer is taken for the
// next command's.
TEST_P(BothPaths, DriverThatGoesComesBackOrStalls) {
  env_var quick("TARVO_TIMEOUT_MS", "300");
  ASSERT_EQ(TARVO_OUTCOME_OK, run("set_channel", {"6"}).outcome);
  ASSERT_EQ(6, run("get_channel").number);
  auto gone_then_back = [&](const char *family) {
    if (kernel_module()) {
      // Loaded again, the family may get another number.
      ASSERT_EQ(0, run_program({"/bin/sh", "-c", "rmmod tarvo_test"}).exit_code);
    } else {
      ASSERT_EQ(0, sim->stop());
      // The same family number under another name.
      sim = std::make_unique<background>(std::vector<std::string>{sim_program(), "--socket", sim_socket, "--family",
                                                                  family});
      ASSERT_EQ("tarvo-sim: serving family \"" + std::string(family) + "\" on " + sim_socket, sim->read_line());
    }
  };
  gone_then_back("other_family");
  tarvo_result r = run("get_channel");
  EXPECT_EQ(TARVO_OUTCOME_DRIVER_UNREACHABLE, r.outcome) << r.reason;
  EXPECT_NE(nullptr, strstr(r.reason, "generic netlink family \"" TARVO_GENL_FAMILY "\"")) << r.reason;
  if (kernel_module()) {
    ASSERT_EQ(0, run_program({"/bin/sh", "-c", std::string("insmod ") + kernel_module()}).exit_code);
  } else {
    gone_then_back(TARVO_GENL_FAMILY);
  }
  r = run("set_channel", {"11"});
  ASSERT_EQ(TARVO_OUTCOME_OK, r.outcome) << r.reason;
  EXPECT_EQ(11, run("get_channel").number);
  if (kernel_module()) return;

  // Stalled past the deadline with a command on its way: once it goes on,
  // that command is not carried out, and the next command has its own
  // answer.
  ASSERT_EQ(0, kill(sim->pid(), SIGSTOP));
  r = run("set_channel", {"1"});
  ASSERT_EQ(0, kill(sim->pid(), SIGCONT));
  EXPECT_EQ(TARVO_OUTCOME_NO_ANSWER, r.outcome) << r.reason;
  r = run("get_channel");
  EXPECT_EQ(TARVO_OUTCOME_OK, r.outcome) << r.reason;
  EXPECT_EQ(11, r.number);
}

// The daemon takes structured lines beside plain ones on the same
// connection, and a line of the wrong shape leaves the connection open.
TEST_F(StructuredTest, DaemonSpeaksBothOnOneConnection) {
  start_daemon();
  int fd = connect_unix(daemon_socket);
  ASSERT_GE(fd, 0);
  auto ask_json = [&](const std::string &line) {
    std::string answer = ask(fd, line + "\n");
    EXPECT_EQ('\0', answer.back()) << answer;
    answer.pop_back();
    EXPECT_EQ(std::string::npos, answer.find('\n')) << answer;
    return nlohmann::json::parse(answer, nullptr, false);
  };
  EXPECT_EQ(z("OK return value: 0"), ask(fd, "wlan0 start\n"));
  nlohmann::json a = ask_json(R"({"id":"c1","words":["wlan0","set_channel","11"]})");
  EXPECT_EQ("c1", a["id"]);
  EXPECT_EQ(true, a["ok"]);
  EXPECT_EQ("ok", a["outcome"]);
  EXPECT_EQ(0, a["status"]);
  EXPECT_TRUE(a["value"].is_null());
  a = ask_json(R"({"id":2,"words":["wlan0","get_channel"]})");
  EXPECT_EQ(11, a["value"]);
  EXPECT_EQ("ret: 11 :end\n", a["text"]);
  EXPECT_EQ(0, a["exit"]);
  a = ask_json(R"({"words":["wlan0","get_mac"]})");
  EXPECT_TRUE(a["id"].is_null());
  EXPECT_EQ("02:00:00:00:00:01", a["value"]);
  a = ask_json(R"({"words":["wlan0","set_channel","999"]})");
  EXPECT_EQ(false, a["ok"]);
  EXPECT_EQ("radio_refused", a["outcome"]);
  EXPECT_EQ(2, a["status"]);
  a = ask_json(R"({"id":[1,2],"words":["wlan0","get_reg","rf","0x0","3"]})");
  EXPECT_EQ(nlohmann::json::array({1, 2}), a["id"]);
  EXPECT_EQ(nlohmann::json::array({0, 0, 0}), a["value"]);
  a = ask_json(R"({"id":5,"words":"wlan0 start"})");
  EXPECT_EQ("bad_request", a["outcome"]);
  EXPECT_EQ(5, a["id"]);
  a = ask_json("{nonsense");
  EXPECT_EQ("bad_request", a["outcome"]);
  // Its versions: its own, and that of the library it loaded.
  a = ask_json(R"({"id":"v","query":"versions"})");
  EXPECT_EQ(nlohmann::json::parse(R"({"id":"v","ok":true,"outcome":"ok","versions":{"tarvod":")" TARVO_VERSION
                                  R"(","libtarvo":")" TARVO_VERSION R"("}})"),
            a);
  // The plain line after them is answered as ever.
  EXPECT_EQ(z("OK return value: 0"), ask(fd, "wlan0 set_channel 999\n"));
  EXPECT_EQ(z("OK retult: 1"), ask(fd, "wlan0 lna_status\n"));
  close(fd);
}

// The processes whose parent is pid.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  DIR *proc = opendir("/proc");
  for (dirent *e; proc != nullptr && (e = readdir(proc)) != nullptr;) {
    char *end;
    long child = strtol(e->d_name, &end, 10);
    if (*end != '\0' || child <= 0) continue;
    std::string stat = read_file("/proc/" + std::string(e->d_name) + "/stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    char state;
    int parent;
    if (sscanf(stat.c_str() + paren + 1, " %c %d", &state, &parent) == 2 && parent == pid)
      children.push_back(static_cast<pid_t>(child));
  }
  if (proc != nullptr) closedir(proc);
  return children;
}

size_t open_descriptors(pid_t pid) {
  size_t n = 0;
  DIR *fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  for (dirent *e; fds != nullptr && (e = readdir(fds)) != nullptr;) n += e->d_name[0] != '.';
  if (fds != nullptr) closedir(fds);
  return n;
}

nlohmann::json answer_of(const std::string &answer) {
  if (answer.empty() || answer.back() != '\0') return nlohmann::json();
  return nlohmann::json::parse(answer.substr(0, answer.size() - 1), nullptr, false);
}

// Every structured request through the daemon goes to its one resident
// tool, and plain lines still start a tool each; the result log holds the
// last command's lines.
TEST_F(StructuredTest, DaemonServesStructuredRequestsByOneResidentTool) {
  start_daemon();
  int fd = connect_unix(daemon_socket);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(z("OK return value: 0"), ask(fd, "wlan0 start\n"));
  EXPECT_TRUE(children_of(daemon->pid()).empty());
  EXPECT_EQ("ok", answer_of(ask(fd, R"({"words":["wlan0","set_channel","44"]})" "\n"))["outcome"]);
  std::vector<pid_t> resident = children_of(daemon->pid());
  ASSERT_EQ(1u, resident.size());
  nlohmann::json a = answer_of(ask(fd, R"({"words":["wlan0","get_channel"]})" "\n"));
  EXPECT_EQ(44, a["value"]);
  EXPECT_EQ("ret: 44 :end\n", result_log());
  EXPECT_EQ(z("OK return value: 0"), ask(fd, "wlan0 set_channel 1\n"));
  EXPECT_EQ(1, answer_of(ask(fd, R"({"words":["wlan0","get_channel"]})" "\n"))["value"]);
  EXPECT_EQ(resident, children_of(daemon->pid()));
  close(fd);
}

// A resident tool killed in the middle of a command: that command is
// tool_failed, the next is served by a fresh tool. One that hangs is
// killed at the deadline and replaced. Neither leaves a zombie or a
// descriptor behind in the daemon.
TEST_F(StructuredTest, DaemonReplacesAResidentToolThatDiesOrHangs) {
  if (kernel_module()) GTEST_SKIP() << "the module always answers";
  // A driver that takes each request and never answers: its accepted
  // connection is the sign that the tool is in the middle of a command.
  std::string why, silent = dir + "/silent.sock";
  int listener = listen_unix(silent.c_str(), SOCK_SEQPACKET, &why);
  ASSERT_GE(listener, 0) << why;
  start_daemon({{"TARVO_SIM_SOCKET", silent}, {"TARVO_TIMEOUT_MS", "150"}});
  int fd = connect_unix(daemon_socket);
  ASSERT_GE(fd, 0);
  const std::string request = R"({"words":["wlan0","get_channel"]})" "\n";
  // Each connection stays open, silent, until the test ends.
  std::vector<int> taken;
  auto driver_reached = [&] {
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return false;
    int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) taken.push_back(c);
    return c >= 0;
  };
  auto resident = [&] {
    std::vector<pid_t> children = children_of(daemon->pid());
    return children.size() == 1 ? children[0] : -1;
  };

  // A command that the tool ends itself: no answer from the driver.
  ASSERT_EQ(static_cast<ssize_t>(request.size()), send(fd, request.data(), request.size(), MSG_NOSIGNAL));
  ASSERT_TRUE(driver_reached());
  EXPECT_EQ("no_answer", answer_of(ask(fd, ""))["outcome"]);
  pid_t first = resident();
  ASSERT_GT(first, 0);
  size_t descriptors = open_descriptors(daemon->pid());

  ASSERT_EQ(static_cast<ssize_t>(request.size()), send(fd, request.data(), request.size(), MSG_NOSIGNAL));
  ASSERT_TRUE(driver_reached());
  ASSERT_EQ(0, kill(first, SIGKILL));
  nlohmann::json a = answer_of(ask(fd, ""));
  EXPECT_EQ("tool_failed", a["outcome"]);
  EXPECT_EQ(SIGKILL, a["signal"]);
  EXPECT_EQ("the resident tool ended before it answered (signal 9, Killed)", a["reason"]);

  ASSERT_EQ(static_cast<ssize_t>(request.size()), send(fd, request.data(), request.size(), MSG_NOSIGNAL));
  ASSERT_TRUE(driver_reached());
  EXPECT_EQ("no_answer", answer_of(ask(fd, ""))["outcome"]);
  pid_t second = resident();
  ASSERT_GT(second, 0);
  EXPECT_NE(first, second);

  // Stopped in the middle of a command: no answer within twice the driver
  // timeout and a second.
  ASSERT_EQ(static_cast<ssize_t>(request.size()), send(fd, request.data(), request.size(), MSG_NOSIGNAL));
  ASSERT_TRUE(driver_reached());
  ASSERT_EQ(0, kill(second, SIGSTOP));
  a = answer_of(ask(fd, ""));
  EXPECT_EQ("tool_failed", a["outcome"]);
  EXPECT_EQ("no answer from the resident tool within 1300 ms (signal 9, Killed)", a["reason"]);
  EXPECT_GE(a["ms"].get<int>(), 1300);
  EXPECT_TRUE(children_of(daemon->pid()).empty());  // killed and reaped

  ASSERT_EQ(static_cast<ssize_t>(request.size()), send(fd, request.data(), request.size(), MSG_NOSIGNAL));
  ASSERT_TRUE(driver_reached());
  EXPECT_EQ("no_answer", answer_of(ask(fd, ""))["outcome"]);
  pid_t third = resident();
  EXPECT_GT(third, 0);
  EXPECT_NE(second, third);
  EXPECT_EQ(descriptors, open_descriptors(daemon->pid()));
  close(fd);
  for (int c : taken) close(c);
  close(listener);
}

// A resident tool started without standard error (by a daemon that has
// none) takes each request's log on the lowest descriptor free, which is
// then descriptor 2: the tool's messages must still stay out of the run's
// text. The family that no driver offers makes the tool write one.
TEST_F(StructuredTest, ResidentToolWithoutStandardErrorKeepsItsTextClean) {
  served_ = true;
  std::string bin = dir + "/no-stderr";
  ASSERT_EQ(0, mkdir(bin.c_str(), 0755));
  std::string wrapper = bin + "/" TARVO_TOOL_NAME;
  FILE *f = fopen(wrapper.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fprintf(f, "#!/bin/sh\nexec %s/" TARVO_TOOL_NAME " \"$@\" 2>&-\n", TOOLS.c_str());
  fclose(f);
  ASSERT_EQ(0, chmod(wrapper.c_str(), 0755));
  env_var path("PATH", bin + ":" + getenv("PATH"));
  env_var family("TARVO_GENL_FAMILY", "tarvo_nowhere");
  env_var kernel("TARVO_SIM_SOCKET", "");
  for (int i = 0; i < 2; ++i) {
    tarvo_result r = run("get_channel");
    EXPECT_EQ(TARVO_OUTCOME_DRIVER_UNREACHABLE, r.outcome);
    EXPECT_STREQ("ret: driver unreachable: generic netlink family \"tarvo_nowhere\": Object not found :end\n", r.text);
  }
}

// tarvoctl --json: each answer's line as it came, the exit status from
// its outcome.
TEST_F(StructuredTest, TarvoctlJson) {
  start_daemon();
  auto ctl = [&](std::vector<std::string> words, const std::string &input = "") {
    words.insert(words.begin(), {TOOLS + "/tarvoctl", "--socket", daemon_socket, "--json"});
    return run_program(words, {}, input);
  };
  ASSERT_EQ(0, ctl({"wlan0", "start"}).exit_code);
  run_result r = ctl({"wlan0", "set_channel", "999"});
  EXPECT_EQ(12, r.exit_code);
  EXPECT_EQ("radio_refused", nlohmann::json::parse(r.out)["outcome"]) << r.out;
  r = ctl({"wlan0", "set_channel", "6abc"});
  EXPECT_EQ(2, r.exit_code);
  r = ctl({"wlan0", "get_debug", "no\"pe"});
  EXPECT_EQ(5, r.exit_code) << r.out;
  EXPECT_EQ(-2, nlohmann::json::parse(r.out)["errno"]);
  r = ctl({"wlan0", "bogus"});
  EXPECT_EQ(3, r.exit_code);
  // Lines of standard input: words, or a request of its own; the status is
  // the first answer's that was not ok.
  r = ctl({}, "wlan0 set_channel 7\n{\"id\":\"q\",\"words\":[\"wlan0\",\"get_channel\"]}\nwlan0 set_band 9\n");
  EXPECT_EQ(12, r.exit_code);
  std::vector<nlohmann::json> answers;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    answers.push_back(nlohmann::json::parse(r.out.substr(at, end - at)));
  ASSERT_EQ(3u, answers.size()) << r.out;
  EXPECT_EQ("ok", answers[0]["outcome"]);
  EXPECT_EQ("q", answers[1]["id"]);
  EXPECT_EQ(7, answers[1]["value"]);
  EXPECT_EQ("radio_refused", answers[2]["outcome"]);
}

}  // namespace
