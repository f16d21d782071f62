// The host side of a test command: running the command-line tool, reading its
// result log back, and answering the client.
#ifndef TARVO_RELAY_RELAY_H
#define TARVO_RELAY_RELAY_H

// Size of the result text of one call, its terminating zero included.
constexpr int RESULT_BUF_SIZE = 128;

extern "C" {

// Runs the tool with the argc words of argv as arguments and waits for it;
// the tool is looked for in the absolute entries of PATH only. For
// "lna_status", "get_rx_ok" and "get_reg" the matching reader fills
// result_buf (RESULT_BUF_SIZE bytes, empty on entry) from the result log.
// Returns the wait status of the run as system() gives it, -1 when the tool
// could not be started, or 1 when a word is null or the command line would
// pass its 128 characters (nothing is run).
int __handle_cmd(int argc, char **argv, char *result_buf);

// Result-log readers. Each writes only result_buf, and only once the log was
// opened; a missing log leaves it as it was.
void handle_reply_int_data(char *result_buf);
void handle_reply_rx_ok_data(char *result_buf);
void handle_reply_get_reg_data(char *result_buf);

// Writes "OK"/"FAIL" (ok non-zero/zero), one space and text when text is not
// null, and a terminating zero byte to client_fd in one write. Returns 0 when
// the write was accepted, -1 for a negative descriptor or a failed write,
// each reported on standard error. A peer that has gone raises no SIGPIPE.
int reply_to_client(int client_fd, const char *text, int ok);

// Prints the usage listing on standard output: every command, or only the one
// named by filter; help texts when detail is 0 or more.
void print_usage(const char *filter, int detail);

}  // extern "C"

#endif
