// tarvo-plan as a station runs it: plans refused with their position before
// anything is sent, plans run on several real simulated handsets at once,
// and the record, JUnit file and report that each run leaves.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <mutex>
#include <future>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "daemon_link.h"
#include "plan.h"
#include "plan_handsets.h"
#include "report_line.h"
#include "run.h"
#include "tarvo_build_config.h"
#include "test_support.h"
#include "unix_socket.h"

using namespace tarvo_test;
using nlohmann::json;

namespace {

const std::string EXAMPLE_PLAN = SOURCE_DIR "/examples/sim_station.yaml";
const std::string JUNIT_SCHEMA = TEST_DATA_DIR "/junit.xsd";

// The example's runs: 9 single steps, 5 frame counts and 5 gain codes.
constexpr size_t EXAMPLE_RUNS = 18;

// A run's files are in DIR/<run_id>; DIR/latest is the last run's.
json read_record(const std::string &dir) { return json::parse(read_file(dir + "/latest/record.json")); }

// The run that DIR/latest names; empty when it is no symbolic link.
std::string latest_run(const std::string &dir) {
  char target[256];
  ssize_t n = readlink((dir + "/latest").c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// Every entry of dir but . and .., the hidden ones too.
int all_entries_in(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent *e = readdir(d)) n += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
  closedir(d);
  return n;
}

// The record is written part by part as the runs end: its text is still
// what one dump of the whole record gives, keys in their order.
void expect_one_dump(const std::string &text) {
  nlohmann::ordered_json whole = nlohmann::ordered_json::parse(text, nullptr, false);
  ASSERT_FALSE(whole.is_discarded()) << text.substr(0, 200);
  EXPECT_EQ(whole.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n", text);
}

// xmllint's verdict on junit.xml against the schema that CI tools read.
void expect_valid_junit(const std::string &dir) {
  run_result r = run_program({"/usr/bin/xmllint", "--noout", "--schema", JUNIT_SCHEMA, dir + "/latest/junit.xml"});
  EXPECT_EQ(0, r.exit_code) << r.err;
}

// An XPath number from a junit.xml file, and from DIR's latest run's.
int junit_count_in(const std::string &file, const std::string &xpath) {
  run_result r = run_program({"/usr/bin/xmllint", "--xpath", "count(" + xpath + ")", file});
  return r.exit_code == 0 ? std::stoi(r.out) : -1;
}

int junit_count(const std::string &dir, const std::string &xpath) {
  return junit_count_in(dir + "/latest/junit.xml", xpath);
}

size_t occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every run of every handset is there, each line sent with its answer.
void expect_complete(const json &handset, size_t runs) {
  ASSERT_EQ(runs, handset["steps"].size()) << handset["name"];
  for (const json &step : handset["steps"]) {
    for (const json &line : step["lines"]) {
      EXPECT_TRUE(line["sent"].get<bool>()) << step["label"];
      EXPECT_TRUE(line["answered"].get<bool>()) << step["label"];
      EXPECT_FALSE(line["answer"].get<std::string>().empty()) << step["label"];
      EXPECT_GE(line["duration_ms"].get<double>(), 0);
    }
  }
}

TEST(PlanNumbers, DecimalAndHexadecimal) {
  const struct {
    const char *text;
    double value;
  } good[] = {{"12", 12}, {"-3.5", -3.5}, {"+7", 7}, {"1e3", 1000}, {"0x1F", 31}, {"0X10", 16}, {"-0x10", -16}};
  for (const auto &c : good) {
    double v = 0;
    EXPECT_TRUE(read_number(c.text, &v)) << c.text;
    EXPECT_EQ(c.value, v) << c.text;
  }
  for (const char *bad : {"", "0x", "12a", " 1", "inf", "nan", "0x1p3", "0xg", "1,5", "--1"}) {
    double v;
    EXPECT_FALSE(read_number(bad, &v)) << bad;
  }
}

// The plan's hash is what sha256sum says of its file.
TEST(PlanHash, TheFileAsSha256sumHashesIt) {
  run_result sum = run_program({"/usr/bin/sha256sum", EXAMPLE_PLAN});
  ASSERT_EQ(0, sum.exit_code) << sum.err;
  plan p;
  std::string why;
  ASSERT_TRUE(load_plan(EXAMPLE_PLAN, &p, &why)) << why;
  EXPECT_EQ(sum.out.substr(0, 64), p.sha256);
}

TEST(PlanHash, KnownDigests) {
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", sha256_hex(""));
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", sha256_hex("abc"));
  // Two blocks: the padding spills over.
  EXPECT_EQ("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
            sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
}

// A plan that is wrong is refused with its file, line and column and exit
// status 2, and nothing reaches the handset.
TEST(PlanRefused, EveryFaultAtItsPosition) {
  const struct {
    std::string text;
    const char *where;  // LINE:COLUMN
    const char *what;
  } cases[] = {
      {"name: x\nsteps:\n  - name: a\n    send: [wlan0 start\n", "5:1", "end of sequence flow"},
      {"name: x\nsteps:\n  - name: a\n\tsend: wlan0 start\n", "4:1", ""},
      {"name: x\nstep:\n  - name: a\n", "2:1", "unknown key \"step\" in the plan"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 start\n    expects: ok\n", "5:5", "unknown key \"expects\" in a step"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_rx_ok\n    measure:\n      name: rx\n      minimum: 3\n"
       "      pattern: 'rx=(\\d+)'\n",
       "7:7", "unknown key \"minimum\" in a measure"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 start\n  - send: wlan0 stop\n", "5:5", "a step needs a name"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_rx_ok\n    measure:\n      name: rx\n"
       "      pattern: 'rx_end_count=\\d+'\n",
       "7:16", "pattern needs a group"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_rx_ok\n    measure: {name: rx, pattern: 'rx=(\\d+'}\n",
       "5:34", "pattern is not a valid regular expression"},
      // What a linear-time matcher cannot do is refused, with RE2's reason.
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_rx_ok\n    measure: {name: rx, pattern: '(a)\\1'}\n",
       "5:34", "invalid escape sequence: \\1 (back-references are not supported), at character 4 of the pattern"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_rx_ok\n    measure: {name: rx, pattern: '(\\d+)(?=x)'}\n",
       "5:34", "invalid perl operator: (?= (look-ahead, look-behind"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_rx_ok\n    measure: {name: rx, pattern: '(?<=x)(\\d+)'}\n",
       "5:34", "(look-ahead, look-behind"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_rx_ok\n    measure: {name: rx, pattern: '([z-a])'}\n",
       "5:34", "invalid character class range: z-a, at character 3 of the pattern"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 set_channel {ch}\n", "4:11", "{ch} is used, but the step has no sweep"},
      {"name: x\nsteps:\n  - name: a\n    sweep: {variable: ch, values: [1, 6]}\n    send: wlan0 set_channel {c}\n",
       "5:11", "unknown variable {c}"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 start\n    expect: maybe\n", "5:13", "expect must be ok, fail or any"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 start\n    on_fail: halt\n", "5:14", "on_fail must be continue or stop"},
      {"name: x\nsteps:\n  - name: a\n  - name: b\n    send: wlan0 start\n", "3:5", "step \"a\" needs send"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 start\n  - name: a\n    send: wlan0 stop\n", "5:5",
       "two steps are named \"a\""},
      {"- name: a\n", "1:1", "the plan must be a map of keys"},
      {"", "1:1", "the plan is empty"},
      {"name: x\n", "1:1", "the plan needs steps"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_rx_ok\n    measure: {name: rx}\n", "5:14",
       "a measure needs a field or a pattern"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_rx_ok\n    measure: {name: rx, field: value, pattern: '(1)'}\n",
       "5:14", "a measure takes a field or a pattern, not both"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_reg rf 0x10 2\n    measure: {name: r, field: 'value[x]'}\n",
       "5:31", "field must be value, value[N]"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_tx_power\n    measure: {name: p, field: level_c}\n", "5:31",
       "field must be value, value[N]"},
      // Every line as the daemon's structured path takes it, at its own position.
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 set_channel 6abc\n", "4:11",
       "\"wlan0 set_channel 6abc\": set_channel: \"6abc\" is not a decimal number"},
      {"name: x\nsteps:\n  - name: a\n    send: [wlan0 start, wlan0 set_reg bogus 0 0]\n", "4:25",
       "\"wlan0 set_reg bogus 0 0\": set_reg: \"bogus\" is no register space"},
      {"name: x\nsteps:\n  - name: a\n    send:\n      - wlan0 start\n      - wlan0 nosuch\n", "6:9",
       "\"wlan0 nosuch\": unknown command \"nosuch\""},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_mac 1\n", "4:11", "get_mac: takes no words"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 set_mac zz\n", "4:11", "set_mac: \"zz\" is no MAC address"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_debug " + std::string(40, 'x') + "\n", "4:11",
       "get_debug: a debug name has 1 to 32 characters"},
      {"name: x\nsteps:\n  - name: a\n    send: start\n", "4:11", "a command line needs a device and a command"},
      {"name: x\nsteps:\n  - name: a\n    send: 'wlan0 set_mac \"02:00'\n", "4:11", "unterminated quote"},
      {"name: x\nsteps:\n  - name: a\n    sweep: {variable: ch, values: [1, 6abc]}\n    send: 'wlan0 set_channel {ch}'\n",
       "5:11", "\"wlan0 set_channel 6abc\" (ch=6abc): set_channel: \"6abc\" is not a decimal number"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 start\nteardown: []\n", "5:11",
       "teardown must be a list of at least one step"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 start\nteardown:\n  - name: a\n    send: wlan0 stop\n", "6:5",
       "two steps are named \"a\""},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 start\nteardown:\n  - name: b\n    send: wlan0 halt\n", "7:11",
       "unknown command \"halt\""},
      // A step's timeout and retry, each bounded.
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 start\n    timeout_ms: 0\n", "5:17",
       "timeout_ms must be from 1 to 3600000"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 start\n    timeout_ms: 3600001\n", "5:17",
       "timeout_ms must be from 1 to 3600000"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 start\n    timeout_ms: 2.5\n", "5:17",
       "timeout_ms must be a whole number"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 start\n    timeout_ms: soon\n", "5:17",
       "timeout_ms must be a whole number"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 start\n    retry: {count: 11}\n", "5:20",
       "retry's count must be from 0 to 10"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 start\n    retry: {count: -1}\n", "5:20",
       "retry's count must be from 0 to 10"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 start\n    retry: {count: 1, delay_ms: 600001}\n", "5:33",
       "retry's delay_ms must be from 0 to 600000"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 start\n    retry: {delay_ms: 5}\n", "5:12",
       "a retry needs a count"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 start\n    retry: {count: 1, delay: 5}\n", "5:23",
       "unknown key \"delay\" in a retry"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 start\n    retry: 3\n", "5:12",
       "a retry must be a map of keys"},
      // A list of measures, each reading its own line, with equals and a marginal band.
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_rssi\n    measure: []\n", "5:14",
       "measure must be a map or a list of at least one"},
      {"name: x\nsteps:\n  - name: a\n    send: [wlan0 get_channel, wlan0 get_rssi]\n    measure:\n"
       "      - {name: c, field: value, line: 1}\n      - {name: c, field: value}\n",
       "7:9", "two measures are named \"c\""},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_rssi\n    measure: {name: c, field: value}\n  - name: b\n"
       "    run: [/bin/true]\n    measure: [{name: d}, {name: c}]\n",
       "8:26", "two measures are named \"c\""},
      {"name: x\nsteps:\n  - name: a\n    send: [wlan0 get_channel, wlan0 get_rssi]\n"
       "    measure: {name: c, field: value, line: 3}\n",
       "5:44", "line 3 is past the step's 2 lines"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_rssi\n    measure: {name: c, field: value, line: 0}\n", "5:44",
       "line must be from 1 to"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_rssi\n    measure: {name: c, field: value, equals: 5, min: 1}\n",
       "5:14", "equals takes no min or max"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_rssi\n    measure: {name: c, field: value, equals: 0x1g}\n",
       "5:46", "equals must be a number"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_rssi\n    measure: {name: c, field: value, min: 1, marginal: 5}\n",
       "5:14", "marginal needs both min and max"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_rssi\n"
       "    measure: {name: c, field: value, min: 1, max: 9, marginal: 50}\n",
       "5:64", "marginal must be a percent of the limits' span above 0 and below 50"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_rssi\n"
       "    measure: {name: c, field: value, min: 3, max: 3, marginal: 5}\n",
       "5:14", "marginal needs min below max"},
      // A station program instead of lines.
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 get_rssi\n    run: [/bin/true]\n", "4:5",
       "step \"a\" takes send or run, not both"},
      {"name: x\nsteps:\n  - name: a\n    expect: ok\n", "3:5", "step \"a\" needs send or run"},
      {"name: x\nsteps:\n  - name: a\n    run: []\n", "4:10", "run must be a list: the program and its words"},
      {"name: x\nsteps:\n  - name: a\n    run: [/bin/true]\n    expect: ok\n", "5:5", "a run step takes no expect"},
      {"name: x\nsteps:\n  - name: a\n    run: [/bin/true]\n    measure: {name: p, field: value}\n", "5:31",
       "a run step's measure takes the value its program prints under its name: no field or pattern"},
      {"name: x\nsteps:\n  - name: a\n    run: [/bin/true]\n    measure: {name: p, line: 1}\n", "5:30",
       "line is for a step that sends lines"},
      {"name: x\nsteps:\n  - name: a\n    run: [tarvo-no-such-meter]\n", "4:11",
       "no program \"tarvo-no-such-meter\" that can be run in PATH"},
      {"name: x\nsteps:\n  - name: a\n    run: [./no-such-meter, --x]\n", "4:11",
       "no program \"./no-such-meter\" that can be run (relative to the plan's directory)"},
      {"name: x\nsteps:\n  - name: a\n    run: [/bin/echo, '{c}']\n", "4:22", "{c} is used, but the step has no sweep"},
      // The units' keys: a serial's form, where it comes from, its attempts.
      {"name: x\nserial_pattern: 'SN([0-9]'\nsteps:\n  - name: a\n    send: wlan0 start\n", "2:17",
       "serial_pattern is not a valid regular expression: missing ): SN([0-9]"},
      {"name: x\nserial_pattern: ''\nsteps:\n  - name: a\n    send: wlan0 start\n", "2:17",
       "serial_pattern must not be empty"},
      {"name: x\nsteps:\n  - name: a\n    send: wlan0 start\nserial_from: mac\n", "5:14",
       "serial_from names no step of the plan's steps: mac"},
      {"name: x\nserial_from: b\nsteps:\n  - name: a\n    send: wlan0 start\nteardown:\n  - name: b\n"
       "    send: wlan0 get_mac\n",
       "2:14", "serial_from names no step of the plan's steps: b"},
      {"name: x\nserial_from: a\nsteps:\n  - name: a\n    sweep: {variable: ch, values: [1, 6]}\n"
       "    send: wlan0 set_channel {ch}\n",
       "2:14", "serial_from names a step with a sweep"},
      {"name: x\nretest: {max_attempts: 0}\nsteps:\n  - name: a\n    send: wlan0 start\n", "2:24",
       "retest's max_attempts must be from 1 to 100"},
      {"name: x\nretest: {max_attempts: 101}\nsteps:\n  - name: a\n    send: wlan0 start\n", "2:24",
       "retest's max_attempts must be from 1 to 100"},
      {"name: x\nretest: {}\nsteps:\n  - name: a\n    send: wlan0 start\n", "2:9", "retest needs max_attempts"},
      {"name: x\nretest: {max: 3}\nsteps:\n  - name: a\n    send: wlan0 start\n", "2:10",
       "unknown key \"max\" in retest"},
  };
  std::string dir = fresh_dir("plan_refused");
  // A handset that would see any connection the program made.
  std::string socket_path = dir + "/handset.sock", why;
  int listener = listen_unix(socket_path.c_str(), SOCK_STREAM, &why);
  ASSERT_GE(listener, 0) << why;
  for (const auto &c : cases) {
    std::string plan = write_text(dir + "/plan.yaml", c.text);
    run_result r = run_plan({plan, "--handset", "hs1=" + socket_path, "--out", dir + "/out"});
    EXPECT_EQ(2, r.exit_code) << c.text;
    std::string prefix = "tarvo-plan: " + plan + ":" + c.where + ": ";
    EXPECT_EQ(prefix, r.err.substr(0, prefix.size())) << c.text << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.what)) << c.text << "\n" << r.err;
    EXPECT_EQ("", r.out);
  }
  pollfd waiting = {listener, POLLIN, 0};
  EXPECT_EQ(0, poll(&waiting, 1, 0)) << "a refused plan reached the handset";
  close(listener);
  EXPECT_NE(0, access((dir + "/out").c_str(), F_OK)) << "a refused plan left results";
}

