// Starting, reading and stopping the real programs in the tests.
#include "process_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "handshake.h"
#include "unix_socket.h"

extern char **environ;

namespace tarvo_test {

namespace {

// Entries named in changes are left out first and the non-empty values added after, so a changed
// name appears once and an empty value unsets it.
std::vector<std::string> environment(const env_changes &changes) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    std::string entry = *e;
    // An entry without '=' counts as a name in full, since find then gives npos.
    if (changes.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
  }
  for (const auto &[name, value] : changes)
    if (!value.empty()) env.push_back(name + "=" + value);
  return env;
}

// The result points into the caller's strings, which must outlive it unchanged.
std::vector<char *> pointers(std::vector<std::string> &texts) {
  std::vector<char *> p;
  for (std::string &t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// Starts argv with the given descriptors as its standard input, output and
// error (-1: /dev/null).
pid_t spawn(std::vector<std::string> argv, const env_changes &changes, int in, int out, int err) {
  std::vector<std::string> env = environment(changes);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[3] = {in, out, err};
  // The copies made onto 0, 1 and 2 stay open in the child, while the pipe ends, opened with
  // O_CLOEXEC, close when the program starts.
  for (int target = 0; target < 3; ++target) {
    if (fds[target] >= 0)
      posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    else
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target ? O_WRONLY : O_RDONLY, 0);
  }
  pid_t pid;
  std::vector<char *> a = pointers(argv), e = pointers(env);
  // posix_spawn does not search PATH, so argv[0] must be a path. It returns the error number
  // instead of setting errno, hence strerror(rc) below.
  int rc = posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
  return pid;
}

int exit_code_of(pid_t pid) {
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // An exit with 3 gives 3; death by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

run_result run_program(const std::vector<std::string> &argv, const env_changes &env, const std::string &input) {
  // A program that ends without reading its input then makes write fail instead of killing the
  // test process. The setting lasts after this call, and started programs inherit it.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  pid_t pid = spawn(argv, env, in[0], out[1], err[1]);
  // The parent must drop its copies of the child's ends: while it held a write end, reading the
  // outputs would never reach their end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Input is small enough for the pipe; reading both outputs together keeps
  // either from filling up.
  if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    throw std::runtime_error("input");
  // Closing this end lets the program see the end of its input.
  close(in[1]);
  run_result r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *texts[2] = {&r.out, &r.err};
  for (int open_fds = 2; open_fds > 0;) {
    // The 30 seconds start again with every wait, so they bound silence and not the whole run.
    if (poll(fds, 2, 30000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, so -1 marks a finished output. A hang-up also sets
      // revents, and the read then returns 0 and closes the pipe.
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, n);
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  // Pipes are still open here only if the loop gave up. Closing them before the wait keeps a
  // program that is still writing from blocking on a full pipe.
  for (pollfd &p : fds)
    if (p.fd >= 0) close(p.fd);
  r.exit_code = exit_code_of(pid);
  return r;
}

background::background(const std::vector<std::string> &argv, const env_changes &env, bool merge_err) {
  int out[2];
  if (pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
  // Standard input is /dev/null; without merge_err the program shares the test's own standard
  // error.
  pid_ = spawn(argv, env, -1, out[1], merge_err ? out[1] : 2);
  close(out[1]);
  out_ = out[0];
}

background::~background() {
  stop();
  if (out_ >= 0) close(out_);
}

std::string background::read_line(int timeout_ms) {
  for (;;) {
    // One read may bring several lines, so the rest stays in pending_ for later calls.
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd p = {out_, POLLIN, 0};
    // The timeout applies to each read anew. A partial line stays pending, and a blank line looks
    // the same to the caller as a timeout.
    if (poll(&p, 1, timeout_ms) <= 0) return "";
    char buf[1024];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return "";
    pending_.append(buf, n);
  }
}

int background::stop() {
  // This makes a second stop, such as the destructor's, do nothing; kill with -1 would signal
  // every process the test may signal.
  if (pid_ < 0) return -1;
  kill(pid_, SIGTERM);
  int code = exit_code_of(pid_);
  pid_ = -1;
  return code;
}

int connect_unix(const std::string &path) {
  std::string why;
  return ::connect_unix(path.c_str(), SOCK_STREAM, &why);
}

std::string ask(int fd, const std::string &text, int timeout_ms) {
  if (!send_all(fd, text.data(), text.size())) return "(send failed)";
  std::string answer;
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return answer + "(no answer)";
    // Reading byte by byte leaves whatever follows the zero byte in the socket for the next call.
    char c;
    if (recv(fd, &c, 1, 0) != 1) return answer + "(closed)";
    answer.push_back(c);
    if (c == '\0') return answer;
  }
}

int connect_tcp(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string auth_line(const std::string &challenge, const std::string &secret, std::string *daemon_proof) {
  const std::string head = "challenge ";
  // Drops the final zero byte; the test for empty keeps size() - 1 from wrapping around.
  std::string daemon_nonce = challenge.substr(0, challenge.size() - (challenge.empty() ? 0 : 1));
  if (daemon_nonce.compare(0, head.size(), head) == 0) daemon_nonce.erase(0, head.size());
  char client_nonce[HANDSHAKE_HEX_LEN + 1] = "", proof[HANDSHAKE_HEX_LEN + 1] = "", owed[HANDSHAKE_HEX_LEN + 1] = "";
  // Both proofs cover the same secret and nonces and differ only in the role, so the daemon's
  // answer can be checked against owed.
  if (!handshake_nonce(client_nonce) || daemon_nonce.size() != HANDSHAKE_HEX_LEN ||
      !handshake_proof(secret.data(), secret.size(), HANDSHAKE_CLIENT, daemon_nonce.c_str(), client_nonce, proof) ||
      !handshake_proof(secret.data(), secret.size(), HANDSHAKE_DAEMON, daemon_nonce.c_str(), client_nonce, owed))
    return "(no handshake for " + challenge + ")";
  if (daemon_proof) *daemon_proof = owed;
  return std::string("auth ") + client_nonce + " " + proof + "\n";
}

std::string tcp_handshake(int fd, const std::string &secret) {
  // The daemon speaks first, so nothing is sent before its challenge is read.
  std::string challenge = ask(fd, "");
  if (challenge.compare(0, 10, "challenge ") != 0) return challenge;
  std::string owed;
  std::string answer = ask(fd, auth_line(challenge, secret, &owed));
  // The zero byte is added as a one-character string because a "\0" literal would append nothing.
  return answer == "OK " + owed + std::string(1, '\0') ? "OK" : answer;
}

int entries_in(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  // Every name that starts with a dot is skipped. For the process's own fd directory, the count
  // includes the descriptor opendir holds.
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

}  // namespace tarvo_test
