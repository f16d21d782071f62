// Any text as a station test plan, through the loader: it loads or is
// refused with its file and position, and a plan that loads is whole (every
// step sends or runs a program, every pattern is compiled, every run's
// lines can be made).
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
    // A step sends lines or runs a station program, never both nor neither.
    if (step.send.empty() == step.run.empty()) __builtin_trap();
    // A measure of lines reads a field or a compiled pattern; a program's
    // measure takes the value printed under its name.
    for (const measurement &m : step.measures)
      if (step.run.empty() && m.field.empty() && (!m.match || !m.match->compiled())) __builtin_trap();
    for (const std::string &value : step.sweep_values)
      for (const std::string &line : lines_for(step, value))
        if (!line_problem(line).empty()) __builtin_trap();
  }
  return 0;
}
