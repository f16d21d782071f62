// The result log: every result line that a run of the tool prints on
// standard output also goes into the log, which the run clears first, so
// that the relay never reads an answer left by an earlier command.
#ifndef TARVO_TOOLS_TARVO_RESULT_LOG_H
#define TARVO_TOOLS_TARVO_RESULT_LOG_H

#include <string>

// Takes the log for this run and blanks it (see relay/log_file.h: nothing of
// an earlier run can be read from it), then points standard output into it.
// The log is the one that the relay hands over on TARVO_RESULT_LOG_FD,
// already locked, when that descriptor is the file that the relay names in
// the environment (whatever stands at path then), or, without that name,
// the file at path; otherwise path
// itself, opened without following a link and without blocking, refused
// unless it is a regular file, and locked against other runs, waiting at
// most wait_ms for the lock. Returns false with the reason in why.
bool result_log_begin(const char *path, long wait_ms, std::string *why);

// Ends the run's output: cuts the log after what the run printed, points
// standard output back and shows the log's text there, and closes the log.
// A log that could not be written whole is left empty rather than holding
// part of an answer. Returns false with the reason in why.
bool result_log_end(std::string *why);

// For a resident tool's runs: discarded_output, standard output is the null
// device, and the log's text is not copied there.
void result_log_serving(bool discarded_output);

// For a resident tool's run: the next result_log_begin takes fd as the
// run's log, as the relay hands it over with the request: its own open of
// the log at offset 0, already locked and blanked under that lock. The run
// closes it; result_log_drop_unclaimed closes one that no run took. False,
// with fd closed and errno set, when it could not be kept off the standard
// descriptors.
bool result_log_hand_over(int fd);
void result_log_drop_unclaimed();

#endif
