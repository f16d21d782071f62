// The library's own view of the command table (the rows and the builder
// contract are public, in tarvo.h): the row stride measured at run time and
// the walk over the rows.
#ifndef TARVO_COMMANDS_CMD_H
#define TARVO_COMMANDS_CMD_H

#include <stdint.h>

#include "tarvo.h"

extern "C" {

// The row stride in bytes; 0 until refresh_cmd_stride first runs.
extern int32_t cmd_stride;

// Measures the row stride between the marker rows and stores it.
void refresh_cmd_stride(void);

}  // extern "C"

// Walks the rows from the first to the last, by the row stride.
inline const cmd *cmd_first() { return __start___cmd; }
inline const cmd *cmd_next(const cmd *row) {
  int32_t stride = __atomic_load_n(&cmd_stride, __ATOMIC_RELAXED);
  return reinterpret_cast<const cmd *>(reinterpret_cast<const char *>(row) + stride);
}
inline bool cmd_valid(const cmd *row) { return row < __stop___cmd; }

#endif
