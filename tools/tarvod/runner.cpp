// One call of tarvo_runcommand with its reply, listing and messages taken.
#include "runner.h"

#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fd_capture.h"

namespace {

std::string first_line(const std::string &text) {
  size_t end = text.find('\n');
  return text.substr(0, end);
}

}  // namespace

bool runner::load(const char *path, std::string *why) {
  void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib != nullptr) runcommand_ = reinterpret_cast<int (*)(int, int, char **)>(dlsym(lib, "tarvo_runcommand"));
  if (runcommand_ == nullptr) {
    *why = dlerror();
    return false;
  }
  // A library from before the structured path has only the reply line.
  run_ = reinterpret_cast<int (*)(int, char **, struct tarvo_result *)>(dlsym(lib, "tarvo_run"));
  outcome_name_ = reinterpret_cast<const char *(*)(int)>(dlsym(lib, "tarvo_outcome_name"));
  if (outcome_name_ == nullptr) run_ = nullptr;
  if (run_ != nullptr)
    run_served_ = reinterpret_cast<int (*)(int, int, char **, struct tarvo_result *)>(dlsym(lib, "tarvo_run_served"));
  version_number_ = reinterpret_cast<int (*)(void)>(dlsym(lib, "tarvo_version_number"));
  cpu_set_t cpus;
  one_cpu_ = sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) == 1;
  return true;
}

std::string runner::version() const {
  if (version_number_ == nullptr) return "";
  int n = version_number_();
  if (n <= 0) return "";
  return std::to_string(n / 10000) + "." + std::to_string(n / 100 % 100) + "." + std::to_string(n % 100);
}

// Runs after tarvod has joined every client thread, so no call is under way
// or to come when the capture files are closed.
runner::~runner() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (started_) pthread_join(worker_, nullptr);
  if (out_file_ >= 0) close(out_file_);
  if (err_file_ >= 0) close(err_file_);
  if (reply_[0] >= 0) close(reply_[0]);
  if (reply_[1] >= 0) close(reply_[1]);
}

void *runner::work(void *self) {
  runner &r = *static_cast<runner *>(self);
  std::unique_lock<std::mutex> hold(r.lock_);
  for (;;) {
    r.wake_.wait(hold, [&r] { return (r.stopping_ && r.queue_.empty()) || (!r.queue_.empty() && !r.busy_); });
    if (r.queue_.empty()) return nullptr;
    job *j = r.queue_.front();
    r.queue_.pop_front();
    r.busy_ = true;
    hold.unlock();
    r.call(*j);
    hold.lock();
    r.busy_ = false;
    j->finished = true;
    j->done.notify_one();
  }
}

void runner::hand_on() {
  if (queue_.empty()) return;
  if (!one_cpu_) {
    wake_.notify_one();
    return;
  }
  // The next call runs on its own caller's thread, which then answers its
  // client itself; it is woken while the lock is held, so that its job is
  // still there to be woken.
  job *next = queue_.front();
  queue_.pop_front();
  busy_ = true;
  next->turn = true;
  next->done.notify_one();
}

void runner::submit(job &j) {
  std::unique_lock<std::mutex> hold(lock_);
  if (stopping_) {
    j.dropped = true;
    return;
  }
  bool idle = !busy_ && queue_.empty();
  if (!idle && one_cpu_) {
    // The call before hands this one the turn, and with it the runner,
    // busy already.
    queue_.push_back(&j);
    j.done.wait(hold, [&j] { return j.turn || j.dropped; });
    if (j.dropped) return;
  }
  if (idle || one_cpu_) {
    // Nothing under way and nobody waiting (or this call's turn): the call
    // runs on this thread rather than waking the worker and waiting to be
    // woken in turn. Calls that come meanwhile queue, and the next is
    // started once this one is done.
    busy_ = true;
    hold.unlock();
    call(j);
    hold.lock();
    busy_ = false;
    hand_on();
    return;
  }
  if (!started_) started_ = pthread_create(&worker_, nullptr, work, this) == 0;
  if (!started_) {
    // No worker could be started: the call runs on the caller's thread.
    hold.unlock();
    call(j);
    return;
  }
  queue_.push_back(&j);
  wake_.notify_one();
  j.done.wait(hold, [&j] { return j.finished; });
}

std::string runner::run(const std::vector<std::string> &words) {
  job j;
  j.words = &words;
  submit(j);
  if (j.dropped) return "FAIL the daemon is stopping";
  return std::move(j.answer);
}

bool runner::run_structured(const std::vector<std::string> &words, struct tarvo_result *result, std::string *why) {
  if (run_ == nullptr) {
    *why = "the library has no structured path (tarvo_run)";
    return false;
  }
  job j;
  j.words = &words;
  j.result = result;
  submit(j);
  if (j.dropped) *why = "the daemon is stopping";
  return !j.dropped;
}

