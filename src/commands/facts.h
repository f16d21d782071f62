// What the command list says of each command beyond its table row: how its
// words are taken, what the driver answers, and what a non-zero status word
// means. For the structured path, which decodes answers by kind instead of
// by the words of the command line.
#ifndef TARVO_COMMANDS_FACTS_H
#define TARVO_COMMANDS_FACTS_H

#include "attrs.h"

enum class command_kind { SIMPLE, SETTER, QUERY, SBLOCK, SET_MAC, SET_REG, GET_REG, SET_DEBUG, GET_DEBUG };

struct command_facts {
  const char *word;
  const char *synopsis;  // the row's argument synopsis, or null
  command_kind kind;
  tarvo_answer_kind answer;
  bool status_refusal;  // a non-zero status word means the radio did not do it
};

// The facts of the command named word, or null when the list has none.
const command_facts *command_facts_find(const char *word);

#endif
