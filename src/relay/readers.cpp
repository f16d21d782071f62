// Result-log readers: take the tool's answer from the result log into the
// call's result text for lna_status, get_rx_ok and get_reg.
#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "relay/readers.h"
#include "relay/trace.h"
#include "tarvo_build_config.h"

namespace {

// One read takes one line of at most 127 characters; a longer line arrives in
// pieces, each handled as a line of its own.
constexpr int LINE_SIZE = 128;

// The run's log from its start, on a descriptor of the reader's own (the
// relay's stays open and holds the lock). The relay opened it for update, so
// a log that cannot be written counts as missing.
FILE *open_log(int log_fd) {
  int fd = log_fd >= 0 ? fcntl(log_fd, F_DUPFD_CLOEXEC, 0) : -1;
  FILE *log = fd >= 0 ? fdopen(fd, "r+") : nullptr;
  if (log == nullptr) {
    if (fd >= 0) close(fd);
    tarvo_trace("no %s\n", TARVO_RESULT_LOG);
    return nullptr;
  }
  rewind(log);
  return log;
}

// Parses a result line the way sscanf(line, "ret: %d: end", &value) does, as
// far as the caller can see: "ret:", optional white space, a decimal integer
// with an optional sign. Returns the number of conversions (0 or 1). A value
// beyond int is clamped rather than left undefined.
unsigned char parse_int_line(const char *line, int *value) {
  if (strncmp(line, "ret:", 4) != 0) return 0;
  const char *p = line + 4;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!isdigit(static_cast<unsigned char>(*p))) return 0;
  long long v = 0;
  for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
    if (v <= 2147483648LL) v = v * 10 + (*p - '0');
  }
  if (negative) v = -v;
  if (v > 2147483647LL) v = 2147483647LL;
  if (v < -2147483648LL) v = -2147483648LL;
  *value = static_cast<int>(v);
  return 1;
}

}  // namespace

bool read_int_data(int log_fd, char *result_buf) {
  char line[LINE_SIZE] = {};
  tarvo_trace("ADL entry %s()", "handle_reply_int_data");
  FILE *log = open_log(log_fd);
  if (log == nullptr) return false;

  int ret = -1;
  unsigned char ret_cnt = 0;
  while (fgets(line, sizeof line, log) != nullptr) {
    const char *str1 = strstr(line, "ret: ");
    const char *str2 = strstr(line, ":end");
    tarvo_trace("ADL %s(), buf = %s, str1 = %s, str2 = %s", "handle_reply_int_data", line,
                trace_str(str1), trace_str(str2));
    if (str1 != nullptr && str2 != nullptr) {
      ret_cnt = parse_int_line(line, &ret);
      tarvo_trace("ADL %s(), ret_cnt = %d", "handle_reply_int_data", ret_cnt);
      if (ret_cnt != 0) {
        tarvo_trace("ADL %s(), ret = %d, break", "handle_reply_int_data", ret);
        break;
      }
    }
    memset(line, 0, sizeof line);
  }
  fclose(log);

  snprintf(result_buf, RESULT_BUF_SIZE, "retult: %d", ret_cnt);
  tarvo_trace("ADL leaving %s(), ret = %d, result_buf = %s", "handle_reply_int_data", ret_cnt,
              result_buf);
  return ret_cnt != 0;
}

bool read_rx_ok_data(int log_fd, char *result_buf) {
  char line[LINE_SIZE] = {};
  tarvo_trace("ADL entry %s()", "handle_reply_rx_ok_data");
  FILE *log = open_log(log_fd);
  if (log == nullptr) return false;

  bool found = false;
  while (fgets(line, sizeof line, log) != nullptr) {
    if (strstr(line, "ret: reg value:") != nullptr && strstr(line, ":end") != nullptr) {
      // The line is shorter than the result text, so the copy stays terminated.
      strncpy(result_buf, line, RESULT_BUF_SIZE);
      found = true;
      break;
    }
    memset(line, 0, sizeof line);
  }
  fclose(log);

  tarvo_trace("ADL leveling %s(), result_buf = %s", "handle_reply_rx_ok_data", result_buf);
  return found;
}

bool read_get_reg_data(int log_fd, char *result_buf) {
  char line[LINE_SIZE] = {};
  tarvo_trace("ADL entry %s()", "handle_reply_get_reg_data");
  FILE *log = open_log(log_fd);
  if (log == nullptr) return false;

  // The register listing is taken whole, line by line. When it holds more
  // than the result text can, reading stops after the last whole line that
  // fits: a register word is never cut, so no shortened number reaches the
  // client.
  size_t used = strlen(result_buf);
  size_t before = used;
  while (fgets(line, sizeof line, log) != nullptr) {
    size_t len = strlen(line);
    if (used + len > RESULT_BUF_SIZE - 1) break;
    memcpy(result_buf + used, line, len + 1);
    used += len;
    memset(line, 0, sizeof line);
  }
  fclose(log);

  tarvo_trace("ADL leaving %s(), result_buf = %s", "handle_reply_get_reg_data", result_buf);
  return used > before;
}

extern "C" void handle_reply_int_data(int log_fd, char *result_buf) { read_int_data(log_fd, result_buf); }
extern "C" void handle_reply_rx_ok_data(int log_fd, char *result_buf) { read_rx_ok_data(log_fd, result_buf); }
extern "C" void handle_reply_get_reg_data(int log_fd, char *result_buf) { read_get_reg_data(log_fd, result_buf); }
