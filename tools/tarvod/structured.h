// The structured requests that the daemon takes beside plain command lines:
// a line that starts with "{" is a JSON object {"id": any, "words": [...]},
// answered by one JSON object on one line with everything the run came to,
// or {"id": any, "query": "versions"}, answered with the daemon's versions.
#ifndef TARVO_TOOLS_TARVOD_STRUCTURED_H
#define TARVO_TOOLS_TARVOD_STRUCTURED_H

#include <string>
#include <vector>

#include "tarvo.h"

// True for a line that asks for a structured answer.
inline bool is_structured(const std::string &line) { return !line.empty() && line[0] == '{'; }

struct structured_request {
  std::string id = "null";  // the request's id as JSON text, echoed in the answer
  std::vector<std::string> words;
  std::string query;  // "versions" for a query; empty for a command's words
};

// Reads a structured request. Returns false with the reason in why for a
// line that is not a JSON object of exactly that shape (an "id" of any
// value, optional; "words", an array of at most max_words strings without
// zero bytes), or a query: "query", the text "versions", in place of
// "words"; the id is still taken when it can be.
bool parse_structured(const std::string &line, size_t max_words, structured_request *request, std::string *why);

// The answer to a request: one JSON object, without a line feed, with the
// keys id, ok, outcome, exit, signal, status, errno, value, text, reason, ms.
// outcome is the library's name of result.outcome.
std::string structured_answer(const std::string &id, const struct tarvo_result &result, const char *outcome);

// The answer to a versions query: {"id", "ok": true, "outcome": "ok",
// "versions": {"tarvod": tarvod, "libtarvo": library or null}}, library
// null when it is empty.
std::string structured_versions(const std::string &id, const std::string &tarvod, const std::string &library);

// The answer of outcome bad_request, with why.
std::string structured_bad_request(const std::string &id, const std::string &why, long long ms);

#endif
