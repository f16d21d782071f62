// The resident tool: tarvo --serve FD carries out one command after another
// for the library on the sequenced-packet socket FD, without exiting.
#ifndef TARVO_TOOLS_TARVO_SERVE_H
#define TARVO_TOOLS_TARVO_SERVE_H

class driver_link;

// Carries out the command of words words at argv (device, command word and
// its words) with the result log and gives the status that a run of the
// tool ends with; *sound is false when the run could not take or give back
// the log and standard output; kept is the link kept from one run to the
// next, or null for a link of the run's own (main.cpp).
int run_command(int words, char **argv, bool dump, const char *pcap_path, bool *sound, driver_link *kept);

// Takes requests on fd until its peer hangs up, each with the run's result
// log handed over, and answers each with the status that the run ended
// with. Returns the status for the process to exit with: 0 when the peer
// hung up, or after a run whose state is not to be trusted (answered first);
// TOOL_EXIT_LOCAL for a request that breaks the protocol or an answer that
// cannot be sent.
int serve_requests(int fd, bool dump);

#endif