TEST(PlanRefused, HelpAndVersion) {
  run_result help = run_plan({"--help"});
  EXPECT_EQ(0, help.exit_code);
  EXPECT_EQ(0u, help.out.find("Usage: tarvo-plan PLAN"));
  // The exit statuses, from the program's table, and the README's copy.
  std::string readme = read_file(SOURCE_DIR "/README.md");
  size_t table = readme.find("| exit status of `tarvo-plan` | meaning |\n|---|---|\n");
  ASSERT_NE(std::string::npos, table);
  std::string listed;
  for (size_t at = readme.find("\n", table) + 1; (at = readme.find("\n", at) + 1) < readme.size() && readme[at] == '|';) {
    size_t end = readme.find("\n", at);
    std::string row = readme.substr(at, end - at);  // "| N | meaning |"
    size_t bar = row.find(" | ", 2);
    std::string number = row.substr(2, bar - 2);
    listed += "  " + number + std::string(number.size() < 2 ? 2 - number.size() : 0, ' ') + "  " +
              row.substr(bar + 3, row.size() - bar - 5) + "\n";
  }
  EXPECT_NE(std::string::npos, help.out.find("\nExit status:\n" + listed)) << help.out << "\nREADME:\n" << listed;
  for (const char *status : {"  0   ", "  1   ", "  2   ", "  3   ", "  4   ", "  7   "})
    EXPECT_NE(std::string::npos, listed.find(status)) << listed;
  run_result version = run_plan({"--version"});
  EXPECT_EQ(0, version.exit_code);
  EXPECT_EQ("tarvo-plan " TARVO_VERSION "\n", version.out);
  EXPECT_EQ("", version.err);
}

TEST(PlanRefused, WrongOptions) {
  std::string dir = fresh_dir("plan_options");
  const std::string sock = dir + "/hs.sock";
  const struct {
    std::vector<std::string> words;
    const char *what;
  } cases[] = {
      {{EXAMPLE_PLAN, "--out", dir}, "name at least one --handset"},
      {{EXAMPLE_PLAN, "--handset", "hs1=" + sock}, "--out DIR"},
      {{EXAMPLE_PLAN, "--handset", sock, "--out", dir}, "--handset needs NAME=ENDPOINT"},
      {{EXAMPLE_PLAN, "--handset", "a b=" + sock, "--out", dir}, "--handset needs NAME=ENDPOINT"},
      {{EXAMPLE_PLAN, "--handset", "hs1=", "--out", dir}, "handset hs1: an empty endpoint"},
      {{EXAMPLE_PLAN, "--handset", "hs1=" + sock, "--handset", "hs1=" + sock, "--out", dir}, "handset hs1 given twice"},
      {{EXAMPLE_PLAN, "--handset", "hs1=/" + std::string(200, 'x'), "--out", dir}, "the socket path is too long"},
      {{EXAMPLE_PLAN, "--handset", "hs1=tcp:host:", "--out", dir}, "a TCP endpoint is tcp:[HOST:]PORT"},
      {{EXAMPLE_PLAN, "--handset", "hs1=" + sock, "--out", dir, "--timeout", "0"}, "--timeout takes"},
      {{EXAMPLE_PLAN, "--handset", "hs1=" + sock, "--out", EXAMPLE_PLAN}, "is not a directory that can be written"},
      {{dir + "/none.yaml", "--handset", "hs1=" + sock, "--out", dir}, "cannot read the plan"},
      {{"--handset", "hs1=" + sock, "--out", dir}, "Usage:"},
  };
  for (const auto &c : cases) {
    run_result r = run_plan(c.words);
    EXPECT_EQ(2, r.exit_code) << c.what;
    EXPECT_NE(std::string::npos, r.err.find(c.what)) << r.err;
  }
}

class PlanRun : public ::testing::Test {
 protected:
  void start(int count, const env_changes &env = {}) {
    dir = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string why;
    handsets = start_handsets(dir, count, &why, env);
    ASSERT_EQ(static_cast<size_t>(count), handsets.size()) << why;
  }
  void TearDown() override {
    for (sim_handset &h : handsets) {
      if (h.sim) kill(h.sim->pid(), SIGCONT);
      if (h.daemon) h.daemon->stop();
      if (h.sim) {
        EXPECT_EQ(0, h.sim->stop());
      }
    }
  }
  std::vector<std::string> words(const std::string &plan) {
    std::vector<std::string> w = {plan, "--out", dir + "/out"};
    for (const std::string &o : handset_options(handsets)) w.push_back(o);
    return w;
  }
  std::string dir;
  std::vector<sim_handset> handsets;
};

TEST_F(PlanRun, ExamplePlanPassesOnEveryHandset) {
  start(3);
  run_result r = run_plan(words(EXAMPLE_PLAN));
  ASSERT_EQ(0, r.exit_code) << r.out << r.err;
  // Not on a terminal: one line per finished handset, then where the report is.
  EXPECT_EQ(4, std::count(r.out.begin(), r.out.end(), '\n')) << r.out;
  for (const sim_handset &h : handsets) {
    EXPECT_NE(std::string::npos, r.out.find(h.name + ": pass (18 of 18 runs passed, ")) << r.out;
  }
  EXPECT_NE(std::string::npos, r.out.find("tarvo-plan: 3 of 3 handsets passed; report " + dir + "/out/" +
                                          latest_run(dir + "/out") + "/report.html\n"))
      << r.out;

  expect_one_dump(read_file(dir + "/out/latest/record.json"));
  json rec = read_record(dir + "/out");
  EXPECT_EQ("WLAN station check", rec["plan"]["name"]);
  EXPECT_EQ(sha256_hex(read_file(EXAMPLE_PLAN)), rec["plan"]["sha256"]);
  EXPECT_FALSE(rec["versions"]["tarvo-plan"].get<std::string>().empty());
  EXPECT_FALSE(rec["versions"]["libtarvo"].get<std::string>().empty());
  EXPECT_LE(rec["started"].get<std::string>(), rec["ended"].get<std::string>());
  ASSERT_EQ(3u, rec["handsets"].size());
  for (const json &h : rec["handsets"]) {
    EXPECT_EQ("pass", h["verdict"]) << h["name"];
    expect_complete(h, EXAMPLE_RUNS);
    // What the simulator answers, read by field: the settings read back,
    // the RSSI with the LNA still off.
    const struct {
      size_t run;
      const char *field;
      double value;
    } read_back[] = {{2, "value", 6}, {3, "value", -45}, {4, "level_a", 20}, {5, "level_b", 20}, {6, "value", 1}};
    for (const auto &c : read_back) {
      const json &m = h["steps"][c.run]["measure"];
      EXPECT_EQ(c.field, m["field"]) << h["steps"][c.run]["label"];
      EXPECT_EQ(nullptr, m["pattern"]) << h["steps"][c.run]["label"];
      EXPECT_EQ(c.value, m["value"].get<double>()) << h["steps"][c.run]["label"];
    }
    EXPECT_EQ("MAC address", h["steps"][7]["step"]);
    EXPECT_EQ("ok", h["steps"][7]["lines"][0]["outcome"]);
    for (const json &step : h["steps"]) {
      EXPECT_EQ("pass", step["verdict"]) << step["label"] << ": " << step["reason"];
      if (!step.contains("sweep")) continue;
      // Each sweep value went into the lines, and each handset measured
      // what its own simulator was set to.
      std::string value = step["sweep"]["value"];
      double expected;
      ASSERT_TRUE(read_number(value, &expected));
      EXPECT_NE(std::string::npos, step["lines"][0]["line"].get<std::string>().find(" " + value)) << step["label"];
      EXPECT_EQ(expected, step["measure"]["value"].get<double>()) << h["name"] << " " << step["label"];
      EXPECT_EQ("pass", step["measure"]["verdict"]);
    }
  }

  expect_valid_junit(dir + "/out");
  EXPECT_EQ(3, junit_count(dir + "/out", "/testsuites/testsuite"));
  EXPECT_EQ(57, junit_count(dir + "/out", "//testcase"));
  EXPECT_EQ(0, junit_count(dir + "/out", "//failure|//error|//skipped"));
  // Each suite: the 18 runs and the teardown's one.
  EXPECT_EQ(19, junit_count(dir + "/out", "/testsuites/testsuite[@name='hs2'][@tests='19'][@failures='0']/testcase"));
  EXPECT_EQ(3, junit_count(dir + "/out", "//testcase[contains(@classname, '.teardown')]"));

  std::string html = read_file(dir + "/out/latest/report.html");
  EXPECT_EQ(3u, occurrences(html, "<div class=\"tile pass\""));
  EXPECT_EQ(2u, occurrences(html, "<svg class=\"plot\""));
  EXPECT_EQ(3u * 2, occurrences(html, "<path class=\"series\""));
  // The gain codes double (0x08 to 0x80): a logarithmic axis; the frames
  // (100, 200, 500, ...) do not.
  EXPECT_EQ(1u, occurrences(html, "gain (logarithmic)"));
  // The register words read by field, as the answer's text writes them.
  EXPECT_EQ(3u, occurrences(html, ">0x00000040</td>"));
  EXPECT_EQ(1u, occurrences(html, "limits 0x0 .. 0xff,"));
  EXPECT_EQ(0u, occurrences(html, "frames (logarithmic)"));
}

