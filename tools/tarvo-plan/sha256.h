// SHA-256 of a text, for the record of which plan a run used.
#ifndef TARVO_PLAN_SHA256_H
#define TARVO_PLAN_SHA256_H

#include <string>

// The digest of data as 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::string &data);

#endif
