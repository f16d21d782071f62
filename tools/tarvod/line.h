// The command lines that clients send to the host daemon.
#ifndef TARVO_TOOLS_TARVOD_LINE_H
#define TARVO_TOOLS_TARVOD_LINE_H

#include <string>
#include <vector>

// The longest line a client may send, its line feed not counted.
constexpr size_t LINE_MAX_BYTES = 4096;
// The most words a line may hold.
constexpr size_t LINE_MAX_WORDS = 64;

// Splits one line (without its line feed; a trailing carriage return is
// dropped) into words. Spaces and tabs separate words; a double-quoted part
// may hold them and its quotes are removed, so "a b" is one word and "" an
// empty one. Returns false, with the reason in why, for an open quote or
// more than LINE_MAX_WORDS words.
bool split_words(std::string line, std::vector<std::string> *words, std::string *why);

#endif
