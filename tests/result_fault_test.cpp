// The reply a station gets when the result log, the tool's environment or
// other runs of the tool work against it: the real tool against tarvo-sim,
// the entry point called as a host calls it, each call in a child process of
// its own so that a hang or a fatal signal shows as such.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process_support.h"
#include "relay/env.h"
#include "tarvo.h"
#include "tarvo_build_config.h"
#include "test_support.h"
#include "unix_socket.h"

using namespace tarvo_test;

namespace {

const std::string TOOLS = TOOLS_DIR;
const std::string LOG = TARVO_RESULT_LOG;
const std::string LOG_DIR = LOG.substr(0, LOG.rfind('/'));

std::string z(const std::string &text) { return text + std::string(1, '\0'); }

// What one call of the entry point gave, from a child process.
struct station_answer {
  std::string reply;  // what reached the client, zero byte included
  int result = -1000;
  bool finished = false;  // the call returned within the wait
  int child_status = -1;  // the child's wait status
};

// Runs tarvo_runcommand in a child: prepare runs there first (a mount
// namespace of its own, a working directory, the environment), then the call
// with the words, answering on a socket (or on client_fd when prepare gives
// one). Waits at most 20 s for the call.
// With structured, the child calls tarvo_run instead, and the result is the
// outcome.
station_answer call_in_child(std::vector<std::string> words, const std::function<int(int)> &prepare = nullptr,
                             bool null_word = false, bool structured = false) {
  int pair[2], done[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0 || pipe2(done, O_CLOEXEC) != 0) return {};
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(pair[1]);
    close(done[0]);
    int fd = prepare ? prepare(pair[0]) : pair[0];
    if (fd == -1000) _exit(99);
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    if (null_word) argv.push_back(nullptr);
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size()) + (null_word ? 1 : 0);
    struct tarvo_result structured_result;
    int result = structured ? tarvo_run(argc, argv.data(), &structured_result) : tarvo_runcommand(fd, argc, argv.data());
    if (write(done[1], &result, sizeof result) != sizeof result) _exit(98);
    _exit(0);
  }
  close(pair[0]);
  close(done[1]);
  station_answer a;
  pollfd p = {done[0], POLLIN, 0};
  if (poll(&p, 1, 20000) == 1 && read(done[0], &a.result, sizeof a.result) == sizeof a.result) a.finished = true;
  if (!a.finished) kill(pid, SIGKILL);
  waitpid(pid, &a.child_status, 0);
  char buf[512];
  ssize_t n = recv(pair[1], buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0) a.reply.assign(buf, static_cast<size_t>(n));
  close(pair[1]);
  close(done[0]);
  return a;
}

// A mount namespace of the child's own with a tmpfs of size bytes on the
// log's directory; false where mounts are not allowed.
bool private_tmpfs_on_log_dir(const char *options) {
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tarvo-test", LOG_DIR.c_str(), "tmpfs", 0, options) == 0;
}

