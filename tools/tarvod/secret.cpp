// The TCP clients' secret: an owner-only file, created with a random secret
// when it is not there.
#include "secret.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "write_all.h"

namespace {

// Loads the secret from a file, or makes a new one when the open finds nothing there. load_secret
// opens first and asks questions afterwards on the open descriptor, so the file it checks is the
// file it reads. Only ENOENT leads to create_secret. Both hand over the secret only on success,
// and otherwise put a reason in why, which failure builds from the current errno.
std::string failure(const char *path, const char *what) { return std::string(what) + " " + path + ": " + strerror(errno); }

bool create_secret(const char *path, std::string *secret, std::string *why) {
  unsigned char random[32];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    *why = failure(path, "no random bytes for the secret file");
    return false;
  }
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : random) {
    // High half first: byte 0xa7 becomes "a7", so 32 bytes give 64 digits.
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 15]);
  }
  // O_EXCL fails if anything has appeared at the path since load_secret found nothing, so an
  // existing file is never overwritten.
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = failure(path, "cannot create the secret file");
    return false;
  }
  std::string line = text + "\n";
  bool written = write_all(fd, line.data(), line.size());
  // close comes first in the expression so that it runs even after a failed write.
  written = close(fd) == 0 && written;
  if (!written) {
    *why = failure(path, "cannot write the secret file");
    // A partly written file left here would be read as the secret on the next start.
    unlink(path);
    return false;
  }
  *secret = text;
  return true;
}

}  // namespace

bool load_secret(const char *path, std::string *secret, std::string *why) {
  // Never blocks in the open: a FIFO at the path is opened without waiting
  // and then refused as not a regular file.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) return create_secret(path, secret, why);
  if (fd < 0) {
    *why = failure(path, "cannot open the secret file");
    return false;
  }
  struct stat st;
  char text[SECRET_MAX_BYTES + 1];
  char reason[512];
  bool taken = false;
  if (fstat(fd, &st) != 0) {
    *why = failure(path, "cannot examine the secret file");
  } else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    *why = std::string("the secret file ") + path + " must be a regular file of this user that nobody else may read or write";
  } else if (!(taken = secret_read(fd, path, text, reason, sizeof reason))) {
    *why = reason;
  }
  close(fd);
  if (!taken) return false;
  *secret = text;
  explicit_bzero(text, sizeof text);
  return true;
}
