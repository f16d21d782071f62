// The usage listing: a fixed header, then the commands of the command table.
#include <stdio.h>
#include <string.h>

#include "commands/cmd.h"
#include "commands/usage.h"
#include "tarvo_build_config.h"

namespace {

// Prints text piece by piece, a piece ending at a line feed or at the end,
// each followed by a line feed. The first piece comes after lead; the others
// after a tab, the command name and a space when name is given, else after
// lead again.
void print_pieces(const char *text, const char *lead, const char *name) {
  const char *piece = text;
  for (bool first = true;; first = false) {
    const char *end = strchr(piece, '\n');
    int len = static_cast<int>(end ? end - piece : strlen(piece));
    if (first || name == nullptr) {
      fputs(lead, stdout);
    } else {
      printf("\t%s ", name);
    }
    printf("%.*s\n", len, piece);
    if (end == nullptr) return;
    piece = end + 1;
  }
}

}  // namespace

extern "C" void print_usage(const char *filter, int detail) {
  printf("Usage:\t%s [wlanX] command\n", TARVO_TOOL_NAME);
  fputs("Options:\n", stdout);
  fputs("\t--debug\t\tenable netlink debugging\n", stdout);
  fputs("Commands:\n", stdout);

  // The entry point measures the stride first; anyone else calling the
  // listing directly gets it measured here.
  if (__atomic_load_n(&cmd_stride, __ATOMIC_RELAXED) <= 0) refresh_cmd_stride();
  for (const cmd *row = cmd_first(); cmd_valid(row); row = cmd_next(row)) {
    if (filter != nullptr && strcmp(row->name, filter) != 0) continue;
    if (row->handler == nullptr) continue;

    printf("\t%s", row->name);
    if (row->args == nullptr) {
      putchar('\n');
    } else {
      print_pieces(row->args, " ", row->name);
    }
    if (detail >= 0 && row->help != nullptr) {
      print_pieces(row->help, "\t\t", nullptr);
      putchar('\n');
    }
  }
}