// On a terminal the handsets' lines are redrawn in place as runs finish.
TEST_F(PlanRun, LiveProgressOnATerminal) {
  start(2);
  std::string command = "'" TOOLS_DIR "/tarvo-plan'";
  for (const std::string &w : words(EXAMPLE_PLAN)) command += " '" + w + "'";
  run_result r = run_program({"/usr/bin/script", "--quiet", "--return", "--command", command, "/dev/null"});
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("\033[2A")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\033[Khs1: 12/18 receive counter [frames=1000] pass")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\033[Khs2: 18/18 RF gain register [gain=0x80] pass")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\033[Khs2: pass (18 of 18 runs passed, ")) << r.out;
}

TEST_F(PlanRun, FailedExpectationAndLimitAndAStop) {
  start(1);
  std::string plan = write_text(dir + "/limits.yaml", R"(name: limits
steps:
  - name: start
    send: wlan0 start
  - name: refused as expected?
    send: eth0 start
  - name: enough frames
    send: [wlan0 set_rx_count 300, wlan0 get_rx_ok]
    measure: {name: rx, pattern: 'rx_end_count=(\d+)', min: 500, unit: frames}
    on_fail: stop
  - name: never sent
    send: wlan0 stop
)");
  run_result r = run_plan(words(plan));
  EXPECT_EQ(1, r.exit_code) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("hs1: fail (1 of 4 runs passed, ")) << r.out;

  json steps = read_record(dir + "/out")["handsets"][0]["steps"];
  EXPECT_EQ("fail", read_record(dir + "/out")["handsets"][0]["verdict"]);
  ASSERT_EQ(4u, steps.size());
  EXPECT_EQ("pass", steps[0]["verdict"]);
  EXPECT_EQ("fail", steps[1]["verdict"]);
  EXPECT_EQ("expected ok, got refused: the device \"eth0\" is no wlan interface", steps[1]["reason"]);
  EXPECT_EQ("refused", steps[1]["lines"][0]["outcome"]);
  EXPECT_EQ("fail", steps[2]["verdict"]);
  EXPECT_EQ(300, steps[2]["measure"]["value"]);
  EXPECT_EQ(500, steps[2]["measure"]["min"]);
  EXPECT_EQ(nullptr, steps[2]["measure"]["max"]);
  EXPECT_EQ("fail", steps[2]["measure"]["verdict"]);
  EXPECT_EQ("rx 300 frames outside 500 .. inf", steps[2]["reason"]);
  EXPECT_EQ("skipped", steps[3]["verdict"]);
  EXPECT_FALSE(steps[3]["lines"][0]["sent"].get<bool>());

  expect_valid_junit(dir + "/out");
  EXPECT_EQ(2, junit_count(dir + "/out", "//testcase/failure"));
  EXPECT_EQ(1, junit_count(dir + "/out", "//testcase[@name='never sent']/skipped"));
  // The failure carries the handset's answer.
  EXPECT_EQ(1, junit_count(dir + "/out", "//failure[@type='limit'][contains(., 'rx_end_count=300')]"));
  EXPECT_EQ(1, junit_count(dir + "/out", "//failure[@type='expectation'][contains(., '\"outcome\":\"refused\"')]"));
  EXPECT_EQ(1, junit_count(dir + "/out", "/testsuites[@tests='4'][@failures='2'][@skipped='1'][@errors='0']"));

  std::string html = read_file(dir + "/out/latest/report.html");
  EXPECT_NE(std::string::npos, html.find("<div class=\"overall fail\""));
  EXPECT_NE(std::string::npos, html.find("rx 300 frames outside 500 .. inf"));
}

// What a unit answers decides its runs: outcome ok meets expect ok, its
// own refusals (a setting the radio refused among them) meet expect fail;
// a measurement is read from a field of the answer's value or by a pattern
// on its text, and a field the answer does not carry fails.
TEST_F(PlanRun, OutcomesFieldsAndPatterns) {
  start(1);
  std::string plan = write_text(dir + "/outcomes.yaml", R"(name: outcomes
steps:
  - name: start
    send: wlan0 start
  - name: channel
    send: [wlan0 set_channel 6, wlan0 get_channel]
    measure: {name: channel, field: value, min: 6, max: 6}
  - name: RSSI
    send: wlan0 get_rssi
    measure: {name: rssi, field: value, min: -60, max: -30, unit: dBm}
  - name: RSSI on the text
    send: wlan0 get_rssi
    measure: {name: rssi_text, pattern: 'ret: (-?\d+) :end', min: -60, max: -30}
  - name: MAC
    send: wlan0 get_mac
  - name: level B
    send: [wlan0 set_tx_power 17, wlan0 get_tx_power]
    measure: {name: level_b, field: level_b, min: 17, max: 17}
  - name: register word 1
    send: [wlan0 set_reg rf 0x14 0x2a, wlan0 get_reg rf 0x10 2]
    measure: {name: word1, field: 'value[1]', min: 42, max: 42}
  - name: channel 999
    send: wlan0 set_channel 999
  - name: refused channels
    sweep: {variable: ch, values: [997, 998]}
    send: 'wlan0 set_channel {ch}'
  - name: register word 5
    send: wlan0 get_reg rf 0x10 2
    measure: {name: word5, field: 'value[5]'}
  - name: no single number
    send: wlan0 get_tx_power
    measure: {name: power, field: value}
  - name: refusal expected
    send: wlan0 set_channel 999
    expect: fail
  - name: either
    send: [wlan0 set_channel 999, wlan0 get_channel]
    expect: any
  - name: refusal expected but done
    send: wlan0 get_channel
    expect: fail
)");
  const std::string REFUSED = "expected ok, got radio_refused: the radio refused set_channel with status 2";
  const struct {
    const char *label;
    const char *verdict;
    std::string reason;
    double value;  // NAN: nothing measured
  } runs[] = {
      {"start", "pass", "", NAN},
      {"channel", "pass", "", 6},
      {"RSSI", "pass", "", -45},
      {"RSSI on the text", "pass", "", -45},
      {"MAC", "pass", "", NAN},
      {"level B", "pass", "", 17},
      {"register word 1", "pass", "", 42},
      {"channel 999", "fail", REFUSED, NAN},
      {"refused channels [ch=997]", "fail", REFUSED, NAN},
      {"refused channels [ch=998]", "fail", REFUSED, NAN},
      {"register word 5", "fail", "word5: the answer carries no field value[5] (its value: [0,42])", NAN},
      {"no single number", "fail",
       "power: the answer carries no single number in its value (its value: {\"level_a\":17,\"level_b\":17})", NAN},
      {"refusal expected", "pass", "", NAN},
      {"either", "pass", "", NAN},
      {"refusal expected but done", "fail", "expected fail, got ok", NAN},
  };
  run_result r = run_plan(words(plan));
  EXPECT_EQ(1, r.exit_code) << r.out << r.err;
  json steps = read_record(dir + "/out")["handsets"][0]["steps"];
  // The record keeps every run, the folded ones too.
  ASSERT_EQ(std::size(runs), steps.size());
  for (size_t i = 0; i < std::size(runs); ++i) {
    const json &step = steps[i];
    EXPECT_EQ(runs[i].label, step["label"]);
    EXPECT_EQ(runs[i].verdict, step["verdict"]) << runs[i].label;
    EXPECT_EQ(runs[i].reason, step["reason"]) << runs[i].label;
    if (!std::isnan(runs[i].value)) {
      EXPECT_EQ(runs[i].value, step["measure"]["value"].get<double>()) << runs[i].label;
    }
  }
  EXPECT_EQ("02:00:00:00:00:01", json::parse(steps[4]["lines"][0]["answer"].get<std::string>())["value"]);
  EXPECT_EQ("radio_refused", steps[7]["lines"][0]["outcome"]);
  EXPECT_EQ("ret: (-?\\d+) :end", steps[3]["measure"]["pattern"]);
  EXPECT_EQ(nullptr, steps[3]["measure"]["field"]);
  EXPECT_EQ("value[1]", steps[6]["measure"]["field"]);

  // Three refusals in a row for one reason are one row, on the console and
  // in the report; the others each their own.
  EXPECT_NE(std::string::npos, r.out.find("\n  hs1: fail ×3, channel 999 to refused channels [ch=998]: " + REFUSED + "\n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\n  hs1: fail, refusal expected but done: expected fail, got ok\n")) << r.out;
  EXPECT_EQ(4u, occurrences(r.out, "\n  hs1: fail")) << r.out;
  std::string html = read_file(dir + "/out/latest/report.html");
  EXPECT_EQ(1u, occurrences(html, "<td>channel 999 to refused channels [ch=998]</td><td class=\"fail\">fail ×3</td>"));
  EXPECT_EQ(4u, occurrences(html, "<td class=\"fail\">fail")) << html;
  EXPECT_NE(std::string::npos, html.find("read from the answer's field <code>value[1]</code>"));

  expect_valid_junit(dir + "/out");
  EXPECT_EQ(1, junit_count(dir + "/out", "/testsuites[@tests='15'][@failures='6'][@errors='0']"));
  EXPECT_EQ(1, junit_count(dir + "/out", "//testcase[@name='channel 999']/failure[@type='expectation']"));
}

// The equipment failing is not the unit failing: a handset whose driver
// (here its simulator) is gone has every run that needs it as an error,
// named by its outcome, whatever the step expects; exit status 3.
TEST_F(PlanRun, EquipmentErrorsAreNotFailures) {
  start(2);
  sim_handset &cut = handsets[1];
  EXPECT_EQ(0, cut.sim->stop());
  cut.sim.reset();
  std::string plan = write_text(dir + "/equipment.yaml", R"(name: equipment
steps:
  - name: refused before the driver
    send: eth0 start
    expect: fail
  - name: start
    send: wlan0 start
  - name: a refusal expected
    send: wlan0 set_channel 999
    expect: fail
  - name: channel
    send: wlan0 get_channel
    measure: {name: channel, field: value}
)");
  run_result r = run_plan(words(plan));
  EXPECT_EQ(3, r.exit_code) << r.out << r.err;
  json rec = read_record(dir + "/out");
  EXPECT_EQ("pass", rec["handsets"][0]["verdict"]);
  const json &h = rec["handsets"][1];
  EXPECT_EQ("error", h["verdict"]);
  EXPECT_EQ("", h["lost"]);
  EXPECT_EQ("pass", h["steps"][0]["verdict"]);
  for (size_t i : {1, 2, 3}) {
    const json &step = h["steps"][i];
    EXPECT_EQ("error", step["verdict"]) << step["label"];
    EXPECT_EQ("driver_unreachable", step["lines"][0]["outcome"]) << step["label"];
    std::string reason = step["reason"];
    EXPECT_EQ(0u, reason.find("driver_unreachable: ")) << reason;
    EXPECT_EQ(std::string::npos, reason.find("return value")) << reason;
  }
  EXPECT_NE(std::string::npos, r.out.find("\n  hs2: error ×3, start to channel: driver_unreachable: ")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("  hs1: ")) << r.out;
  expect_valid_junit(dir + "/out");
  EXPECT_EQ(3, junit_count(dir + "/out", "//testsuite[@name='hs2'][@errors='3'][@failures='0']/testcase/error"));
  std::string html = read_file(dir + "/out/latest/report.html");
  EXPECT_EQ(1u, occurrences(html, "<td>start to channel</td><td class=\"error\">error ×3</td>"));
  // The tile of the handset in error names its first error.
  EXPECT_EQ(1u, occurrences(html, "<small class=\"first\">ERROR: start: driver_unreachable: "));
}

TEST_F(PlanRun, UnreachableHandsetLeavesTheOthersResults) {
  start(1);
  std::vector<std::string> w = words(EXAMPLE_PLAN);
  w.push_back("--handset");
  w.push_back("ghost=" + dir + "/nobody.sock");
  run_result r = run_plan(w);
  EXPECT_EQ(3, r.exit_code) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("ghost: error (0 of 18 runs passed, ")) << r.out;

  json rec = read_record(dir + "/out");
  ASSERT_EQ(2u, rec["handsets"].size());
  EXPECT_EQ("pass", rec["handsets"][0]["verdict"]);
  expect_complete(rec["handsets"][0], EXAMPLE_RUNS);
  const json &ghost = rec["handsets"][1];
  EXPECT_EQ("error", ghost["verdict"]);
  EXPECT_FALSE(ghost["reached"].get<bool>());
  ASSERT_EQ(EXAMPLE_RUNS, ghost["steps"].size());
  for (const json &step : ghost["steps"]) {
    EXPECT_EQ("error", step["verdict"]);
    EXPECT_EQ(0u, step["reason"].get<std::string>().find("cannot reach " + dir + "/nobody.sock: ")) << step["reason"];
  }
  expect_valid_junit(dir + "/out");
  EXPECT_EQ(18, junit_count(dir + "/out", "//testsuite[@name='ghost'][@errors='18']/testcase/error"));
  // The ghost's runs erred for one reason: the console shows them once.
  EXPECT_NE(std::string::npos, r.out.find("  ghost: error ×18, start the test thread to RF gain register [gain=0x80]: cannot reach "))
      << r.out;
  EXPECT_EQ(0, junit_count(dir + "/out", "//testsuite[@name='hs1']/testcase/*[self::error or self::failure]"));
}

// A handset reached over TCP presents its daemon's secret; with a wrong one
// it is unreachable and the run says so.
// The text between the first `from` at or after at and the next `to`.
std::string between(const std::string &text, const std::string &from, const std::string &to, size_t at = 0) {
  size_t begin = text.find(from, at);
  if (begin == std::string::npos) return "";
  size_t end = text.find(to, begin);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The x of each tick on the x axis of the plot of measurement name.
std::vector<double> x_ticks(const std::string &html, const std::string &name) {
  std::string svg = between(html, "data-measure=\"" + name + "\"", "</svg>");
  std::vector<double> xs;
  const std::string TICK = "<text class=\"x-tick\" x=\"";
  for (size_t at = svg.find(TICK); at != std::string::npos; at = svg.find(TICK, at + 1))
    xs.push_back(std::stod(svg.substr(at + TICK.size())));
  return xs;
}

// What an operator reads in the report of a line: a tile that did not pass
// names its first failure, limits stand in the form of their kind and as
// written, a register as the handset wrote it, lines that coincide are
// named, a doubling sweep is on a logarithmic axis, and a handset never
// reached has its tile but no place in a legend.
TEST(PlanReport, WhatTheOperatorReads) {
  std::string dir = fresh_dir("plan_report");
  report_line line = start_report_line(dir, 4);
  std::vector<std::string> w = {write_text(dir + "/line.yaml", REPORT_LINE_PLAN), "--out", dir + "/out"};
  w.insert(w.end(), line.options.begin(), line.options.end());
  run_result r = run_plan(w);
  EXPECT_EQ(3, r.exit_code) << r.out << r.err;
  std::string html = read_file(dir + "/out/latest/report.html");

  const struct {
    const char *handset, *verdict;
    std::string first;  // the tile's first failure; empty: it names none
  } tiles[] = {
      {"hs1", "fail", "FAIL: trim 96 &gt; 72"},
      {"hs2", "fail", "FAIL: word 0x00000f01 &gt; 0xf00"},
      // No measurement: the run and its reason, cut short.
      {"hs3", "fail", "FAIL: start: expected ok, got refused: the radio is held by a test …"},
      {"hs4", "pass", ""},
      {"ghost", "error", ""},
  };
  for (const auto &t : tiles) {
    std::string tile = between(html, "<div class=\"tile " + std::string(t.verdict) + "\" data-handset=\"" + t.handset, "</div>");
    ASSERT_FALSE(tile.empty()) << t.handset << "\n" << html;
    if (t.first.empty())
      EXPECT_EQ(std::string::npos, tile.find("class=\"first\"")) << tile;
    else
      EXPECT_NE(std::string::npos, tile.find("<small class=\"first\">" + t.first + "</small>")) << tile;
  }
  EXPECT_NE(std::string::npos, between(html, "data-handset=\"ghost\"", "</div>").find("cannot reach "));

  for (const char *limits : {"limits ≤ 72,", "limits ≥ 50 frames,", "limits 0x10 .. 0xf00,", "limits = 6,"})
    EXPECT_EQ(1u, occurrences(html, limits)) << limits;
  // The register words as the answer's text had them, the limits of the
  // plot as the plan wrote them.
  std::string words = between(html, "<h3 id=\"m-word\">", "</table>");
  EXPECT_EQ(3u, occurrences(words, ">0x00000020</td>")) << words;
  EXPECT_EQ(1u, occurrences(words, ">0x00000f01</td>")) << words;
  std::string rx_plot = between(html, "data-measure=\"rx\"", "</svg>");
  EXPECT_NE(std::string::npos, rx_plot.find(">min 50</text>"));

  EXPECT_EQ(1u, occurrences(html, "<p class=\"coincide\">hs1, hs2 and hs3 coincide"));
  // Every handset reached is in the legend, the ghost is not.
  std::string legend = between(html, "<ul class=\"legend\"", "</ul>");
  for (const char *handset : {"hs1", "hs2", "hs3", "hs4"})
    EXPECT_EQ(1u, occurrences(legend, std::string("<li data-handset=\"") + handset + "\">")) << handset;
  EXPECT_EQ(std::string::npos, legend.find("ghost"));

  // 100 to 1600 frames, each twice the one before: at equal distances.
  EXPECT_EQ(1u, occurrences(html, "frames (logarithmic)"));
  std::vector<double> ticks = x_ticks(html, "rx");
  ASSERT_EQ(5u, ticks.size());
  for (size_t i = 2; i < ticks.size(); ++i) EXPECT_NEAR(ticks[1] - ticks[0], ticks[i] - ticks[i - 1], 0.2) << i;
}

TEST(PlanHandset, TcpEndpointPresentsTheSecret) {
  std::string dir = fresh_dir("plan_tcp");
  std::string secret = write_text(dir + "/secret", "a-secret-for-the-station-0123\n");
  std::string wrong = write_text(dir + "/wrong", "not-the-secret-of-this-daemon\n");
  chmod(secret.c_str(), 0600);
  chmod(wrong.c_str(), 0600);
  std::string why;
  std::vector<sim_handset> handsets = start_handsets(dir, 1, &why, {}, {"--tcp", "0", "--secret-file", secret});
  ASSERT_EQ(1u, handsets.size()) << why;
  ASSERT_EQ(0u, handsets[0].endpoint.find("tcp:")) << handsets[0].endpoint;

  run_result r = run_plan({EXAMPLE_PLAN, "--handset", "hs1=" + handsets[0].endpoint, "--secret-file", secret,
                           "--out", dir + "/out"});
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  r = run_plan({EXAMPLE_PLAN, "--handset", "hs1=" + handsets[0].endpoint, "--secret-file", wrong, "--out",
                dir + "/refused"});
  EXPECT_EQ(3, r.exit_code) << r.out << r.err;
  std::string record = read_file(dir + "/refused/latest/record.json");
  EXPECT_NE(std::string::npos, record.find("refused the secret")) << record;
}

// A daemon that has stopped accepting, its queue full, is unreachable at
// once; the station does not wait on it.
TEST(PlanHandset, FullQueueIsUnreachable) {
  std::string dir = fresh_dir("plan_full_queue");
  std::string path = dir + "/stuck.sock";
  sockaddr_un addr;
  ASSERT_TRUE(unix_address(path.c_str(), &addr));
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
  ASSERT_EQ(0, listen(listener, 0));
  // Fill the queue: the first waiting connection takes the only place.
  std::vector<int> waiting;
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      close(fd);
      break;
    }
    waiting.push_back(fd);
    ASSERT_LT(waiting.size(), 64u);
  }
  std::string plan = write_text(dir + "/one.yaml", "name: one\nsteps:\n  - name: start\n    send: wlan0 start\n");
  run_result r = run_plan({plan, "--handset", "stuck=" + path, "--out", dir + "/out"});
  EXPECT_EQ(3, r.exit_code) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("stuck: error (0 of 1 runs passed, ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("the daemon accepts no more connections")) << r.out;
  for (int fd : waiting) close(fd);
  close(listener);
}

// A handset's run with every run it made, as the progress function saw them.
struct kept_run {
  handset_result h;
  std::vector<step_result> steps;
};

kept_run run_and_keep(const plan &p, const std::string &name, const std::string &endpoint, long timeout_ms,
                      int stop_fd) {
  kept_run k;
  k.h = run_handset(p, name, endpoint, timeout_ms, stop_fd,
                    [&](size_t, const step_result &r) { k.steps.push_back(r); });
  EXPECT_EQ(k.steps.size(), k.h.runs);
  return k;
}

// A daemon that takes connections and never answers: the listener of a
// Unix socket, or of TCP on 127.0.0.1, whose endpoint is in endpoint.
struct silent_daemon {
  int listener = -1, client = -1;
  std::string endpoint;

  ~silent_daemon() {
    if (client >= 0) close(client);
    if (listener >= 0) close(listener);
  }

  // Takes the station's connection and waits for its first line, up to the
  // line feed: from then on the station waits for an answer. With no line
  // wanted it takes the connection only: on TCP the station then waits for
  // the daemon's challenge, and sends nothing before it.
  std::string first_line(bool wanted = true) {
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return "(no connection)";
    client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::string line;
    if (!wanted) return line;
    while (line.empty() || line.back() != '\n') {
      pollfd q = {client, POLLIN, 0};
      char c;
      if (poll(&q, 1, 10000) != 1 || recv(client, &c, 1, 0) != 1) return line + "(no line feed)";
      line.push_back(c);
    }
    return line;
  }
};

