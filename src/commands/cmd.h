// The command table: one constant row per test command in the linker section
// __cmd, walked by a row stride measured at run time, and the request-builder
// contract that every row's handler follows.
#ifndef TARVO_COMMANDS_CMD_H
#define TARVO_COMMANDS_CMD_H

#include <stdint.h>

struct nl_cb;
struct nl_msg;

extern "C" {

// The command state of the dispatcher that drives the builders. It belongs to
// the dispatcher; no builder reads it.
struct cmd_state;

// A request builder checks the words after the command word (argc of them,
// argv[0] the first), appends the command's attributes to msg with nla_put
// and installs the reply printer on cb for valid messages. Returns:
//    0    request complete, printer installed;
//    1    the words do not fit the command (count, null vector), nothing put;
//    2    a word was refused and the builder has said why, nothing put;
//  -105   -ENOBUFS: an attribute did not fit; no printer installed.
// A builder never sends, receives or frees; msg and cb stay the caller's.
typedef int (*cmd_handler)(struct cmd_state *state, struct nl_cb *cb, struct nl_msg *msg, int argc,
                           char **argv);

// One row of the command table. The two marker rows "set" and "get" carry
// only their name; every other row has a handler.
struct cmd {
  const char *name;     // the command word, never null
  const char *args;     // argument synopsis, or null; "\n" breaks lines
  const char *help;     // help text, or null; "\n" breaks lines
  int32_t code;         // the test command number sent to the driver
  uint32_t flags;       // 0 in every row
  cmd_handler handler;  // the request builder, or null in a marker row
};

// The table's bounds, provided by the linker. Programs that take the address
// of these or of the rows from the shared library must be compiled as
// position-independent code (-fPIC): the symbols are protected and cannot be
// copied into an executable.
extern const struct cmd __start___cmd[];
extern const struct cmd __stop___cmd[];

// The two adjacent marker rows whose distance is the row stride.
extern const struct cmd __section_set;
extern const struct cmd __section_get;

// The row stride in bytes; 0 until refresh_cmd_stride first runs.
extern int32_t cmd_stride;

// Measures the row stride between the marker rows and stores it.
void refresh_cmd_stride(void);

}  // extern "C"

// Walks the rows from the first to the last, by the row stride.
inline const cmd *cmd_first() { return __start___cmd; }
inline const cmd *cmd_next(const cmd *row) {
  return reinterpret_cast<const cmd *>(reinterpret_cast<const char *>(row) + cmd_stride);
}
inline bool cmd_valid(const cmd *row) { return row < __stop___cmd; }

#endif
