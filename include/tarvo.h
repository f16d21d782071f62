/* libtarvo: factory and engineering test of the handset's WLAN radio.
 *
 * The ABI is plain C. Every call returns an integer result (or nothing) and
 * never throws; every buffer is owned by the caller. tarvo_runcommand blocks
 * its caller until the command-line test tool has ended. The MAC text
 * functions keep no state and may run on any thread.
 *
 * What tarvo_runcommand needs of its host:
 *  - SIGCHLD not ignored (not SIG_IGN, no SA_NOCLDWAIT), so that the library
 *    can collect the tool's exit status; otherwise every run is reported as
 *    one that could not start. Nothing else may reap the library's children.
 *  - One call at a time per result log. Overlapping calls, from threads or
 *    from other processes, do not mix their answers (each holds a lock on the
 *    log from the start of its run to the end of its read), but they wait for
 *    each other and share standard output; a host that serves many clients
 *    runs one call at a time.
 *  - A PATH whose absolute entries lead to the tool; empty and relative
 *    entries are skipped.
 * The library changes no signal disposition; a reply to a pipe whose reader
 * has gone raises no SIGPIPE in the host. */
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
 * argv holds argc words; only those are read, and a null among them makes
 * the command malformed. With argc 0 argv may be null.
 * With no words or the first word "help" the usage listing goes to standard
 * output instead and no reply is written.
 * Returns 0 after a listing; 1 when generic netlink cannot be reached or the
 * command is refused; otherwise the tool's wait status as system() gives it
 * (-1 when the tool could not be started). */
TARVO_EXPORT int tarvo_runcommand(int client_fd, int argc, char **argv);

/* The structured path: tarvo_run carries out one test command as
 * tarvo_runcommand does (the same tool, the run's own locked result log, a
 * bounded wait for the log) but writes no reply line; it fills a
 * tarvo_result with everything the run came to. It needs of its host what
 * tarvo_runcommand needs. Words are taken strictly here: a number word must
 * be wholly a number of its base and within 32 bits, and nothing reaches
 * the driver otherwise. */

/* What became of a command. */
enum tarvo_outcome {
  TARVO_OUTCOME_OK = 0,                 /* done; the radio did what was asked */
  TARVO_OUTCOME_REFUSED = 1,            /* the words do not fit the command; nothing was sent */
  TARVO_OUTCOME_UNKNOWN_COMMAND = 2,    /* no such command */
  TARVO_OUTCOME_DRIVER_UNREACHABLE = 3, /* generic netlink, the family or the simulator cannot be reached */
  TARVO_OUTCOME_DRIVER_ERROR = 4,       /* the driver answered with an error (driver_errno) */
  TARVO_OUTCOME_NO_ANSWER = 5,          /* no answer from the driver in time */
  TARVO_OUTCOME_MALFORMED_ANSWER = 6,   /* the driver's answer broke the protocol */
  TARVO_OUTCOME_RADIO_REFUSED = 7,      /* the status word says the radio refused (status) */
  TARVO_OUTCOME_TOOL_FAILED = 8,        /* the tool could not run or do its own part */
  TARVO_OUTCOME_BAD_REQUEST = 9,        /* not a command at all (no device and command word) */
};

/* What value holds, by the command's kind of answer. */
enum tarvo_value_kind {
  TARVO_VALUE_NONE = 0,      /* the command sets or acts */
  TARVO_VALUE_NUMBER = 1,    /* number: a one-number getter or a named debug value */
  TARVO_VALUE_TX_POWER = 2,  /* level_a, level_b */
  TARVO_VALUE_RX_COUNTS = 3, /* rx_end_count, rx_err_end_count, fcs_fail_count */
  TARVO_VALUE_MAC = 4,       /* mac */
  TARVO_VALUE_REGISTERS = 5, /* register_count words of registers */
};

#define TARVO_RESULT_TEXT_MAX 4096
#define TARVO_RESULT_REASON_MAX 256
#define TARVO_RESULT_REGISTERS_MAX 256

struct tarvo_result {
  int32_t outcome;     /* enum tarvo_outcome */
  int32_t exit_code;   /* the tool's exit code, or -1 when it did not exit */
  int32_t signal;      /* the signal that ended the tool, or 0 */
  int32_t has_status;  /* 1 when the answer carried a status word */
  int32_t status;      /* the status word: 0 done, otherwise why not */
  int32_t has_errno;   /* 1 when the driver answered with an error */
  int32_t driver_errno; /* its errno as the driver sent it (negative) */
  int32_t value_kind;  /* enum tarvo_value_kind; NONE unless outcome is OK */
  int64_t number;      /* a signed 32-bit reading, or a debug value 0 to 2^32 - 1 */
  uint32_t level_a, level_b;
  uint32_t rx_end_count, rx_err_end_count, fcs_fail_count;
  char mac[18];        /* "xx:xx:xx:xx:xx:xx" */
  uint32_t register_count;
  uint32_t registers[TARVO_RESULT_REGISTERS_MAX];
  int32_t duration_ms; /* the whole call */
  int32_t text_truncated; /* 1 when text holds only the first part of the tool's text */
  char text[TARVO_RESULT_TEXT_MAX];       /* the tool's result lines, zero-terminated */
  char reason[TARVO_RESULT_REASON_MAX];   /* why, for every outcome but OK; empty for OK */
};

/* Runs the command of argc words (a device such as "wlan0", the command
 * word and its words) and fills *out. Returns out->outcome, or
 * TARVO_OUTCOME_BAD_REQUEST without touching anything when out is null.
 * Blocks until the tool has ended, as tarvo_runcommand does. */
TARVO_EXPORT int tarvo_run(int argc, char **argv, struct tarvo_result *out);

/* The structured path without a process per command: carries out the
 * command as tarvo_run does (the same words, checks, locked result log,
 * outcomes, values and text) but hands it to a resident tool, "tarvo
 * --serve FD", on server_fd, the other end of that tool's sequenced-packet
 * socket, instead of starting the tool. Waits for its answer at most twice
 * the driver timeout and a second. When the tool does not answer in time,
 * ends before it answers or breaks its protocol, the outcome is
 * TARVO_OUTCOME_TOOL_FAILED and server_fd is shut down both ways; its
 * owner then ends that tool and starts another. One call at a time per
 * server_fd. */
TARVO_EXPORT int tarvo_run_served(int server_fd, int argc, char **argv, struct tarvo_result *out);

/* The name of an outcome as stations read it ("ok", "refused",
 * "unknown_command", "driver_unreachable", "driver_error", "no_answer",
 * "malformed_answer", "radio_refused", "tool_failed", "bad_request"), or
 * null for a number that is no outcome. */
TARVO_EXPORT const char *tarvo_outcome_name(int outcome);

/* The library's version, MAJOR*10000 + MINOR*100 + PATCH (10000 for
 * 1.0.0): that of the library loaded, whatever the program was built
 * against. */
TARVO_EXPORT int tarvo_version_number(void);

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
