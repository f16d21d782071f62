// The usage listing, walked from the command table.
#ifndef TARVO_COMMANDS_USAGE_H
#define TARVO_COMMANDS_USAGE_H

extern "C" {

// Prints the usage listing on standard output: every command, or only the one
// named by filter; help texts when detail is 0 or more.
void print_usage(const char *filter, int detail);

}  // extern "C"

#endif
