/* The secret that a daemon's TCP clients present: the first line of a file,
 * of SECRET_MIN_BYTES to SECRET_MAX_BYTES. One reader with one set of limits
 * for the daemon, which keeps the file, and for its clients, which present
 * it. Plain C, for tarvoctl. */
#ifndef TARVO_TOOLS_SECRET_FILE_H
#define TARVO_TOOLS_SECRET_FILE_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The shortest and longest secret that a file may hold. */
#define SECRET_MIN_BYTES 16
#define SECRET_MAX_BYTES 256

/* Reads the secret from the first line of the file open on fd, whose name
 * path is used in messages only: the line without its line feed, and without
 * a carriage return before it. Returns true with the secret, zero-terminated,
 * in secret (SECRET_MAX_BYTES + 1 bytes); false with the reason, never the
 * secret, in why (why_len bytes, always zero-terminated) when the read fails
 * or the line is shorter than SECRET_MIN_BYTES, longer than SECRET_MAX_BYTES
 * or holds a zero byte. The caller closes fd; nothing of the file stays
 * behind outside secret. */
bool secret_read(int fd, const char *path, char *secret, char *why, size_t why_len);

/* Opens the file at path without blocking and reads its secret as
 * secret_read does; a file that cannot be opened is "cannot read the secret
 * file PATH: REASON", and anything but a regular file (a FIFO, a device, a
 * directory) "the secret file PATH is not a regular file". */
bool secret_file_read(const char *path, char *secret, char *why, size_t why_len);

#ifdef __cplusplus
}
#endif

#endif
