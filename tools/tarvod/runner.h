// The host daemon's use of libtarvo: one command at a time through
// tarvo_runcommand, and exactly one answer for each.
#ifndef TARVO_TOOLS_TARVOD_RUNNER_H
#define TARVO_TOOLS_TARVOD_RUNNER_H

#include <mutex>
#include <string>
#include <vector>

class runner {
 public:
  // Loads the library with dlopen. Returns false with the reason in why.
  bool load(const char *path, std::string *why);

  // Runs the words as one command and returns its answer, without the zero
  // byte that ends it on the wire: the library's reply line; for a usage
  // request the listing; otherwise a "FAIL" line saying why the library
  // wrote nothing. Calls from several threads run one after another: they
  // share the result log and the process's standard output.
  std::string run(const std::vector<std::string> &words);

 private:
  int (*runcommand_)(int, int, char **) = nullptr;
  std::mutex lock_;
  int out_file_ = -1, err_file_ = -1;  // what the calls write, under lock_
};

#endif
