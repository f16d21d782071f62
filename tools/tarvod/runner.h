// The host daemon's use of libtarvo: one command at a time through
// tarvo_runcommand, and exactly one answer for each.
#ifndef TARVO_TOOLS_TARVOD_RUNNER_H
#define TARVO_TOOLS_TARVOD_RUNNER_H

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "resident.h"
#include "tarvo.h"

class runner {
 public:
  runner() = default;
  runner(const runner &) = delete;
  runner &operator=(const runner &) = delete;
  // Lets the calls queued so far finish, then stops the worker.
  ~runner();

  // Loads the library with dlopen. Returns false with the reason in why.
  bool load(const char *path, std::string *why);

  // Runs the words as one command and returns its answer, without the zero
  // byte that ends it on the wire: the library's reply line; for a usage
  // request the listing; otherwise a "FAIL" line saying why the library
  // wrote nothing. Calls from several threads run one after another, in the
  // order they came: they share the result log and the process's standard
  // output. A call that finds the runner idle runs on its caller's thread.
  // Calls that find one under way queue: where the daemon may run on more
  // than one CPU, for one worker thread of the runner's, which, busy from
  // one call to the next while others wait, starts the next call while the
  // last one's thread answers its client; where it may run on one CPU only,
  // nothing runs beside the call, and each waiting call runs on its own
  // caller's thread once the call before hands it the turn, without the
  // worker's thread switch between.
  std::string run(const std::vector<std::string> &words);

  // Runs the words as one command through the library's structured path,
  // in the same queue as run, and fills *result: by the daemon's resident
  // tool (tarvo_run_served), or, with a library that has no such entry, by
  // a tool of its own (tarvo_run). A resident tool that died, hung up or
  // did not answer in time is ended and reaped, and the next request gets
  // a fresh one. Returns false,
  // leaving *result alone, with the reason in why when the library has no
  // structured path or the runner is stopping.
  bool run_structured(const std::vector<std::string> &words, struct tarvo_result *result, std::string *why);

  // For a stop: the calls queued and not yet begun are dropped, their
  // callers answered that the daemon is stopping, and so is every call that
  // comes later; the call under way, if any, goes on.
  void cancel_queued();

  // The loaded library's version as "MAJOR.MINOR.PATCH", from its
  // tarvo_version_number; empty for a library without that entry.
  std::string version() const;

  // The library's name of an outcome, or null.
  const char *outcome_name(int outcome) const { return outcome_name_ ? outcome_name_(outcome) : nullptr; }

 private:
  struct job {
    const std::vector<std::string> *words;
    struct tarvo_result *result = nullptr;  // a structured call's, or null
    std::string answer;
    bool finished = false;  // run by the worker, or dropped from its queue
    bool turn = false;      // handed the turn, to run on its own thread
    bool dropped = false;   // never run: the runner is stopping
    std::condition_variable done;
  };
  static void *work(void *self);
  // Runs j on this thread when the runner is idle; otherwise queues it for
  // the worker, or for its turn, and waits until it is done.
  void submit(job &j);
  // With the lock held and no call under way: starts the next queued call,
  // if any, by waking the worker or handing the call its turn.
  void hand_on();
  void call(job &j);
  std::string call_plain(const std::vector<std::string> &words);
  void call_served(char **argv, int argc, struct tarvo_result *result);

  int (*runcommand_)(int, int, char **) = nullptr;
  int (*run_)(int, char **, struct tarvo_result *) = nullptr;
  const char *(*outcome_name_)(int) = nullptr;
  int (*run_served_)(int, int, char **, struct tarvo_result *) = nullptr;
  int (*version_number_)(void) = nullptr;
  resident_tool resident_;             // the structured calls' tool, under calling_
  std::mutex lock_;                    // the queue and the worker's state
  std::condition_variable wake_;       // a job queued, or stopping
  std::deque<job *> queue_;
  bool started_ = false, stopping_ = false;
  bool one_cpu_ = false;               // the daemon may run on one CPU only, as loaded
  bool busy_ = false;                  // a call under way, on whichever thread
  pthread_t worker_;
  std::mutex calling_;                 // one call at a time, whoever makes it
  int out_file_ = -1, err_file_ = -1;  // what the calls write, under calling_
  int reply_[2] = {-1, -1};            // the plain calls' reply channel, under calling_
};

#endif
