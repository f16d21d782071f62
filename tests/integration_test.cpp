// The whole system as a test station uses it: tarvo-sim serving the test
// interface, tarvod loading libtarvo, tarvoctl and the tarvo tool. With
// TARVO_TEST_MODULE naming the test interface's kernel module (inside an
// emulated kernel, as root), the same tests run against the module on real
// generic netlink instead, the module loaded afresh for each test.
#include <gtest/gtest.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <signal.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command_support.h"
#include "process_support.h"
#include "sim_core.h"
#include "tarvo_command_numbers.h"
#include "tarvo_build_config.h"
#include "test_support.h"
#include "system_fixture.h"

using namespace tarvo_test;

namespace {

// The family number that the tool's requests carry.
int family_number() {
  if (!kernel_module()) return TARVO_SIM_FAMILY_ID;
  struct nl_sock *sk = nl_socket_alloc();
  int id = sk && genl_connect(sk) == 0 ? genl_ctrl_resolve(sk, TARVO_GENL_FAMILY) : -1;
  if (sk) nl_socket_free(sk);
  return id;
}

TEST_F(SystemTest, DaemonAnswersEveryKindOfCommand) {
  start_daemon();
  int fd = connect_unix(daemon_socket);
  ASSERT_GE(fd, 0);
  struct {
    const char *line;
    std::string answer;
    std::string log;  // what the tool left in the result log
  } steps[] = {
      {"wlan0 tx_start", z("OK return value: 0"), "ret: status 1 :end\n"},
      {"wlan0 start", z("OK return value: 0"), "ret: status 0 :end\n"},
      {"wlan0 set_channel 6", z("OK return value: 0"), "ret: status 0 :end\n"},
      {"wlan0 get_channel", z("OK return value: 0"), "ret: 6 :end\n"},
      {"wlan0 set_channel 15", z("OK return value: 0"), "ret: status 2 :end\n"},
      {"wlan0 set_mac 00:22:33:44:55:66", z("OK return value: 0"), "ret: status 0 :end\n"},
      {"wlan0 get_mac", z("OK return value: 0"), "ret: mac: 00:22:33:44:55:66 :end\n"},
      {"wlan0 set_tx_power 20", z("OK return value: 0"), "ret: status 0 :end\n"},
      {"wlan0 get_tx_power", z("OK return value: 0"), "ret: level_a:20,level_b:20 :end\n"},
      {"wlan0 lna_on", z("OK return value: 0"), "ret: status 0 :end\n"},
      {"wlan0 lna_status", z("OK retult: 1"), "ret: 1 :end\n"},
      {"wlan0 get_rssi", z("OK return value: 0"), "ret: -38 :end\n"},
      {"wlan0 rx_start", z("OK return value: 0"), "ret: status 0 :end\n"},
      {"wlan0 get_rx_ok", z("OK ret: reg value: rx_end_count=100 rx_err_end_count=2 fcs_fail_count=1 :end\n"),
       "ret: reg value: rx_end_count=100 rx_err_end_count=2 fcs_fail_count=1 :end\n"},
      {"wlan0 set_reg rf 0x10 0x1234", z("OK return value: 0"), "ret: status 0 :end\n"},
      {"wlan0 set_reg rf 0x14 0xabcd", z("OK return value: 0"), "ret: status 0 :end\n"},
      {"wlan0 get_reg rf 0x10 2", z("OK reg values is :\n0x00001234\t0x0000abcd\t\n"),
       "reg values is :\n0x00001234\t0x0000abcd\t\n"},
      {"wlan0 set_debug abc 0x12345678", z("OK return value: 0"), "ret: status 0 :end\n"},
      {"wlan0 get_debug abc", z("OK return value: 0"), "ret: 0x12345678 :end\n"},
      {"wlan0 set_sblock 1500 10", z("OK return value: 0"), "ret: status 0 :end\n"},
      {"wlan0 stop", z("OK return value: 0"), "ret: status 0 :end\n"},
      // Refusals of the tool fail, with its exit status.
      {"wlan0 bogus", z("FAIL return value: 768"), "ret: unknown command bogus :end\n"},
      {"wlan0 set_reg bogus 0 0", z("FAIL return value: 512"), "ret: Invild reg name bogus :end\n"},
      {"wlan0 get_debug nope", z("FAIL return value: 1280"), "ret: driver error -2 (No such file or directory) :end\n"},
      // The library's own refusal reaches no tool.
      {"eth0 start", z("FAIL invalid cmd or cmd format"), "ret: driver error -2 (No such file or directory) :end\n"},
  };
  for (const auto &step : steps) {
    EXPECT_EQ(step.answer, ask(fd, std::string(step.line) + "\n")) << step.line;
    EXPECT_EQ(step.log, result_log()) << step.line;
  }
  close(fd);
}

TEST_F(SystemTest, UsageRequestsAreAnsweredWithTheListing) {
  start_daemon();
  int fd = connect_unix(daemon_socket);
  const std::string header = "Usage:\ttarvo [wlanX] command\nOptions:\n\t--debug\t\tenable netlink debugging\nCommands:\n";
  EXPECT_EQ(z(header + "\tget_mac\n\t\tGet mac addr.\n\n"), ask(fd, "help get_mac\n"));
  EXPECT_EQ(z(read_file(TEST_LISTING_DIR "/usage.txt")), ask(fd, "\n"));
  EXPECT_EQ(z(read_file(TEST_LISTING_DIR "/usage_help.txt")), ask(fd, "--debug help\n"));
  // Each answer is its own call's output alone: nothing of a longer listing
  // or of a command's output before it.
  EXPECT_EQ(z("OK return value: 0"), ask(fd, "wlan0 get_channel\n"));
  EXPECT_EQ(z(header + "\tget_mac\n\t\tGet mac addr.\n\n"), ask(fd, "help get_mac\n"));
  close(fd);
}

TEST_F(SystemTest, LinesAreSplitAndBounded) {
  start_daemon();
  int fd = connect_unix(daemon_socket);
  EXPECT_EQ(z("FAIL line too long (at most 4096 bytes)"), ask(fd, std::string(5000, 'x') + "\n"));
  EXPECT_EQ(z("FAIL unterminated quote"), ask(fd, "wlan0 set_debug \"abc 1\n"));
  std::string many = "wlan0";
  for (int i = 0; i < 70; ++i) many += " w";
  EXPECT_EQ(z("FAIL too many words"), ask(fd, many + "\n"));
  // A zero byte would cut the word for the library.
  EXPECT_EQ(z("FAIL a line cannot hold a zero byte"), ask(fd, std::string("wlan0 get_ch\0annel\n", 19)));
  // A quoted word reaches the tool as one argument; CR LF ends a line too.
  EXPECT_EQ(z("OK return value: 0"), ask(fd, "wlan0 \"set_channel\" \"6\"\r\n"));
  EXPECT_EQ("ret: status 0 :end\n", result_log());
  // The last line may come without its line feed.
  ASSERT_EQ(10, send(fd, "eth0 start", 10, 0));
  shutdown(fd, SHUT_WR);
  EXPECT_EQ(z("FAIL invalid cmd or cmd format"), ask(fd, ""));
  close(fd);
}

TEST_F(SystemTest, ClientsDoNotDisturbEachOther) {
  start_daemon();
  // One client leaves in the middle of a line, one in the middle of its
  // answer; the others go on.
  int gone = connect_unix(daemon_socket);
  ASSERT_EQ(6, send(gone, "wlan0 ", 6, 0));
  close(gone);
  int impatient = connect_unix(daemon_socket);
  ASSERT_EQ(12, send(impatient, "wlan0 start\n", 12, 0));
  close(impatient);

  std::vector<std::thread> clients;
  std::vector<std::string> answers(4);
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&, i] {
      int fd = connect_unix(daemon_socket);
      for (int n = 0; n < 5; ++n) answers[i] += ask(fd, "wlan0 get_channel\n");
      close(fd);
    });
  }
  for (std::thread &t : clients) t.join();
  std::string five;
  for (int n = 0; n < 5; ++n) five += z("OK return value: 0");
  for (const std::string &a : answers) EXPECT_EQ(five, a);
}

