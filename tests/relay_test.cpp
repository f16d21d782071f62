// The command relay and its result-log readers, run against the fake tool.
#include "relay/relay.h"
#include "relay/result_log.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <android/log.h>
#include <fcntl.h>

#include <optional>
#include <string>
#include <vector>

#include "relay/env.h"
#include "relay/log_file.h"
#include "tarvo_build_config.h"
#include "test_support.h"

using namespace tarvo_test;

namespace {

// The first few waits fail with EINTR, as when a signal reaches the host's
// thread while the tool runs; the others are the real wait.
int waits_to_interrupt = 0;
int waits = 0;

pid_t interrupted_wait(pid_t pid, int *status) {
  ++waits;
  if (waits_to_interrupt > 0) {
    --waits_to_interrupt;
    errno = EINTR;
    return -1;
  }
  return relay_env_real().wait_tool(pid, status);
}

// A clock that moves a second on every reading; each reading is kept, and
// the one numbered release_at lets go of the lock that held_log holds.
std::vector<long long> clock_reads;
size_t release_at = 0;
int held_log = -1;

long long stepping_clock() {
  long long now = 1000000 + 1000 * static_cast<long long>(clock_reads.size());
  clock_reads.push_back(now);
  if (clock_reads.size() == release_at) flock(held_log, LOCK_UN);
  return now;
}

// The real environment with the given functions in place of its own.
relay_env real_env_with(pid_t (*wait_tool)(pid_t, int *), long long (*now_ms)()) {
  relay_env env = relay_env_real();
  if (wait_tool) env.wait_tool = wait_tool;
  if (now_ms) env.now_ms = now_ms;
  return env;
}

struct words {
  explicit words(std::vector<std::string> list) : text(std::move(list)) {
    for (std::string &w : text) ptrs.push_back(w.data());
    ptrs.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(text.size()); }
  char **argv() { return ptrs.data(); }
  std::vector<std::string> text;
  std::vector<char *> ptrs;
};

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_fake_tool();
    remove_result_log();
    capture_traces();
  }
  void TearDown() override { remove_result_log(); }

  // Runs the words through the relay; returns the status, fills result.
  int relay(std::vector<std::string> list) {
    words w(std::move(list));
    char result_buf[RESULT_BUF_SIZE + 16];
    memset(result_buf, 0, RESULT_BUF_SIZE);
    memset(result_buf + RESULT_BUF_SIZE, 'Z', 16);
    int status = __handle_cmd(w.argc(), w.argv(), result_buf);
    EXPECT_EQ(std::string(16, 'Z'), std::string(result_buf + RESULT_BUF_SIZE, 16))
        << "written past result_buf";
    result = result_buf;
    return status;
  }

  std::string result;
};

TEST_F(RelayTest, EachWordReachesTheToolAsOneArgumentUnchanged) {
  std::vector<std::string> list = {"wlan0", "set_debug", "a b", "x;rm -rf /", "$(id)", "'\"", ""};
  EXPECT_EQ(0, relay(list));
  EXPECT_EQ(list, fake_tool_args());
  EXPECT_EQ("", result);
}

TEST_F(RelayTest, TakesTheWordsUpToArgcAndRefusesANullOne) {
  words w({"wlan0", "set_channel", "6"});
  char result_buf[RESULT_BUF_SIZE] = {};
  EXPECT_EQ(0, __handle_cmd(2, w.argv(), result_buf));
  EXPECT_EQ((std::vector<std::string>{"wlan0", "set_channel"}), fake_tool_args());
  EXPECT_EQ("ADL entry __handle_cmd(), line = 301, argc = 2", trace_texts().at(0));

  // Two words with no null entry after them: nothing past argc is read.
  char *unterminated[] = {w.argv()[0], w.argv()[1]};
  EXPECT_EQ(0, __handle_cmd(2, unterminated, result_buf));
  EXPECT_EQ((std::vector<std::string>{"wlan0", "set_channel"}), fake_tool_args());

  use_fake_tool();
  char *with_null[] = {w.argv()[0], nullptr, w.argv()[2], nullptr};
  EXPECT_EQ(1, __handle_cmd(3, with_null, result_buf));
  bool ran = true;
  fake_tool_args(&ran);
  EXPECT_FALSE(ran);
}

