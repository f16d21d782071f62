// tarvo: carries out one WLAN test command against the driver's
// generic-netlink test interface, with the rows of libtarvo's command table.
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "answer.h"
#include "result_log.h"
#include "tarvo.h"
#include "tarvo_build_config.h"
#include "tool_exit.h"
#include "transport.h"

namespace {

enum tarvo_exit_status {
  EXIT_DONE = 0,           // the driver answered
  EXIT_USAGE = TOOL_EXIT_USAGE,
  EXIT_REFUSED = 2,        // the command's words were refused
  EXIT_UNKNOWN = 3,        // no such command
  EXIT_UNREACHABLE = 4,    // generic netlink, the family or the simulator not reachable
  EXIT_DRIVER_ERROR = 5,   // the driver answered with a netlink error
  EXIT_TIMEOUT = 6,        // the driver did not answer in time
  EXIT_LOCAL = TOOL_EXIT_LOCAL,  // result log, output or request could not be made
  EXIT_MALFORMED = 8,      // the driver's answer broke the protocol
};

const char HELP[] =
    "Usage: tarvo [--debug] <device> <command> [words...]\n"
    "       tarvo [help [command]]\n"
    "Carries out one WLAN test command against the driver's generic-netlink test\n"
    "interface; \"tarvo help\" lists the commands. Result lines go to standard output\n"
    "and to the result log " TARVO_RESULT_LOG ".\n"
    "\n"
    "Options:\n"
    "  --debug   dump the messages sent and received on standard error\n"
    "  --help    this text\n"
    "\n"
    "Environment:\n"
    "  TARVO_GENL_FAMILY  generic-netlink family (default \"" TARVO_GENL_FAMILY "\")\n"
    "  TARVO_TIMEOUT_MS   how long to wait for the driver (default %d)\n"
    "  TARVO_SIM_SOCKET   talk to the simulated interface on this Unix socket\n"
    "\n"
    "Exit status:\n"
    "  0  the driver answered\n"
    "  1  wrong options or arguments of tarvo itself\n"
    "  2  the command's words were refused\n"
    "  3  unknown command\n"
    "  4  driver unreachable (generic netlink, the family or the simulator)\n"
    "  5  the driver answered with an error\n"
    "  6  no answer from the driver in time\n"
    "  7  the result log, the output or the request could not be made\n"
    "  8  malformed answer from the driver\n";

// The row of a command word, walked as the library walks its table.
const cmd *find_command(const char *name) {
  long stride = reinterpret_cast<const char *>(&__section_set) - reinterpret_cast<const char *>(&__section_get);
  if (stride < 0) stride = -stride;
  for (const char *at = reinterpret_cast<const char *>(__start___cmd);
       at < reinterpret_cast<const char *>(__stop___cmd); at += stride) {
    const cmd *row = reinterpret_cast<const cmd *>(at);
    if (row->handler != nullptr && strcmp(row->name, name) == 0) return row;
  }
  return nullptr;
}

long timeout_from_environment() {
  const char *text = getenv("TARVO_TIMEOUT_MS");
  if (text == nullptr || *text == '\0') return TARVO_TIMEOUT_MS;
  char *end;
  long ms = strtol(text, &end, 10);
  if (*end != '\0' || ms <= 0 || ms > 3600000)
    tool_fail(EXIT_USAGE, "tarvo: TARVO_TIMEOUT_MS must be a number of milliseconds from 1 to 3600000: %s", text);
  return ms;
}

const char *family_from_environment() {
  const char *name = getenv("TARVO_GENL_FAMILY");
  return name != nullptr && *name != '\0' ? name : TARVO_GENL_FAMILY;
}

// A result line of the tool's own, on standard output and so in the log.
int result(int status, const std::string &text) {
  printf("ret: %s :end\n", text.c_str());
  return status;
}

int malformed(const std::string &why) { return result(EXIT_MALFORMED, "malformed answer from the driver: " + why); }

int no_answer(const link_options &options) {
  return result(EXIT_TIMEOUT, "no answer from the driver within " + std::to_string(options.timeout_ms) + " ms");
}

// Sends the built request and runs libnl's receive loop, with the printer
// that the builder installed, until the acknowledgement or an error.
int exchange_with_driver(struct nl_sock *sk, struct nl_cb *cb, struct nl_msg *msg, const link_options &options) {
  answer_watch x;
  x.install(cb);
  int err = nl_send_auto(sk, msg);
  x.expect(msg);
  bool closed = false;
  while (err >= 0 && !x.stop && !closed) {
    err = nl_recvmsgs_report(sk, cb);
    closed = err == 0;  // end of the stream: the peer closed the link
  }
  if (!link_malformed().empty()) return malformed(link_malformed());
  if (!x.verdict().empty()) return malformed(x.verdict());
  if (x.acked) return EXIT_DONE;
  if (x.failed)
    return result(EXIT_DRIVER_ERROR,
                  std::string("driver error ") + std::to_string(x.error) + " (" + strerror(-x.error) + ")");
  if (link_timed_out()) return no_answer(options);
  return result(EXIT_UNREACHABLE,
                std::string("driver unreachable: ") + (closed ? "the link was closed" : nl_geterror(err)));
}

// Carries the command out: link, family, headers with the row's command
// number, the row's builder, and the exchange.
int carry_out(const cmd *row, int argc, char **argv, const link_options &options) {
  struct nl_cb *cb = nl_cb_alloc(NL_CB_DEFAULT);
  struct nl_sock *sk = cb ? nl_socket_alloc_cb(cb) : nullptr;
  struct nl_msg *msg = nlmsg_alloc();
  int status;
  std::string why;

  if (cb == nullptr || sk == nullptr || msg == nullptr) {
    status = result(EXIT_LOCAL, "out of memory");
  } else if (!link_open(sk, cb, options, &why)) {
    status = result(EXIT_UNREACHABLE, "driver unreachable: " + why);
  } else if (int family = genl_ctrl_resolve(sk, family_from_environment()); family < 0) {
    status = link_timed_out()           ? no_answer(options)
             : !link_malformed().empty() ? malformed(link_malformed())
                                         : result(EXIT_UNREACHABLE, std::string("driver unreachable: generic netlink family \"") +
                                                             family_from_environment() + "\": " + nl_geterror(family));
  } else if (!genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, 0, static_cast<uint8_t>(row->code), 1)) {
    status = result(EXIT_LOCAL, "cannot put the request's headers");
  } else {
    int built = row->handler(nullptr, cb, msg, argc, argv);
    if (built == 0) {
      status = exchange_with_driver(sk, cb, msg, options);
    } else if (built == 1) {
      fprintf(stderr, "Usage: tarvo <device> %s%s%s\n", row->name, row->args ? " " : "", row->args ? row->args : "");
      status = EXIT_REFUSED;
    } else if (built == 2) {
      status = EXIT_REFUSED;  // the builder has said why
    } else {
      status = result(EXIT_LOCAL, "the request does not fit into a netlink message (" + std::to_string(built) + ")");
    }
  }

