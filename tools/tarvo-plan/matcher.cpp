// Patterns through RE2: bytes as they are (Latin-1, as the answers' text is
// taken byte by byte), leftmost-first matching as in ECMAScript, RE2's own
// memory bound for the automata.
#include "matcher.h"

#include <re2/re2.h>

#include "daemon_client.h"

static_assert(MATCH_TEXT_MAX == ANSWER_MAX_BYTES, "a pattern is matched against at most one whole answer");

matcher::matcher() = default;
matcher::~matcher() = default;
matcher::matcher(matcher &&) noexcept = default;
matcher &matcher::operator=(matcher &&) noexcept = default;

namespace {

// A word for what RE2 refused, when it is a feature that other syntaxes
// have and a linear-time matcher cannot.
std::string hint(const re2::RE2 &re) {
  const std::string &arg = re.error_arg();
  if (re.error_code() == re2::RE2::ErrorBadPerlOp &&
      (arg.rfind("(?=", 0) == 0 || arg.rfind("(?!", 0) == 0 || arg.rfind("(?<", 0) == 0))
    return " (look-ahead, look-behind and (?<name>...) are not supported; a named group is (?P<name>...))";
  if (re.error_code() == re2::RE2::ErrorBadEscape && arg.size() == 2 && arg[1] >= '0' && arg[1] <= '9')
    return " (back-references are not supported)";
  return "";
}

}  // namespace

bool matcher::compile(const std::string &pattern, std::string *why) {
  re2::RE2::Options options(re2::RE2::Latin1);
  options.set_log_errors(false);
  auto re = std::make_unique<re2::RE2>(pattern, options);
  if (!re->ok()) {
    *why = "pattern is not a valid regular expression: " + re->error() + hint(*re);
    size_t at = re->error_arg().empty() ? std::string::npos : pattern.find(re->error_arg());
    if (at != std::string::npos) *why += ", at character " + std::to_string(at + 1) + " of the pattern";
    return false;
  }
  if (re->NumberOfCapturingGroups() < 1) {
    *why = "pattern needs a group, (...), around the number";
    return false;
  }
  re_ = std::move(re);
  return true;
}

bool matcher::first_group(std::string_view text, std::string *group) const {
  if (re_ == nullptr || text.size() > MATCH_TEXT_MAX) return false;
  re2::StringPiece groups[2];
  re2::StringPiece input(text.data(), text.size());
  if (!re_->Match(input, 0, input.size(), re2::RE2::UNANCHORED, groups, 2)) return false;
  if (groups[1].data() == nullptr) return false;  // the group took no part
  group->assign(groups[1].data(), groups[1].size());
  return true;
}