// A stop asked for while the station waits on a silent daemon ends that
// wait at once, whether it waits for a command's answer (Unix socket) or for
// the daemon's challenge (TCP): the run is interrupted, its line unanswered.
TEST(PlanHandset, StopEndsTheWaitOnASilentDaemon) {
  std::string dir = fresh_dir("plan_stop");
  std::string plan_path = write_text(dir + "/one.yaml", "name: one\nsteps:\n  - name: start\n    send: wlan0 start\n");
  plan p;
  std::string why;
  ASSERT_TRUE(load_plan(plan_path, &p, &why)) << why;
  set_tcp_secret_file(write_text(dir + "/secret", "a-secret-of-the-station\n"));

  silent_daemon on_unix;
  on_unix.endpoint = dir + "/silent.sock";
  on_unix.listener = listen_unix(on_unix.endpoint.c_str(), SOCK_STREAM, &why);
  ASSERT_GE(on_unix.listener, 0) << why;

  silent_daemon on_tcp;
  on_tcp.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(0, bind(on_tcp.listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
  ASSERT_EQ(0, listen(on_tcp.listener, 4));
  ASSERT_EQ(0, getsockname(on_tcp.listener, reinterpret_cast<sockaddr *>(&addr), &len));
  on_tcp.endpoint = "tcp:" + std::to_string(ntohs(addr.sin_port));

  const struct {
    silent_daemon *daemon;
    std::string line;
    bool reached;
  } cases[] = {
      {&on_unix, "{\"id\":1,\"words\":[\"wlan0\",\"start\"]}\n", true},
      {&on_tcp, "", false},
  };
  for (const auto &c : cases) {
    int stop[2];
    ASSERT_EQ(0, pipe2(stop, O_CLOEXEC));
    auto running = std::async(std::launch::async, [&] {
      return run_and_keep(p, "quiet", c.daemon->endpoint, 600000, stop[0]);
    });
    EXPECT_EQ(c.line, c.daemon->first_line(!c.line.empty())) << c.daemon->endpoint;
    ASSERT_EQ(1, write(stop[1], "s", 1));
    ASSERT_EQ(std::future_status::ready, running.wait_for(std::chrono::seconds(5))) << c.daemon->endpoint;
    auto [h, steps] = running.get();
    EXPECT_TRUE(h.interrupted) << c.daemon->endpoint;
    EXPECT_EQ(c.reached, h.reached) << c.daemon->endpoint;
    EXPECT_EQ(verdict::ERROR, h.result);
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ("stopped by a signal before the end of the plan", steps[0].reason);
    EXPECT_EQ(c.reached, steps[0].lines[0].sent);
    EXPECT_FALSE(steps[0].lines[0].answered);
    close(stop[0]);
    close(stop[1]);
  }
  set_tcp_secret_file(TARVO_SECRET_FILE);
}

// A daemon that does not answer structured requests (an older tarvod
// answers FAIL), refuses them as bad requests, or answers another request
// leaves the handset unusable: its runs are errors, nothing more is sent.
TEST(PlanHandset, DaemonWithoutStructuredAnswers) {
  std::string dir = fresh_dir("plan_old_daemon");
  std::string plan_path = write_text(dir + "/two.yaml", "name: two\nsteps:\n  - name: start\n    send: wlan0 start\n"
                                                         "  - name: stop\n    send: wlan0 stop\n");
  plan p;
  std::string why;
  ASSERT_TRUE(load_plan(plan_path, &p, &why)) << why;
  const struct {
    std::string answer;
    const char *reason;
  } cases[] = {
      {"FAIL invalid cmd or cmd format",
       "handset unusable: its daemon does not answer structured requests (an older tarvod?); it answered: FAIL invalid "
       "cmd or cmd format"},
      {"[1, 2]", "does not answer structured requests"},
      {R"({"id":1,"ok":false,"outcome":"bad_request","reason":"the request is not valid JSON"})",
       "handset unusable: its daemon refused a structured request as bad_request: the request is not valid JSON"},
      {R"({"id":7,"ok":true,"outcome":"ok"})", "answered request 1 with another id"},
      {R"({"id":1,"ok":true})", "without an outcome"},
      {R"({"id":1,"ok":false,"outcome":"maybe"})", "an unknown outcome maybe"},
  };
  for (const auto &c : cases) {
    silent_daemon old;
    old.endpoint = dir + "/old.sock";
    unlink(old.endpoint.c_str());
    old.listener = listen_unix(old.endpoint.c_str(), SOCK_STREAM, &why);
    ASSERT_GE(old.listener, 0) << why;
    auto running = std::async(std::launch::async, [&] {
      return run_and_keep(p, "old", old.endpoint, 10000, -1);
    });
    EXPECT_EQ("{\"id\":1,\"words\":[\"wlan0\",\"start\"]}\n", old.first_line());
    std::string answer = c.answer + std::string(1, '\0');
    ASSERT_EQ(static_cast<ssize_t>(answer.size()), send(old.client, answer.data(), answer.size(), MSG_NOSIGNAL));
    ASSERT_EQ(std::future_status::ready, running.wait_for(std::chrono::seconds(10))) << c.answer;
    auto [h, steps] = running.get();
    EXPECT_TRUE(h.reached);
    EXPECT_EQ(verdict::ERROR, h.result) << c.answer;
    EXPECT_NE(std::string::npos, h.lost.find(c.reason)) << h.lost;
    ASSERT_EQ(2u, steps.size());
    EXPECT_EQ(h.lost, steps[0].reason);
    EXPECT_TRUE(steps[0].lines[0].answered);
    EXPECT_EQ(verdict::ERROR, steps[1].result);
    EXPECT_FALSE(steps[1].lines[0].sent) << c.answer;
    // The station hung up after the answer it could not use.
    char byte;
    pollfd q = {old.client, POLLIN, 0};
    ASSERT_EQ(1, poll(&q, 1, 10000));
    EXPECT_EQ(0, recv(old.client, &byte, 1, 0)) << c.answer;
  }
}

// The process ids whose parent is pid.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent *e = readdir(proc)) {
    pid_t child = static_cast<pid_t>(atoi(e->d_name));
    if (child <= 0) continue;
    std::string stat = read_file("/proc/" + std::string(e->d_name) + "/stat");
    size_t close = stat.rfind(')');
    int ppid = 0;
    if (close != std::string::npos && sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == pid)
      found.push_back(child);
  }
  closedir(proc);
  return found;
}

// Waits until the daemon runs the tool, which cannot finish while its
// driver is held still.
bool wait_for_tool(const sim_handset &h) {
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < deadline;) {
    if (!children_of(h.daemon->pid()).empty()) return true;
    std::this_thread::yield();
  }
  return false;
}

const char THREE_STEPS[] = R"(name: three steps
steps:
  - name: refused without the driver
    send: eth0 start
    expect: fail
  - name: start
    send: wlan0 start
  - name: stop
    send: wlan0 stop
)";

TEST_F(PlanRun, HandsetStoppedMidPlan) {
  // The driver of hs2 is held still and its tool waits for it, so the plan
  // is certainly inside its second step when the daemon is killed.
  start(2, {{"TARVO_TIMEOUT_MS", "600000"}});
  std::string plan = write_text(dir + "/three.yaml", THREE_STEPS);
  sim_handset &victim = handsets[1];
  ASSERT_EQ(0, kill(victim.sim->pid(), SIGSTOP));
  auto running = std::async(std::launch::async, [&] { return run_plan(words(plan)); });
  ASSERT_TRUE(wait_for_tool(victim)) << "the daemon of hs2 never ran the tool";
  ASSERT_EQ(0, kill(victim.daemon->pid(), SIGKILL));
  ASSERT_EQ(std::future_status::ready, running.wait_for(std::chrono::seconds(30)));
  run_result r = running.get();
  EXPECT_EQ(3, r.exit_code) << r.out << r.err;

  json rec = read_record(dir + "/out");
  EXPECT_EQ("pass", rec["handsets"][0]["verdict"]);
  expect_complete(rec["handsets"][0], 3);
  const json &gone = rec["handsets"][1];
  EXPECT_EQ("error", gone["verdict"]);
  EXPECT_TRUE(gone["reached"].get<bool>());
  EXPECT_EQ("pass", gone["steps"][0]["verdict"]);
  EXPECT_EQ("error", gone["steps"][1]["verdict"]);
  EXPECT_TRUE(gone["steps"][1]["lines"][0]["sent"].get<bool>());
  EXPECT_FALSE(gone["steps"][1]["lines"][0]["answered"].get<bool>());
  EXPECT_EQ("handset gone: the daemon closed the connection", gone["steps"][1]["reason"]);
  EXPECT_EQ("error", gone["steps"][2]["verdict"]);
  EXPECT_FALSE(gone["steps"][2]["lines"][0]["sent"].get<bool>());
  expect_valid_junit(dir + "/out");
  EXPECT_EQ(2, junit_count(dir + "/out", "//testsuite[@name='hs2'][@errors='2']/testcase/error"));
}

// An operator's Ctrl-C (or the station's SIGTERM) ends the run, not the
// record: what was done is written, the rest marked, exit status 4.
TEST_F(PlanRun, StopSignalStillWritesTheResults) {
  start(2, {{"TARVO_TIMEOUT_MS", "600000"}});
  std::string plan = write_text(dir + "/three.yaml", THREE_STEPS);
  sim_handset &held = handsets[1];
  ASSERT_EQ(0, kill(held.sim->pid(), SIGSTOP));
  std::vector<std::string> argv = {TOOLS_DIR "/tarvo-plan"};
  for (const std::string &w : words(plan)) argv.push_back(w);
  background running(argv);
  ASSERT_TRUE(wait_for_tool(held)) << "the daemon of hs2 never ran the tool";
  // hs1 has nothing to wait for: its line comes before the summary.
  EXPECT_EQ(0u, running.read_line().find("hs1: pass (3 of 3 runs passed, "));
  EXPECT_EQ(4, running.stop());

  json rec = read_record(dir + "/out");
  EXPECT_EQ("pass", rec["handsets"][0]["verdict"]);
  EXPECT_FALSE(rec["handsets"][0]["interrupted"].get<bool>());
  const json &stopped = rec["handsets"][1];
  EXPECT_EQ("error", stopped["verdict"]);
  EXPECT_TRUE(stopped["interrupted"].get<bool>());
  EXPECT_EQ("pass", stopped["steps"][0]["verdict"]);
  for (int i : {1, 2}) {
    EXPECT_EQ("error", stopped["steps"][i]["verdict"]);
    EXPECT_EQ("stopped by a signal before the end of the plan", stopped["steps"][i]["reason"]);
  }
  EXPECT_FALSE(stopped["steps"][1]["lines"][0]["answered"].get<bool>());
  EXPECT_FALSE(stopped["steps"][2]["lines"][0]["sent"].get<bool>());
  expect_valid_junit(dir + "/out");
}

// Answers and faults that once crashed, hung or emptied a station run, each
// with its sound outcome. A scripted daemon stands for the handset.
std::string plan_of(const std::string &name, const std::string &steps) { return "name: " + name + "\nsteps:\n" + steps; }

const char RX_STEP[] = "  - name: rx\n    send: wlan0 get_rx_ok\n    measure: {name: rx, pattern: '%s'%s}\n";

std::string rx_step(const std::string &pattern, const std::string &more = "") {
  char buf[512];
  snprintf(buf, sizeof buf, RX_STEP, pattern.c_str(), more.c_str());
  return buf;
}

std::vector<std::string> plan_words(const std::string &plan, const scripted_daemon &d, const std::string &out) {
  return {plan, "--handset", "hs=" + d.endpoint(), "--out", out, "--timeout", "1000"};
}

TEST(PlanHostile, AnswersThatOnceCrashedOrHung) {
  std::string dir = fresh_dir("plan_hostile");
  const std::string digits = "rx_end_count=" + std::string(100000, '0') + "7";
  const std::string backtracking = "OK " + std::string(30, 'a') + "b";
  const struct {
    const char *what;
    std::string steps;
    std::function<std::string(long long id)> answer;
    int status;
    const char *verdict;
    const char *reason;  // in the first run's reason
  } cases[] = {
      // std::regex recursed per character here and overflowed the stack.
      {"a 100000-digit answer", rx_step("rx_end_count=(\\d+)", ", min: 0, max: 10"),
       [&](long long id) { return ok_answer(id, digits); }, 0, "pass", ""},
      // ... and backtracked here for tens of seconds, deaf to every signal.
      {"a backtracking pattern", rx_step("^OK ((a+)+)$"), [&](long long id) { return ok_answer(id, backtracking); }, 1,
       "fail", "does not match the pattern of rx"},
      // Two values near 1e17 that differ by 16 stalled the plot's ticks.
      {"values near 1e17",
       "  - name: near\n    sweep: {variable: x, values: [100000000000000000, 100000000000000016]}\n"
       "    send: wlan0 get_rx_ok\n    measure: {name: big, field: value}\n",
       [](long long id) { return ok_answer(id, "", id == 1 ? "100000000000000000" : "100000000000000016"); }, 0,
       "pass", ""},
  };
  for (const auto &c : cases) {
    scripted_daemon d(dir + "/hs.sock", [&](long long id, const std::string &) { return c.answer(id); });
    std::string out = dir + "/out";
    std::string plan = write_text(dir + "/plan.yaml", plan_of("hostile", c.steps));
    run_result r = run_plan(plan_words(plan, d, out));
    EXPECT_EQ(c.status, r.exit_code) << c.what << "\n" << r.out << r.err;
    json rec = read_record(out);
    const json &first = rec["handsets"][0]["steps"][0];
    EXPECT_EQ(c.verdict, first["verdict"]) << c.what;
    EXPECT_NE(std::string::npos, first["reason"].get<std::string>().find(c.reason)) << c.what << ": " << first["reason"];
    expect_valid_junit(out);
    std::string html = read_file(out + "/latest/report.html");
    EXPECT_NE(std::string::npos, html.find("</html>")) << c.what;
    // A plain axis at least: its two ends, and never more ticks than fit.
    size_t grid = occurrences(html, "<line class=\"grid\"");
    if (c.steps.find("sweep") != std::string::npos) {
      EXPECT_EQ(1u, occurrences(html, "<svg class=\"plot\"")) << c.what;
      EXPECT_TRUE(grid >= 2 && grid <= 12) << c.what << ": " << grid << " ticks";
    }
  }
  // The digits were read as the number they are.
  json rec = [&] {
    scripted_daemon d(dir + "/hs.sock", [&](long long id, const std::string &) { return ok_answer(id, digits); });
    std::string plan = write_text(dir + "/plan.yaml", plan_of("digits", rx_step("rx_end_count=(\\d+)")));
    EXPECT_EQ(0, run_plan(plan_words(plan, d, dir + "/digits")).exit_code);
    return read_record(dir + "/digits");
  }();
  EXPECT_EQ(7, rec["handsets"][0]["steps"][0]["measure"]["value"].get<double>());
}

// A step with retry is run again while it fails or gets no answer, up to
// its count, and its record keeps every attempt; a step's timeout_ms is the
// wait for its own answers, whatever --timeout says.
TEST(PlanRetry, AttemptsAndStepTimeout) {
  std::string dir = fresh_dir("plan_retry");
  const std::string RX = "  - name: rx\n    send: wlan0 get_rx_ok\n    measure: {name: rx, pattern: 'rx=(\\d+)', min: 5}\n";
  const struct {
    const char *what;
    std::string more;                  // the step's further keys
    std::vector<std::string> answers;  // per request, in order; "" stays silent; the last one repeats
    int status;
    const char *verdict;
    size_t attempts;
    std::vector<const char *> earlier;  // in each earlier attempt's reason
    size_t connections;
  } cases[] = {
      {"passes on its second attempt", "    retry: {count: 3, delay_ms: 1}\n", {"rx=1", "rx=9"}, 0, "pass", 2,
       {"rx 1 outside 5 .. inf"}, 1},
      {"exhausts its count", "    retry: {count: 2}\n", {"rx=1"}, 1, "fail", 3,
       {"rx 1 outside", "rx 1 outside"}, 1},
      {"a count of 0 is one attempt", "    retry: {count: 0}\n", {"rx=1"}, 1, "fail", 1, {}, 1},
      {"unanswered, the link is made again", "    timeout_ms: 100\n    retry: {count: 1}\n", {"", "rx=9"}, 0,
       "pass", 2, {"no answer within 100 ms"}, 2},
  };
  for (const auto &c : cases) {
    size_t asked = 0;
    scripted_daemon d(dir + "/hs.sock", [&](long long id, const std::string &) -> std::optional<std::string> {
      const std::string &a = c.answers[std::min(asked++, c.answers.size() - 1)];
      if (a.empty()) return std::nullopt;
      return ok_answer(id, a);
    });
    std::string out = dir + "/out";
    std::string plan = write_text(dir + "/plan.yaml", plan_of("retry", RX + c.more));
    // The global wait is far longer than any test may take: only the
    // step's own timeout can end the silent one.
    run_result r = run_plan({plan, "--handset", "hs=" + d.endpoint(), "--out", out, "--timeout", "3600000"});
    EXPECT_EQ(c.status, r.exit_code) << c.what << "\n" << r.out << r.err;
    json step = read_record(out)["handsets"][0]["steps"][0];
    EXPECT_EQ(c.verdict, step["verdict"]) << c.what;
    EXPECT_EQ(c.attempts, step["attempts"]) << c.what;
    ASSERT_EQ(c.earlier.size(), step["earlier_attempts"].size()) << c.what << step.dump();
    for (size_t a = 0; a < c.earlier.size(); ++a) {
      const json &e = step["earlier_attempts"][a];
      EXPECT_EQ(a + 1, e["attempt"]) << c.what;
      EXPECT_NE("pass", e["verdict"]) << c.what;
      EXPECT_NE(std::string::npos, e["reason"].get<std::string>().find(c.earlier[a])) << c.what << ": " << e;
      EXPECT_EQ(1u, e["lines"].size()) << c.what;
    }
    EXPECT_EQ(c.attempts, d.requests()) << c.what;
    EXPECT_EQ(c.connections, d.connections()) << c.what;
    expect_valid_junit(out);
  }
  // Without retry a step's timeout ends its wait the same, and nothing is
  // sent again.
  scripted_daemon silent(dir + "/hs.sock", [](long long, const std::string &) { return std::nullopt; });
  std::string plan = write_text(dir + "/plan.yaml", plan_of("timeout", RX + "    timeout_ms: 50\n"));
  run_result r = run_plan({plan, "--handset", "hs=" + silent.endpoint(), "--out", dir + "/out", "--timeout", "3600000"});
  EXPECT_NE(0, r.exit_code);
  json step = read_record(dir + "/out")["handsets"][0]["steps"][0];
  EXPECT_EQ("error", step["verdict"]);
  EXPECT_NE(std::string::npos, step["reason"].get<std::string>().find("no answer within 50 ms")) << step;
  EXPECT_EQ(50, step["timeout_ms"]);
  EXPECT_FALSE(step.contains("attempts"));
  EXPECT_EQ(1u, silent.requests());
}