TEST_F(SystemTest, DaemonSocketIsOwnerOnly) {
  start_daemon();
  struct stat st;
  ASSERT_EQ(0, stat(daemon_socket.c_str(), &st));
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(SystemTest, DaemonAnswersFailWhenTheLibraryWroteNothing) {
  start_daemon({}, {"--library", FAKE_LIBRARY});
  int fd = connect_unix(daemon_socket);
  EXPECT_EQ(z("FAIL Failed to connect to generic netlink."), ask(fd, "wlan0 start\n"));
  EXPECT_EQ(z("FAIL no reply from the library (result 1)"), ask(fd, "quiet\n"));
  // A call's reply is its own: a second record that a call left is never
  // the next call's answer.
  EXPECT_EQ(z("OK the first reply"), ask(fd, "twice\n"));
  EXPECT_EQ(z("FAIL no reply from the library (result 1)"), ask(fd, "quiet\n"));
  close(fd);
}

TEST_F(SystemTest, DaemonWithTheDriverAbsent) {
  start_daemon({{"TARVO_SIM_SOCKET", dir + "/none.sock"}});
  int fd = connect_unix(daemon_socket);
  EXPECT_EQ(z("FAIL return value: 1024"), ask(fd, "wlan0 get_channel\n"));
  EXPECT_EQ("ret: driver unreachable: cannot connect to the simulator at " + dir +
                "/none.sock: No such file or directory :end\n",
            result_log());
  close(fd);
}

TEST_F(SystemTest, ControlClientExitsByTheAnswer) {
  start_daemon();
  std::string ctl = TOOLS + "/tarvoctl";
  struct {
    std::vector<std::string> args;
    std::string input;
    int exit_code;
    std::string out;
  } cases[] = {
      {{"wlan0", "start"}, "", 0, "OK return value: 0\n"},
      {{"wlan0", "get_rx_ok"}, "", 0, "OK ret: reg value: rx_end_count=0 rx_err_end_count=0 fcs_fail_count=0 :end\n"},
      {{"eth0", "start"}, "", 2, "FAIL invalid cmd or cmd format\n"},
      {{"wlan0", "set_chanel", "6"}, "", 3, "FAIL return value: 768\n"},
      {{"wlan0", "set_channel"}, "", 2, "FAIL return value: 512\n"},
      {{"wlan0", "set_debug", "a b", "1"}, "", 0, "OK return value: 0\n"},
      {{}, "wlan0 start\neth0\nwlan0 bogus\nwlan0 get_channel\n", 2,
       "OK return value: 0\nFAIL invalid cmd or cmd format\nFAIL return value: 768\nOK return value: 0\n"},
      {{"wlan0", "a\"b"}, "", 1, ""},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = {ctl, "--socket", daemon_socket};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    run_result r = run_program(argv, {}, c.input);
    EXPECT_EQ(c.exit_code, r.exit_code) << r.err;
    EXPECT_EQ(c.out, r.out);
  }
  run_result r = run_program({ctl, "--socket", dir + "/none.sock", "wlan0", "start"});
  EXPECT_EQ(9, r.exit_code);
}

// Every program: --help on standard output, --version, and a wrong option
// named with the synopsis on standard error.
TEST(ProgramsTest, HelpVersionAndWrongOptions) {
  for (std::string program : {std::string(TARVO_TOOL_NAME), std::string("tarvoctl"), std::string("tarvo-sim"),
                              std::string("tarvod")}) {
    std::string path = TOOLS + "/" + program;
    std::string usage = "Usage: " + program + " ";
    run_result help = run_program({path, "--help"});
    EXPECT_EQ(0, help.exit_code) << program;
    EXPECT_EQ(0u, help.out.find(usage)) << program << ": " << help.out;
    EXPECT_NE(std::string::npos, help.out.find("\nExit status:\n  0   success\n  1   ")) << program;
    EXPECT_EQ("", help.err) << program;

    run_result version = run_program({path, "--version"});
    EXPECT_EQ(0, version.exit_code) << program;
    EXPECT_EQ(program + " " TARVO_VERSION "\n", version.out);

    for (const char *wrong : {"--bogus", "-x", "--help=yes"}) {
      run_result r = run_program({path, wrong});
      EXPECT_EQ(1, r.exit_code) << program << " " << wrong;
      EXPECT_EQ("", r.out) << program << " " << wrong;
      EXPECT_NE(std::string::npos, r.err.find("\n" + usage)) << program << " " << wrong << ": " << r.err;
    }
  }
  // Status 7 by what each program's own part is: the simulator has no
  // result log and loads no library.
  const std::string local = "\n  7   the program could not do its own part ";
  run_result sim_help = run_program({TOOLS + "/tarvo-sim", "--help"});
  EXPECT_NE(std::string::npos, sim_help.out.find(local + "(socket, stop signals, capture file)\n")) << sim_help.out;
  EXPECT_EQ(std::string::npos, sim_help.out.find("result log")) << sim_help.out;
  EXPECT_EQ(std::string::npos, sim_help.out.find("library")) << sim_help.out;
  run_result tool_help = run_program({TOOLS + "/" TARVO_TOOL_NAME, "--help"});
  EXPECT_NE(std::string::npos, tool_help.out.find(local + "(result log, output, socket, library)\n")) << tool_help.out;
}

TEST_F(SystemTest, ToolResultsAndExitStatuses) {
  // A silent peer: accepts the link and never answers.
  std::string silent_path = dir + "/silent.sock";
  int silent = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, silent_path.c_str());
  ASSERT_EQ(0, bind(silent, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
  ASSERT_EQ(0, listen(silent, 4));

  struct {
    std::vector<std::string> words;
    env_changes env;
    int exit_code;
    std::string out;
    std::string err;
  } cases[] = {
      {{"wlan0", "get_channel"}, {}, 0, "ret: 1 :end\n", ""},
      {{"wlan0", "bogus"}, {}, 3, "ret: unknown command bogus :end\n", ""},
      {{"wlan0", "set"}, {}, 3, "ret: unknown command set :end\n", ""},
      // Options end at the device word: what follows is the command's.
      {{"wlan0", "--help"}, {}, 3, "ret: unknown command --help :end\n", ""},
      {{"wlan0", "get_channel", "--pcap=x"}, {}, 2, "", "Usage: tarvo <device> get_channel\n"},
      {{"--pcap", "/nonexistent/capture", "wlan0", "get_channel"}, {}, 7,
       "ret: cannot write the capture /nonexistent/capture: No such file or directory :end\n", ""},
      {{"wlan0", "set_channel"}, {}, 2, "", "Usage: tarvo <device> set_channel <NUM>\n"},
      {{"wlan0", "get_channel", "x"}, {}, 2, "", "Usage: tarvo <device> get_channel\n"},
      // The words are checked before any link to the driver is tried.
      {{"wlan0", "set_channel"}, {{"TARVO_SIM_SOCKET", "/nonexistent/sim.sock"}}, 2, "",
       "Usage: tarvo <device> set_channel <NUM>\n"},
      {{"wlan0", "set_reg", "bogus", "0", "0"}, {}, 2, "ret: Invild reg name bogus :end\n", ""},
      {{"wlan0", "set_mac", "1:2"}, {}, 2, "", "ret: invalid mac address :end\n"},
      {{"wlan0", "get_debug", "nope"}, {}, 5, "ret: driver error -2 (No such file or directory) :end\n", ""},
      {{"wlan0", "set_debug", "", "1"}, {}, 5, "ret: driver error -22 (Invalid argument) :end\n", ""},
      {{"wlan0", "start"}, {{"TARVO_SIM_SOCKET", dir + "/none.sock"}}, 4,
       "ret: driver unreachable: cannot connect to the simulator at " + dir + "/none.sock: No such file or directory :end\n", ""},
      {{"wlan0", "start"}, {{"TARVO_SIM_SOCKET", silent_path}, {"TARVO_TIMEOUT_MS", "200"}}, 6,
       "ret: no answer from the driver within 200 ms :end\n", ""},
      // On kernel generic netlink the tool also says how a driver is had.
      {{"wlan0", "start"}, {{"TARVO_GENL_FAMILY", "other"}}, 4,
       "ret: driver unreachable: generic netlink family \"other\": Object not found :end\n",
       kernel_module() ? "tarvo: no driver offers the generic netlink family \"other\": load the test interface's "
                         "module (modprobe tarvo_test), or run tarvo-sim and set TARVO_SIM_SOCKET to its socket\n"
                       : ""},
      {{"wlan0", "start"}, {{"TARVO_TIMEOUT_MS", "soon"}}, 1, "",
       "tarvo: TARVO_TIMEOUT_MS must be a number of milliseconds from 1 to 3600000: soon\n"},
      {{"wlan0"}, {}, 1, "", "Usage: tarvo [--debug] <device> <command> [words...]\n"},
  };
  for (const auto &c : cases) {
    write_result_log("ret: 99 :end\n");
    run_result r = tool(c.words, c.env);
    std::string what = c.words.size() > 1 ? c.words[1] : c.words[0];
    EXPECT_EQ(c.exit_code, r.exit_code) << what;
    EXPECT_EQ(c.out, r.out) << what;
    EXPECT_EQ(c.err, r.err) << what;
    // The log holds exactly the run's result lines; only wrong words leave
    // it untouched.
    EXPECT_EQ(c.words.size() < 2 ? "ret: 99 :end\n" : c.out, result_log()) << what;
  }
  close(silent);
}

TEST_F(SystemTest, ToolOnRealGenericNetlinkWithoutTheFamily) {
  run_result r = run_program({TOOLS + "/" TARVO_TOOL_NAME, "wlan0", "start"},
                             {{"TARVO_SIM_SOCKET", ""}, {"TARVO_GENL_FAMILY", "tarvo_nosuch"}});
  EXPECT_EQ(4, r.exit_code);
  EXPECT_EQ("ret: driver unreachable: generic netlink family \"tarvo_nosuch\": Object not found :end\n", r.out);
  EXPECT_EQ("tarvo: no driver offers the generic netlink family \"tarvo_nosuch\": load the test interface's module "
            "(modprobe tarvo_test), or run tarvo-sim and set TARVO_SIM_SOCKET to its socket\n",
            r.err);
}

// The simulator's socket as a client of the kernel's would see it: a
// datagram of requests in, each answer a datagram of its own.
class sim_client {
 public:
  explicit sim_client(const std::string &path) {
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) ADD_FAILURE() << "connect " << path;
  }
  ~sim_client() { close(fd); }
  // The next answer datagram, "" at the end of the connection, or "timeout".
  std::string next(int timeout_ms = 5000) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return "timeout";
    char buf[16384];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n <= 0 ? "" : std::string(buf, static_cast<size_t>(n));
  }
  int fd;
};

