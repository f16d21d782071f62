/* A program of another project that walks libtarvo's command table through
 * its exported bounds and row stride, built with the compiler's defaults. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tarvo.h>

int main(int argc, char **argv) {
  long stride = (const char *)&__section_set - (const char *)&__section_get;
  int commands = 0;
  int found = 0;
  const char *at;
  if (stride < 0) stride = -stride;
  if (stride < (long)sizeof(struct cmd)) return 1;
  for (at = (const char *)__start___cmd; at < (const char *)__stop___cmd; at += stride) {
    const struct cmd *row = (const struct cmd *)at;
    if (row->handler == NULL) continue;
    ++commands;
    if (argc > 2 && strcmp(row->name, argv[2]) == 0) found = 1;
  }
  printf("%d commands\n", commands);
  /* argv[1]: the number of commands expected; argv[2]: one of them. */
  if (argc > 1 && commands != atoi(argv[1])) return 2;
  return argc > 2 && !found ? 3 : 0;
}
