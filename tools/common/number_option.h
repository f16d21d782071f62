/* Whole numbers given as option values, checked against their range. Plain
 * C, so that tarvoctl, which links the C library alone, shares it with the
 * C++ programs. */
#ifndef TARVO_TOOLS_NUMBER_OPTION_H
#define TARVO_TOOLS_NUMBER_OPTION_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads text as a decimal number from low to high. Returns true with the
 * number in *value; false, leaving *value alone, when text is empty, holds
 * anything but an optional sign and digits (no blanks, no base prefix), does
 * not fit in a long or lies outside low..high. */
bool number_parse(const char *text, long low, long high, long *value);

/* The value of the option --name, from low to high; otherwise prints
 * "PROGRAM: --NAME takes LOW to HIGH[ UNIT]: TEXT" on standard error and
 * exits with status. unit may be NULL. */
long number_option(const char *program, const char *name, const char *text, long low, long high, const char *unit,
                   int status);

#ifdef __cplusplus
}
#endif

#endif