// A request of the simulated family that asks for its acknowledgement.
std::string sim_request(uint8_t cmd, uint32_t seq, const std::string &attrs = "") {
  std::string msg = answer(attrs, cmd);
  nlmsghdr hdr;
  memcpy(&hdr, msg.data(), sizeof hdr);
  hdr.nlmsg_type = TARVO_SIM_FAMILY_ID;
  hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  hdr.nlmsg_seq = seq;
  memcpy(msg.data(), &hdr, sizeof hdr);
  return msg;
}

int error_in(const std::string &answer) {
  int32_t err = 1;
  if (answer.size() >= 20 && static_cast<uint8_t>(answer[4]) == NLMSG_ERROR) memcpy(&err, answer.data() + 16, 4);
  return err;
}

TEST_F(SystemTest, SimulatorServesEveryClientWhateverOneSends) {
  if (kernel_module()) GTEST_SKIP() << "for the simulator";
  sim_client c(sim_socket);
  std::string start = sim_request(1, 5);
  // An empty datagram is ignored; the client stays.
  ASSERT_EQ(0, send(c.fd, "", 0, 0));
  ASSERT_EQ(static_cast<ssize_t>(start.size()), send(c.fd, start.data(), start.size(), 0));
  EXPECT_EQ(TARVO_SIM_FAMILY_ID, static_cast<uint8_t>(c.next()[4]));
  EXPECT_EQ(0, error_in(c.next()));
  // A datagram longer than the simulator takes is refused whole, with one
  // error answer.
  std::string big = start + std::string(TARVO_SIM_DATAGRAM_MAX, '\0');
  ASSERT_EQ(static_cast<ssize_t>(big.size()), send(c.fd, big.data(), big.size(), 0));
  EXPECT_EQ(-EMSGSIZE, error_in(c.next()));

  // A client that sends and never reads is dropped, and the others are
  // served all the while.
  sim_client flood(sim_socket);
  std::string many;
  while (many.size() + start.size() <= TARVO_SIM_DATAGRAM_MAX) many += start;
  for (int i = 0; i < 400; ++i) {
    if (send(flood.fd, many.data(), many.size(), MSG_DONTWAIT) < 0) break;
  }
  ASSERT_EQ(static_cast<ssize_t>(start.size()), send(c.fd, start.data(), start.size(), 0));
  EXPECT_EQ(TARVO_SIM_FAMILY_ID, static_cast<uint8_t>(c.next()[4]));
  EXPECT_EQ(0, error_in(c.next()));
  // Waits for the hang-up alone, without reading a single answer.
  pollfd hangup = {flood.fd, POLLRDHUP, 0};
  ASSERT_EQ(1, poll(&hangup, 1, 20000)) << "the flooding client was not dropped";
  EXPECT_NE(0, hangup.revents & (POLLHUP | POLLRDHUP));
}

