// Any result log, through the three result-log readers: lines without a line
// feed, lines longer than the readers' buffers, any bytes.
#include <android/log.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "relay/readers.h"

namespace {

void no_trace(const struct __android_logger_data *, const char *) {}

// The text must end inside the result buffer.
size_t text_length(const char *buf) {
  const void *end = memchr(buf, '\0', RESULT_BUF_SIZE);
  if (end == nullptr) __builtin_trap();
  return static_cast<size_t>(static_cast<const char *>(end) - buf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int log_fd = [] {
    __android_log_set_logger(no_trace);
    return memfd_create("result_log", MFD_CLOEXEC);
  }();
  if (ftruncate(log_fd, 0) != 0 || pwrite(log_fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;

  char buf[RESULT_BUF_SIZE];
  memset(buf, 0, sizeof buf);
  handle_reply_int_data(log_fd, buf);
  if (strcmp(buf, "retult: 0") != 0 && strcmp(buf, "retult: 1") != 0) __builtin_trap();

  memset(buf, 0, sizeof buf);
  handle_reply_rx_ok_data(log_fd, buf);
  if (text_length(buf) != 0 && (strstr(buf, "ret: reg value:") == nullptr || strstr(buf, ":end") == nullptr))
    __builtin_trap();

  // The register listing is the log's text from its start, whole lines only.
  memset(buf, 0, sizeof buf);
  handle_reply_get_reg_data(log_fd, buf);
  size_t len = text_length(buf);
  if (len > size || memcmp(buf, data, len) != 0) {
    // A zero byte in the log ends what a line shows; only then may they differ.
    if (memchr(data, '\0', size) == nullptr) __builtin_trap();
  }
  return 0;
}
