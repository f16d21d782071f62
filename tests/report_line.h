// A production line for the report's tests: scripted handsets whose answers
// give the report what an operator must read at a glance (a limit broken,
// a refusal, hexadecimal registers, lines that coincide, a doubling sweep),
// and one handset that is never reached.
#ifndef TARVO_TESTS_REPORT_LINE_H
#define TARVO_TESTS_REPORT_LINE_H

#include <memory>
#include <string>
#include <vector>

#include "plan_handsets.h"

namespace tarvo_test {

// The plan the line runs: steps start, trim (max 72), rx swept over frames
// 100 to 1600 doubling (min 50), word (a register read by pattern, limits
// 0x10 .. 0xf00), channel (min = max = 6).
extern const char REPORT_LINE_PLAN[];

// What the handsets answer, hsK being handset K (from 1):
// - hs1: trim 96 (over 72), everything else in its limits;
// - hs2: the register word 0x00000f01 (over 0xf00);
// - hs3: start refused with a long reason;
// - hs1, hs2, hs3: rx equal to the frames set, so their lines coincide;
//   every later handset its own rx (frames + 7 K), and trim 60, word
//   0x00000020, channel 6.
struct report_line {
  std::vector<std::unique_ptr<scripted_daemon>> daemons;
  std::vector<std::string> options;  // --handset hsK=ENDPOINT for each, then ghost (never reached)
};

// Starts count handsets under dir (count at least 3).
report_line start_report_line(const std::string &dir, int count);

}  // namespace tarvo_test

#endif
