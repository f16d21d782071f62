/*
 * Runs headless Chromium on one page and hands back its exit code, the DOM that it dumps to
 * standard output, and the lines of its standard error that hold ":CONSOLE". Small text helpers
 * count matches and join lines.
 */
#include "browser_support.h"

#include "process_support.h"

namespace tarvo_test {

rendered render(const std::string &page, const std::string &profile) {
  run_result r = run_program({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--window-size=1280,900",
                              "--no-first-run", "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0",
                              "--dump-dom", "file://" + page},
                             {{"HOME", profile}});
  rendered out = {r.exit_code, r.out, {}};
  for (size_t at = 0; at < r.err.size();) {
    size_t end = r.err.find('\n', at);
    // A last line without a line feed still counts.
    if (end == std::string::npos) end = r.err.size();
    std::string line = r.err.substr(at, end - at);
    if (line.find(":CONSOLE") != std::string::npos) out.console.push_back(line);
    at = end + 1;
  }
  return out;
}

size_t occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  // Moves on by one character, so overlapping matches count: "aa" stands twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string join(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) s += l + "\n";
  return s;
}

}  // namespace tarvo_test