void runner::cancel_queued() {
  std::lock_guard<std::mutex> hold(lock_);
  stopping_ = true;
  for (job *j : queue_) {
    j->dropped = j->finished = true;
    j->done.notify_one();
  }
  queue_.clear();
}

void runner::call(job &j) {
  if (j.result == nullptr) {
    j.answer = call_plain(*j.words);
    return;
  }
  std::vector<std::string> copy = *j.words;
  std::vector<char *> argv;
  for (std::string &w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::lock_guard<std::mutex> hold(calling_);
  if (run_served_ != nullptr) {
    call_served(argv.data(), static_cast<int>(copy.size()), j.result);
    return;
  }
  std::string err;
  {
    // The tool shows its text on standard output too; the result holds it.
    if (out_file_ < 0) out_file_ = fd_capture::unnamed_file();
    if (err_file_ < 0) err_file_ = fd_capture::unnamed_file();
    fd_capture out_capture(STDOUT_FILENO, out_file_), err_capture(STDERR_FILENO, err_file_);
    run_(static_cast<int>(copy.size()), argv.data(), j.result);
    out_capture.take();
    err = err_capture.take();
  }
  // The tool's messages stay visible to whoever runs the daemon.
  if (!err.empty()) fputs(err.c_str(), stderr);
}

void runner::call_served(char **argv, int argc, struct tarvo_result *result) {
  // The resident tool's messages go straight to the daemon's standard
  // error, and its text is in the result log, which the result holds.
  std::string why;
  int fd = resident_.ready(&why);
  run_served_(fd, argc, argv, result);
  if (fd < 0 && result->outcome == TARVO_OUTCOME_TOOL_FAILED) {
    snprintf(result->reason, sizeof result->reason, "%s", why.c_str());
    return;
  }
  int status;
  if (result->outcome != TARVO_OUTCOME_TOOL_FAILED || !resident_.lost(&status)) return;
  // The tool that was lost on this command: how it ended, when it did.
  if (WIFSIGNALED(status) && result->signal == 0) {
    result->signal = WTERMSIG(status);
    size_t len = strnlen(result->reason, sizeof result->reason);
    snprintf(result->reason + len, sizeof result->reason - len, " (signal %d, %s)", result->signal,
             strsignal(result->signal));
  }
}

std::string runner::call_plain(const std::vector<std::string> &words) {
  std::vector<std::string> copy = words;
  std::vector<char *> argv;
  for (std::string &w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::lock_guard<std::mutex> hold(calling_);
  // The library answers on one end of a pair; a sequenced-packet pair keeps
  // its single write as one record. The pair is made once and kept for
  // every call; each call takes its own record and drops any other, so
  // that nothing of one call is left for the next.
  if (reply_[0] < 0 && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, reply_) != 0) {
    reply_[0] = reply_[1] = -1;
    return std::string("FAIL cannot make the reply channel: ") + strerror(errno);
  }

  int result;
  std::string out, err;
  char reply[512];
  ssize_t n = -1;
  {
    // The two capture files are made once and kept for every call.
    if (out_file_ < 0) out_file_ = fd_capture::unnamed_file();
    if (err_file_ < 0) err_file_ = fd_capture::unnamed_file();
    fd_capture out_capture(STDOUT_FILENO, out_file_), err_capture(STDERR_FILENO, err_file_);
    result = runcommand_(reply_[0], static_cast<int>(copy.size()), argv.data());
    err = err_capture.take();
    // The call's record and, in the same receive, up to three more that a
    // call should never have written, dropped with it.
    char spare[3];
    iovec parts[4] = {{reply, sizeof reply}, {&spare[0], 1}, {&spare[1], 1}, {&spare[2], 1}};
    mmsghdr records[4] = {};
    for (int i = 0; i < 4; ++i) {
      records[i].msg_hdr.msg_iov = &parts[i];
      records[i].msg_hdr.msg_iovlen = 1;
    }
    int got = recvmmsg(reply_[1], records, 4, MSG_DONTWAIT, nullptr);
    if (got > 0) n = static_cast<ssize_t>(records[0].msg_len);
    if (got == 4 || (got < 0 && errno == EINTR)) {
      for (char more;;) {
        ssize_t dropped = recv(reply_[1], &more, 1, MSG_DONTWAIT);
        if (dropped < 0 && errno != EINTR) break;
      }
    }
    // What the call wrote on standard output is its answer only when it
    // wrote no reply (a usage listing); otherwise it is left unread.
    if (n <= 0) out = out_capture.take();
  }
  // The library's messages stay visible to whoever runs the daemon.
  if (!err.empty()) fputs(err.c_str(), stderr);

  if (n > 0) {
    std::string line(reply, static_cast<size_t>(n));
    if (!line.empty() && line.back() == '\0') line.pop_back();
    return line;
  }
  if (result == 0 && !out.empty()) return out;
  if (!err.empty()) return "FAIL " + first_line(err);
  return "FAIL no reply from the library (result " + std::to_string(result) + ")";
}
