// The host entry point: every outcome of one call, as the host and its
// client see it.
#include <gtest/gtest.h>
#include <netlink/errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "relay/env.h"
#include "tarvo.h"
#include "test_support.h"

using namespace tarvo_test;

namespace {

// The real netlink probe, whose allocation and connection can be made to
// fail; allocations and releases are counted so that every path can be
// shown to release its socket.
std::atomic<bool> fail_alloc{false};
// The flags and counters are atomic because CallsOnSeveralThreads goes through this probe from
// eight threads.
std::atomic<bool> fail_connect{false};
std::atomic<int> sockets_allocated{0};
std::atomic<int> sockets_freed{0};

// A null result is not counted, so TearDown expects a release only for sockets that were really
// handed out.
struct nl_sock *counted_alloc() {
  if (fail_alloc) return nullptr;
  struct nl_sock *sock = relay_env_real().netlink_socket_alloc();
  if (sock) ++sockets_allocated;
  return sock;
}

// The forced failure leaves the socket allocated, so the entry point still has to pass it to
// counted_free on this path.
int failing_connect(struct nl_sock *sock) { return fail_connect ? -NLE_FAILURE : relay_env_real().netlink_connect(sock); }

// Each call counts, so a socket released twice upsets the balance in TearDown just as a forgotten
// one does.
void counted_free(struct nl_sock *sock) {
  ++sockets_freed;
  relay_env_real().netlink_socket_free(sock);
}

// Starts from the real environment and replaces three functions, so the rest of the relay runs as
// it does in the host.
relay_env counted_probe() {
  relay_env env = relay_env_real();
  env.netlink_socket_alloc = counted_alloc;
  env.netlink_connect = failing_connect;
  env.netlink_socket_free = counted_free;
  return env;
}

struct call_result {
  int result;
  std::vector<std::string> replies;
  std::string out;
  std::string err;
};

// client[0] plays the descriptor that the host passes in, and client[1] is the end on which the
// client reads its replies.
class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_fake_tool();
    remove_result_log();
    fail_alloc = fail_connect = false;
    sockets_allocated = sockets_freed = 0;
    // SOCK_SEQPACKET keeps message boundaries, so each reply arrives as one string with its exact
    // length. SOCK_CLOEXEC closes both ends in a tool that is executed.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, client));
  }
  void TearDown() override {
    close(client[0]);
    close(client[1]);
    remove_result_log();
    EXPECT_EQ(sockets_allocated, sockets_freed) << "a netlink socket was left behind";
  }

  // Calls the entry point with words (argc is their number unless given).
  call_result run(std::vector<std::string> list, int argc = -1, int fd = -2) {
    std::vector<char *> argv;
    for (std::string &w : list) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (argc < 0) argc = static_cast<int>(list.size());
    output_capture out(1), err(2);
    call_result r;
    // For fd, -2 stands for the fixture's own socket, which leaves -1 free to be passed through as
    // an invalid descriptor.
    r.result = tarvo_runcommand(fd == -2 ? client[0] : fd, argc, argv.data());
    r.out = out.take();
    r.err = err.take();
    // client[0] is still open, so a plain recv would wait forever once the replies are used up.
    // MSG_DONTWAIT makes it return -1 instead, which ends the loop.
    char buf[512];
    ssize_t n;
    while ((n = recv(client[1], buf, sizeof buf, MSG_DONTWAIT)) >= 0) r.replies.emplace_back(buf, n);
    return r;
  }

  // Members are built in order of declaration and destroyed in reverse, so env is complete before
  // scope takes its address and outlives it.
  const relay_env env = counted_probe();
  relay_env_scope scope{&env};
  int client[2];
};

// The terminating zero byte is part of the message on the wire: "OK return value: 0" has 18
// characters and is sent as 19 bytes.
std::string reply(const std::string &line) { return line + std::string(1, '\0'); }
const std::string kRefused = reply("FAIL invalid cmd or cmd format");
const std::string kFormatMessage = "wireless dev start with wlan\n";

