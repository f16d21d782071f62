// The result log: every result line that a run of the tool prints on
// standard output also goes into the log, which the run empties first, so
// that the relay never reads an answer left by an earlier command.
#ifndef TARVO_TOOLS_TARVO_RESULT_LOG_H
#define TARVO_TOOLS_TARVO_RESULT_LOG_H

#include <string>

// Empties the log (opened without following a symbolic link) and starts
// collecting standard output. Returns false with the reason in why.
bool result_log_begin(const char *path, std::string *why);

// Writes what was collected to the real standard output and, whole, to the
// log, and closes it. Returns false with the reason in why.
bool result_log_end(std::string *why);

#endif