// The tool is looked for in the absolute entries of PATH only: an empty or
// relative entry would run whatever the working directory holds.
TEST_F(RelayTest, ToolIsFoundOnlyThroughAbsolutePathEntries) {
  std::string saved_path = getenv("PATH");
  char saved_dir[4096];
  ASSERT_NE(nullptr, getcwd(saved_dir, sizeof saved_dir));
  ASSERT_EQ(0, chdir(FAKE_TOOL_DIR));
  struct {
    std::string path;
    int status;
  } cases[] = {
      {"", -1},
      {":", -1},
      {"/nonexistent:", -1},
      {".", -1},
      {"fake-bin", -1},
      {"/nonexistent::" FAKE_TOOL_DIR, 0},
      {"" FAKE_TOOL_DIR "/", 0},
  };
  for (const auto &c : cases) {
    use_fake_tool();
    setenv("PATH", c.path.c_str(), 1);
    EXPECT_EQ(c.status, relay({"wlan0", "start"})) << "PATH=" << c.path;
    bool ran = false;
    fake_tool_args(&ran);
    EXPECT_EQ(c.status == 0, ran) << "PATH=" << c.path;
  }
  setenv("PATH", saved_path.c_str(), 1);
  ASSERT_EQ(0, chdir(saved_dir));
}

TEST_F(RelayTest, RunStatusIsTheRawWaitStatus) {
  struct {
    int exit_code;
    int sig;
    int status;
  } cases[] = {{0, 0, 0}, {1, 0, 256}, {3, 0, 768}, {255, 0, 255 << 8}, {0, SIGKILL, SIGKILL}, {0, SIGHUP, 1}};
  for (const auto &c : cases) {
    use_fake_tool();
    if (c.exit_code) fake_tool_exit(c.exit_code);
    if (c.sig) fake_tool_signal(c.sig);
    EXPECT_EQ(c.status, relay({"wlan0", "start"})) << "exit " << c.exit_code << " signal " << c.sig;
  }
}

TEST_F(RelayTest, ToolThatCannotStartGivesMinusOne) {
  std::string saved = getenv("PATH");
  std::string dir = std::string(TEST_SCRATCH_DIR) + "/noexec";
  mkdir(dir.c_str(), 0755);
  std::string tool = dir + "/" TARVO_TOOL_NAME;
  write(creat(tool.c_str(), 0644), "#!/bin/sh\n", 10);
  for (const std::string &path : {std::string("/nonexistent"), dir}) {
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(-1, relay({"wlan0", "start"})) << "PATH=" << path;
  }
  setenv("PATH", saved.c_str(), 1);
  unlink(tool.c_str());
}

