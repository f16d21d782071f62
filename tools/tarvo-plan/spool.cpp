// Text on its way to the outputs: buffered writes to a descriptor, and
// spools that keep a handset's results on disk until the end of the run.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "outputs.h"
#include "write_all.h"

namespace {

// How much is gathered before a write.
constexpr size_t CHUNK = 16 * 1024;

}  // namespace

text_sink &text_sink::write(const char *data, size_t size) {
  if (error_ != 0) return *this;
  buffer_.append(data, size);
  if (buffer_.size() >= 4 * CHUNK) flush();
  return *this;
}

bool text_sink::flush() {
  if (error_ == 0 && !buffer_.empty() && !write_all(fd_, buffer_.data(), buffer_.size()))
    error_ = errno != 0 ? errno : ENOSPC;
  buffer_.clear();
  return ok();
}

spool::~spool() {
  if (fd_ >= 0) close(fd_);
}

spool::spool(spool &&other) noexcept
    : fd_(other.fd_), disk_ok_(other.disk_ok_), on_disk_(other.on_disk_), held_(std::move(other.held_)) {
  other.fd_ = -1;
}

void spool::open_in(const std::string &dir) {
  fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string path = dir + "/.tarvo-plan-spool-XXXXXX";
    fd_ = mkostemp(path.data(), O_CLOEXEC);
    if (fd_ >= 0) unlink(path.c_str());
  }
  disk_ok_ = fd_ >= 0;
}

void spool::append(const std::string &text) {
  held_ += text;
  if (!disk_ok_ || held_.size() < CHUNK) return;
  // A write that fails may have written a part: the file is trusted up to
  // on_disk_, and all that follows stays in memory.
  if (pwrite_all(held_)) {
    on_disk_ += held_.size();
    held_.clear();
    held_.shrink_to_fit();
  } else {
    disk_ok_ = false;
  }
}

bool spool::pwrite_all(const std::string &text) {
  for (size_t at = 0; at < text.size();) {
    ssize_t n = pwrite(fd_, text.data() + at, text.size() - at, static_cast<off_t>(on_disk_ + at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

void spool::copy_to(text_sink &out) const {
  char buf[CHUNK];
  for (uint64_t at = 0; at < on_disk_ && out.ok();) {
    size_t want = on_disk_ - at < sizeof buf ? static_cast<size_t>(on_disk_ - at) : sizeof buf;
    ssize_t n = pread(fd_, buf, want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // What was written cannot be read back: the output fails whole.
      out.fail(n < 0 ? errno : EIO);
      break;
    }
    out.write(buf, static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
  out << held_;
}
