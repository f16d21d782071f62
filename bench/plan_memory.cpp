// How much memory tarvo-plan holds as a plan grows: the peak resident size
// (getrusage of the child, by wait4) of a run of S steps on H handsets, each
// handset a fake daemon of this program's own that answers every
// structured request at once, as a measurement a station reads (a text and
// a value). Prints the peak of each size and, from the one-handset sizes,
// the memory each step adds.
//   tarvo_plan_memory [--tools DIR] [--quick]
// --quick runs small sizes only (a check that the benchmark runs).
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace {

const char STEP[] =
    "  - name: step %d\n"
    "    send:\n"
    "      - wlan0 set_channel 6\n"
    "      - wlan0 get_rssi\n"
    "    measure:\n"
    "      name: rssi_%d\n"
    "      field: value\n"
    "      min: -60\n"
    "      max: -30\n"
    "      unit: dBm\n";

void write_plan(const std::string &path, int steps) {
  std::ofstream out(path, std::ios::trunc);
  out << "name: memory\nsteps:\n";
  char buf[sizeof STEP + 32];
  for (int i = 0; i < steps; ++i) {
    snprintf(buf, sizeof buf, STEP, i, i);
    out << buf;
  }
}

// Answers each request line of every connection, one connection after the
// other, until the program ends.
void serve(int listener) {
  for (;;) {
    int conn = accept(listener, nullptr, nullptr);
    if (conn < 0) return;
    std::string pending, out;
    char buf[65536];
    for (ssize_t n; (n = recv(conn, buf, sizeof buf, 0)) > 0;) {
      pending.append(buf, static_cast<size_t>(n));
      out.clear();
      size_t from = 0;
      for (size_t end; (end = pending.find('\n', from)) != std::string::npos; from = end + 1) {
        size_t id_at = pending.find("\"id\":", from);
        long long id = id_at < end ? atoll(pending.c_str() + id_at + 5) : 0;
        out += "{\"id\":" + std::to_string(id) +
               ",\"ok\":true,\"outcome\":\"ok\",\"text\":\"ret: -45 :end\",\"value\":-45}";
        out.push_back('\0');
      }
      pending.erase(0, from);
      for (size_t at = 0; at < out.size();) {
        ssize_t sent = send(conn, out.data() + at, out.size() - at, MSG_NOSIGNAL);
        if (sent <= 0) break;
        at += static_cast<size_t>(sent);
      }
    }
    close(conn);
  }
}

int listen_at(const std::string &path) {
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) return -1;
  return fd;
}

// Runs tarvo-plan; returns its peak resident size in KiB, or -1 when it
// did not pass.
long peak_kib(const std::string &tools, const std::string &plan, const std::vector<std::string> &sockets,
              const std::string &out) {
  std::vector<std::string> words = {tools + "/tarvo-plan", plan, "--out", out};
  for (size_t i = 0; i < sockets.size(); ++i) {
    words.push_back("--handset");
    words.push_back("hs" + std::to_string(i + 1) + "=" + sockets[i]);
  }
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    fprintf(stderr, "tarvo_plan_memory: cannot start %s: %s\n", argv[0], strerror(err));
    return -1;
  }
  int status = 0;
  rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "tarvo_plan_memory: tarvo-plan did not pass (status %d)\n", status);
    return -1;
  }
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char **argv) {
  std::string tools = TARVO_BENCH_TOOLS_DIR;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (strcmp(argv[i], "--tools") == 0 && i + 1 < argc) {
      tools = argv[++i];
    } else {
      fprintf(stderr, "usage: tarvo_plan_memory [--tools DIR] [--quick]\n");
      return 2;
    }
  }
  const std::vector<std::pair<int, int>> sizes =
      quick ? std::vector<std::pair<int, int>>{{1, 100}, {1, 1000}, {4, 100}}
            : std::vector<std::pair<int, int>>{{1, 1000}, {1, 10000}, {64, 1000}};
  char pattern[] = "/tmp/tarvo-plan-memory-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    perror("tarvo_plan_memory: mkdtemp");
    return 1;
  }
  const std::string scratch = pattern;
  int most = 0;
  for (const auto &[handsets, steps] : sizes) most = handsets > most ? handsets : most;
  std::vector<std::string> sockets;
  for (int i = 0; i < most; ++i) {
    std::string path = scratch + "/hs" + std::to_string(i + 1) + ".sock";
    int listener = listen_at(path);
    if (listener < 0) {
      perror("tarvo_plan_memory: listen");
      std::filesystem::remove_all(scratch);
      return 1;
    }
    std::thread(serve, listener).detach();
    sockets.push_back(path);
  }
  printf("tarvo-plan peak resident size (each step two lines and a measurement)\n");
  std::map<int, long> one;
  int status = 0;
  for (const auto &[handsets, steps] : sizes) {
    std::string plan = scratch + "/plan" + std::to_string(steps) + ".yaml";
    write_plan(plan, steps);
    long kib = peak_kib(tools, plan, std::vector<std::string>(sockets.begin(), sockets.begin() + handsets),
                        scratch + "/out");
    if (kib < 0) {
      status = 1;
      break;
    }
    if (handsets == 1) one[steps] = kib;
    printf("  %2d handset%s x %5d steps  %8.1f MiB\n", handsets, handsets == 1 ? " " : "s", steps, kib / 1024.0);
  }
  if (status == 0 && one.size() >= 2) {
    auto small = one.begin(), large = std::prev(one.end());
    printf("  per step (one handset, %d to %d steps)  %6.0f bytes\n", small->first, large->first,
           static_cast<double>(large->second - small->second) * 1024 / (large->first - small->first));
  }
  fflush(stdout);
  std::filesystem::remove_all(scratch);
  return status;
}
