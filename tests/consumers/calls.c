/* A program of another project that calls libtarvo's functions. */
#include <stdio.h>
#include <string.h>

#include <tarvo.h>

int main(void) {
  unsigned char mac[6];
  char text[18];
  char input[] = "00:22:33:44:55:66";
  if (mac_addr_a2n(mac, input) != 0) return 1;
  mac_addr_n2a(text, mac);
  if (strcmp(text, "00:22:33:44:55:66") != 0) return 2;
  /* The usage listing: no words, nothing sent, nothing run. */
  if (tarvo_runcommand(-1, 0, NULL) != 0) return 3;
  return 0;
}
