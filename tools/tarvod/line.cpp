// Splitting a client's command line into words.
#include "line.h"

// Walks the line once, cutting words at blanks outside quotes; quotes may open mid-word, so a"b
// c"d gives ab cd. On failure, words may hold a partial or overlong list.
bool split_words(std::string line, std::vector<std::string> *words, std::string *why) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  words->clear();
  std::string word;
  bool in_word = false, quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      // Set even without a character, so that "" yields an empty word.
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (quoted) {
    *why = "unterminated quote";
    return false;
  }
  if (in_word) words->push_back(word);
  if (words->size() > LINE_MAX_WORDS) {
    *why = "too many words";
    return false;
  }
  return true;
}
