// The reply printers' lines read back: the value, status word or driver
// errno that a run's result text carries, by the command's kind of answer.
// The inverse of commands/printers.h, for the structured path.
#ifndef TARVO_COMMANDS_ANSWER_TEXT_H
#define TARVO_COMMANDS_ANSWER_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include "attrs.h"
#include "tarvo.h"

// Fills the value of *out (value_kind and its fields) from the printer's
// lines in text for an answer of kind; a STATUS answer fills has_status and
// status instead. Returns false, leaving *out as it was, when text does not
// hold exactly that answer.
bool read_answer(tarvo_answer_kind kind, const char *text, struct tarvo_result *out);

// The errno of the tool's "ret: driver error N (...) :end" line: true with
// it in *err.
bool read_driver_errno(const char *text, int32_t *err);

// The middle of the first "ret: ... :end" line of text, copied into line
// (len bytes, zero-terminated): true when there is one.
bool read_result_line(const char *text, char *line, size_t len);

#endif