  link_close();
  nlmsg_free(msg);
  nl_socket_free(sk);
  nl_cb_put(cb);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  // A reader of standard output that has gone must not keep the log from
  // being written.
  signal(SIGPIPE, SIG_IGN);

  int first = 1;
  bool dump = false;
  if (first < argc && strcmp(argv[first], "--help") == 0) {
    printf(HELP, TARVO_TIMEOUT_MS);
    return EXIT_DONE;
  }
  if (first < argc && strcmp(argv[first], "--debug") == 0) {
    dump = true;
    ++first;
  }
  int words = argc - first;
  if (words == 0 || strcmp(argv[first], "help") == 0) {
    // The library prints the listing for a usage request.
    tarvo_runcommand(-1, words, argv + first);
    return EXIT_DONE;
  }
  if (words < 2) tool_fail(EXIT_USAGE, "Usage: tarvo [--debug] <device> <command> [words...]");

  link_options options = {getenv("TARVO_SIM_SOCKET"), timeout_from_environment(), dump};
  if (options.sim_socket != nullptr && *options.sim_socket == '\0') options.sim_socket = nullptr;

  std::string why;
  if (!result_log_begin(TARVO_RESULT_LOG, &why)) tool_fail(EXIT_LOCAL, "tarvo: %s", why.c_str());
  // The device word names the radio for the relay; the test interface
  // serves one radio and takes no device attribute.
  const char *command = argv[first + 1];
  const cmd *row = find_command(command);
  int status = row ? carry_out(row, words - 2, argv + first + 2, options)
                   : result(EXIT_UNKNOWN, std::string("unknown command ") + command);
  if (!result_log_end(&why)) tool_fail(EXIT_LOCAL, "tarvo: %s", why.c_str());
  return status;
}