// Stops the simulator and waits until it has stopped.
void stop_process(pid_t pid) {
  ASSERT_EQ(0, kill(pid, SIGSTOP));
  int status;
  ASSERT_EQ(pid, waitpid(pid, &status, WUNTRACED));
  ASSERT_TRUE(WIFSTOPPED(status));
}

// Connections to path until the listener's backlog is full, so that the
// next connect would block; returns them (or fails after many).
std::vector<int> fill_backlog(const std::string &path) {
  std::vector<int> held;
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, path.c_str());
  for (int i = 0; i < 4096; ++i) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      EXPECT_EQ(EAGAIN, errno);
      close(fd);
      return held;
    }
    held.push_back(fd);
  }
  ADD_FAILURE() << "the backlog of " << path << " never filled";
  return held;
}

// A stopped simulator with a full backlog answers nobody: every way to the
// tool gives up within the tool's deadline with its "no answer" failure
// (the tool's connect included), and the requests that clients gave up on
// meanwhile, whether the simulator had taken their connection or not, are
// not carried out once it resumes.
TEST_F(SystemTest, AStoppedSimulatorAnswersInTimeAndCarriesOutNoAbandonedRequest) {
  if (kernel_module()) GTEST_SKIP() << "for the simulator";
  ASSERT_EQ(0, tool({"wlan0", "start"}).exit_code);
  ASSERT_EQ(0, tool({"wlan0", "set_channel", "6"}).exit_code);
  start_daemon({{"TARVO_TIMEOUT_MS", "300"}});
  int station = connect_unix(daemon_socket);
  ASSERT_GE(station, 0);

  auto set_channel = [](uint32_t channel) {
    return sim_request(TARVO_CMD_SET_CHANNEL, 9, attr(ATTR_SET_CHANNEL, std::string(reinterpret_cast<char *>(&channel), 4)));
  };
  std::string served_request = set_channel(11), waiting_request = set_channel(12);
  {
    sim_client served(sim_socket);
    std::string start = sim_request(TARVO_CMD_START, 1);
    ASSERT_EQ(static_cast<ssize_t>(start.size()), send(served.fd, start.data(), start.size(), 0));
    ASSERT_EQ(TARVO_SIM_FAMILY_ID, static_cast<uint8_t>(served.next()[4]));  // taken: it is being served
    ASSERT_EQ(0, error_in(served.next()));
    stop_process(sim->pid());
    sim_client waiting(sim_socket);  // in the backlog
    ASSERT_EQ(static_cast<ssize_t>(served_request.size()),
              send(served.fd, served_request.data(), served_request.size(), 0));
    ASSERT_EQ(static_cast<ssize_t>(waiting_request.size()),
              send(waiting.fd, waiting_request.data(), waiting_request.size(), 0));
  }  // both give up
  std::vector<int> backlog = fill_backlog(sim_socket);

  const std::string no_answer = "ret: no answer from the driver within 300 ms :end\n";
  // By hand: the line comes as the run ends, and the end of its output once
  // it has exited (a run still blocked then is ended by the SIGTERM of
  // stop, and exits with no status).
  background by_hand({TOOLS + "/" TARVO_TOOL_NAME, "wlan0", "get_channel"},
                     {{"TARVO_SIM_SOCKET", sim_socket}, {"TARVO_TIMEOUT_MS", "300"}});
  EXPECT_EQ(no_answer, by_hand.read_line(20000) + "\n");
  EXPECT_EQ("", by_hand.read_line(20000));
  EXPECT_EQ(6, by_hand.stop());
  // Through the library: the reply line, and the structured outcome.
  EXPECT_EQ(z("FAIL return value: 1536"), ask(station, "wlan0 set_channel 13\n", 20000));
  std::string structured = ask(station, "{\"id\":1,\"words\":[\"wlan0\",\"set_channel\",\"14\"]}\n", 20000);
  EXPECT_NE(std::string::npos, structured.find("\"outcome\":\"no_answer\"")) << structured;
  EXPECT_EQ(no_answer, result_log());

  ASSERT_EQ(0, kill(sim->pid(), SIGCONT));
  for (int fd : backlog) close(fd);
  EXPECT_EQ("ret: 6 :end\n", tool({"wlan0", "get_channel"}).out);
  close(station);
}

