// A measure's pattern: a regular expression matched by RE2, in time linear
// in the answer's length and without recursion, whatever the pattern and the
// answer are. What RE2 cannot match so (back-references, look-around) is
// refused when the pattern is compiled.
#ifndef TARVO_PLAN_MATCHER_H
#define TARVO_PLAN_MATCHER_H

#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

// The longest text a pattern is matched against: an answer is at most this
// long (ANSWER_MAX_BYTES), and so is its text.
constexpr size_t MATCH_TEXT_MAX = 1u << 20;

class matcher {
 public:
  matcher();
  ~matcher();
  matcher(matcher &&) noexcept;
  matcher &operator=(matcher &&) noexcept;

  // Compiles pattern. False with why (RE2's reason, and where in the
  // pattern when it can tell) when it is not one RE2 can match, or when it
  // has no group, (...), around the number.
  bool compile(const std::string &pattern, std::string *why);

  // Searches text for the pattern; true with the first group's text in
  // group when it matched and its first group took part. Text longer than
  // MATCH_TEXT_MAX never matches.
  bool first_group(std::string_view text, std::string *group) const;

  bool compiled() const { return re_ != nullptr; }

 private:
  std::unique_ptr<re2::RE2> re_;
};

#endif
