/* The public header compiles as C, and the library answers through it. Built
 * with the compiler's defaults, it also walks the command table. */
#include <stdio.h>
#include <string.h>

#include "tarvo.h"
#include "tarvo_command_numbers.h"

static int failures;

/* A failed check is counted and execution goes on, so one run reports every failing condition. */
#define CHECK(cond)                                           \
  do {                                                        \
    if (!(cond)) {                                            \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                             \
    }                                                         \
  } while (0)

int main(void) {
  char debug[] = "--debug";
  char *argv[] = {debug, NULL};

  /* Must come before the --debug call below, which is what turns the flag to 1. */
  CHECK(tarvo_debug == 0);
  CHECK(tarvo_runcommand(-1, 0, NULL) == 0);
  CHECK(tarvo_runcommand(-1, 1, argv) == 0);
  CHECK(tarvo_debug == 1);

  {
    unsigned char mac[6] = {0};
    /* Seventeen characters of text plus the terminating zero. */
    char text[18];
    char input[] = "00:22:33:44:55:66";
    CHECK(mac_addr_a2n(mac, input) == 0);
    mac_addr_n2a(text, mac);
    CHECK(strcmp(text, "00:22:33:44:55:66") == 0);
  }

  {
    const char *first = (const char *)__start___cmd, *end = (const char *)__stop___cmd;
    /* The distance between two neighbouring rows; if it equals sizeof(struct cmd), the linker put
       no padding between them. */
    long stride = (const char *)&__section_get - (const char *)&__section_set;
    CHECK(stride == (long)sizeof(struct cmd));
    /* The 2 stands for the __section_set and __section_get rows, which are not commands. */
    CHECK((end - first) % stride == 0 && (end - first) / stride == TARVO_COMMAND_COUNT + 2);
    CHECK(strcmp(((const struct cmd *)first)->name, "speed_down") == 0);
    CHECK(&__section_get == (const struct cmd *)(end - stride));
  }

  {
    /* The library's version as the build has it, MAJOR.MINOR.PATCH. */
    int major = 0, minor = 0, patch = 0;
    CHECK(sscanf(TARVO_VERSION, "%d.%d.%d", &major, &minor, &patch) == 3);
    /* Version 1.2.3, for example, must give 10203. */
    CHECK(tarvo_version_number() == major * 10000 + minor * 100 + patch);
  }

  printf("%s\n", failures ? "FAILED" : "PASSED");
  /* Reduced to 0 or 1, since an exit status keeps only eight bits and 256 failures would read as
     success. */
  return failures != 0;
}