TEST_F(RelayTest, WaitSurvivesInterruptionsAndReapsTheTool) {
  const relay_env env = real_env_with(interrupted_wait, nullptr);
  relay_env_scope scope(&env);
  fake_tool_exit(4);
  waits_to_interrupt = 3;
  waits = 0;
  EXPECT_EQ(4 << 8, relay({"wlan0", "start"}));
  EXPECT_EQ(0, waits_to_interrupt);
  EXPECT_EQ(4, waits);
  EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

// A log that another run holds is waited for on the relay's clock, 2 x the
// tool's timeout + 1 s at most: let go within that, it is taken and the
// command runs; held beyond it, nothing runs, the reader finds no log and
// the other run's log is left as it is.
TEST_F(RelayTest, ALogHeldByAnotherRunIsWaitedForWithinABound) {
  const relay_env env = real_env_with(nullptr, stepping_clock);
  relay_env_scope scope(&env);
  constexpr long long WAIT_MS = 2LL * TARVO_TIMEOUT_MS + 1000;
  for (bool let_go : {true, false}) {
    use_fake_tool();
    write_result_log("ret: 5 :end\n");
    if (let_go) fake_tool_writes_log("ret: 7 :end\n");
    held_log = open(TARVO_RESULT_LOG, O_RDWR | O_CLOEXEC);
    ASSERT_EQ(0, flock(held_log, LOCK_EX | LOCK_NB));
    clock_reads.clear();
    release_at = let_go ? 3 : 0;
    clear_traces();

    int status = relay({"wlan0", "lna_status"});
    close(held_log);
    bool ran = false;
    fake_tool_args(&ran);
    EXPECT_EQ(let_go, ran);
    ASSERT_GE(clock_reads.size(), 3u);
    if (let_go) {
      EXPECT_EQ(0, status);
      EXPECT_EQ("retult: 1", result);
      EXPECT_EQ(3u, clock_reads.size());
    } else {
      EXPECT_EQ(-1, status);
      EXPECT_EQ("", result);
      EXPECT_EQ("no " TARVO_RESULT_LOG "\n", trace_texts().at(5));
      EXPECT_EQ("ret: 5 :end\n", read_file(TARVO_RESULT_LOG));
      // Given up at the first reading past the bound, not before.
      EXPECT_GE(clock_reads.back() - clock_reads.front(), WAIT_MS);
      EXPECT_LT(clock_reads[clock_reads.size() - 2] - clock_reads.front(), WAIT_MS);
    }
  }
}

TEST_F(RelayTest, CommandLineOfExactly128CharactersRuns) {
  // "tarvo " + "wlan0 " + word + " " = 128 characters.
  std::string word(128 - 6 - 6 - 1, 'a');
  EXPECT_EQ(0, relay({"wlan0", word}));
  EXPECT_EQ((std::vector<std::string>{"wlan0", word}), fake_tool_args());
  std::string shown = "tarvo wlan0 " + word;
  EXPECT_EQ("ADL __handle_cmd(), called system(" + shown + "), err = 0", trace_texts().at(1));
}

TEST_F(RelayTest, LongerCommandLineIsRefusedWithoutRunning) {
  std::string word(128 - 6 - 6, 'a');
  EXPECT_EQ(1, relay({"wlan0", word}));
  bool ran = true;
  fake_tool_args(&ran);
  EXPECT_FALSE(ran);
  EXPECT_EQ((std::vector<std::string>{"ADL entry __handle_cmd(), line = 301, argc = 2",
                                      "ADL leaving __handle_cmd(), line = 361, return 1"}),
            trace_texts());
}

TEST_F(RelayTest, TracesOfAPlainCommand) {
  fake_tool_exit(2);
  EXPECT_EQ(512, relay({"wlan0", "set_channel", "6"}));
  EXPECT_EQ((std::vector<std::string>{
                "ADL entry __handle_cmd(), line = 301, argc = 3",
                "ADL __handle_cmd(), called system(tarvo wlan0 set_channel 6 ), err = 512",
                "ADL __handle_cmd(), command = tarvo wlan0 set_channel 6 ",
                "ADL leaving __handle_cmd(), line = 361, return 512",
            }),
            trace_texts());
  for (const trace &t : traces()) {
    EXPECT_EQ(ANDROID_LOG_DEBUG, t.priority);
    EXPECT_EQ("TARVO_ENG", t.tag);
  }
}

TEST_F(RelayTest, TracesOfTheIntegerReader) {
  fake_tool_writes_log("junk\nret: 7 :end\nret: 8 :end\n");
  EXPECT_EQ(0, relay({"wlan0", "lna_status"}));
  EXPECT_EQ("retult: 1", result);
  EXPECT_EQ((std::vector<std::string>{
                "ADL entry __handle_cmd(), line = 301, argc = 2",
                "ADL __handle_cmd(), called system(tarvo wlan0 lna_status ), err = 0",
                "ADL __handle_cmd(), command = tarvo wlan0 lna_status ",
                "ADL __handle_cmd(), call handle_reply_int_data()",
                "ADL entry handle_reply_int_data()",
                "ADL handle_reply_int_data(), buf = junk\n, str1 = (null), str2 = (null)",
                "ADL handle_reply_int_data(), buf = ret: 7 :end\n, str1 = ret: 7 :end\n, str2 = :end\n",
                "ADL handle_reply_int_data(), ret_cnt = 1",
                "ADL handle_reply_int_data(), ret = 7, break",
                "ADL leaving handle_reply_int_data(), ret = 1, result_buf = retult: 1",
                "ADL leaving __handle_cmd(), line = 361, return 0",
            }),
            trace_texts());
}

TEST_F(RelayTest, TracesOfTheOtherReadersAndOfALogThatCannotBeHad) {
  struct {
    const char *command;
    const char *log;  // null: no log
    std::vector<std::string> reader_traces;
  } cases[] = {
      {"lna_status", nullptr,
       {"ADL __handle_cmd(), call handle_reply_int_data()", "ADL entry handle_reply_int_data()",
        "no " TARVO_RESULT_LOG "\n"}},
      {"get_rx_ok", "ret: reg value: a :end\n",
       {"ADL __handle_cmd(), call handle_reply_rx_ok_data()", "ADL entry handle_reply_rx_ok_data()",
        "ADL leveling handle_reply_rx_ok_data(), result_buf = ret: reg value: a :end\n"}},
      {"get_rx_ok", nullptr,
       {"ADL __handle_cmd(), call handle_reply_rx_ok_data()", "ADL entry handle_reply_rx_ok_data()",
        "no " TARVO_RESULT_LOG "\n"}},
      {"get_reg", "reg values is :\n",
       {"ADL __handle_cmd(), call handle_reply_get_reg_data()", "ADL entry handle_reply_get_reg_data()",
        "ADL leaving handle_reply_get_reg_data(), result_buf = reg values is :\n"}},
      {"get_reg", nullptr,
       {"ADL __handle_cmd(), call handle_reply_get_reg_data()", "ADL entry handle_reply_get_reg_data()",
        "no " TARVO_RESULT_LOG "\n"}},
  };
  for (const auto &c : cases) {
    use_fake_tool();
    remove_result_log();
    // A directory at the log's path is no log to be had.
    if (c.log) {
      fake_tool_writes_log(c.log);
    } else {
      mkdir(TARVO_RESULT_LOG, 0755);
    }
    clear_traces();
    relay({"wlan0", c.command});
    std::vector<std::string> got = trace_texts();
    ASSERT_EQ(c.reader_traces.size() + 4, got.size()) << c.command;
    EXPECT_EQ(c.reader_traces, std::vector<std::string>(got.begin() + 3, got.end() - 1)) << c.command;
  }
}

// What each reader makes of the result log that the tool leaves (none: the
// tool writes nothing into the log that the relay emptied).
TEST_F(RelayTest, ReadersTakeTheirAnswerFromTheResultLog) {
  const std::string counters = "ret: reg value: rx_end_count=5 rx_err_end_count=1 fcs_fail_count=0 :end\n";
  const std::string heading = "reg values is :\n";
  const std::string words4 = "0x00000001\t0x00000002\t0x00000003\t0x00000004\t\n";
  const std::string long_line = std::string(120, 'a') + "ret: reg value: x :end" + std::string(57, 'b') + "\n";
  struct {
    std::vector<std::string> words;
    std::optional<std::string> log;  // none: the tool writes no log
    std::string result;
  } cases[] = {
      {{"wlan0", "lna_status"}, "ret: 0 :end\n", "retult: 1"},
      {{"wlan0", "lna_status"}, "ret: -3 :end\n", "retult: 1"},
      {{"wlan0", "lna_status"}, "ret: Failed to get result! :end\n", "retult: 0"},
      {{"wlan0", "lna_status"}, " ret: 5 :end\n", "retult: 0"},
      {{"wlan0", "lna_status"}, "ret: 99999999999999999999 :end\n", "retult: 1"},
      {{"wlan0", "lna_status"}, "", "retult: 0"},
      {{"wlan0", "lna_status"}, std::nullopt, "retult: 0"},
      {{"wlan0", "get_rx_ok"}, std::nullopt, ""},
      {{"wlan0", "get_reg", "rf", "0"}, std::nullopt, ""},
      {{"wlan0", "get_rx_ok"}, "x\n" + counters + "ret: 1 :end\n", counters},
      {{"wlan0", "get_rx_ok"}, "ret: 1 :end\n", ""},
      {{"wlan0", "get_rx_ok"}, long_line, ""},
      {{"wlan0", "get_reg", "rf", "0", "8"}, heading + words4 + words4, heading + words4 + words4},
      {{"wlan0", "get_reg", "rf", "0", "12"}, heading + words4 + words4 + words4, heading + words4 + words4},
      {{"wlan0", "get_reg", "rf", "0"}, std::string(200, 'c') + "\n", std::string(127, 'c')},
      {{"wlan0", "get_reg", "rf", "0"}, "", ""},
      {{"wlan0", "set_reg", "x", "lna_status", "get_reg"}, "ret: 2 :end\n", "retult: 1"},
      {{"wlan0", "set_channel", "6"}, "ret: 2 :end\n", ""},
  };
  for (const auto &c : cases) {
    use_fake_tool();
    remove_result_log();
    if (c.log) fake_tool_writes_log(*c.log);
    EXPECT_EQ(0, relay(c.words));
    EXPECT_EQ(c.result, result) << c.words[1] << " with log " << c.log.value_or("(none)");
  }
  EXPECT_EQ(106u, (heading + words4 + words4).size());
}

// A tool that ends without writing the log, whatever its status, leaves it
// empty: nothing of the earlier run, and no cleared room that a reader would
// take line by line.
TEST_F(RelayTest, ALogThatTheToolDidNotWriteIsEmptyAfterTheRun) {
  // Within one block of the file, and over several.
  for (auto [status, size] : {std::pair{0, 3000}, {1, 3000}, {0, 9000}}) {
    use_fake_tool();
    fake_tool_exit(status);
    write_result_log("reg values is :\n" + std::string(size, 'x') + "\nret: 7 :end\n");
    clear_traces();
    EXPECT_EQ(status << 8, relay({"wlan0", "lna_status"}));
    EXPECT_EQ("retult: 0", result);
    EXPECT_EQ("", read_file(TARVO_RESULT_LOG)) << "status " << status << ", " << size << " bytes";
    for (const std::string &t : trace_texts()) EXPECT_EQ(std::string::npos, t.find("(), buf = ")) << t;
  }
}

TEST_F(RelayTest, ReaderRunsWhateverTheRunStatus) {
  fake_tool_exit(1);
  fake_tool_writes_log("ret: 4 :end\n");
  EXPECT_EQ(256, relay({"wlan0", "lna_status"}));
  EXPECT_EQ("retult: 1", result);
}

TEST_F(RelayTest, LogThatCannotBeOpenedForUpdateCountsAsMissing) {
  // A directory opens for reading but never for update.
  mkdir(TARVO_RESULT_LOG, 0755);
  EXPECT_EQ(0, relay({"wlan0", "lna_status"}));
  EXPECT_EQ("", result);
  EXPECT_EQ("no " TARVO_RESULT_LOG "\n", trace_texts().at(5));
}

// The structured path's read-back: the run's text up to its first zero byte
// (the room that blanking cleared), as much of it as fits with the zero
// byte, whether more followed, and the log cut after the text, within one
// read and across several of the cut's own.
TEST_F(RelayTest, ReadBackTakesTheTextAndCutsTheLogAfterIt) {
  const std::string cleared(600, '\0');
  struct {
    std::string log, text;
    bool more;
    size_t left;
  } cases[] = {
      {"", "", false, 0},
      {"abc", "abc", false, 3},
      {"abc" + cleared, "abc", false, 3},
      {"abcdefg", "abcdefg", false, 7},
      {"abcdefgh", "abcdefg", true, 8},
      {"abcdefgh" + cleared, "abcdefg", true, 8},
      {std::string(1300, 'x') + cleared, "xxxxxxx", true, 1300},
      {std::string(1300, 'x'), "xxxxxxx", true, 1300},
  };
  for (const auto &c : cases) {
    write_result_log(c.log);
    int fd = open(TARVO_RESULT_LOG, O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char text[8 + 4];
    memset(text, 'Z', sizeof text);
    bool more = !c.more;
    EXPECT_TRUE(log_file_trim_read(fd, text, 8, &more));
    close(fd);
    EXPECT_EQ(c.text, std::string(text)) << c.log.size() << " bytes";
    EXPECT_EQ(std::string(4, 'Z'), std::string(text + 8, 4)) << "written past the text";
    EXPECT_EQ(c.more, more) << c.log.size() << " bytes";
    EXPECT_EQ(c.log.substr(0, c.left), read_file(TARVO_RESULT_LOG)) << c.log.size() << " bytes";
  }
}

// The relay takes a log over only while it still stands at its path, and
// then leaves none of its old bytes readable.
TEST_F(RelayTest, TakingTheLogOverBlanksItOrSeesItReplaced) {
  write_result_log("ret: 7 :end\n");
  int fd = open(TARVO_RESULT_LOG, O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  bool replaced = true;
  EXPECT_TRUE(log_file_take_over(fd, TARVO_RESULT_LOG, &replaced));
  EXPECT_FALSE(replaced);
  EXPECT_EQ(std::string::npos, read_file(TARVO_RESULT_LOG).find_first_not_of('\0'));
  ASSERT_EQ(0, unlink(TARVO_RESULT_LOG));
  write_result_log("ret: 8 :end\n");
  EXPECT_FALSE(log_file_take_over(fd, TARVO_RESULT_LOG, &replaced));
  EXPECT_TRUE(replaced);
  EXPECT_EQ("ret: 8 :end\n", read_file(TARVO_RESULT_LOG));
  close(fd);
}

}  // namespace