// A stop asked for while a step waits to be tried again ends the wait at
// once: the run is interrupted after its one attempt. The daemon has the
// request when the stop is asked for, but the runner may not yet have read
// its answer: the stop then ends the wait for the answer instead, and the
// attempt is an error rather than a failure. Either way there is one
// attempt and no second request, long before the 600 s delay.
TEST(PlanRetry, StopEndsTheDelay) {
  std::string dir = fresh_dir("plan_retry_stop");
  scripted_daemon d(dir + "/hs.sock", [](long long id, const std::string &) { return ok_answer(id, "rx=1"); });
  std::string plan_path = write_text(
      dir + "/plan.yaml", plan_of("wait", rx_step("rx=(\\d+)", ", min: 5}\n    retry: {count: 10, delay_ms: 600000")));
  plan p;
  std::string why;
  ASSERT_TRUE(load_plan(plan_path, &p, &why)) << why;
  int stop[2];
  ASSERT_EQ(0, pipe2(stop, O_CLOEXEC));
  auto running = std::async(std::launch::async, [&] { return run_and_keep(p, "hs", d.endpoint(), 600000, stop[0]); });
  ASSERT_TRUE(d.wait_for_requests(1));
  ASSERT_EQ(1, write(stop[1], "s", 1));
  ASSERT_EQ(std::future_status::ready, running.wait_for(std::chrono::seconds(10)));
  auto [h, steps] = running.get();
  EXPECT_TRUE(h.interrupted);
  ASSERT_EQ(1u, steps.size());
  EXPECT_EQ(1u, steps[0].attempts);
  EXPECT_TRUE(steps[0].result == verdict::FAIL || steps[0].result == verdict::ERROR);
  EXPECT_EQ(1u, d.requests());
  close(stop[0]);
  close(stop[1]);
}

// The teardown runs on every handset that is still there after its steps,
// whatever ended them, on a connection of its own; its runs are recorded
// apart, and a teardown step that fails leaves the unit's verdict as it is.
TEST(PlanTeardown, AfterAStopAFailureAndALoss) {
  std::string dir = fresh_dir("plan_teardown");
  const std::string STEPS = "  - name: start\n    send: wlan0 start\n"
                            "  - name: rx\n    send: wlan0 get_rx_ok\n"
                            "    measure: {name: rx, pattern: 'rx=(\\d+)', min: 5}\n    on_fail: stop\n"
                            "  - name: channel\n    send: wlan0 set_channel 6\n"
                            "teardown:\n  - name: stop\n    send: wlan0 stop\n";
  const struct {
    const char *what;
    std::string rx;     // the answer's text to get_rx_ok; "garbage" is no structured answer
    bool stop_refused;  // the teardown's stop is refused
    int status;
    const char *verdict;
    std::vector<std::string> lines;  // as the daemon got them
    const char *teardown;            // the teardown's verdict; nullptr: none ran
    const char *no_teardown;         // in why none ran
  } cases[] = {
      {"after on_fail: stop", "rx=1", false, 1, "fail", {"wlan0 start", "wlan0 get_rx_ok", "wlan0 stop"}, "pass", ""},
      {"after a pass", "rx=9", false, 0, "pass",
       {"wlan0 start", "wlan0 get_rx_ok", "wlan0 set_channel 6", "wlan0 stop"}, "pass", ""},
      {"a failing teardown step", "rx=9", true, 0, "pass",
       {"wlan0 start", "wlan0 get_rx_ok", "wlan0 set_channel 6", "wlan0 stop"}, "fail", ""},
      {"a lost handset", "garbage", false, 3, "error", {"wlan0 start", "wlan0 get_rx_ok"}, nullptr,
       "the handset was lost: handset unusable"},
  };
  for (const auto &c : cases) {
    std::mutex lock;
    std::vector<std::string> got;
    scripted_daemon d(dir + "/hs.sock", [&](long long id, const std::string &line) -> std::optional<std::string> {
      std::lock_guard<std::mutex> hold(lock);
      got.push_back(line);
      if (line == "wlan0 get_rx_ok") return c.rx == "garbage" ? std::string("FAIL") : ok_answer(id, c.rx);
      if (line == "wlan0 stop" && c.stop_refused)
        return "{\"id\":" + std::to_string(id) + ",\"outcome\":\"radio_refused\",\"reason\":\"busy\"}";
      return ok_answer(id, "");
    });
    std::string out = dir + "/out";
    run_result r = run_plan(plan_words(write_text(dir + "/plan.yaml", plan_of("teardown", STEPS)), d, out));
    EXPECT_EQ(c.status, r.exit_code) << c.what << "\n" << r.out << r.err;
    {
      std::lock_guard<std::mutex> hold(lock);
      EXPECT_EQ(c.lines, got) << c.what;
    }
    json rec = read_record(out);
    expect_one_dump(read_file(out + "/latest/record.json"));
    EXPECT_EQ(1, rec["plan"]["teardown_steps"]);
    const json &h = rec["handsets"][0];
    EXPECT_EQ(c.verdict, h["verdict"]) << c.what;
    EXPECT_EQ(3u, h["steps"].size()) << c.what;
    EXPECT_EQ(c.teardown != nullptr, h["torn_down"]) << c.what;
    expect_valid_junit(out);
    if (c.teardown) {
      ASSERT_EQ(1u, h["teardown"].size()) << c.what;
      EXPECT_EQ(c.teardown, h["teardown"][0]["verdict"]) << c.what;
      EXPECT_EQ("teardown: stop", h["teardown"][0]["label"]);
      EXPECT_TRUE(h["no_teardown"].is_null());
      EXPECT_EQ(2u, d.connections()) << c.what;
      EXPECT_EQ(1, junit_count(out, "//testcase[@classname='teardown.hs.teardown']")) << c.what;
    } else {
      EXPECT_EQ(0u, h["teardown"].size()) << c.what;
      EXPECT_NE(std::string::npos, h["no_teardown"].get<std::string>().find(c.no_teardown)) << c.what << h;
      EXPECT_NE(std::string::npos, r.out.find("; no teardown")) << r.out;
    }
    if (c.stop_refused) {
      // Shown wherever the failure of a step is, though the unit passed.
      EXPECT_NE(std::string::npos, r.out.find("hs: fail, teardown: stop: expected ok, got radio_refused")) << r.out;
      EXPECT_NE(std::string::npos, read_file(out + "/latest/report.html").find("teardown: stop"));
      EXPECT_EQ(1, junit_count(out, "//testcase[@classname='teardown.hs.teardown']/failure"));
    }
  }
  // A handset that cannot be reached gets none either.
  std::string plan = write_text(dir + "/plan.yaml", plan_of("teardown", STEPS));
  run_result r = run_plan({plan, "--handset", "hs=" + dir + "/nobody.sock", "--out", dir + "/out"});
  EXPECT_EQ(3, r.exit_code) << r.out << r.err;
  const json h = read_record(dir + "/out")["handsets"][0];
  EXPECT_FALSE(h["torn_down"].get<bool>());
  EXPECT_NE(std::string::npos, h["no_teardown"].get<std::string>().find("cannot reach")) << h;
}

// A stop signal mid-run still puts the radio back: the teardown runs, on
// a connection of its own, before the results are written.
TEST(PlanTeardown, AfterAStopSignal) {
  std::string dir = fresh_dir("plan_teardown_signal");
  std::mutex lock;
  std::vector<std::string> got;
  // get_rx_ok is never answered; the teardown's stop is.
  scripted_daemon d(dir + "/hs.sock", [&](long long id, const std::string &line) -> std::optional<std::string> {
    std::lock_guard<std::mutex> hold(lock);
    got.push_back(line);
    if (line == "wlan0 get_rx_ok") return std::nullopt;
    return ok_answer(id, "");
  });
  std::string plan = write_text(dir + "/plan.yaml",
                                plan_of("signal", "  - name: start\n    send: wlan0 start\n" + rx_step("rx=(\\d+)") +
                                                      "teardown:\n  - name: stop\n    send: wlan0 stop\n"));
  std::vector<std::string> argv = {TOOLS_DIR "/tarvo-plan"};
  for (const std::string &w : plan_words(plan, d, dir + "/out")) argv.push_back(w);
  argv.back() = "600000";  // the timeout: only the signal ends the wait
  background running(argv);
  ASSERT_TRUE(d.wait_for_requests(2));
  ASSERT_EQ(0, kill(running.pid(), SIGTERM));
  std::string line;
  for (int i = 0; i < 4 && line.rfind("tarvo-plan: ", 0) != 0; ++i) line = running.read_line();
  EXPECT_EQ(4, running.stop());
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ((std::vector<std::string>{"wlan0 start", "wlan0 get_rx_ok", "wlan0 stop"}), got);
  }
  const json h = read_record(dir + "/out")["handsets"][0];
  EXPECT_TRUE(h["interrupted"].get<bool>());
  EXPECT_TRUE(h["torn_down"].get<bool>());
  EXPECT_EQ("pass", h["teardown"][0]["verdict"]);
  EXPECT_EQ("error", h["steps"][1]["verdict"]);
}

// A long answer (near the cap) is kept whole once in each output, not once
// per place that shows it.
TEST(PlanHostile, LongAnswerOnceInEachOutput) {
  std::string dir = fresh_dir("plan_long_answer");
  const std::string text = std::string(900000, 'x') + "END-OF-ANSWER";
  scripted_daemon d(dir + "/hs.sock", [&](long long id, const std::string &) { return ok_answer(id, text); });
  std::string plan = write_text(dir + "/plan.yaml", plan_of("long", rx_step("rx=(\\d+)")));
  run_result r = run_plan(plan_words(plan, d, dir + "/out"));
  EXPECT_EQ(1, r.exit_code) << r.err;
  for (const char *file : {"record.json", "junit.xml", "report.html"})
    EXPECT_EQ(1u, occurrences(read_file(dir + "/out/latest/" + file), "END-OF-ANSWER")) << file;
  EXPECT_EQ(1, junit_count(dir + "/out", "//failure[contains(., 'bytes, the whole answer in system-out')]"));
}

// SIGHUP (a dropped session) stops the run as SIGTERM does, and neither
// waits on the matcher: the runs done are written, exit status 4.
TEST(PlanHostile, StopSignalsMidRunWriteTheResults) {
  std::string dir = fresh_dir("plan_signals");
  const struct {
    int signal;
    std::string text;  // the first answer's text
    const char *verdict;
  } cases[] = {
      {SIGHUP, "rx_end_count=12", "pass"},
      {SIGTERM, "OK " + std::string(30, 'a') + "b", "fail"},
  };
  for (const auto &c : cases) {
    // The first line is answered, the second never.
    scripted_daemon d(dir + "/hs.sock", [&](long long id, const std::string &) -> std::optional<std::string> {
      if (id == 1) return ok_answer(id, c.text);
      return std::nullopt;
    });
    std::string plan = write_text(
        dir + "/plan.yaml",
        plan_of("signals", rx_step(c.signal == SIGHUP ? "rx_end_count=(\\d+)" : "^OK ((a+)+)$") +
                               "  - name: stop\n    send: wlan0 stop\n"));
    std::vector<std::string> argv = {TOOLS_DIR "/tarvo-plan"};
    for (const std::string &w : plan_words(plan, d, dir + "/out")) argv.push_back(w);
    argv.back() = "600000";  // the timeout: only the signal ends the wait
    background running(argv);
    ASSERT_TRUE(d.wait_for_requests(2)) << strsignal(c.signal);
    ASSERT_EQ(0, kill(running.pid(), c.signal));
    // The summary comes only once the results are written.
    std::string line;
    for (int i = 0; i < 4 && line.rfind("tarvo-plan: ", 0) != 0; ++i) line = running.read_line();
    EXPECT_EQ(0u, line.find("tarvo-plan: 0 of 1 handsets passed")) << strsignal(c.signal) << ": " << line;
    EXPECT_EQ(4, running.stop()) << strsignal(c.signal);
    json rec = read_record(dir + "/out");
    const json &h = rec["handsets"][0];
    EXPECT_TRUE(h["interrupted"].get<bool>());
    EXPECT_EQ(c.verdict, h["steps"][0]["verdict"]) << strsignal(c.signal);
    EXPECT_EQ("stopped by a signal before the end of the plan", h["steps"][1]["reason"]);
  }
}

// A file-size limit (RLIMIT_FSIZE, which binds root too) stands for a full
// disk: writes past it fail with EFBIG. Runs tarvo-plan with the limit in
// KiB, SIGXFSZ ignored so that the write fails rather than the program.
run_result run_plan_limited(int kib, const std::vector<std::string> &words) {
  std::vector<std::string> argv = {"/bin/bash", "-c", "trap '' XFSZ; ulimit -f " + std::to_string(kib) + "; exec \"$@\"",
                                   "bash", TOOLS_DIR "/tarvo-plan"};
  argv.insert(argv.end(), words.begin(), words.end());
  return run_program(argv);
}

// The place of the results is tried before anything is sent.
TEST(PlanOutputs, UnwritableOutIsRefusedBeforeAnythingIsSent) {
  std::string dir = fresh_dir("plan_out_refused");
  scripted_daemon d(dir + "/hs.sock", [](long long id, const std::string &) { return ok_answer(id, ""); });
  std::string plan = write_text(dir + "/plan.yaml", plan_of("one", "  - name: start\n    send: wlan0 start\n"));
  run_result r = run_plan_limited(0, plan_words(plan, d, dir + "/out"));
  EXPECT_EQ(2, r.exit_code) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.err.find("cannot write " + dir + "/out/.")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find(".tmp/.trial: File too large")) << r.err;
  EXPECT_EQ(0, all_entries_in(dir + "/out")) << "nothing of the trial is left in DIR";
  // DIR/latest is pointed at each run: anything else there is refused.
  ASSERT_EQ(0, mkdir((dir + "/taken").c_str(), 0755));
  ASSERT_EQ(0, mkdir((dir + "/taken/latest").c_str(), 0755));
  r = run_plan(plan_words(plan, d, dir + "/taken"));
  EXPECT_EQ(2, r.exit_code) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.err.find(dir + "/taken/latest is not a symbolic link")) << r.err;
  EXPECT_EQ(1, all_entries_in(dir + "/taken"));
  EXPECT_EQ(0u, d.connections());
  // Nothing of the trial is left beside the place.
  EXPECT_EQ(4, entries_in(dir)) << "only the plan, the socket and the two DIRs";
}

