// A page as a person opens it: Debian's Chromium, headless, with what it
// wrote to its console.
#ifndef TARVO_TESTS_BROWSER_SUPPORT_H
#define TARVO_TESTS_BROWSER_SUPPORT_H

#include <stddef.h>

#include <string>
#include <vector>

namespace tarvo_test {

struct rendered {
  int exit_code;
  std::string dom;
  std::vector<std::string> console;  // what the page wrote to the console
};

// Renders the file page (an absolute path) in a 1280 × 900 window, with a
// fresh profile in the directory profile.
rendered render(const std::string &page, const std::string &profile);

// How often what stands in text.
size_t occurrences(const std::string &text, const std::string &what);

// The lines, each ended by a line feed.
std::string join(const std::vector<std::string> &lines);

}  // namespace tarvo_test

#endif
