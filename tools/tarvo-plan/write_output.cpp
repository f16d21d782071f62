// Writing an output file whole: a temporary file beside it, renamed over it.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "outputs.h"
#include "write_all.h"

bool write_output(const std::string &dir, const std::string &name, const std::string &text, std::string *why) {
  std::string path = dir + "/" + name, temp = dir + "/." + name + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = "cannot write " + temp + ": " + strerror(errno);
    return false;
  }
  bool ok = write_all(fd, text.data(), text.size());
  if (ok) ok = fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) ok = false, saved = errno;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false, saved = errno;
  if (!ok) {
    unlink(temp.c_str());
    *why = "cannot write " + path + ": " + strerror(saved);
  }
  return ok;
}
