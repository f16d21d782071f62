// The result-log readers: each brings one kind of answer back from the run's
// log into the reply text.
#ifndef TARVO_RELAY_READERS_H
#define TARVO_RELAY_READERS_H

// Size of the result text of one call, its terminating zero included.
constexpr int RESULT_BUF_SIZE = 128;

extern "C" {

// Result-log readers. Each reads the run's log from its start through
// log_fd (left open and at its place for the caller), a regular file opened
// for reading and writing; log_fd -1 stands for a log that could not be
// had. Each writes only result_buf, and only once the log was opened; a
// missing log leaves it as it was.
void handle_reply_int_data(int log_fd, char *result_buf);
void handle_reply_rx_ok_data(int log_fd, char *result_buf);
void handle_reply_get_reg_data(int log_fd, char *result_buf);

}  // extern "C"

// The same readers, each returning true when the log held the answer it
// looks for (a line that converted; the counter line; some of the register
// listing), false when the answer is missing or there was no log.
bool read_int_data(int log_fd, char *result_buf);
bool read_rx_ok_data(int log_fd, char *result_buf);
bool read_get_reg_data(int log_fd, char *result_buf);

#endif