// A write that fails at the end (a full disk) keeps the previous run's
// results in place and puts this run's record on standard output.
TEST(PlanOutputs, FullDiskPutsTheRecordOnStandardOutput) {
  std::string dir = fresh_dir("plan_full_disk");
  const std::string big = std::string(8000, 'x');
  scripted_daemon d(dir + "/hs.sock", [&](long long id, const std::string &) { return ok_answer(id, big); });
  std::string out = dir + "/out";
  std::string first = write_text(dir + "/first.yaml", plan_of("first", "  - name: start\n    send: wlan0 start\n"));
  ASSERT_EQ(0, run_plan(plan_words(first, d, out)).exit_code);
  std::string second = write_text(dir + "/second.yaml", plan_of("second", "  - name: start\n    send: wlan0 start\n"));
  run_result r = run_plan_limited(4, plan_words(second, d, out));
  EXPECT_EQ(7, r.exit_code) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("File too large")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("the record follows on standard output")) << r.err;
  size_t at = r.out.find("{\n");
  ASSERT_NE(std::string::npos, at) << r.out;
  json rec = json::parse(r.out.substr(at), nullptr, false);
  ASSERT_TRUE(rec.is_object()) << r.out;
  EXPECT_EQ("second", rec["plan"]["name"]);
  EXPECT_NE(std::string::npos, rec["handsets"][0]["steps"][0]["lines"][0]["answer"].get<std::string>().find(big));
  EXPECT_EQ("first", read_record(out)["plan"]["name"]);
  EXPECT_EQ(4, entries_in(dir)) << "the plans, the socket and DIR, nothing half-made";
  EXPECT_EQ(2, all_entries_in(out)) << "the first run and latest, nothing half-made";
}

// A disk that fills while the handsets run loses nothing: what the spools
// beside DIR could not take stays in memory, and the record that cannot be
// put in place follows whole on standard output.
TEST(PlanOutputs, DiskFullMidRunLosesNothing) {
  std::string dir = fresh_dir("plan_full_mid_run");
  auto text_of = [](long long id) { return "answer " + std::to_string(id) + " " + std::string(2000, 'y') + " end"; };
  scripted_daemon d(dir + "/hs.sock", [&](long long id, const std::string &) { return ok_answer(id, text_of(id)); });
  std::string steps;
  const int STEPS = 60;
  for (int i = 0; i < STEPS; ++i) steps += "  - name: s" + std::to_string(i) + "\n    send: wlan0 start\n";
  std::string plan = write_text(dir + "/plan.yaml", plan_of("filling", steps));
  // 48 KiB: each spool's first writes fit, its later ones do not.
  run_result r = run_plan_limited(48, plan_words(plan, d, dir + "/out"));
  EXPECT_EQ(7, r.exit_code) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("File too large")) << r.err;
  size_t at = r.out.find("{\n");
  ASSERT_NE(std::string::npos, at) << r.out;
  expect_one_dump(r.out.substr(at));
  json rec = json::parse(r.out.substr(at), nullptr, false);
  ASSERT_TRUE(rec.is_object());
  const json &runs = rec["handsets"][0]["steps"];
  ASSERT_EQ(static_cast<size_t>(STEPS), runs.size());
  for (int i = 0; i < STEPS; ++i) {
    EXPECT_EQ("s" + std::to_string(i), runs[i]["step"]);
    json answer = json::parse(runs[i]["lines"][0]["answer"].get<std::string>(), nullptr, false);
    ASSERT_TRUE(answer.is_object()) << i;
    EXPECT_EQ(text_of(i + 1), answer["text"]) << i;
  }
  EXPECT_EQ(3, entries_in(dir)) << "the plan, the socket and DIR, nothing half-made";
  EXPECT_EQ(0, all_entries_in(dir + "/out")) << "no spool and no run half-made";
}

// Waits for count changes (a file made, written, renamed or removed) in
// the directories that watch looks at, or for the process of pidfd to end,
// up to 10 s each. Returns the changes seen.
int wait_for_changes(int watch, int pidfd, int count) {
  int seen = 0;
  while (seen < count) {
    pollfd p[2] = {{watch, POLLIN, 0}, {pidfd, POLLIN, 0}};
    if (poll(p, 2, 10000) <= 0 || (p[0].revents == 0 && p[1].revents != 0)) break;
    alignas(inotify_event) char buf[4096];
    ssize_t n = read(watch, buf, sizeof buf);
    for (ssize_t at = 0; at < n; ++seen) at += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(buf + at)->len;
  }
  return seen;
}

// Every run directory in DIR (those not hidden) is one run's whole set:
// each of its three files carries the directory's name, its run_id.
void expect_whole_runs(const std::string &out, int round) {
  DIR *d = opendir(out.c_str());
  ASSERT_NE(nullptr, d);
  while (dirent *e = readdir(d)) {
    const std::string id = e->d_name;
    if (id[0] == '.' || id == "latest" || id == "notes.txt") continue;
    const std::string run = out + "/" + id;
    json rec = json::parse(read_file(run + "/record.json"), nullptr, false);
    ASSERT_TRUE(rec.is_object()) << run << " " << round;
    EXPECT_EQ(id, rec["run_id"]) << round;
    EXPECT_EQ(1, junit_count_in(run + "/junit.xml", "//property[@name='run_id'][@value='" + id + "']")) << round;
    EXPECT_NE(std::string::npos, read_file(run + "/report.html").find("content=\"" + id + "\"")) << round;
  }
  closedir(d);
}

// Killed at any moment, the program leaves whole runs, never files of two
// side by side, and latest names one of them; nothing in DIR is replaced.
TEST(PlanOutputs, KillNeverMixesTwoRuns) {
  std::string dir = fresh_dir("plan_kill");
  scripted_daemon d(dir + "/hs.sock", [](long long id, const std::string &) { return ok_answer(id, "done"); });
  std::string out = dir + "/out";
  const std::string plans[] = {write_text(dir + "/a.yaml", plan_of("plan-a", "  - name: start\n    send: wlan0 start\n")),
                               write_text(dir + "/b.yaml", plan_of("plan-b", "  - name: start\n    send: wlan0 start\n"))};
  ASSERT_EQ(0, run_plan(plan_words(plans[0], d, out)).exit_code);
  write_text(out + "/notes.txt", "the operator's own\n");
  const uint32_t changes = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE;
  for (int round = 0; round < 32; ++round) {
    std::vector<std::string> argv = {TOOLS_DIR "/tarvo-plan"};
    for (const std::string &w : plan_words(plans[round % 2], d, out)) argv.push_back(w);
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, out.c_str(), changes), 0);
    {
      background running(argv);
      int pidfd = static_cast<int>(syscall(SYS_pidfd_open, running.pid(), 0));
      ASSERT_GE(pidfd, 0);
      // The handset's line comes just before the results are written; the
      // kill follows the k-th change of the writing in the directories,
      // k = 0 to 7 in turn, so it falls at one moment after another.
      EXPECT_EQ(0u, running.read_line().find("hs: pass")) << round;
      alignas(inotify_event) char drain[4096];
      while (read(watch, drain, sizeof drain) > 0) {
      }
      wait_for_changes(watch, pidfd, round % 8);
      kill(running.pid(), SIGKILL);
      running.stop();
      close(pidfd);
    }
    close(watch);
    std::string name = read_record(out)["plan"]["name"];
    EXPECT_EQ(1, junit_count(out, "/testsuites[@name='" + name + "']")) << round;
    EXPECT_NE(std::string::npos, read_file(out + "/latest/report.html").find("<h1>" + name + "</h1>")) << round;
    EXPECT_EQ("the operator's own\n", read_file(out + "/notes.txt")) << round;
    expect_whole_runs(out, round);
  }
}


// Units on the line: a serial per handset from the options or a scanner,
// checked before anything is sent, and each run of a serial counted.
const char UNIT_PLAN[] = "name: unit check\nserial_pattern: 'SN[0-9]{4}'\nretest: {max_attempts: 2}\nsteps:\n"
                         "  - name: start\n    send: wlan0 start\n";

TEST(PlanUnits, BadSerialsAndLabelsAreRefusedBeforeAnythingIsSent) {
  std::string dir = fresh_dir("plan_units_refused");
  scripted_daemon a(dir + "/a.sock", [](long long id, const std::string &) { return ok_answer(id, ""); });
  scripted_daemon b(dir + "/b.sock", [](long long id, const std::string &) { return ok_answer(id, ""); });
  std::string plan = write_text(dir + "/unit.yaml", UNIT_PLAN);
  std::string from_mac = write_text(dir + "/mac.yaml", "name: m\nserial_from: mac\nsteps:\n  - name: mac\n"
                                                       "    send: wlan0 get_mac\n");
  const std::string A = "a=" + a.endpoint(), B = "b=" + b.endpoint();
  const struct {
    std::vector<std::string> words;  // after the plan and --out
    std::string input;               // standard input
    const char *what;
  } cases[] = {
      {{"--handset", A + ",serial="}, "", "handset a: serial \"\": a serial cannot be empty"},
      {{"--handset", A + ",serial=SN 1"}, "", "a serial is printable ASCII without blanks"},
      {{"--handset", A + ",serial=" + std::string(65, '7')}, "", "a serial has at most 64 characters"},
      // The whole serial must be of the pattern.
      {{"--handset", A + ",serial=SN123"}, "", "serial SN123 is not of the plan's serial_pattern SN[0-9]{4}"},
      {{"--handset", A + ",serial=xSN1234"}, "", "serial xSN1234 is not of the plan's serial_pattern"},
      {{"--handset", A + ",serial=SN1234", "--handset", B + ",serial=SN1234"}, "",
       "handsets a and b both have serial SN1234"},
      // A scanner types one serial a line, for each handset that has none.
      {{"--handset", A + ",serial=SN0001", "--handset", B, "--scan"}, "SN0001\n", "handsets a and b both have serial"},
      {{"--handset", A, "--handset", B, "--scan"}, "SN0001\n", "the input ended before handset b had a serial"},
      {{"--handset", A, "--scan"}, "", "the input ended before handset a had a serial"},
      {{"--handset", A, "--handset", B, "--scan"}, "\nSN0002\n", "a blank line before handset a had a serial"},
      {{"--handset", A, "--scan"}, "SN\x01" "1\n", "a serial is printable ASCII without blanks"},
      {{"--handset", A, "--scan"}, std::string(5000, '1') + "\n", "a serial has at most 64 characters"},
      {{"--handset", A, "--station", ""}, "", "--station cannot be empty"},
      {{"--handset", A, "--station", std::string(65, 's')}, "", "--station has at most 64 bytes"},
      {{"--handset", A, "--operator", "Ann\tLee"}, "", "--operator cannot hold control characters"},
      {{"--handset", A, "--operator", "\xc3("}, "", "--operator is not UTF-8"},
      {{"--handset", A, "--operator", " Ann"}, "", "--operator cannot start or end with a blank"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = {TOOLS_DIR "/tarvo-plan", plan, "--out", dir + "/out"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    run_result r = run_program(argv, {}, c.input);
    EXPECT_EQ(2, r.exit_code) << c.what << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.what)) << r.err;
  }
  // A plan that takes the serial from its handset takes none from the options.
  for (const std::vector<std::string> &words :
       {std::vector<std::string>{"--handset", A + ",serial=SN0001"}, {"--handset", A, "--scan"}}) {
    std::vector<std::string> argv = {TOOLS_DIR "/tarvo-plan", from_mac, "--out", dir + "/out"};
    argv.insert(argv.end(), words.begin(), words.end());
    run_result r = run_program(argv, {}, "SN0001\n");
    EXPECT_EQ(2, r.exit_code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("the plan takes each serial from its step mac")) << r.err;
  }
  EXPECT_EQ(0u, a.connections());
  EXPECT_EQ(0u, b.connections());
}