TEST_F(RunCommandTest, UsageRequestsListAndReplyNothing) {
  for (std::vector<std::string> words : {std::vector<std::string>{}, {"--debug"}, {"help"},
                                         {"help", "set_channel", "x"}, {"--debug", "help"}}) {
    call_result r = run(words);
    EXPECT_EQ(0, r.result);
    EXPECT_TRUE(r.replies.empty());
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0u, r.out.find("Usage:\ttarvo [wlanX] command\n")) << r.out;
  }
  // Usage is answered before the netlink probe, so none of these calls allocated a socket.
  EXPECT_EQ(0, sockets_allocated);
}

// With argc 0 the vector may be null; the call counts as a usage request and returns 0.
TEST_F(RunCommandTest, NoWordsWithNullVector) {
  output_capture out(1);
  EXPECT_EQ(0, tarvo_runcommand(client[0], 0, nullptr));
}

TEST_F(RunCommandTest, DebugSwitchStaysSet) {
  // tarvo_debug is global and may still be 1 from an earlier test, so the test sets its own
  // starting point.
  tarvo_debug = 0;
  run({"wlan0", "start"});
  EXPECT_EQ(0, tarvo_debug);
  run({"--debug", "wlan0", "start"});
  EXPECT_EQ(1, tarvo_debug);
  // The switch is taken off before the tool is started, which sees only the interface and the
  // command.
  EXPECT_EQ((std::vector<std::string>{"wlan0", "start"}), fake_tool_args());
  run({"wlan0", "start"});
  run({});
  EXPECT_EQ(1, tarvo_debug);
}

TEST_F(RunCommandTest, NetlinkUnreachableGivesNoReply) {
  struct {
    bool alloc, connect;
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {true, false, {"wlan0", "start"}, "Failed to allocate netlink socket.\n"},
      {false, true, {"wlan0", "start"}, "Failed to connect to generic netlink.\n"},
      // The netlink check comes before the form check.
      {false, true, {"eth0"}, "Failed to connect to generic netlink.\n"},
  };
  for (const auto &c : cases) {
    fail_alloc = c.alloc;
    fail_connect = c.connect;
    call_result r = run(c.words);
    EXPECT_EQ(1, r.result);
    EXPECT_EQ(c.err, r.err);
    EXPECT_TRUE(r.replies.empty());
  }
  // ran starts with the value that fails the check, so the test cannot pass merely because
  // fake_tool_args left it untouched.
  bool ran = true;
  fake_tool_args(&ran);
  EXPECT_FALSE(ran);
}

// One leading --debug is removed, and a second one is then judged as the interface word and
// refused. Case matters, so HELP is no usage request, and "wla" falls one letter short of "wlan",
// which the next test shows to be enough.
TEST_F(RunCommandTest, MalformedCommandsAreRefused) {
  for (std::vector<std::string> words : {std::vector<std::string>{"wlan0"}, {"eth0", "start"}, {"HELP"},
                                         {"Help", "start"}, {"--debug", "--debug", "wlan0", "start"},
                                         {"wla", "start"}}) {
    call_result r = run(words);
    EXPECT_EQ(1, r.result) << words[0];
    EXPECT_EQ(kFormatMessage, r.err) << words[0];
    EXPECT_EQ(std::vector<std::string>{kRefused}, r.replies) << words[0];
  }
  bool ran = true;
  fake_tool_args(&ran);
  EXPECT_FALSE(ran);
}

