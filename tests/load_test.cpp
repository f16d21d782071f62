// The daemon under load and over a long run: many clients at once, each
// reading back its own register values, some vanishing mid-command; and a
// soak after which the daemon holds no more descriptors, threads, children
// or memory than before. The sizes are small in the suite; CI runs them at
// full size through TARVO_LOAD_CLIENTS, TARVO_LOAD_COMMANDS and
// TARVO_SOAK_COMMANDS.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "system_fixture.h"

using namespace tarvo_test;

namespace {

long setting(const char *name, long fallback) {
  const char *text = getenv(name);
  return text && *text ? strtol(text, nullptr, 10) : fallback;
}

// What the daemon holds at one moment.
struct holdings {
  int fds = 0, threads = 0, children = 0;
  long rss_kib = 0;
  bool operator==(const holdings &o) const { return fds == o.fds && threads == o.threads && children == o.children; }
};

holdings holdings_of(pid_t pid) {
  holdings h;
  std::string proc = "/proc/" + std::to_string(pid);
  h.fds = entries_in(proc + "/fd");
  h.threads = entries_in(proc + "/task");
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, 6, "VmRSS:") == 0) h.rss_kib = strtol(line.c_str() + 6, nullptr, 10);
  // Children, zombies included, of every thread.
  DIR *tasks = opendir((proc + "/task").c_str());
  while (dirent *t = tasks ? readdir(tasks) : nullptr) {
    if (t->d_name[0] == '.') continue;
    std::ifstream children(proc + "/task/" + t->d_name + "/children");
    for (std::string child; children >> child;) ++h.children;
  }
  if (tasks) closedir(tasks);
  return h;
}

std::string hex8(unsigned v) {
  char text[16];
  snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

// Sends a command on a connection of its own and leaves before the answer.
void vanish_mid_command(const std::string &socket) {
  int fd = connect_unix(socket);
  if (fd < 0) return;
  send(fd, "wlan0 get_channel\n", 18, MSG_NOSIGNAL);
  close(fd);
}

class LoadTest : public SystemTest {
 protected:
  // Waits, with cheap round trips that the daemon answers without the
  // library, until it holds what it held in want (the clients that have
  // left must first be joined), at most 10 s.
  holdings settled(int fd, const holdings &want) {
    holdings now = holdings_of(daemon->pid());
    for (int tries = 0; tries < 100000 && !(now == want); ++tries) {
      if (ask(fd, "\"\n") != z("FAIL unterminated quote")) break;
      now = holdings_of(daemon->pid());
    }
    return now;
  }
};

TEST_F(LoadTest, ManyClientsEachReadTheirOwnRegisters) {
  start_daemon({}, {"--library", LIBTARVO_PATH, "--max-clients", "128"});
  const long clients = setting("TARVO_LOAD_CLIENTS", 8), commands = setting("TARVO_LOAD_COMMANDS", 20);
  std::atomic<long> answered{0}, vanished{0};
  std::mutex lock;
  std::vector<std::string> faults;
  std::vector<std::thread> threads;
  for (long i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      int fd = connect_unix(daemon_socket);
      std::string offset = hex8(static_cast<unsigned>(0x1000 + 4 * i));
      for (long n = 0; n < commands / 2; ++n) {
        unsigned value = static_cast<unsigned>(i << 16 | n);
        std::string set = ask(fd, "wlan0 set_reg rf " + offset + " " + hex8(value) + "\n");
        std::string get = ask(fd, "wlan0 get_reg rf " + offset + "\n");
        if (n % 25 == 7) {
          vanish_mid_command(daemon_socket);
          ++vanished;
        }
        if (set != z("OK return value: 0") || get != z("OK reg values is :\n" + hex8(value) + "\t\n")) {
          std::lock_guard<std::mutex> hold(lock);
          faults.push_back("client " + std::to_string(i) + " command " + std::to_string(n) + ": " + set + " / " + get);
        }
        answered += 2;
      }
      close(fd);
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(clients * (commands / 2) * 2, answered.load());
  EXPECT_TRUE(faults.empty()) << faults.size() << " wrong answers, the first: " << faults.front();
  printf("load: %ld clients x %ld commands answered, each checked; %ld clients vanished mid-command\n", clients,
         commands / 2 * 2, vanished.load());
}

TEST_F(LoadTest, SoakLeavesNothingBehind) {
  start_daemon();
  const long commands = setting("TARVO_SOAK_COMMANDS", 500);
  const long warm_up = commands / 10;
  int fd = connect_unix(daemon_socket);
  holdings before;
  long wrong = 0;
  const char *lines[] = {"wlan0 get_channel\n", "wlan0 set_channel 6\n", "wlan0 get_rx_ok\n", "help get_mac\n",
                         "wlan0 bogus\n"};
  for (long n = 0; n < commands; ++n) {
    if (n == warm_up) before = holdings_of(daemon->pid());
    std::string answer = ask(fd, lines[n % 5]);
    if (answer.size() < 3 || answer.back() != '\0') ++wrong;
    // Now and then a client that comes and goes, one that leaves
    // mid-command.
    if (n % 50 == 0) {
      int other = connect_unix(daemon_socket);
      if (ask(other, "wlan0 get_channel\n") != z("OK return value: 0")) ++wrong;
      close(other);
      vanish_mid_command(daemon_socket);
    }
  }
  holdings after = settled(fd, before);
  EXPECT_EQ(0, wrong);
  EXPECT_EQ(before.fds, after.fds);
  EXPECT_EQ(before.threads, after.threads);
  EXPECT_EQ(0, after.children);
  // Resident memory may settle by a few pages, never grow with the run;
  // AddressSanitizer's quarantine of freed memory and ThreadSanitizer's
  // history do grow.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LE(after.rss_kib, before.rss_kib + 256);
#endif
  printf("soak: %ld commands; after %ld: %d fds, %d threads, %d children, %ld KiB resident; "
         "at the end: %d fds, %d threads, %d children, %ld KiB resident\n",
         commands, warm_up, before.fds, before.threads, before.children, before.rss_kib, after.fds, after.threads,
         after.children, after.rss_kib);
  close(fd);
}

}  // namespace
