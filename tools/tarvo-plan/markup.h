// Text for XML and HTML: escaped, and made valid UTF-8 without control
// characters that XML 1.0 forbids, whatever bytes a daemon answered; and
// numbers as the outputs show them.
#ifndef TARVO_PLAN_MARKUP_H
#define TARVO_PLAN_MARKUP_H

#include <stdint.h>

#include <string>

// Escapes & < > " ' and replaces bytes that are not valid UTF-8 or are
// control characters other than tab, line feed and carriage return with
// U+FFFD.
std::string markup_escape(const std::string &text);

// A number as markup shows it: up to 6 significant digits.
std::string short_number(double v);

// How a number was written: in decimal (hex_digits 0), or in hexadecimal
// after 0x with hex_digits digits, upper case or not.
struct number_form {
  uint8_t hex_digits = 0;
  bool upper = false;
};

// The form of a number's text as read_number takes it (an optional sign,
// then 0x or 0X for hexadecimal). Decimal for anything else.
number_form form_of(const std::string &text);

// v in form f: a whole hexadecimal number with at least f.hex_digits digits
// (zeros in front, as the text had them), otherwise short_number's.
std::string number_in(double v, number_form f);

#endif