// The result is the raw wait status, with the exit code in the high byte and the signal in the low
// bits: exit 1 gives 256, exit 2 gives 512, SIGKILL gives 9. A set_channel word of 120 characters
// is refused with the same reply as a malformed command, but nothing is printed to stderr.
TEST_F(RunCommandTest, OutcomeFollowsTheRunStatus) {
  struct {
    std::vector<std::string> words;
    int exit_code, sig;
    const char *log;
    std::string reply;
    int result;
  } cases[] = {
      {{"wlan0", "start"}, 0, 0, nullptr, reply("OK return value: 0"), 0},
      {{"wlanX", "start"}, 0, 0, nullptr, reply("OK return value: 0"), 0},
      {{"wlan", "start"}, 0, 0, nullptr, reply("OK return value: 0"), 0},
      {{"wlan0", "start"}, 1, 0, nullptr, reply("FAIL return value: 256"), 256},
      {{"wlan0", "start"}, 0, SIGKILL, nullptr, reply("FAIL return value: 9"), 9},
      // A raw status of exactly 1: the tool died of signal 1. Its result text
      // is dropped.
      {{"wlan0", "lna_status"}, 0, SIGHUP, "ret: 0 :end\n", kRefused, 1},
      {{"wlan0", "lna_status"}, 0, 0, "ret: 0 :end\n", reply("OK retult: 1"), 0},
      {{"wlan0", "get_rx_ok"}, 2, 0, "ret: reg value: a :end\n", reply("FAIL ret: reg value: a :end\n"), 512},
      {{"wlan0", "set_channel", std::string(120, '6')}, 0, 0, nullptr, kRefused, 1},
  };
  for (const auto &c : cases) {
    // The tool and the log are set up anew so that no exit code, signal or result text carries
    // over from the case before.
    use_fake_tool();
    remove_result_log();
    if (c.exit_code) fake_tool_exit(c.exit_code);
    if (c.sig) fake_tool_signal(c.sig);
    if (c.log) fake_tool_writes_log(c.log);
    call_result r = run(c.words);
    EXPECT_EQ(c.result, r.result) << c.words[1];
    EXPECT_EQ(std::vector<std::string>{c.reply}, r.replies) << c.words[1];
    EXPECT_EQ("", r.err) << c.words[1];
  }
}

TEST_F(RunCommandTest, ToolThatCannotStartFails) {
  // The value is copied into a string because setenv may invalidate the pointer that getenv
  // returned. PATH is restored before the checks, so a failing one cannot leave it changed for
  // later tests.
  std::string saved = getenv("PATH");
  setenv("PATH", "/nonexistent", 1);
  call_result r = run({"wlan0", "start"});
  setenv("PATH", saved.c_str(), 1);
  // -1 is no wait status of a tool that ran; an exit code of 127, for example, would have come
  // back as 32512.
  EXPECT_EQ(-1, r.result);
  EXPECT_EQ(std::vector<std::string>{reply("FAIL command failed return value: -1")}, r.replies);
}

// The first -1 lets run() count the words, the second is the descriptor. The tool's exit code 3
// still comes back as 3 * 256 = 768, while the reply that has nowhere to go is reported on stderr.
TEST_F(RunCommandTest, NegativeDescriptorStillRunsTheCommand) {
  fake_tool_exit(3);
  call_result r = run({"wlan0", "start"}, -1, -1);
  EXPECT_EQ(768, r.result);
  EXPECT_EQ("write return value: 768 to invalid fd \n", r.err);
  EXPECT_EQ((std::vector<std::string>{"wlan0", "start"}), fake_tool_args());
}

// argv[2] holds "6" and not null, so the entry point has to stop at argc rather than at the end of
// the vector.
TEST_F(RunCommandTest, OnlyTheFirstArgcWordsReachTheTool) {
  call_result r = run({"wlan0", "set_channel", "6"}, 2);
  EXPECT_EQ(0, r.result);
  EXPECT_EQ((std::vector<std::string>{"wlan0", "set_channel"}), fake_tool_args());
}

// run() builds argv from strings and cannot place a null inside it, so the calls are made
// directly. Each vector has exactly argc elements with no null after them, so argv[argc] must not
// be read here.
TEST_F(RunCommandTest, NullWordIsRefusedLikeAMalformedCommand) {
  char wlan0[] = "wlan0", start[] = "start", debug[] = "--debug";
  struct {
    int argc;
    std::vector<char *> argv;
  } cases[] = {
      {1, {nullptr}},
      {2, {wlan0, nullptr}},
      {2, {nullptr, start}},
      {3, {wlan0, start, nullptr}},
      {2, {debug, nullptr}},
  };
  for (auto &c : cases) {
    output_capture err(2);
    EXPECT_EQ(1, tarvo_runcommand(client[0], c.argc, c.argv.data())) << c.argc;
    EXPECT_EQ(kFormatMessage, err.take());
    char buf[512];
    ssize_t n = recv(client[1], buf, sizeof buf, MSG_DONTWAIT);
    EXPECT_EQ(kRefused, std::string(buf, n > 0 ? n : 0)) << c.argc;
  }
  bool ran = true;
  fake_tool_args(&ran);
  EXPECT_FALSE(ran);
}

