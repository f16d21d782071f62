// The usage listing: a fixed header, then the commands of the command table.
#include <stdio.h>

#include "relay/relay.h"
#include "tarvo_build_config.h"

extern "C" void print_usage(const char *filter, int detail) {
  (void)filter;
  (void)detail;
  printf("Usage:\t%s [wlanX] command\n", TARVO_TOOL_NAME);
  fputs("Options:\n", stdout);
  fputs("\t--debug\t\tenable netlink debugging\n", stdout);
  fputs("Commands:\n", stdout);
}
