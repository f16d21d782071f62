// A limits file (--limits): the limits of a plan's measurements kept apart
// from the plan, by measurement name, so that one plan serves stations
// whose limits differ.
#ifndef TARVO_PLAN_LIMITS_FILE_H
#define TARVO_PLAN_LIMITS_FILE_H

#include <string>

#include "plan.h"

// Reads the YAML map at path, each key a measurement's name and its value a
// map of min, max, equals and unit (a limit given as null is taken away),
// and gives each named measurement of p the keys given in place of the
// plan's. Sets p's limits_path and limits_sha256 (of the file's bytes).
// Returns false with "FILE:LINE:COLUMN: what is wrong" (or "FILE: why" when
// it cannot be read) in why, p unchanged, when the file is no such map, a
// value is wrong, it names a measurement that p does not have, or the
// limits it leaves do not fit together (limits_problem).
bool apply_limits(const std::string &path, plan *p, std::string *why);

// The same for the file's text, its faults named after path.
bool apply_limits_text(const std::string &path, const std::string &text, plan *p, std::string *why);

#endif
