// The records between the library and a resident tool (tarvo --serve FD) on
// a sequenced-packet socket: one request, the run's locked result log with
// it as SCM_RIGHTS, and one answer, each a single record. The log comes as
// the library's own open of it, at offset 0, locked and blanked; the tool
// writes the run's text from there and closes its copy before it answers,
// and the library cuts the log after the text once the answer has come.
#ifndef TARVO_RELAY_SERVED_PROTOCOL_H
#define TARVO_RELAY_SERVED_PROTOCOL_H

#include <stdint.h>

constexpr uint32_t SERVED_REQUEST_MAGIC = 0x74727631;  // "trv1"
constexpr uint32_t SERVED_ANSWER_MAGIC = 0x74726131;   // "tra1"

// Followed by argc words, each ended by a zero byte: the device, the
// command word and its words, as the tool would take them as arguments.
struct served_request_head {
  uint32_t magic;
  uint32_t sequence;  // echoed in the answer
  uint32_t argc;
};

// The most bytes a request takes: the command line's 128 characters bound
// the words.
constexpr unsigned SERVED_REQUEST_MAX = sizeof(served_request_head) + 256;

struct served_answer {
  uint32_t magic;
  uint32_t sequence;
  int32_t exit_code;  // the status the tool would have exited with, 0 to 255
};

#endif
