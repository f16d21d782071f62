// Any text as a station test plan, through the loader: it loads or is
// refused with its file and position, and a plan that loads is whole (every
// step sends, every pattern is compiled, every run's lines can be made).
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  plan p;
  std::string why;
  if (!load_plan_text("fuzz.yaml", text, &p, &why)) {
    if (why.rfind("fuzz.yaml:", 0) != 0) __builtin_trap();
    return 0;
  }
  if (p.steps.empty() || p.sha256.size() != 64) __builtin_trap();
  for (const plan_step &step : p.steps) {
    if (step.send.empty()) __builtin_trap();
    if (step.measure && step.measure->field.empty() && (!step.measure->match || !step.measure->match->compiled()))
      __builtin_trap();
    for (const std::string &value : step.sweep_values)
      for (const std::string &line : lines_for(step, value))
        if (!line_problem(line).empty()) __builtin_trap();
  }
  return 0;
}
