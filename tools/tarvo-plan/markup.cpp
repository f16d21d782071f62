// Escaping for junit.xml and report.html.
#include "markup.h"

#include <math.h>
#include <stdio.h>

namespace {

const char REPLACEMENT[] = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8_length(const std::string &s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  unsigned min;
  unsigned cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) n = 2, min = 0x80, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) n = 3, min = 0x800, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) n = 4, min = 0x10000, cp = c & 0x07;
  else return 0;
  // A sequence cut short by the end of the text is refused before the loop could read past it.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // A value below min is an overlong form: C0 80 decodes to 0, under 0x80. Surrogates, U+FFFE and
  // U+FFFF are not XML 1.0 characters.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
  return n;
}

}  // namespace

std::string markup_escape(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = utf8_length(text, i);
    if (n == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
      out += REPLACEMENT;
      // After a bad sequence only one byte is skipped, so valid text behind it survives: E2 82 41
      // gives two U+FFFD, then A.
      i += n == 0 ? 1 : n;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

std::string short_number(double v) {
  char buf[32];
  // Large values turn to exponent form: 1234567 gives 1.23457e+06.
  snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

number_form form_of(const std::string &text) {
  size_t at = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // At least one character must follow the x, so a bare 0x counts as decimal.
  if (text.size() < at + 3 || text[at] != '0' || (text[at + 1] != 'x' && text[at + 1] != 'X')) return {};
  number_form f;
  size_t digits = text.size() - at - 2;
  // 16 digits hold any 64-bit value, and the cap bounds the padding number_in writes into its
  // fixed buffer.
  f.hex_digits = static_cast<uint8_t>(digits > 16 ? 16 : digits);
  // One upper-case digit makes the whole number upper case: 0xaB is shown as 0xAB.
  f.upper = text.find_first_of("ABCDEF", at + 2) != std::string::npos;
  return f;
}

std::string number_in(double v, number_form f) {
  // Only what a hexadecimal text can hold: a whole number below 2^64.
  if (f.hex_digits == 0 || !(fabs(v) < 18446744073709551616.0) || v != floor(v)) return short_number(v);
  char buf[48];
  // The sign is written apart because the digits come from the unsigned magnitude: -255 with 4
  // digits gives -0x00ff.
  snprintf(buf, sizeof buf, f.upper ? "%s0x%0*llX" : "%s0x%0*llx", v < 0 ? "-" : "", static_cast<int>(f.hex_digits),
           static_cast<unsigned long long>(fabs(v)));
  return buf;
}
