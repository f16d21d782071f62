/* Option values that are whole numbers in a range. */
#include "number_option.h"

#include <errno.h>
#include <stdlib.h>

#include "tool_exit.h"

bool number_parse(const char *text, long low, long high, long *value) {
  const char *digits = text + (*text == '-' || *text == '+');
  /* strtol would also skip blanks and take a lone sign. */
  if (*digits < '0' || *digits > '9') return false;
  char *end;
  errno = 0;
  long n = strtol(text, &end, 10);
  if (*end != '\0' || errno != 0 || n < low || n > high) return false;
  *value = n;
  return true;
}

long number_option(const char *program, const char *name, const char *text, long low, long high, const char *unit,
                   int status) {
  long n;
  if (!number_parse(text, low, high, &n))
    tool_fail(status, "%s: --%s takes %ld to %ld%s%s: %s", program, name, low, high, unit ? " " : "", unit ? unit : "",
              text);
  return n;
}