TEST_F(SystemTest, TheFamilyIsGoneWithTheModule) {
  if (!kernel_module()) GTEST_SKIP() << "for the kernel module";
  EXPECT_EQ(0, tool({"wlan0", "start"}).exit_code);
  ASSERT_EQ(0, run_program({"/bin/sh", "-c", "rmmod tarvo_test"}).exit_code);
  run_result r = tool({"wlan0", "start"});
  EXPECT_EQ(4, r.exit_code);
  EXPECT_EQ("ret: driver unreachable: generic netlink family \"" TARVO_GENL_FAMILY "\": Object not found :end\n", r.out);
}

TEST_F(SystemTest, DebugDumpsTheMessagesOnStandardError) {
  run_result r = tool({"--debug", "wlan0", "get_channel"});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ("ret: 1 :end\n", r.out);
  // The family look-up and the request, each with its answer and ack.
  char type[16];
  snprintf(type, sizeof type, "type=0x%x", family_number());
  EXPECT_NE(std::string::npos, r.err.find(std::string("tarvo: sent: len=28 ") + type + " flags=0x5")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find(std::string("tarvo: received: len=28 ") + type)) << r.err;
}

TEST_F(SystemTest, ResultLogIsNeverFollowedThroughALink) {
  std::string target = dir + "/target";
  write_result_log("");
  remove_result_log();
  std::ofstream(target) << "keep\n";
  ASSERT_EQ(0, symlink(target.c_str(), TARVO_RESULT_LOG));
  run_result r = tool({"wlan0", "get_channel"});
  EXPECT_EQ(7, r.exit_code);
  EXPECT_EQ("tarvo: the result log " TARVO_RESULT_LOG " is not a regular file\n", r.err);
  EXPECT_EQ("keep\n", read_file(target));
  unlink(TARVO_RESULT_LOG);
}

}  // namespace
