// The secret that the daemon and its TCP clients prove to each other before
// the first command.
#ifndef TARVO_TOOLS_TARVOD_SECRET_H
#define TARVO_TOOLS_TARVOD_SECRET_H

#include <string>

#include "secret_file.h"

// Reads the secret from the first line of the file at path, or, when no
// file is there, creates it (owner-only, never through a symbolic link) with
// a fresh random secret. A file that is not a regular file of this user, or
// that others may read or write, or whose first line is shorter than
// SECRET_MIN_BYTES or longer than SECRET_MAX_BYTES, is refused. Returns true
// with the secret, or false with the reason (never the secret) in why.
bool load_secret(const char *path, std::string *secret, std::string *why);

#endif
