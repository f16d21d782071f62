// tarvo_roundtrip: what one test command costs on each path a station can
// take, measured side by side. A run is a number of rounds, every round
// running each path once, the first path of a round rotating from round to
// round; the warm-up rounds before the first run are dropped. Each run
// gives every ratio of medians and the commands per second through the
// daemon with 1 and with 8 connections; the ratios are printed as their
// range over the runs. It measures and never judges: the exit status says
// only whether every path worked.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

[[noreturn]] void die(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  fputs("tarvo_roundtrip: ", stderr);
  vfprintf(stderr, format, ap);
  fputc('\n', stderr);
  va_end(ap);
  exit(1);
}

long long now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The one command that every path carries out.
const char *const WORDS[] = {"wlan0", "get_channel"};
const char LINE[] = "wlan0 get_channel\n";
// The same command as a structured request.
const char JSON_LINE[] = "{\"id\":1,\"words\":[\"wlan0\",\"get_channel\"]}\n";

int dev_null = -1;

// Starts a program with its standard output (and standard error, unless
// keep_stderr) on /dev/null, the others as given; returns its pid.
pid_t spawn(const std::vector<std::string> &args, bool keep_stderr = false, int stdout_fd = -1,
            int extra_fd = -1) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, stdout_fd >= 0 ? stdout_fd : dev_null, 1);
  if (!keep_stderr) posix_spawn_file_actions_adddup2(&fa, dev_null, 2);
  if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&fa, extra_fd, 3);
  pid_t pid;
  int err = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) die("cannot start %s: %s", argv[0], strerror(err));
  return pid;
}

int wait_for(pid_t pid) {
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) die("waitpid: %s", strerror(errno));
  return status;
}

// Reads one line from fd within timeout_ms (a program's "serving" line).
std::string read_line(int fd, int timeout_ms, const char *what) {
  std::string line;
  long long deadline = now_ns() + timeout_ms * 1000000LL;
  char c;
  while (line.empty() || line.back() != '\n') {
    int left = static_cast<int>((deadline - now_ns()) / 1000000);
    pollfd p = {fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) die("%s did not start within %d ms", what, timeout_ms);
    if (read(fd, &c, 1) != 1) die("%s ended before it was ready", what);
    line.push_back(c);
  }
  return line;
}

// A program that serves until it is told to stop, started and ready.
struct server {
  pid_t pid = -1;
  server(const std::vector<std::string> &args, const char *what) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) die("pipe: %s", strerror(errno));
    pid = spawn(args, true, p[1]);
    close(p[1]);
    read_line(p[0], 5000, what);
    close(p[0]);
  }
  ~server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      wait_for(pid);
    }
  }
};

int connect_to(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
    die("cannot connect to %s: %s", path.c_str(), strerror(errno));
  return fd;
}

// Reads one answer, ended by a zero byte, in whole blocks; true for "OK",
// or, with structured, for a structured answer of outcome ok.
bool read_answer(int fd, bool structured = false) {
  char buf[4096];
  std::string answer;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) die("the answer ended early: %s", n < 0 ? strerror(errno) : "closed");
    answer.append(buf, static_cast<size_t>(n));
    if (memchr(buf, '\0', static_cast<size_t>(n)) != nullptr) break;
  }
  if (structured) return answer.find("\"ok\":true") != std::string::npos;
  return answer.compare(0, 2, "OK") == 0;
}

