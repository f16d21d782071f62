// The command list's columns, one entry per row.
#include "commands/facts.h"

#include <string.h>

namespace {

// Looks up a command's facts by an exact, case-sensitive scan of a table fixed at compile time;
// the list's status column is pasted onto STATUS_ to pick one of these two constants.
constexpr bool STATUS_REFUSAL = true;
constexpr bool STATUS_NONE = false;

constexpr command_facts FACTS[] = {
#define TARVO_COMMAND(word, synopsis, help, number, builder, kind, answer, readback, status, ...) \
  {#word, synopsis, command_kind::kind, TARVO_ANSWER_##answer, STATUS_##status},
#include "commands.def"
#undef TARVO_COMMAND
};

}  // namespace

const command_facts *command_facts_find(const char *word) {
  if (word == nullptr) return nullptr;
  for (const command_facts &facts : FACTS)
    if (strcmp(facts.word, word) == 0) return &facts;
  return nullptr;
}