bool can_mount() {
  pid_t pid = fork();
  if (pid == 0) _exit(private_tmpfs_on_log_dir("size=4k") ? 0 : 1);
  int status;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The log at the path put aside just before the tool starts, while the
// relay holds the run's own: replaced by another file (holding an earlier
// answer), or removed. With hand_over false the tool is not given the run's
// log either, as a tool that writes its lines elsewhere.
bool replace_at_spawn = true;
bool hand_over_at_spawn = true;
relay_env path_changing_env;

int spawn_after_changing_the_path(pid_t *pid, char **args, int log_fd) {
  if (replace_at_spawn) {
    std::string other = LOG + ".other";
    std::ofstream(other) << "reg values is :\n0x0000beef\t\n";
    rename(other.c_str(), LOG.c_str());
  } else {
    unlink(LOG.c_str());
  }
  return relay_env_real().spawn_tool(pid, args, hand_over_at_spawn ? log_fd : -1);
}

// For in_child: the environment above, installed for the child's call.
std::function<int(int)> path_changed_at_spawn(bool replace, bool hand_over) {
  return [replace, hand_over](int fd) {
    replace_at_spawn = replace;
    hand_over_at_spawn = hand_over;
    path_changing_env = relay_env_real();
    path_changing_env.spawn_tool = spawn_after_changing_the_path;
    relay_env_install(&path_changing_env);
    return fd;
  };
}

class ResultFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = socket_dir() + "/faults";
    mkdir(dir.c_str(), 0700);
    sim_socket = dir + "/sim.sock";
    sim = std::make_unique<background>(std::vector<std::string>{TOOLS + "/tarvo-sim", "--socket", sim_socket});
    ASSERT_EQ("tarvo-sim: serving family \"" TARVO_GENL_FAMILY "\" on " + sim_socket, sim->read_line());
    saved_path = getenv("PATH");
    // The build's tool alone on the search path.
    setenv("PATH", TOOLS.c_str(), 1);
    setenv("TARVO_SIM_SOCKET", sim_socket.c_str(), 1);
    unsetenv("TARVO_TIMEOUT_MS");
    mkdir(LOG_DIR.c_str(), 0755);
    remove_result_log();
    // A register that an earlier command left, and that command's log.
    ASSERT_EQ(z("OK return value: 0"), call_in_child({"wlan0", "set_reg", "mac", "0x30", "0xdead"}).reply);
    ASSERT_EQ(z("OK reg values is :\n0x0000dead\t\n"), call_in_child({"wlan0", "get_reg", "mac", "0x30", "1"}).reply);
  }
  void TearDown() override {
    setenv("PATH", saved_path.c_str(), 1);
    unsetenv("TARVO_SIM_SOCKET");
    EXPECT_EQ(0, sim->stop());
    remove_result_log();
    mkdir(LOG_DIR.c_str(), 0755);
  }

  std::string dir, sim_socket, saved_path;
  std::unique_ptr<background> sim;
};

const std::string UNUSABLE_LOG = z("FAIL return value: 1792");  // the tool's exit 7

