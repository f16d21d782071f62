/* A host program that shows libtarvo's Android-log traces on a Debian host.
 * Debian's liblog writes to standard error, from priority INFO up unless
 * the program lowers its minimum; the library traces at DEBUG. Runs the
 * command given by its arguments; with TARVO_TRACES=0 it keeps liblog's
 * default. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <android/log.h>
#include <tarvo.h>

int main(int argc, char **argv) {
  const char *traces = getenv("TARVO_TRACES");
  if (traces == NULL || strcmp(traces, "0") != 0) __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
  return tarvo_runcommand(STDOUT_FILENO, argc - 1, argv + 1) < 0 ? 1 : 0;
}
