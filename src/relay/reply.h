// The reply line to the client.
#ifndef TARVO_RELAY_REPLY_H
#define TARVO_RELAY_REPLY_H

extern "C" {

// Writes "OK"/"FAIL" (ok non-zero/zero), one space and text when text is not
// null, and a terminating zero byte to client_fd in one write. Returns 0 when
// the write was accepted, -1 for a negative descriptor or a failed write,
// each reported on standard error. A peer that has gone raises no SIGPIPE.
int reply_to_client(int client_fd, const char *text, int ok);

}  // extern "C"

#endif