// A second run into the same DIR keeps the first whole beside it, latest
// names the second, and the serial's attempts are counted from the
// records: other plans', foreign and broken files are passed over. A
// serial that has used its attempts is refused before anything is sent.
TEST(PlanUnits, RerunKeepsBothRunsAndCountsTheAttempts) {
  std::string dir = fresh_dir("plan_units_rerun");
  scripted_daemon a(dir + "/a.sock", [](long long id, const std::string &) { return ok_answer(id, ""); });
  scripted_daemon b(dir + "/b.sock", [](long long id, const std::string &) { return ok_answer(id, ""); });
  std::string plan = write_text(dir + "/unit.yaml", UNIT_PLAN);
  const std::string out = dir + "/out";
  auto run = [&](const std::string &input, const std::vector<std::string> &more = {}) {
    std::vector<std::string> argv = {TOOLS_DIR "/tarvo-plan", plan, "--out", out, "--handset",
                                     "a=" + a.endpoint(), "--handset", "b=" + b.endpoint() + ",serial=SN0009", "--scan"};
    argv.insert(argv.end(), more.begin(), more.end());
    return run_program(argv, {}, input);
  };
  run_result first = run("SN0001\n", {"--station", "line-3/st-7", "--operator", "Jörg <&>"});
  ASSERT_EQ(0, first.exit_code) << first.out << first.err;
  EXPECT_NE(std::string::npos, first.err.find("serial of a: ")) << first.err;
  EXPECT_EQ(std::string::npos, first.err.find("serial of b")) << first.err;
  const std::string first_id = latest_run(out);
  json rec = read_record(out);
  EXPECT_EQ(2, rec["schema_version"]);
  EXPECT_EQ(first_id, rec["run_id"]);
  EXPECT_EQ(1, std::regex_match(first_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ("line-3/st-7", rec["station"]);
  EXPECT_EQ("Jörg <&>", rec["operator"]);
  EXPECT_EQ(read_file(plan), rec["plan_text"]);
  EXPECT_TRUE(rec["limits_sha256"].is_null());
  // The scripted daemons answer the versions query as an older daemon does.
  EXPECT_EQ(json({{"tarvod", nullptr}, {"libtarvo", nullptr}}), rec["versions"]["handsets"]["a"]);
  const json &unit_a = rec["handsets"][0];
  EXPECT_EQ("a", unit_a["slot"]);
  EXPECT_EQ("SN0001", unit_a["serial"]);
  EXPECT_EQ(1, unit_a["attempt"]);
  EXPECT_EQ(json::array(), unit_a["previous_run_ids"]);
  EXPECT_EQ("SN0009", rec["handsets"][1]["serial"]);
  // The console, the JUnit suites and the report's tiles lead with the serial.
  EXPECT_NE(std::string::npos, first.out.find("SN0001 (a): pass (1 of 1 runs passed, ")) << first.out;
  EXPECT_NE(std::string::npos, first.out.find("SN0009 (b): pass (1 of 1 runs passed, ")) << first.out;
  EXPECT_NE(std::string::npos, first.out.find("report " + out + "/" + first_id + "/report.html\n")) << first.out;
  EXPECT_EQ(1, junit_count(out, "//testsuite[@name='SN0001']/properties[property[@name='slot'][@value='a']]"
                                "[property[@name='run_id'][@value='" + first_id + "']]"
                                "[property[@name='station'][@value='line-3/st-7']]"));
  const std::string html = read_file(out + "/latest/report.html");
  EXPECT_NE(std::string::npos, html.find("<b>SN0001 (a) pass</b>")) << html.substr(0, 3000);
  EXPECT_NE(std::string::npos, html.find("<meta name=\"tarvo-run-id\" content=\"" + first_id + "\">"));
  EXPECT_NE(std::string::npos, html.find("run " + first_id + ", station line-3/st-7, operator Jörg &lt;&amp;&gt;"));

  // Beside the runs: another plan's record of the same serial, a broken
  // record, a foreign file and a directory of something else.
  ASSERT_EQ(0, mkdir((out + "/other-plan").c_str(), 0755));
  json other = read_record(out);
  other["plan"]["name"] = "another plan";
  other["run_id"] = "other-plan";
  write_text(out + "/other-plan/record.json", other.dump());
  ASSERT_EQ(0, mkdir((out + "/broken").c_str(), 0755));
  write_text(out + "/broken/record.json", "{\"schema_version\": 2, \"run_id\": ");
  ASSERT_EQ(0, mkdir((out + "/photos").c_str(), 0755));
  write_text(out + "/notes.txt", "the operator's own\n");

  run_result second = run("SN0001\n");
  ASSERT_EQ(0, second.exit_code) << second.out << second.err;
  const std::string second_id = latest_run(out);
  EXPECT_NE(first_id, second_id);
  rec = read_record(out);
  EXPECT_EQ(2, rec["handsets"][0]["attempt"]);
  EXPECT_EQ(json::array({first_id}), rec["handsets"][0]["previous_run_ids"]);
  EXPECT_TRUE(rec["station"].is_null());
  EXPECT_EQ(1, junit_count(out, "//testsuite[@name='SN0001']/properties/property[@name='attempt'][@value='2']"));
  // The first run stands as it was.
  json kept = json::parse(read_file(out + "/" + first_id + "/record.json"));
  EXPECT_EQ(first_id, kept["run_id"]);
  EXPECT_EQ(1, kept["handsets"][0]["attempt"]);
  EXPECT_EQ("the operator's own\n", read_file(out + "/notes.txt"));
  EXPECT_EQ(7, all_entries_in(out)) << "two runs, latest and the four others'";

  // Two attempts are all that retest allows SN0001: refused before anything
  // is sent, with its attempts named; SN0009 has had two as well.
  const size_t connections = a.connections() + b.connections();
  run_result third = run("SN0001\n");
  EXPECT_EQ(2, third.exit_code) << third.out << third.err;
  EXPECT_NE(std::string::npos, third.err.find("handset a: serial SN0001 has had its 2 attempts with plan unit check "
                                              "(retest allows 2)"))
      << third.err;
  EXPECT_EQ(connections, a.connections() + b.connections());
  EXPECT_EQ(second_id, latest_run(out));
  EXPECT_EQ(7, all_entries_in(out));
}

// A plan may take each unit's serial from its handset: the MAC that
// get_mac answers. The handsets' daemons report their versions.
TEST_F(PlanRun, SerialFromTheMac) {
  start(1);
  std::string plan = write_text(dir + "/mac.yaml", R"(name: by mac
serial_pattern: '([0-9a-f]{2}:){5}[0-9a-f]{2}'
serial_from: mac
steps:
  - name: start
    send: wlan0 start
  - name: mac
    send: wlan0 get_mac
  - name: stop
    send: wlan0 stop
)");
  run_result r = run_plan(words(plan));
  ASSERT_EQ(0, r.exit_code) << r.out << r.err;
  json rec = read_record(dir + "/out");
  const json &h = rec["handsets"][0];
  const std::string mac = json::parse(h["steps"][1]["lines"][0]["answer"].get<std::string>())["value"];
  EXPECT_EQ(17u, mac.size()) << mac;
  EXPECT_EQ(mac, h["serial"]);
  EXPECT_EQ(1, h["attempt"]);
  EXPECT_EQ("hs1", h["slot"]);
  EXPECT_EQ(0u, r.out.find(mac + " (hs1): pass (3 of 3 runs passed, ")) << r.out;
  EXPECT_EQ(1, junit_count(dir + "/out", "//testsuite[@name='" + mac + "']/properties/property[@name='slot'][@value='hs1']"));
  EXPECT_EQ(json({{"tarvod", TARVO_VERSION}, {"libtarvo", TARVO_VERSION}}), rec["versions"]["handsets"]["hs1"]);
}

// A serial from the handset that is not of the pattern, or whose attempts
// are used up, ends that handset's run with an error; its teardown still
// runs.
TEST(PlanUnits, SerialFromTheHandsetRefusedMidRun) {
  std::string dir = fresh_dir("plan_units_from");
  std::mutex lock;  // the MAC is set here and read by the daemon's thread
  std::string mac = "02:00:00:00:00:01";
  scripted_daemon d(dir + "/hs.sock", [&](long long id, const std::string &line) {
    std::lock_guard<std::mutex> hold(lock);
    return line == "wlan0 get_mac" ? ok_answer(id, mac, "\"" + mac + "\"") : ok_answer(id, "");
  });
  std::string plan = write_text(dir + "/mac.yaml", R"(name: by mac
serial_pattern: '02:00:00:00:00:0[0-9]'
serial_from: mac
retest: {max_attempts: 1}
steps:
  - name: mac
    send: wlan0 get_mac
  - name: start
    send: wlan0 start
teardown:
  - name: stop
    send: wlan0 stop
)");
  const struct {
    std::string mac;
    const char *reason;
    bool serial_known;
  } cases[] = {
      {"02:00:00:00:00:01", "", true},
      {"02:00:00:00:00:01", "serial 02:00:00:00:00:01 has had its 1 attempts with plan by mac (retest allows 1)", true},
      // The refused run was no attempt.
      {"02:00:00:00:00:01", "serial 02:00:00:00:00:01 has had its 1 attempts with plan by mac (retest allows 1)", true},
      {"02:00:00:00:00:1f", "serial 02:00:00:00:00:1f from step mac is not of the plan's serial_pattern", false},
      {"02:00:00:00:00 01", "serial \"02:00:00:00:00 01\" from step mac: a serial is printable ASCII without blanks",
       false},
  };
  for (const auto &c : cases) {
    {
      std::lock_guard<std::mutex> hold(lock);
      mac = c.mac;
    }
    run_result r = run_plan(plan_words(plan, d, dir + "/out"));
    const json h = read_record(dir + "/out")["handsets"][0];
    EXPECT_TRUE(h["torn_down"].get<bool>()) << c.mac;
    EXPECT_EQ("pass", h["teardown"][0]["verdict"]) << c.mac;
    EXPECT_EQ(c.serial_known ? json(c.mac) : json(nullptr), h["serial"]) << c.mac;
    if (*c.reason == '\0') {
      EXPECT_EQ(0, r.exit_code) << r.out << r.err;
      EXPECT_TRUE(h["refused"].is_null());
      continue;
    }
    EXPECT_EQ(3, r.exit_code) << r.out << r.err;
    EXPECT_EQ("error", h["verdict"]);
    EXPECT_TRUE(h["attempt"].is_null()) << h["attempt"];
    EXPECT_NE(std::string::npos, h["refused"].get<std::string>().find(c.reason)) << h["refused"];
    EXPECT_EQ("error", h["steps"][1]["verdict"]);
    EXPECT_FALSE(h["steps"][1]["lines"][0]["sent"].get<bool>());
    EXPECT_EQ(h["refused"], h["steps"][1]["reason"]);
    EXPECT_NE(std::string::npos, r.out.find(c.reason)) << r.out;
    // The line of the failures leads with the serial learnt mid-run.
    EXPECT_NE(std::string::npos, r.out.find(std::string("\n  ") + (c.serial_known ? c.mac + " (hs)" : "hs") +
                                            ": error, start: " + c.reason))
        << r.out;
    EXPECT_EQ(1, junit_count(dir + "/out", "//testsuite/properties/property[@name='refused']"));
  }

  // With a store: the unit passed its one attempt, and the store keeps
  // that alone, however often it is refused afterwards.
  {
    std::lock_guard<std::mutex> hold(lock);
    mac = "02:00:00:00:00:02";
  }
  std::vector<std::string> words = plan_words(plan, d, dir + "/stored");
  words.insert(words.end(), {"--store", dir + "/store.db"});
  for (int exit_code : {0, 3, 3}) EXPECT_EQ(exit_code, run_plan(words).exit_code);
  run_result stats = run_program({TOOLS_DIR "/tarvo-stats", "--store", dir + "/store.db", "--json"});
  ASSERT_EQ(0, stats.exit_code) << stats.err;
  const json figures = json::parse(stats.out);
  EXPECT_EQ(1, figures["units"]);
  EXPECT_EQ(1.0, figures["final_yield"]) << stats.out;
  EXPECT_NE(std::string::npos, read_file(dir + "/stored/latest/record.json").find("has had its 1 attempts"));
}


// A step's measures, each reading the answer to its own line: the step
// fails when any fails, its reason naming each; a measure whose line got
// no answer that met the expectation is an error; a value that passes
// near a limit is marked marginal in every output.
TEST(PlanMeasures, ListLinesEqualsAndMarginal) {
  std::string dir = fresh_dir("plan_measures");
  scripted_daemon d(dir + "/hs.sock", [](long long id, const std::string &line) -> std::optional<std::string> {
    if (line == "wlan0 get_channel") return ok_answer(id, "ret: 6 :end", "6");
    if (line == "wlan0 get_rssi") return ok_answer(id, "ret: -32 :end", "-32");
    return json{{"id", id}, {"ok", false}, {"outcome", "refused"}, {"reason", "not now"}}.dump();
  });
  std::string plan = write_text(dir + "/plan.yaml", plan_of("measures", R"(  - name: both pass
    send: [wlan0 get_channel, wlan0 get_rssi]
    measure:
      - {name: channel, field: value, line: 1, equals: 6}
      - {name: rssi, field: value, line: 2, min: -60, max: -30, marginal: 10, unit: dBm}
  - name: both fail
    send: [wlan0 get_rssi, wlan0 get_channel]
    measure:
      - {name: channel2, field: value, equals: 0x7}
      - {name: rssi2, pattern: 'ret: (-?\d+)', line: 1, min: -31, max: -30}
  - name: second refused
    send: [wlan0 get_channel, wlan0 get_tx_power]
    measure:
      - {name: channel3, field: value, line: 1, equals: 6}
      - {name: power3, field: value}
)"));
  std::string out = dir + "/out";
  run_result r = run_plan(plan_words(plan, d, out));
  EXPECT_EQ(1, r.exit_code) << r.out << r.err;
  expect_one_dump(read_file(out + "/latest/record.json"));
  json steps = read_record(out)["handsets"][0]["steps"];
  ASSERT_EQ(3u, steps.size());

  EXPECT_EQ("pass", steps[0]["verdict"]);
  // The first measure keeps the form a step with one measure has.
  EXPECT_EQ((json{{"name", "channel"}, {"pattern", nullptr}, {"field", "value"}, {"unit", ""}, {"min", nullptr},
                  {"max", nullptr}, {"value", 6}, {"text", "6"}, {"verdict", "pass"}}),
            steps[0]["measure"]);
  EXPECT_EQ((json{{"name", "channel"}, {"value", 6}, {"text", "6"}, {"unit", ""}, {"min", nullptr}, {"max", nullptr},
                  {"equals", 6}, {"result", "pass"}, {"marginal", false}}),
            steps[0]["measures"][0]);
  EXPECT_EQ((json{{"name", "rssi"}, {"value", -32}, {"text", "-32"}, {"unit", "dBm"}, {"min", -60}, {"max", -30},
                  {"equals", nullptr}, {"result", "pass"}, {"marginal", true}}),
            steps[0]["measures"][1]);

  EXPECT_EQ("fail", steps[1]["verdict"]);
  EXPECT_EQ("channel2 6 is not 7; rssi2 -32 outside -31 .. -30", steps[1]["reason"]);
  EXPECT_EQ("fail", steps[1]["measures"][0]["result"]);
  EXPECT_EQ("fail", steps[1]["measures"][1]["result"]);

  EXPECT_EQ("fail", steps[2]["verdict"]);
  EXPECT_EQ("expected ok, got refused: not now", steps[2]["reason"]);
  EXPECT_EQ("pass", steps[2]["measures"][0]["result"]);
  EXPECT_EQ(6, steps[2]["measures"][0]["value"]);
  EXPECT_EQ("error", steps[2]["measures"][1]["result"]);
  EXPECT_EQ(nullptr, steps[2]["measures"][1]["value"]);

  expect_valid_junit(out);
  EXPECT_EQ(1, junit_count(out, "//testcase[@name='both fail']/failure[@type='limit']"
                                "[contains(@message, 'channel2 6 is not 7')][contains(@message, 'rssi2 -32 outside')]"));
  EXPECT_EQ(1, junit_count(out, "//testcase[@name='both pass']/system-out"
                                "[contains(., 'marginal: rssi -32 dBm within 10% of its limits -60 .. -30')]"));
  EXPECT_EQ(1, junit_count(out, "//system-out[contains(., 'marginal:')]"));
  std::string html = read_file(out + "/latest/report.html");
  EXPECT_EQ(1u, occurrences(html, " marginal\" title=\"marginal: near a limit.")) << html;
  EXPECT_NE(std::string::npos, html.find("-32 dBm (marginal)"));
  for (const char *name : {"channel", "rssi", "channel2", "rssi2", "channel3", "power3"})
    EXPECT_EQ(1u, occurrences(html, "<h3 id=\"m-" + std::string(name) + "\">")) << name;
  EXPECT_NE(std::string::npos, html.find("step both pass, limits = 6, read from the answer's field"));
  // Each measure's cell has its own verdict: channel3 passed in a run that failed.
  size_t table = html.find("<h3 id=\"m-channel3\">");
  ASSERT_NE(std::string::npos, table);
  EXPECT_EQ(table + html.substr(table).find("<td class=\"num pass\""), html.find("<td class=\"num", table));
  table = html.find("<h3 id=\"m-power3\">");
  EXPECT_EQ(table + html.substr(table).find("<td class=\"num fail\""), html.find("<td class=\"num", table));
}

// --limits replaces the plan's limits by measurement name, each key it
// gives (null takes a limit away); the record names the file and its hash,
// and every output shows the limits as applied.
TEST(PlanLimits, OverrideChangesTheVerdict) {
  std::string dir = fresh_dir("plan_limits");
  scripted_daemon d(dir + "/hs.sock", [](long long id, const std::string &) { return ok_answer(id, "rx=7"); });
  std::string plan = write_text(dir + "/plan.yaml", plan_of("limits", rx_step("rx=(\\d+)", ", min: 5, max: 9")));
  const struct {
    const char *limits;  // nullptr: none
    int status;
    const char *reason;
    json min, max, equals;
  } cases[] = {
      {nullptr, 0, "", 5, 9, nullptr},
      {"rx: {min: 8, unit: frames}\n", 1, "rx 7 frames outside 8 .. 9", 8, 9, nullptr},
      {"# a station's own\nrx:\n  equals: 0x6\n  min: null\n  max: null\n", 1, "rx 7 is not 6", nullptr, nullptr, 6},
      {"rx: {max: null}\n", 0, "", 5, nullptr, nullptr},
  };
  for (const auto &c : cases) {
    std::string out = dir + "/out";
    std::vector<std::string> words = plan_words(plan, d, out);
    std::string limits;
    if (c.limits != nullptr) {
      limits = write_text(dir + "/limits.yaml", c.limits);
      words.insert(words.end(), {"--limits", limits});
    }
    run_result r = run_plan(words);
    EXPECT_EQ(c.status, r.exit_code) << c.limits << r.out << r.err;
    json rec = read_record(out);
    const json &step = rec["handsets"][0]["steps"][0];
    EXPECT_EQ(c.reason, step["reason"]) << c.limits;
    EXPECT_EQ(c.min, step["measures"][0]["min"]) << c.limits;
    EXPECT_EQ(c.max, step["measures"][0]["max"]) << c.limits;
    EXPECT_EQ(c.equals, step["measures"][0]["equals"]) << c.limits;
    std::string html = read_file(out + "/latest/report.html");
    if (c.limits == nullptr) {
      EXPECT_TRUE(rec["limits_sha256"].is_null());
      EXPECT_FALSE(rec.contains("limits_path"));
      EXPECT_EQ(std::string::npos, html.find("; limits "));
      continue;
    }
    run_result sum = run_program({"/usr/bin/sha256sum", limits});
    EXPECT_EQ(sum.out.substr(0, 64), rec["limits_sha256"]) << c.limits;
    EXPECT_EQ(limits, rec["limits_path"]);
    EXPECT_NE(std::string::npos, html.find("; limits " + limits + " (sha256 " + sum.out.substr(0, 16)));
    if (c.status != 0) {
      EXPECT_EQ(1, junit_count(out, "//failure[@message='" + std::string(c.reason) + "']")) << c.limits;
      EXPECT_NE(std::string::npos, html.find(c.reason)) << c.limits;
    }
  }
}

// A limits file that is wrong is refused with its file, line and column
// before anything is sent, as a plan is.
TEST(PlanLimits, EveryFaultAtItsPosition) {
  const struct {
    const char *text;
    const char *where;  // LINE:COLUMN; "" for the file alone
    const char *what;
  } cases[] = {
      {"rx: {min: 1}\nrssi: {max: 2}\n", "2:1", "the plan measures nothing named \"rssi\""},
      {"rx: {min: low}\n", "1:11", "min must be a number (or null)"},
      {"rx: {minimum: 1}\n", "1:6", "unknown key \"minimum\" in the limits of rx"},
      {"rx: {equals: 3}\n", "1:5", "the limits of rx as the file leaves them: equals takes no min or max"},
      {"rx: {max: null}\n", "1:5", "the limits of rx as the file leaves them: marginal needs both min and max"},
      {"rx: {min: 12}\n", "1:5", "the limits of rx as the file leaves them: min is above max"},
      {"rx: 5\n", "1:5", "the limits of rx must be a map of min, max, equals and unit"},
      {"- rx\n", "1:1", "the limits file must be a map from measurement names to their limits"},
      {"rx: {min: 1}\nrx: {max: 2}\n", "2:1", "measurement \"rx\" given twice"},
      {"", "1:1", "the limits file is empty"},
      {"rx: {min: [1\n", "2:1", "end of sequence flow"},
      {nullptr, "", "cannot read the limits file"},
  };
  std::string dir = fresh_dir("plan_limits_refused");
  std::string socket_path = dir + "/handset.sock", why;
  int listener = listen_unix(socket_path.c_str(), SOCK_STREAM, &why);
  ASSERT_GE(listener, 0) << why;
  std::string plan = write_text(dir + "/plan.yaml",
                                plan_of("limits", rx_step("rx=(\\d+)", ", min: 5, max: 9, marginal: 10")));
  for (const auto &c : cases) {
    std::string limits = dir + "/limits.yaml";
    if (c.text != nullptr) write_text(limits, c.text);
    else unlink(limits.c_str());
    run_result r = run_plan({plan, "--handset", "hs1=" + socket_path, "--out", dir + "/out", "--limits", limits});
    EXPECT_EQ(2, r.exit_code) << c.what;
    std::string prefix = "tarvo-plan: " + limits + (*c.where ? ":" + std::string(c.where) : "") + ": ";
    EXPECT_EQ(prefix, r.err.substr(0, prefix.size())) << c.what << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.what)) << r.err;
  }
  pollfd waiting = {listener, POLLIN, 0};
  EXPECT_EQ(0, poll(&waiting, 1, 0)) << "a refused limits file let the plan reach the handset";
  close(listener);
  EXPECT_NE(0, access((dir + "/out").c_str(), F_OK));
}


// A station program of the tests: what it does is its first word.
const char METER[] = R"(#!/bin/sh
case "$1" in
  good) echo "handset $TARVO_PLAN_HANDSET at $ch" >&2
        echo "$TARVO_PLAN_HANDSET $ch" >> "$3"
        printf '{"name": "power", "value": %s, "unit": "dBm"}\n{"name": "ch", "value": %s}\n' "$2" "$ch"
        echo '{"name": "noise", "value": -90}' ;;
  garbage) echo 'power is 20' ;;
  word) echo '{"name": "power", "value": "high"}' ;;
  lines) while :; do echo '{"name": "x", "value": 1}'; done ;;
  bytes) exec cat /dev/zero ;;
  hang) [ -n "$2" ] && echo $$ > "$2"; exec sleep 1000 ;;
  child) sleep 1000 & echo $! > "$2"; echo '{"name": "power", "value": 20}' ;;
  escape) setsid sh -c 'echo $$ > "$0"; exec sleep 1000' "$2" &
          while [ ! -s "$2" ]; do :; done
          echo '{"name": "power", "value": 20}' ;;
  status) echo 'no signal on the port' >&2; exit 3 ;;
  missing) echo '{"name": "other", "value": 1}' ;;
  unit) echo '{"name": "power", "value": 20, "unit": "mW"}' ;;