// --host: a host process that loads the library, holds MB of touched
// memory, and for every byte on fd 3 runs the command once with
// tarvo_runcommand, answering with the call's duration in nanoseconds
// (negative when the reply was not "OK").
int host_main(const char *library, long mb) {
  void *lib = dlopen(library, RTLD_NOW);
  if (lib == nullptr) die("cannot load %s: %s", library, dlerror());
  using entry = int (*)(int, int, char **);
  entry run = reinterpret_cast<entry>(dlsym(lib, "tarvo_runcommand"));
  if (run == nullptr) die("%s has no tarvo_runcommand", library);
  size_t size = static_cast<size_t>(mb) << 20;
  if (size > 0) {
    char *mem = static_cast<char *>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (mem == MAP_FAILED) die("cannot map %ld MiB: %s", mb, strerror(errno));
    for (size_t at = 0; at < size; at += 4096) mem[at] = 1;
  }
  int client[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, client) != 0) die("socketpair: %s", strerror(errno));
  char *words[] = {const_cast<char *>(WORDS[0]), const_cast<char *>(WORDS[1]), nullptr};
  char go;
  long long ready = 0;
  if (write(3, &ready, sizeof ready) != sizeof ready) return 1;
  while (read(3, &go, 1) == 1) {
    long long t0 = now_ns();
    run(client[0], 2, words);
    long long took = now_ns() - t0;
    if (!read_answer(client[1])) took = -took;
    if (write(3, &took, sizeof took) != sizeof took) return 1;
  }
  return 0;
}

struct host {
  pid_t pid;
  int fd;
  host(const std::string &self, const std::string &library, long mb) {
    int sp[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) die("socketpair: %s", strerror(errno));
    pid = spawn({self, "--host", library, std::to_string(mb)}, true, -1, sp[1]);
    close(sp[1]);
    fd = sp[0];
    long long ready;
    if (read(fd, &ready, sizeof ready) != sizeof ready) die("the host process with %ld MiB did not start", mb);
  }
  ~host() {
    close(fd);
    wait_for(pid);
  }
  long long call() {
    long long took;
    if (write(fd, "x", 1) != 1 || read(fd, &took, sizeof took) != sizeof took) die("the host process has gone");
    if (took < 0) die("tarvo_runcommand did not answer OK");
    return took;
  }
};

// One path: its name in the tables, what it times, and one timed command.
struct variant {
  std::string name;
  std::string what;
  std::function<long long()> run;
  std::vector<long long> samples = {};      // every run's
  std::vector<long long> run_samples = {};  // the current run's
  std::vector<double> run_medians = {};     // one for each run
};

// A ratio of two paths' medians within one run, and the goal for it
// (empty for none).
struct ratio {
  const char *num, *den, *target;
};

// The range of one figure over the runs.
struct range {
  double min, max;
};