TEST_F(ResultFaultTest, EachFaultGetsTheSoundAnswer) {
  const std::string secret = dir + "/secret";
  std::ofstream(secret) << "root:secret\n";
  bool mounts = can_mount();
  struct fault {
    const char *name;
    std::function<void()> before;      // in the test's process
    std::function<int(int)> in_child;  // in the calling child; returns the client descriptor
    std::vector<std::string> words;
    std::string reply;
    bool needs_mount;
    const char *outcome;  // of the same call on the structured path
    const char *at_path = nullptr;  // what the log's path holds afterwards, when given
  } faults[] = {
      {"link to another file", [&] { symlink(secret.c_str(), LOG.c_str()); }, nullptr,
       {"wlan0", "get_reg", "mac", "0x30", "1"}, UNUSABLE_LOG, false, "tool_failed"},
      {"FIFO", [] { mkfifo(LOG.c_str(), 0644); }, nullptr, {"wlan0", "get_reg", "mac", "0x30", "1"}, UNUSABLE_LOG,
       false, "tool_failed"},
      {"directory", [] { mkdir(LOG.c_str(), 0755); }, nullptr, {"wlan0", "lna_status"}, UNUSABLE_LOG, false, "tool_failed"},
      {"missing directory", [] { rmdir(LOG_DIR.c_str()); }, nullptr, {"wlan0", "get_reg", "mac", "0x30", "1"},
       UNUSABLE_LOG, false, "tool_failed"},
      {"unwritable (read-only file system)", nullptr,
       [](int fd) {
         if (!private_tmpfs_on_log_dir("size=64k")) return -1000;
         std::ofstream(LOG) << "reg values is :\n0x0000dead\t\n";
         mount(nullptr, LOG_DIR.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
         return fd;
       },
       {"wlan0", "get_reg", "mac", "0x30", "1"}, UNUSABLE_LOG, true, "tool_failed"},
      {"full disk", nullptr,
       [](int fd) {
         if (!private_tmpfs_on_log_dir("size=4k")) return -1000;
         std::ofstream(LOG) << "";
         std::ofstream filler(LOG_DIR + "/filler");
         filler << std::string(64 * 1024, 'x');
         return fd;
       },
       {"wlan0", "get_reg", "mac", "0x30", "1"}, UNUSABLE_LOG, true, "tool_failed"},
      {"early exit of the tool", nullptr,
       [](int fd) {
         setenv("TARVO_TIMEOUT_MS", "0", 1);
         return fd;
       },
       {"wlan0", "get_reg", "mac", "0x30", "1"}, z("FAIL return value: 256"), false, "tool_failed"},
      {"empty PATH entry, the tool in the working directory", nullptr,
       [](int fd) {
         setenv("PATH", ":", 1);
         return chdir(TOOLS.c_str()) == 0 ? fd : -1000;
       },
       {"wlan0", "get_reg", "mac", "0x30", "1"}, z("FAIL command failed return value: -1"), false,
       "tool_failed"},
      {"failed command", nullptr, nullptr, {"wlan0", "get_debug", "nope"}, z("FAIL return value: 1280"), false, "driver_error"},
      // The log at the path changed between commands, or while the relay
      // holds the run's own: each run's lines go to the log it was handed,
      // and the file at the path is left alone.
      {"replaced between commands",
       [] {
         std::ofstream(LOG + ".other") << "reg values is :\n0x0000beef\t\n";
         rename((LOG + ".other").c_str(), LOG.c_str());
       },
       nullptr, {"wlan0", "get_reg", "mac", "0x30", "1"}, z("OK reg values is :\n0x0000dead\t\n"), false, "ok"},
      {"replaced while the tool runs", nullptr, path_changed_at_spawn(true, true),
       {"wlan0", "get_reg", "mac", "0x30", "1"}, z("OK reg values is :\n0x0000dead\t\n"), false, "ok",
       "reg values is :\n0x0000beef\t\n"},
      {"removed while the tool runs", nullptr, path_changed_at_spawn(false, true),
       {"wlan0", "get_reg", "mac", "0x30", "1"}, z("OK reg values is :\n0x0000dead\t\n"), false, "ok", ""},
      {"replaced while the tool runs, the host's environment naming another log", nullptr,
       [](int fd) {
         setenv("TARVO_RESULT_LOG_HANDED_OVER", "1:1", 1);
         return path_changed_at_spawn(true, true)(fd);
       },
       {"wlan0", "get_reg", "mac", "0x30", "1"}, z("OK reg values is :\n0x0000dead\t\n"), false, "ok"},
      // A run whose answer is not in its log (its lines went elsewhere) is
      // never OK: the reply keeps the text of a log without the answer.
      // So is a run from a host whose environment is too large for the
      // relay to name the log in the tool's copy of it.
      {"replaced while the tool runs, a host environment of 600 entries", nullptr,
       [](int fd) {
         for (int i = 0; i < 600; ++i) setenv(("TARVO_TEST_FILLER_" + std::to_string(i)).c_str(), "x", 1);
         return path_changed_at_spawn(true, true)(fd);
       },
       {"wlan0", "get_reg", "mac", "0x30", "1"}, z("FAIL return value: 0"), false, "tool_failed"},
      {"the run's lines elsewhere, get_reg", nullptr, path_changed_at_spawn(true, false),
       {"wlan0", "get_reg", "mac", "0x30", "1"}, z("FAIL return value: 0"), false, "tool_failed",
       "reg values is :\n0x0000dead\t\n"},
      {"the run's lines elsewhere, get_rx_ok", nullptr, path_changed_at_spawn(false, false), {"wlan0", "get_rx_ok"},
       z("FAIL return value: 0"), false, "tool_failed"},
      {"the run's lines elsewhere, lna_status", nullptr, path_changed_at_spawn(true, false), {"wlan0", "lna_status"},
       z("FAIL retult: 0"), false, "tool_failed", "ret: 0 :end\n"},
  };
  for (const fault &f : faults) {
    SCOPED_TRACE(f.name);
    remove_result_log();
    if (f.needs_mount && !mounts) {
      std::cout << "[ SKIPPED  ] " << f.name << ": no mounts allowed here\n";
      continue;
    }
    if (f.before) f.before();
    station_answer a = call_in_child(f.words, f.in_child);
    EXPECT_TRUE(a.finished) << "the call did not return";
    EXPECT_EQ(f.reply, a.reply);
    if (f.at_path) {
      EXPECT_EQ(f.at_path, read_file(LOG)) << "what the path holds";
    }
    remove_result_log();
    mkdir(LOG_DIR.c_str(), 0755);

    // The same fault on the structured path: its outcome, within the same
    // bounded wait.
    if (f.before) f.before();
    station_answer s = call_in_child(f.words, f.in_child, false, true);
    EXPECT_TRUE(s.finished) << "the structured call did not return";
    EXPECT_STREQ(f.outcome, tarvo_outcome_name(s.result));
    remove_result_log();
    mkdir(LOG_DIR.c_str(), 0755);
  }
  EXPECT_EQ("root:secret\n", read_file(secret));
}

TEST_F(ResultFaultTest, NullWordAndPipeClient) {
  station_answer a = call_in_child({"wlan0"}, nullptr, true);
  EXPECT_EQ(z("FAIL invalid cmd or cmd format"), a.reply);
  EXPECT_EQ(1, a.result);

  // The reader of the pipe has gone; the host keeps SIGPIPE's default.
  a = call_in_child({"wlan0", "get_reg", "mac", "0x30", "1"}, [](int) {
    signal(SIGPIPE, SIG_DFL);
    int p[2];
    if (pipe(p) != 0) return -1000;
    close(p[0]);
    return p[1];
  });
  EXPECT_TRUE(a.finished);
  EXPECT_EQ(0, a.result);
  EXPECT_TRUE(WIFEXITED(a.child_status) && WEXITSTATUS(a.child_status) == 0) << a.child_status;
}

// After every run the log holds that run's text and nothing else: not the
// tail of a longer text before it, not the zero bytes of the room that the
// run cleared, and nothing at all from a run that wrote nothing. Through
// the entry point and by hand alike.
TEST_F(ResultFaultTest, TheLogHoldsTheLastRunsTextAlone) {
  const std::string listing = "reg values is :\n0x0000dead\t0x00000000\t0x00000000\t0x00000000\t\n"
                              "0x00000000\t0x00000000\t0x00000000\t0x00000000\t\n";
  const std::string tool = TOOLS + "/" TARVO_TOOL_NAME;
  EXPECT_EQ(listing, run_program({tool, "wlan0", "get_reg", "mac", "0x30", "8"}).out);
  EXPECT_EQ(listing, read_file(LOG));
  EXPECT_EQ(z("OK retult: 1"), call_in_child({"wlan0", "lna_status"}).reply);
  EXPECT_EQ("ret: 0 :end\n", read_file(LOG));

  ASSERT_EQ(0, run_program({tool, "wlan0", "get_reg", "mac", "0x30", "8"}).exit_code);
  EXPECT_EQ(z("OK return value: 0"), call_in_child({"wlan0", "set_channel", "6"}).reply);
  EXPECT_EQ("ret: status 0 :end\n", read_file(LOG));

  ASSERT_EQ(0, run_program({tool, "wlan0", "get_reg", "mac", "0x30", "8"}).exit_code);
  EXPECT_EQ(z("FAIL return value: 256"), call_in_child({"wlan0", "get_reg", "mac", "0x30", "1"}, [](int fd) {
                                              setenv("TARVO_TIMEOUT_MS", "0", 1);
                                              return fd;
                                            }).reply);
  EXPECT_EQ("", read_file(LOG));

  ASSERT_EQ(0, run_program({tool, "wlan0", "get_reg", "mac", "0x30", "8"}).exit_code);
  run_result r = run_program({tool, "wlan0", "get_channel"});
  EXPECT_EQ("ret: 6 :end\n", r.out);
  EXPECT_EQ(r.out, read_file(LOG));
  EXPECT_EQ(2, run_program({tool, "wlan0", "set_channel"}).exit_code);
  EXPECT_EQ("", read_file(LOG));
}

// A run by hand whose standard output is closed shows nothing, says so and
// logs its text once; one ended by a signal while it waits for the driver
// leaves the log empty, not cleared at its old length.
TEST_F(ResultFaultTest, RunsByHandThatCannotShowOrFinish) {
  const std::string tool = TOOLS + "/" TARVO_TOOL_NAME;
  run_result r = run_program({"/bin/sh", "-c", "exec " + tool + " wlan0 get_channel >&-"});
  EXPECT_EQ(7, r.exit_code);
  EXPECT_NE(std::string::npos, r.err.find("cannot write standard output")) << r.err;
  EXPECT_EQ("ret: 1 :end\n", read_file(LOG));

#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime defers a signal's handler to its next safe
  // point, and a signal that lands between them can wait out the whole
  // exchange: the tool's own end by a signal is judged in the other builds.
  GTEST_SKIP() << "signal delivery under ThreadSanitizer";
#endif
  ASSERT_EQ(0, run_program({tool, "wlan0", "get_reg", "mac", "0x30", "8"}).exit_code);
  std::string why, silent = dir + "/silent.sock";
  int listener = listen_unix(silent.c_str(), SOCK_SEQPACKET, &why);
  ASSERT_GE(listener, 0) << why;
  background run({tool, "wlan0", "get_channel"}, {{"TARVO_SIM_SOCKET", silent}});
  // Connected: the run holds the log and waits for the driver's answer.
  pollfd connected = {listener, POLLIN, 0};
  ASSERT_EQ(1, poll(&connected, 1, 10000));
  int driver = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_EQ(-1, run.stop());
  EXPECT_EQ("", read_file(LOG));
  close(driver);
  close(listener);
}

// Runs of the tool by hand alongside the station's calls: each station
// answer is its own run's, whole, and every run by hand gets its own result
// too (it waits for the lock instead of writing into the station's log).
TEST_F(ResultFaultTest, RunsFromOutsideDoNotReachTheStationsAnswers) {
  ASSERT_EQ(z("OK return value: 0"), call_in_child({"wlan0", "set_reg", "mac", "0x40", "0xbeef"}).reply);
  std::atomic<bool> stop{false};
  std::atomic<int> outside_runs{0}, outside_wrong{0};
  std::thread outside([&] {
    while (!stop) {
      run_result r = run_program({TOOLS + "/" TARVO_TOOL_NAME, "wlan0", "get_reg", "mac", "0x40", "2"});
      if (r.exit_code != 0 || r.out != "reg values is :\n0x0000beef\t0x00000000\t\n") ++outside_wrong;
      ++outside_runs;
    }
  });
  int wrong = 0;
  for (int i = 0; i < 100; ++i) {
    station_answer a = call_in_child({"wlan0", "get_reg", "mac", "0x30", "1"});
    if (a.reply != z("OK reg values is :\n0x0000dead\t\n")) {
      if (++wrong < 4) ADD_FAILURE() << "answer " << i << ": " << a.reply;
    }
  }
  stop = true;
  outside.join();
  EXPECT_EQ(0, wrong);
  EXPECT_GT(outside_runs, 0);
  EXPECT_EQ(0, outside_wrong);
}

// The tool run by hand: what is not a regular file at the log's path is
// refused at once, and a log that another run holds is waited for only
// within the tool's timeout, and then left as that run has it.
TEST_F(ResultFaultTest, ToolByHandNeverBlocks) {
  struct {
    const char *name;
    std::function<void()> make;
  } cases[] = {
      {"FIFO", [] { mkfifo(LOG.c_str(), 0644); }},
      {"directory", [] { mkdir(LOG.c_str(), 0755); }},
      {"link", [&] { symlink((dir + "/elsewhere").c_str(), LOG.c_str()); }},
  };
  for (const auto &c : cases) {
    remove_result_log();
    c.make();
    run_result r = run_program({TOOLS + "/" TARVO_TOOL_NAME, "wlan0", "get_channel"});
    EXPECT_EQ(7, r.exit_code) << c.name;
    EXPECT_EQ("tarvo: the result log " TARVO_RESULT_LOG " is not a regular file\n", r.err) << c.name;
    EXPECT_EQ("", r.out) << c.name;
  }
  EXPECT_NE(0, access((dir + "/elsewhere").c_str(), F_OK)) << "created through the link";

  remove_result_log();
  write_result_log("ret: 5 :end\n");
  int held = open(LOG.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(0, flock(held, LOCK_EX));
  run_result r = run_program({TOOLS + "/" TARVO_TOOL_NAME, "wlan0", "get_channel"}, {{"TARVO_TIMEOUT_MS", "200"}});
  EXPECT_EQ(7, r.exit_code);
  EXPECT_EQ("tarvo: the result log " TARVO_RESULT_LOG " is held by another run for more than 200 ms\n", r.err);
  EXPECT_EQ("ret: 5 :end\n", read_file(LOG));
  close(held);
  r = run_program({TOOLS + "/" TARVO_TOOL_NAME, "wlan0", "get_channel"}, {{"TARVO_TIMEOUT_MS", "200"}});
  EXPECT_EQ(0, r.exit_code) << r.err;
  EXPECT_EQ("ret: 1 :end\n", read_file(LOG));
}

// The tool given a log on descriptor 3: the file that its environment names
// there is its log, whatever stands at the path (another file, or none);
// a descriptor 3 that it merely inherited, named wrongly or not at all, is
// left alone, and the log at the path is used.
TEST_F(ResultFaultTest, TheToolWritesToTheLogItWasHanded) {
  const std::string handed = dir + "/handed", tool = TOOLS + "/" TARVO_TOOL_NAME;
  struct {
    const char *name;
    const char *identity;  // "right", "wrong" or "" (none)
    bool path_replaced;    // another file at the path; otherwise none
    bool lands_on_descriptor;
  } cases[] = {
      {"named, another file at the path", "right", true, true},
      {"named, nothing at the path", "right", false, true},
      {"not named", "", true, false},
      {"named wrongly", "wrong", true, false},
  };
  const std::string line = "ret: 1 :end\n", other = "reg values is :\n0x0000beef\t\n";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    remove_result_log();
    if (c.path_replaced) write_result_log(other);
    std::ofstream(handed) << "earlier\n";
    struct stat st;
    ASSERT_EQ(0, stat(handed.c_str(), &st));
    std::string identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + (c.identity[0] == 'w'));
    run_result r = run_program({"/bin/sh", "-c", "exec \"$0\" wlan0 get_channel 3<>\"$1\"", tool, handed},
                               {{"TARVO_RESULT_LOG_HANDED_OVER", c.identity[0] ? identity : ""}});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(line, r.out);
    bool exists;
    std::string at_path = read_file(LOG, &exists);
    if (c.lands_on_descriptor) {
      EXPECT_EQ(line, read_file(handed));
      EXPECT_EQ(c.path_replaced, exists);
      EXPECT_EQ(c.path_replaced ? other : "", at_path);
    } else {
      EXPECT_EQ("earlier\n", read_file(handed));
      EXPECT_EQ(line, at_path);
    }
  }
}

}  // namespace
