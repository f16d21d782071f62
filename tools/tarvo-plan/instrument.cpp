// Running a station program: posix_spawn into a process group of its own,
// its output read through pipes under one deadline, the group killed and
// its leader reaped on every path.
#include "instrument.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <unordered_set>

#include <nlohmann/json.hpp>

#include "monotonic_exact.h"

// Starts a program with two pipes for its output, then runs one poll loop that gathers both
// streams and watches for the program's end, the deadline and the caller's stop descriptor. A
// non-empty problem is the loop's end mark: whatever cuts a run short sets it through cut_short,
// which also kills the process group. The group may be signalled only until its leader is reaped,
// and that fixes the order of the last steps. read_printed is a separate step that turns gathered
// standard output into named values.
extern char **environ;

namespace {

using json = nlohmann::json;

// A descriptor that becomes readable when pid ends; -1 where the kernel has
// none (pidfd_open came with Linux 5.3): the wait then looks every few ms.
int pid_fd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Setting fd to -1 makes a second close harmless and marks the stream as ended for the poll loop.
void close_fd(int &fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// This process's environment with each NAME=VALUE of changes in place of NAME.
std::vector<std::string> environment(const std::vector<std::string> &changes) {
  std::vector<std::string> env;
  for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // The "=" is part of the comparison, so a change LANG=C replaces LANG=de but leaves
    // LANGUAGE=de alone.
    for (const std::string &c : changes) replaced |= c.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const std::string &c : changes) env.push_back(c);
  return env;
}

// The pointers lead into texts, which must stay alive and unchanged until posix_spawn has
// returned. The null pointer at the end is the terminator that argv and envp need.
std::vector<char *> pointers(std::vector<std::string> &texts) {
  std::vector<char *> p;
  for (std::string &t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

instrument_run run_instrument(const std::string &program, const std::vector<std::string> &words,
                              const std::vector<std::string> &env, long timeout_ms, int stop_fd) {
  instrument_run r;
  const double start = monotonic_ms_exact();
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  // When the second pipe fails the first is already open; descriptors never made are still -1 and
  // are skipped by close_fd.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    r.problem = std::string("cannot make a pipe for it: ") + strerror(errno);
    for (int *fd : {&out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copies that dup2 makes lose O_CLOEXEC, so they survive the exec while the pipes' own
  // descriptors do not.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // Whatever another thread opened without O_CLOEXEC meanwhile stays here.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 means a new group numbered like the child's pid, which is why kill(-pid) reaches the
  // program and its children in that group.
  posix_spawnattr_setpgroup(&attr, 0);
  // The stop signals are blocked in this program, and SIGPIPE ignored.
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so the program would otherwise inherit the
  // ignored SIGPIPE.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  std::vector<std::string> argv_texts = words, env_texts = environment(env);
  std::vector<char *> argv = pointers(argv_texts), envp = pointers(env_texts);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, hence strerror(spawned) below and not errno.
  int spawned = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The write ends must be closed here: while this process held one, the reads below would never
  // see the end of the output.
  close_fd(out[1]);
  close_fd(err[1]);
  if (spawned != 0) {
    r.problem = "cannot start " + program + ": " + strerror(spawned);
    close_fd(out[0]);
    close_fd(err[0]);
    r.duration_ms = monotonic_ms_exact() - start;
    return r;
  }
  r.started = true;
  int pidfd = pid_fd(pid);
  bool reaped = false;
  int status = 0;
  size_t lines = 0;
  // Counted from before the spawn, so the time taken to start the program is part of its timeout.
  const double deadline = start + static_cast<double>(timeout_ms);
  // Kills the group while its leader is not reaped, so that its number
  // cannot have gone to another process; once it is, the group was killed.
  auto kill_group = [&] {
    if (!reaped) kill(-pid, SIGKILL);
  };
  auto cut_short = [&](const std::string &why) {
    // The first reason is kept; a later one does not replace it.
    if (r.problem.empty()) r.problem = why;
    kill_group();
  };
  // The run is complete when both streams have ended and the leader is reaped. Either can come
  // first, since a child may hold a pipe open after the leader's end.
  while (out[0] >= 0 || err[0] >= 0 || !reaped) {
    if (!r.problem.empty()) break;
    const double left = deadline - monotonic_ms_exact();
    if (left <= 0) {
      cut_short(reaped ? "a process it left behind kept its output open past " + std::to_string(timeout_ms) + " ms"
                       : "it did not end within " + std::to_string(timeout_ms) + " ms");
      break;
    }
    pollfd p[4];
    nfds_t n = 0;
    // A pidfd stays readable after the process has ended, so it is left out once the leader is
    // reaped, or poll would return at once each time. poll skips entries of -1, which keeps the
    // places fixed: 0 output, 1 errors, 2 pidfd, 3 stop.
    const int fds[] = {out[0], err[0], reaped ? -1 : pidfd, stop_fd};
    for (int fd : fds) p[n++] = {fd, POLLIN, 0};
    // Rounded up, so that 0.4 ms left waits 1 ms and does not spin with a wait of 0.
    int wait = static_cast<int>(left) + 1;
    if (!reaped && pidfd < 0 && wait > 10) wait = 10;
    int ready = poll(p, n, wait);
    if (ready < 0 && errno != EINTR) {
      cut_short(std::string("cannot wait for it: ") + strerror(errno));
      break;
    }
    // The descriptor is polled but not read, so it stays readable for other waits on it.
    if (stop_fd >= 0 && (p[3].revents & POLLIN)) {
      r.stopped = true;
      cut_short("stopped by a signal");
      break;
    }
    char buf[16384];
    for (int i = 0; i < 2; ++i) {
      int &fd = i == 0 ? out[0] : err[0];
      // A pipe whose writers are gone may report POLLHUP without POLLIN; the read then gives 0 and
      // the stream is closed.
      if (fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        close_fd(fd);
        continue;
      }
      const size_t size = static_cast<size_t>(got);
      if (i == 1) {
        // What exceeds the room is read and dropped, so a talkative program neither blocks on a
        // full pipe nor fails for it. errors never grows past the limit, so the subtraction cannot
        // wrap.
        size_t room = INSTRUMENT_ERRORS_KEPT - r.errors.size();
        r.errors.append(buf, size < room ? size : room);
        r.errors_cut |= size > room;
        continue;
      }
      if (r.out.size() + size > INSTRUMENT_OUTPUT_MAX) {
        // Fills up to the limit exactly: with 1048000 bytes held and 1000 more read, 576 are kept.
        r.out.append(buf, INSTRUMENT_OUTPUT_MAX - r.out.size());
        cut_short("it printed more than " + std::to_string(INSTRUMENT_OUTPUT_MAX) + " bytes");
        break;
      }
      r.out.append(buf, size);
      // Counts line feeds, so an unfinished last line is not counted here; read_printed does count
      // it.
      for (size_t k = 0; k < size; ++k) lines += buf[k] == '\n';
      if (lines > INSTRUMENT_LINES_MAX)
        cut_short("it printed more than " + std::to_string(INSTRUMENT_LINES_MAX) + " lines");
    }
    if (!reaped && (pidfd < 0 || (p[2].revents & POLLIN))) {
      siginfo_t info = {};
      // Looks without reaping: what it left in its group goes first.
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
        // The leader is still unreaped here, so its number is still its own and the group can be
        // killed; after waitpid it could not.
        kill_group();
        while (!(reaped = waitpid(pid, &status, 0) == pid) && errno == EINTR) {
        }
      }
    }
  }
  // Reached after a break or a cut: the leader has been sent SIGKILL and must still be reaped,
  // which also fills status.
  if (!reaped) {
    kill_group();
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close_fd(pidfd);
  close_fd(out[0]);
  close_fd(err[0]);
  // A program killed at its deadline is recorded here with SIGKILL as its signal, beside the
  // problem already set.
  if (WIFEXITED(status)) {
    r.exited = true;
    r.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  r.duration_ms = monotonic_ms_exact() - start;
  return r;
}

// Stops at the first bad line, when values may already hold the lines before it. Empty output
// gives true and no values.
bool read_printed(const std::string &out, std::vector<printed_value> *values, std::string *why) {
  values->clear();
  std::unordered_set<std::string> names;
  size_t number = 0;
  for (size_t from = 0; from < out.size();) {
    size_t end = out.find('\n', from);
    // A last line without a line feed counts like the others. A blank line is no JSON object and
    // is refused.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(from, end - from);
    from = end + 1;
    if (++number > INSTRUMENT_LINES_MAX) {
      *why = "it printed more than " + std::to_string(INSTRUMENT_LINES_MAX) + " lines";
      return false;
    }
    const std::string where = "line " + std::to_string(number) + " of its output ";
    auto quoted = [&] { return line.size() > 80 ? line.substr(0, 80) + "..." : line; };
    // With exceptions turned off, text that does not parse comes back as a discarded value.
    json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      *why = where + "is not a JSON object {\"name\", \"value\", \"unit\"}: " + quoted();
      return false;
    }
    auto name = j.find("name"), value = j.find("value"), unit = j.find("unit");
    if (name == j.end() || !name->is_string() || name->get<std::string>().empty()) {
      *why = where + "has no name: " + quoted();
      return false;
    }
    if (value == j.end() || !value->is_number()) {
      *why = where + "has a value that is not a number: " + quoted();
      return false;
    }
    if (unit != j.end() && !unit->is_string()) {
      *why = where + "has a unit that is not a text: " + quoted();
      return false;
    }
    printed_value p;
    p.name = name->get<std::string>();
    p.value = value->get<double>();
    // The parsed number is written out again, so 1.50 becomes "1.5"; a wide integer keeps digits
    // that the double may round away.
    p.text = value->dump();
    if (unit != j.end()) p.unit = unit->get<std::string>();
    if (!names.insert(p.name).second) {
      *why = where + "prints " + p.name + " a second time";
      return false;
    }
    values->push_back(std::move(p));
  }
  return true;
}
