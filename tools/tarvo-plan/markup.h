// Text for XML and HTML: escaped, and made valid UTF-8 without control
// characters that XML 1.0 forbids, whatever bytes a daemon answered.
#ifndef TARVO_PLAN_MARKUP_H
#define TARVO_PLAN_MARKUP_H

#include <string>

// Escapes & < > " ' and replaces bytes that are not valid UTF-8 or are
// control characters other than tab, line feed and carriage return with
// U+FFFD.
std::string markup_escape(const std::string &text);

// A number as markup shows it: up to 6 significant digits.
std::string short_number(double v);

#endif