range range_of(const std::vector<double> &v) {
  return {*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

// Times one run of a program to its end; checks its exit status.
std::function<long long()> program(std::vector<std::string> args, int expect = 0) {
  return [args, expect]() {
    long long t0 = now_ns();
    int status = wait_for(spawn(args));
    long long took = now_ns() - t0;
    if (expect >= 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == expect))
      die("%s exited with status 0x%x", args[0].c_str(), status);
    return took;
  };
}

double median(std::vector<long long> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double p99(std::vector<long long> v) {
  std::sort(v.begin(), v.end());
  size_t at = static_cast<size_t>(std::ceil(0.99 * v.size()));
  return v[std::min(v.size() - 1, at > 0 ? at - 1 : 0)];
}

// Commands per second through the daemon with n connections, each sending
// one command after the other for the given time, as plain lines or as
// structured requests.
// Runs every variant warmup times, in turn, to warm the caches and the
// daemon; nothing is kept.
void warm_up(std::vector<variant> &variants, int warmup) {
  const size_t count = variants.size();
  for (int round = 0; round < warmup; ++round)
    for (size_t i = 0; i < count; ++i) variants[(i + static_cast<size_t>(round)) % count].run();
}

// Run number run: rounds rounds of every variant, interleaved and starting
// one further on each round, then each variant's median of this run.
void time_run(std::vector<variant> &variants, int run, int rounds) {
  const size_t count = variants.size();
  for (int round = 0; round < rounds; ++round)
    for (size_t i = 0; i < count; ++i) {
      variant &v = variants[(i + static_cast<size_t>(run * rounds + round)) % count];
      long long took = v.run();
      v.samples.push_back(took);
      v.run_samples.push_back(took);
    }
  for (variant &v : variants) {
    v.run_medians.push_back(median(v.run_samples));
    v.run_samples.clear();
  }
}

double throughput(const std::string &socket_path, int n, double seconds, bool structured = false) {
  const char *line = structured ? JSON_LINE : LINE;
  size_t line_len = strlen(line);
  std::atomic<bool> stop{false};
  std::atomic<long> done{0};
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) fds.push_back(connect_to(socket_path));
  std::vector<std::thread> threads;
  long long t0 = now_ns();
  for (int fd : fds)
    threads.emplace_back([&, fd]() {
      while (!stop.load()) {
        if (write(fd, line, line_len) != static_cast<ssize_t>(line_len)) die("write to the daemon");
        if (!read_answer(fd, structured)) die("the daemon did not answer OK");
        done.fetch_add(1);
      }
    });
  timespec span = {static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
  nanosleep(&span, nullptr);
  stop.store(true);
  for (std::thread &t : threads) t.join();
  double elapsed = (now_ns() - t0) / 1e9;
  for (int fd : fds) close(fd);
  return done.load() / elapsed;
}

std::string find_peer(const std::string &name) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate = path.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  die("the peer %s is not installed (Debian's iw)", name.c_str());
}

// --daemon SOCKET: the paths through a running tarvod alone (inside the
// emulated kernels, against the module): a plain line and a structured
// request on a connection kept open, each timed in interleaved rounds
// beside a program start (--noop, a static no-op) and a run of the tool
// (--tool), then the commands per second of each with 1 and 8
// connections, for the given time each, over the given number of runs.
int daemon_main(const std::string &socket_path, const std::string &noop, const std::string &tool, int runs,
                int rounds, int warmup, double seconds) {
  int persistent = connect_to(socket_path);
  auto ask = [&](const char *line, size_t len, bool structured) {
    long long t0 = now_ns();
    if (write(persistent, line, len) != static_cast<ssize_t>(len)) die("write to the daemon: %s", strerror(errno));
    if (!read_answer(persistent, structured)) die("the daemon did not answer %s", structured ? "ok" : "OK");
    return now_ns() - t0;
  };
  std::vector<variant> variants;
  if (!noop.empty()) variants.push_back({"a", "posix_spawn + wait of a static no-op program", program({noop})});
  if (!tool.empty()) {
    variants.push_back({"help", "tarvo --help", program({tool, "--help"})});
    variants.push_back({"b", "tarvo wlan0 get_channel", program({tool, WORDS[0], WORDS[1]})});
  }
  variants.push_back({"d2", "a plain line on a connection to tarvod kept open",
                      [&]() { return ask(LINE, sizeof LINE - 1, false); }});
  variants.push_back({"s2", "one structured request on a connection to tarvod kept open",
                      [&]() { return ask(JSON_LINE, sizeof JSON_LINE - 1, true); }});
  warm_up(variants, warmup);
  std::vector<double> plain1, plain8, s1, s8, over1, over8;
  for (int run = 0; run < runs; ++run) {
    time_run(variants, run, rounds);
    plain1.push_back(throughput(socket_path, 1, seconds));
    s1.push_back(throughput(socket_path, 1, seconds, true));
    s8.push_back(throughput(socket_path, 8, seconds, true));
    plain8.push_back(throughput(socket_path, 8, seconds));
    over1.push_back(s1.back() / plain1.back());
    over8.push_back(s8.back() / plain8.back());
  }
  close(persistent);
  printf("%d runs of %d rounds (%d warm-up rounds dropped); over all runs, median and 99th percentile in "
         "microseconds\n\n",
         runs, rounds, warmup);
  printf("%-6s %10s %10s  %s\n", "path", "median", "p99", "what");
  for (const variant &v : variants)
    printf("%-6s %10.1f %10.1f  %s\n", v.name.c_str(), median(v.samples) / 1e3, p99(v.samples) / 1e3, v.what.c_str());
  printf("\nratios of medians within a run: range over the %d runs, then each run's\n", runs);
  const ratio ratios[] = {{"b", "a", ""}, {"help", "a", ""}, {"d2", "a", ""}, {"s2", "a", ""}, {"s2", "d2", ""}};
  for (const ratio &r : ratios) {
    const variant *num = nullptr, *den = nullptr;
    for (const variant &v : variants) {
      if (v.name == r.num) num = &v;
      if (v.name == r.den) den = &v;
    }
    if (num == nullptr || den == nullptr) continue;
    std::vector<double> each;
    for (int run = 0; run < runs; ++run) each.push_back(num->run_medians[run] / den->run_medians[run]);
    range got = range_of(each);
    std::string name = std::string(r.num) + "/" + r.den;
    printf("%-9s %6.2f-%-6.2f ", name.c_str(), got.min, got.max);
    for (double x : each) printf(" %.2f", x);
    printf("\n");
  }
  printf("\nthroughput through tarvod, %.1f s for each in each run: commands/s, range over the runs\n", seconds);
  auto line = [&](const char *name, const std::vector<double> &v, const char *target) {
    range got = range_of(v);
    printf("%-22s %8.1f-%-8.1f %-8s", name, got.min, got.max, target);
    for (double x : v) printf(" %.1f", x);
    printf("\n");
  };
  line("plain, 1 conn", plain1, "");
  line("plain, 8 conn", plain8, "");
  line("structured, 1 conn", s1, "");
  line("structured, 8 conn", s8, "");
  line("structured/plain, 1", over1, ">= 10");
  line("structured/plain, 8", over8, ">= 10");
  return 0;
}

const char USAGE[] =
    "Usage: tarvo_roundtrip [--tools DIR] [--library PATH] [--runs N] [--rounds N] [--warmup N]\n"
    "                       [--seconds S] [--host-mb MB] [--peer PROGRAM] [--cpu N]\n"
    "       tarvo_roundtrip --daemon SOCKET [--noop PROGRAM] [--tool PROGRAM] [--runs N] [--rounds N]\n"
    "                       [--warmup N] [--seconds S]\n"
    "       --cpu N runs the benchmark and every process it starts on CPU N alone\n";

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "--host") == 0) return host_main(argv[2], atol(argv[3]));

  std::string tools = TARVO_BENCH_TOOLS_DIR, library = TARVO_BENCH_LIBRARY, noops = TARVO_BENCH_NOOP_DIR;
  std::string peer_name = "iw", daemon_socket_only, noop_program, tool_program;
  int runs = 5, rounds = 60, warmup = 20;
  double seconds = 1.0;
  long host_mb = 1024;
  int cpu = -1;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if (i + 1 >= argc) die("%s needs a value\n%s", opt.c_str(), USAGE);
    const char *value = argv[++i];
    if (opt == "--tools") tools = value;
    else if (opt == "--library") library = value;
    else if (opt == "--runs") runs = atoi(value);
    else if (opt == "--rounds") rounds = atoi(value);
    else if (opt == "--warmup") warmup = atoi(value);
    else if (opt == "--seconds") seconds = atof(value);
    else if (opt == "--host-mb") host_mb = atol(value);
    else if (opt == "--peer") peer_name = value;
    else if (opt == "--daemon") daemon_socket_only = value;
    else if (opt == "--noop") noop_program = value;
    else if (opt == "--tool") tool_program = value;
    else if (opt == "--cpu") {
      char *end;
      errno = 0;
      long n = strtol(value, &end, 10);
      if (errno != 0 || end == value || *end != '\0' || n < 0 || n >= CPU_SETSIZE) die("no CPU %s\n%s", value, USAGE);
      cpu = static_cast<int>(n);
    }
    else die("unknown option %s\n%s", opt.c_str(), USAGE);
  }
  if (runs < 1 || rounds < 1 || warmup < 0 || seconds <= 0 || host_mb < 0) die("%s", USAGE);

  // On one CPU every wake-up of one process by another is a switch on that
  // CPU: what the paths cost without the wake-up of an idle CPU. The CPUs
  // are a process's own and pass to every process it starts.
  if (cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) die("cannot run on CPU %d alone: %s", cpu, strerror(errno));
    printf("on CPU %d alone\n", cpu);
  }
  signal(SIGPIPE, SIG_IGN);
  dev_null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (!daemon_socket_only.empty())
    return daemon_main(daemon_socket_only, noop_program, tool_program, runs, rounds, warmup, seconds);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) die("cannot find this program: %s", strerror(errno));
  self[n] = '\0';
  std::string peer = find_peer(peer_name);

  char dir_template[] = "/tmp/tarvo-roundtrip-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) die("mkdtemp: %s", strerror(errno));
  std::string dir = dir_template, sim_socket = dir + "/sim.sock", daemon_socket = dir + "/tarvod.sock";
  // The library, the daemon and the tool find the tool and the simulator
  // from the environment.
  std::string path = tools + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  setenv("PATH", path.c_str(), 1);
  setenv("TARVO_SIM_SOCKET", sim_socket.c_str(), 1);

  {
    server sim({tools + "/tarvo-sim", "--socket", sim_socket}, "tarvo-sim");
    server daemon({tools + "/tarvod", "--socket", daemon_socket, "--library", library}, "tarvod");
    host small(self, library, 0), big(self, library, host_mb);
    int persistent = connect_to(daemon_socket);
    std::string tool = tools + "/tarvo";

    // The paths, each timing one command; the names.
    std::vector<variant> variants = {
        {"a", "posix_spawn + wait of a static no-op program", program({noops + "/noop_static"})},
        {"a_libc", "a no-op linked against the C library alone", program({noops + "/noop_libc"})},
        {"a_cxx", "a no-op that needs libstdc++", program({noops + "/noop_cxx"})},
        {"a_lib", "a no-op linked against libtarvo.so", program({noops + "/noop_lib"})},
        {"help", "tarvo --help", program({tool, "--help"})},
        {"b", "tarvo wlan0 get_channel against tarvo-sim", program({tool, WORDS[0], WORDS[1]})},
        {"p", peer + " dev", program({peer, "dev"}, -1)},
        {"c", "tarvo_runcommand from a host", [&]() { return small.call(); }},
        {"c1g", "tarvo_runcommand from a host holding " + std::to_string(host_mb) + " MiB of touched memory",
         [&]() { return big.call(); }},
        {"d1", "tarvoctl per command through tarvod",
         program({tools + "/tarvoctl", "--socket", daemon_socket, WORDS[0], WORDS[1]})},
        {"d2", "a plain line on a connection to tarvod kept open",
         [&]() {
           long long t0 = now_ns();
           if (write(persistent, LINE, sizeof LINE - 1) != static_cast<ssize_t>(sizeof LINE - 1))
             die("write to the daemon: %s", strerror(errno));
           if (!read_answer(persistent)) die("the daemon did not answer OK");
           return now_ns() - t0;
         }},
        {"s2", "one structured request on a persistent connection to tarvod",
         [&]() {
           long long t0 = now_ns();
           if (write(persistent, JSON_LINE, sizeof JSON_LINE - 1) != static_cast<ssize_t>(sizeof JSON_LINE - 1))
             die("write to the daemon: %s", strerror(errno));
           if (!read_answer(persistent, true)) die("the daemon did not answer the structured request ok");
           return now_ns() - t0;
         }},
    };
    // The ratios of medians, each taken within one run.
    const ratio ratios[] = {
        {"b", "a", "<= 1.45"},  {"b", "p", ""},         {"c", "b", "<= 1.10"},  {"c1g", "c", "<= 1.05"},
        {"d1", "b", "<= 1.9"},  {"d2", "b", "<= 1.15"}, {"help", "a", ""},      {"a_libc", "a", ""},
        {"a_cxx", "a", ""},     {"a_lib", "a", ""},     {"s2", "a", "<= 0.60"}, {"s2", "p", "<= 0.40"},
        {"s2", "d2", "<= 0.40"},
    };
    auto find = [&](const char *name) -> variant & {
      for (variant &v : variants)
        if (v.name == name) return v;
      die("no path %s", name);
    };

    // The throughput through tarvod, the two widths alternating from run
    // to run: commands per second with each, and eight's over one's.
    std::vector<double> one, eight, widths, s_one, s_eight, s_widths;

    warm_up(variants, warmup);
    for (int run = 0; run < runs; ++run) {
      time_run(variants, run, rounds);
      double t1, t8;
      if (run % 2 == 0) {
        t1 = throughput(daemon_socket, 1, seconds);
        t8 = throughput(daemon_socket, 8, seconds);
      } else {
        t8 = throughput(daemon_socket, 8, seconds);
        t1 = throughput(daemon_socket, 1, seconds);
      }
      one.push_back(t1);
      eight.push_back(t8);
      widths.push_back(t8 / t1);
      // The same through the structured path.
      if (run % 2 == 0) {
        t1 = throughput(daemon_socket, 1, seconds, true);
        t8 = throughput(daemon_socket, 8, seconds, true);
      } else {
        t8 = throughput(daemon_socket, 8, seconds, true);
        t1 = throughput(daemon_socket, 1, seconds, true);
      }
      s_one.push_back(t1);
      s_eight.push_back(t8);
      s_widths.push_back(t8 / t1);
    }
    close(persistent);

    double a = median(find("a").samples);
    printf("%d runs of %d rounds (%d warm-up rounds dropped); over all runs, median and 99th percentile in "
           "microseconds\n\n",
           runs, rounds, warmup);
    printf("%-6s %10s %10s %8s  %s\n", "path", "median", "p99", "x a", "what");
    for (const variant &v : variants)
      printf("%-6s %10.1f %10.1f %8.2f  %s\n", v.name.c_str(), median(v.samples) / 1e3, p99(v.samples) / 1e3,
             median(v.samples) / a, v.what.c_str());

    printf("\nratios of medians within a run: range over the %d runs, then each run's\n", runs);
    printf("%-9s %13s  %-9s %s\n", "ratio", "min-max", "target", "runs");
    for (const ratio &r : ratios) {
      const variant &num = find(r.num), &den = find(r.den);
      std::vector<double> each;
      for (int run = 0; run < runs; ++run) each.push_back(num.run_medians[run] / den.run_medians[run]);
      range got = range_of(each);
      std::string name = std::string(r.num) + "/" + r.den;
      printf("%-9s %6.2f-%-6.2f  %-9s", name.c_str(), got.min, got.max, r.target);
      for (double x : each) printf(" %.2f", x);
      printf("\n");
    }

    range r1 = range_of(one), r8 = range_of(eight), rw = range_of(widths);
    printf("\nthroughput through tarvod, plain lines, %.1f s for each width in each run: commands/s\n", seconds);
    printf("%-9s %6.0f-%-6.0f\n", "1 conn", r1.min, r1.max);
    printf("%-9s %6.0f-%-6.0f\n", "8 conn", r8.min, r8.max);
    printf("%-9s %6.2f-%-6.2f  %-9s", "8/1", rw.min, rw.max, ">= 1.00");
    for (double x : widths) printf(" %.2f", x);
    printf("\n");

    range s1 = range_of(s_one), s8 = range_of(s_eight), sw = range_of(s_widths);
    printf("\nthroughput through tarvod, structured requests (the resident tool), %.1f s for each width in each run: "
           "commands/s\n",
           seconds);
    printf("%-9s %6.0f-%-6.0f\n", "1 conn", s1.min, s1.max);
    printf("%-9s %6.0f-%-6.0f\n", "8 conn", s8.min, s8.max);
    printf("%-9s %6.2f-%-6.2f  %-9s", "8/1", sw.min, sw.max, ">= 1.00");
    for (double x : s_widths) printf(" %.2f", x);
    printf("\n");
  }
  rmdir(dir.c_str());
  return 0;
}