// A reply to a pipe whose reader has gone fails like any other write and
// leaves the host's signal state as it was.
TEST_F(RunCommandTest, PipeClientWithoutReaderRaisesNoSigpipe) {
  // The default action of SIGPIPE ends the process, so a signal that got through would stop the
  // whole test program.
  struct sigaction dfl = {}, saved;
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &saved);
  sigset_t before, after, pending;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);

  int p[2];
  ASSERT_EQ(0, pipe(p));
  close(p[0]);
  call_result r = run({"wlan0", "start"}, -1, p[1]);
  close(p[1]);
  EXPECT_EQ(0, r.result);
  EXPECT_EQ("write OK return value: 0 to client_fd:" + std::to_string(p[1]) + " fail (error:Broken pipe)", r.err);

  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&before, SIGPIPE), sigismember(&after, SIGPIPE));
  // A SIGPIPE that was held back during the write and then left pending would show here, and would
  // strike as soon as the host unblocked it.
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));

  // With the signal blocked and already pending, the host's own stays.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
  // raise() sends the signal to the calling thread, where it stays pending because it is blocked.
  // The call that follows must not consume it along with its own.
  raise(SIGPIPE);
  ASSERT_EQ(0, pipe(p));
  close(p[0]);
  run({"wlan0", "start"}, -1, p[1]);
  close(p[1]);
  sigpending(&pending);
  EXPECT_TRUE(sigismember(&pending, SIGPIPE));
  // A zero timeout takes the pending signal without waiting. This has to happen before the old
  // mask returns, or the default action would end the process.
  const timespec now = {0, 0};
  EXPECT_EQ(SIGPIPE, sigtimedwait(&pipe_only, nullptr, &now));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGPIPE, &saved, nullptr);

  // A pipe with its reader gets the reply.
  ASSERT_EQ(0, pipe(p));
  run({"wlan0", "start"}, -1, p[1]);
  char buf[64] = {};
  EXPECT_EQ(19, read(p[0], buf, sizeof buf));
  EXPECT_EQ(reply("OK return value: 0"), std::string(buf, 19));
  close(p[0]);
  close(p[1]);
}

// Calls on several host threads at once: each gets its own answer. Under
// ThreadSanitizer this shows that the calls share nothing unguarded.
TEST_F(RunCommandTest, CallsOnSeveralThreads) {
  constexpr int THREADS = 8;
  std::vector<std::thread> threads;
  std::vector<std::string> answers(THREADS);
  // Descriptors 1 and 2 belong to the whole process, so one pair of captures spans all threads
  // instead of one per call.
  output_capture out(1), err(2);
  for (int t = 0; t < THREADS; ++t) {
    // t is captured by value because the loop goes on changing it. answers already has its full
    // size, so each thread writes to its own element and nothing moves.
    threads.emplace_back([t, &answers] {
      int pair[2];
      // A thread without a socket pair leaves its answer empty, which the comparison after the
      // joins reports.
      if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
      char wlan0[] = "wlan0", start[] = "start", help[] = "help", debug[] = "--debug";
      for (int n = 0; n < 4; ++n) {
        char *command[] = {debug, wlan0, start, nullptr};
        char *usage[] = {help, nullptr};
        tarvo_runcommand(pair[0], 3, command);
        // Usage sends no reply, so the eight calls of a thread leave four replies to read.
        tarvo_runcommand(pair[0], 1, usage);
      }
      char buf[64];
      ssize_t n;
      while ((n = recv(pair[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) answers[t] += std::string(buf, n);
      close(pair[0]);
      close(pair[1]);
    });
  }
  // The answers and the captured output are complete only when every thread has ended.
  for (std::thread &t : threads) t.join();
  out.take();
  err.take();
  std::string four;
  for (int n = 0; n < 4; ++n) four += reply("OK return value: 0");
  for (const std::string &a : answers) EXPECT_EQ(four, a);
  EXPECT_EQ(1, tarvo_debug);
}

}  // namespace
