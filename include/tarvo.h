/* libtarvo: factory and engineering test of the handset's WLAN radio.
 *
 * The ABI is plain C. Every call returns an integer result (or nothing) and
 * never throws; every buffer is owned by the caller. tarvo_runcommand blocks
 * its caller until the command-line test tool has ended. Calls from several
 * threads are not serialised by the library: overlapping calls share the one
 * result log, so a host that serves many clients runs one call at a time.
 * The MAC text functions keep no state and may run on any thread. */
#ifndef TARVO_H
#define TARVO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TARVO_BUILDING_LIBRARY)
#define TARVO_EXPORT __attribute__((visibility("default")))
#define TARVO_EXPORT_TABLE __attribute__((visibility("protected")))
#else
#define TARVO_EXPORT
/* The table's symbols are protected: a program must reach them through its
 * global offset table, never by a copy in its own data. GCC for x86 copies
 * from a position-independent executable whatever it does not know to be
 * weak, so there they are declared weak; a weak reference alone does not
 * keep the library among the program's needed ones under --as-needed, which
 * the undefined reference to the entry point does. */
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#define TARVO_EXPORT_TABLE __attribute__((weak))
__asm__(".globl tarvo_runcommand");
#else
#define TARVO_EXPORT_TABLE
#endif
#endif

/* Set to 1 by a leading "--debug" word; never set back to 0 by the library. */
TARVO_EXPORT extern int tarvo_debug;

/* Carries out one test command and writes exactly one reply line, "OK" or
 * "FAIL" with an optional text and a terminating zero byte, to client_fd.
 * argv holds argc words followed by a null entry; with argc 0 it may be null.
 * With no words or the first word "help" the usage listing goes to standard
 * output instead and no reply is written.
 * Returns 0 after a listing; 1 when generic netlink cannot be reached or the
 * command is refused; otherwise the tool's wait status as system() gives it
 * (-1 when the tool could not be started). */
TARVO_EXPORT int tarvo_runcommand(int client_fd, int argc, char **argv);

/* Writes the 17-character text form "xx:xx:xx:xx:xx:xx" (lower case) of the
 * six bytes at mac, and a terminating zero, into text (18 bytes). */
TARVO_EXPORT void mac_addr_n2a(char *text, const unsigned char *mac);

/* Reads six colon-separated hexadecimal numbers (0 to 255 each) from text
 * into mac (6 bytes). Returns 0 when six bytes were read, -1 otherwise; on -1
 * the bytes converted before the failure stay written and the rest are left
 * as they were. Cuts text in place: each colon it reaches becomes a zero byte. */
TARVO_EXPORT int mac_addr_a2n(unsigned char *mac, char *text);

/* The test command table: one constant row per command in the section
 * __cmd, exported as __section_<command>, between the linker's bounds
 * __start___cmd and __stop___cmd. Walk it by the distance between the marker
 * rows __section_set and __section_get (the row stride), not by
 * sizeof(struct cmd). A program built with its compiler's defaults (a
 * position-independent executable or not) may name them; one that names
 * another row declares it the way the markers are declared below:
 *   TARVO_EXPORT_TABLE extern const struct cmd __section_get_mac; */

struct nl_cb;
struct nl_msg;
/* The state of the dispatcher that drives the builders; no builder reads it. */
struct cmd_state;

/* A request builder checks the words after the command word (argc of them,
 * argv[0] the first), appends the command's attributes to msg with nla_put
 * and installs the reply printer on cb for valid messages. Returns:
 *    0    request complete, printer installed;
 *    1    the words do not fit the command (count, null vector), nothing put;
 *    2    a word was refused and the builder has said why, nothing put;
 *  -105   -ENOBUFS: an attribute did not fit; no printer installed.
 * A builder never sends, receives or frees; msg and cb stay the caller's. */
typedef int (*cmd_handler)(struct cmd_state *state, struct nl_cb *cb, struct nl_msg *msg, int argc,
                           char **argv);

/* One row. The marker rows "set" and "get" carry only their name. */
struct cmd {
  const char *name;     /* the command word, never null */
  const char *args;     /* argument synopsis, or null; "\n" breaks lines */
  const char *help;     /* help text, or null; "\n" breaks lines */
  int32_t code;         /* the test command number sent to the driver */
  uint32_t flags;       /* 0 in every row */
  cmd_handler handler;  /* the request builder, or null in a marker row */
};

TARVO_EXPORT_TABLE extern const struct cmd __start___cmd[];
TARVO_EXPORT_TABLE extern const struct cmd __stop___cmd[];
TARVO_EXPORT_TABLE extern const struct cmd __section_set;
TARVO_EXPORT_TABLE extern const struct cmd __section_get;

#ifdef __cplusplus
}
#endif

#endif /* TARVO_H */