esac
)";

std::string write_meter(const std::string &dir) {
  std::string path = write_text(dir + "/meter", METER);
  chmod(path.c_str(), 0755);
  return path;
}

// Waits up to 10 s for process pid, a child of this one or not, to end.
bool ends(pid_t pid) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p = {fd, POLLIN, 0};
  bool ended = poll(&p, 1, 10000) == 1;
  close(fd);
  return ended;
}

pid_t pid_in(const std::string &path) {
  std::string text = read_file(path);
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

// A run step starts its program (relative to the plan's directory) once
// per run on each handset, with the handset's slot and the sweep value in
// its environment; each value it prints is judged by the measure of its
// name and plotted as a handset's values are; what it prints beyond those
// is kept, not judged.
TEST(PlanInstrument, ProgramValuesJudgedAndPlotted) {
  std::string dir = fresh_dir("plan_instrument");
  write_meter(dir);
  auto done = [](long long id, const std::string &) { return ok_answer(id, "done"); };
  scripted_daemon d(dir + "/hs.sock", done), d2(dir + "/hs2.sock", done);
  const std::string calls = dir + "/calls";
  std::string plan = write_text(dir + "/plan.yaml", plan_of("instrument", R"(  - name: start
    send: wlan0 start
  - name: tx power
    sweep: {variable: ch, values: [10, 20]}
    run: [./meter, good, '{ch}', ')" + calls + R"(']
    measure:
      - {name: power, min: 15, unit: dBm}
      - {name: ch, min: 10, max: 20}
)"));
  std::string out = dir + "/out";
  std::vector<std::string> words = plan_words(plan, d, out);
  words.insert(words.end(), {"--handset", "hs2=" + d2.endpoint()});
  run_result r = run_plan(words);
  EXPECT_EQ(1, r.exit_code) << r.out << r.err;
  std::vector<std::string> ran;
  std::istringstream lines(read_file(calls));
  for (std::string l; std::getline(lines, l);) ran.push_back(l);
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ((std::vector<std::string>{"hs 10", "hs 20", "hs2 10", "hs2 20"}), ran);
  expect_one_dump(read_file(out + "/latest/record.json"));
  json steps = read_record(out)["handsets"][0]["steps"];
  ASSERT_EQ(3u, steps.size());
  EXPECT_EQ("fail", steps[1]["verdict"]);
  EXPECT_EQ("power 10 dBm outside 15 .. inf", steps[1]["reason"]);
  EXPECT_EQ("pass", steps[2]["verdict"]) << steps[2];
  const json &line = steps[2]["lines"][0];
  EXPECT_EQ((json{"./meter", "good", "20", calls}), line["run"]);
  EXPECT_EQ("./meter good 20 " + calls, line["line"]);
  EXPECT_EQ(0, line["exit_status"]);
  EXPECT_EQ("ok", line["outcome"]);
  EXPECT_EQ("handset hs at 20\n", line["errors"]);
  EXPECT_NE(std::string::npos, line["output"].get<std::string>().find("\"noise\", \"value\": -90")) << line;
  EXPECT_EQ(2u, steps[2]["measures"].size());
  EXPECT_EQ(20, steps[2]["measures"][0]["value"]);
  EXPECT_EQ(20, steps[2]["measures"][1]["value"]);
  EXPECT_EQ("power", steps[2]["measure"]["name"]);
  EXPECT_EQ(nullptr, steps[2]["measure"]["pattern"]);
  EXPECT_EQ(nullptr, steps[2]["measure"]["field"]);

  expect_valid_junit(out);
  EXPECT_EQ(2, junit_count(out, "//testcase[@name='tx power [ch=10]']/failure[@type='limit']"));
  EXPECT_EQ(1, junit_count(out, "//testcase[@name='tx power [ch=20]']/system-err[.='handset hs at 20\n']"));
  EXPECT_EQ(1, junit_count(out, "//testcase[@name='tx power [ch=20]']/system-err[.='handset hs2 at 20\n']"));
  EXPECT_EQ(2, junit_count(out, "//testcase[@name='tx power [ch=20]']/system-out[contains(., '$ ./meter good 20')]"));
  std::string html = read_file(out + "/latest/report.html");
  EXPECT_EQ(1u, occurrences(html, "data-measure=\"power\"")) << html;
  EXPECT_EQ(1u, occurrences(html, "data-measure=\"ch\""));
  EXPECT_EQ(4u, occurrences(html, "<path class=\"series\""));
  EXPECT_NE(std::string::npos, html.find("printed by <code>./meter</code>"));
}

// Programs that print what is not a measurement, print without end, never
// end, leave children behind or fail: each run an error of its own, never
// a crash or a hang, and nothing of them left running in their group.
TEST(PlanInstrument, HostilePrograms) {
  std::string dir = fresh_dir("plan_instrument_hostile");
  write_meter(dir);
  scripted_daemon d(dir + "/hs.sock", [](long long id, const std::string &) { return ok_answer(id, "done"); });
  const std::string pidfile = dir + "/child.pid";
  const struct {
    const char *what;
    long timeout_ms;
    const char *verdict;
    const char *reason;
    const char *outcome;
  } cases[] = {
      {"garbage", 5000, "error", "./meter: line 1 of its output is not a JSON object {\"name\", \"value\", \"unit\"}: "
                                 "power is 20", "malformed_output"},
      {"word", 5000, "error", "./meter: line 1 of its output has a value that is not a number", "malformed_output"},
      {"lines", 5000, "error", "./meter: it printed more than 10000 lines", "cut_short"},
      {"bytes", 5000, "error", "./meter: it printed more than 1048576 bytes", "cut_short"},
      {"hang", 300, "error", "./meter: it did not end within 300 ms", "cut_short"},
      {"child", 5000, "pass", "", "ok"},
      {"escape", 300, "error", "./meter: a process it left behind kept its output open past 300 ms", "cut_short"},
      {"status", 5000, "error", "./meter exited with status 3 (no signal on the port)", "exit_status"},
      {"missing", 5000, "error", "power: ./meter printed no value of that name", "ok"},
      {"unit", 5000, "error", "power: ./meter printed it in mW, the plan measures it in dBm", "ok"},
  };
  for (const auto &c : cases) {
    unlink(pidfile.c_str());
    std::string plan = write_text(
        dir + "/plan.yaml", plan_of("hostile", "  - name: meter\n    run: [./meter, " + std::string(c.what) + ", '" +
                                                   pidfile + "']\n    timeout_ms: " + std::to_string(c.timeout_ms) +
                                                   "\n    measure: {name: power, unit: dBm, max: 30}\n"));
    std::string out = dir + "/out";
    const bool unit = std::string(c.what) == "unit";
    std::vector<std::string> words = plan_words(plan, d, out);
    if (unit) words.insert(words.end(), {"--store", dir + "/unit.db"});
    run_result r = run_plan(words);
    EXPECT_EQ(std::string(c.verdict) == "pass" ? 0 : 3, r.exit_code) << c.what << "\n" << r.out << r.err;
    json step = read_record(out)["handsets"][0]["steps"][0];
    if (unit) {
      // A value in another unit is no value of the measurement, in the
      // record or in the store's figures.
      EXPECT_TRUE(step["measures"][0]["value"].is_null()) << step["measures"];
      run_result stats = run_program({TOOLS_DIR "/tarvo-stats", "--store", dir + "/unit.db", "--json"});
      ASSERT_EQ(0, stats.exit_code) << stats.err;
      EXPECT_EQ(0, json::parse(stats.out)["measurements"]["power"]["n"]) << stats.out;
    }
    EXPECT_EQ(c.verdict, step["verdict"]) << c.what;
    EXPECT_EQ(0u, step["reason"].get<std::string>().find(c.reason)) << c.what << ": " << step["reason"];
    EXPECT_EQ(c.outcome, step["lines"][0]["outcome"]) << c.what;
    EXPECT_LE(step["lines"][0]["output"].get<std::string>().size(), 1u << 20) << c.what;
    expect_valid_junit(out);
    if (std::string(c.verdict) == "error") {
      EXPECT_EQ(1, junit_count(out, "//testcase/error[@type='instrument']")) << c.what;
    }
    if (std::string(c.what) == "child") {
      EXPECT_TRUE(ends(pid_in(pidfile))) << "the child it left behind is still running";
    } else if (std::string(c.what) == "escape") {
      // Out of its group it is out of reach; it is ended here.
      pid_t escaped = pid_in(pidfile);
      ASSERT_GT(escaped, 0);
      kill(escaped, SIGKILL);
      EXPECT_TRUE(ends(escaped));
    }
  }
}

// The descriptors of this process that are not sockets (the handset's
// connections come and go on their own), a line each.
std::string open_descriptors() {
  std::set<std::string> open;
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return "";
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.' || atoi(e->d_name) == dirfd(d)) continue;
    char target[256] = {};
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    // One that is gone by now was a connection the daemon's thread closed.
    if (readlink(link.c_str(), target, sizeof target - 1) <= 0 || strncmp(target, "socket:", 7) == 0) continue;
    open.insert(std::string(e->d_name) + " " + target);
  }
  closedir(d);
  std::string list;
  for (const std::string &fd : open) list += fd + "\n";
  return list;
}

// In the runner's own process: every program of a run is reaped and every
// descriptor it was given is closed, however it ended, and a stop ends a
// program that would not end by itself.
TEST(PlanInstrument, NoDescriptorLeftNoChildUnreaped) {
  std::string dir = fresh_dir("plan_instrument_leaks");
  write_meter(dir);
  scripted_daemon d(dir + "/hs.sock", [](long long id, const std::string &) { return ok_answer(id, "done"); });
  const std::string pidfile = dir + "/child.pid";
  std::string steps;
  for (const char *what : {"garbage", "lines", "bytes", "hang", "child", "status", "missing"})
    steps += "  - name: " + std::string(what) + "\n    run: [./meter, " + what + ", '" + pidfile +
             "']\n    timeout_ms: 300\n    measure: {name: " + (what == std::string("child") ? "power" : what) + "}\n";
  std::string plan_path = write_text(dir + "/plan.yaml", plan_of("leaks", steps));
  plan p;
  std::string why;
  ASSERT_TRUE(load_plan(plan_path, &p, &why)) << why;
  const std::string before = open_descriptors();
  auto [h, runs] = run_and_keep(p, "hs", d.endpoint(), 5000, -1);
  ASSERT_EQ(7u, runs.size());
  EXPECT_EQ(verdict::PASS, runs[4].result) << runs[4].reason;
  for (size_t i : {0, 1, 2, 3, 5, 6}) EXPECT_EQ(verdict::ERROR, runs[i].result) << i << ": " << runs[i].reason;
  EXPECT_EQ(before, open_descriptors());
  int status;
  EXPECT_EQ(-1, waitpid(-1, &status, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
  EXPECT_TRUE(ends(pid_in(pidfile)));

  // A stop ends the program at once, long before its timeout: it is asked
  // for once the program has written its pid.
  const std::string started = dir + "/started.pid";
  std::string hang = write_text(dir + "/hang.yaml", plan_of("hang", "  - name: hang\n    run: [./meter, hang, '" +
                                                                    started + "']\n    timeout_ms: 3600000\n"));
  ASSERT_TRUE(load_plan(hang, &p, &why)) << why;
  int stop[2];
  ASSERT_EQ(0, pipe2(stop, O_CLOEXEC));
  int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CLOSE_WRITE), 0);
  auto running = std::async(std::launch::async, [&] { return run_and_keep(p, "hs", d.endpoint(), 3600000, stop[0]); });
  for (bool seen = false; !seen;) {
    pollfd w = {watch, POLLIN, 0};
    ASSERT_EQ(1, poll(&w, 1, 10000)) << "the program never started";
    alignas(inotify_event) char buf[4096];
    ssize_t n = read(watch, buf, sizeof buf);
    for (ssize_t at = 0; at < n;) {
      auto *e = reinterpret_cast<inotify_event *>(buf + at);
      seen |= e->len > 0 && std::string(e->name) == "started.pid";
      at += sizeof(inotify_event) + e->len;
    }
  }
  close(watch);
  const pid_t program = pid_in(started);
  ASSERT_EQ(1, write(stop[1], "s", 1));
  ASSERT_EQ(std::future_status::ready, running.wait_for(std::chrono::seconds(20)));
  auto [stopped, stopped_runs] = running.get();
  EXPECT_TRUE(stopped.interrupted);
  ASSERT_EQ(1u, stopped_runs.size());
  EXPECT_EQ(verdict::ERROR, stopped_runs[0].result);
  EXPECT_EQ("stopped by a signal", stopped_runs[0].reason);
  EXPECT_TRUE(ends(program));
  close(stop[0]);
  close(stop[1]);
  EXPECT_EQ(-1, waitpid(-1, &status, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

}  // namespace
