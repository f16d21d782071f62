// tarvo: carries out one WLAN test command against the driver's
// generic-netlink test interface, with the rows of libtarvo's command table
// (its own objects, linked in).
#include <getopt.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "commands/usage.h"
#include "number_option.h"
#include "answer.h"
#include "result_log.h"
#include "serve.h"
#include "tarvo.h"
#include "tarvo_build_config.h"
#include "tool_exit.h"
#include "transport.h"

namespace {

// The statuses of the shared table that tarvo ends with.
enum tarvo_exit_status {
  EXIT_DONE = TOOL_EXIT_OK,
  EXIT_USAGE = TOOL_EXIT_USAGE,
  EXIT_REFUSED = TOOL_EXIT_REFUSED,
  EXIT_UNKNOWN = TOOL_EXIT_UNKNOWN,
  EXIT_UNREACHABLE = TOOL_EXIT_UNREACHABLE,
  EXIT_DRIVER_ERROR = TOOL_EXIT_DRIVER_ERROR,
  EXIT_TIMEOUT = TOOL_EXIT_TIMEOUT,
  EXIT_LOCAL = TOOL_EXIT_LOCAL,
  EXIT_MALFORMED = TOOL_EXIT_MALFORMED,
};

const int EXIT_STATUSES[] = {EXIT_DONE,         EXIT_USAGE,   EXIT_REFUSED, EXIT_UNKNOWN, EXIT_UNREACHABLE,
                             EXIT_DRIVER_ERROR, EXIT_TIMEOUT, EXIT_LOCAL,   EXIT_MALFORMED, -1};

const char SYNOPSIS[] =
    "Usage: tarvo [--debug] [--pcap FILE] <device> <command> [words...]\n"
    "       tarvo [--debug] --serve FD\n"
    "       tarvo [help [command]]\n";

const char HELP[] =
    "Carries out one WLAN test command against the driver's generic-netlink test\n"
    "interface; \"tarvo help\" lists the commands. Result lines go to standard output\n"
    "and to the result log " TARVO_RESULT_LOG ".\n"
    "\n"
    "Options:\n"
    "  --debug     dump the messages sent and received on standard error\n"
    "  --pcap FILE write the messages sent and received into FILE as a pcap\n"
    "              capture (netlink link type, for Wireshark and tshark)\n"
    "  --serve FD  carry out one command after another for the library on the\n"
    "              socket FD, each with its result log handed over, until the\n"
    "              socket's peer hangs up\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "\n"
    "Environment:\n"
    "  TARVO_GENL_FAMILY  generic-netlink family (default \"" TARVO_GENL_FAMILY "\")\n"
    "  TARVO_TIMEOUT_MS   how long to wait for the driver (default %d)\n"
    "  TARVO_SIM_SOCKET   talk to the simulated interface on this Unix socket\n";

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

// The driver timeout from the environment, or 0 when the setting is wrong.
long timeout_from_environment() {
  const char *text = getenv("TARVO_TIMEOUT_MS");
  if (text == nullptr || *text == '\0') return TARVO_TIMEOUT_MS;
  long ms;
  return number_parse(text, 1, 3600000, &ms) ? ms : 0;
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
// *settled is set when the exchange ended with its acknowledgement or error
// answer and nothing went wrong on the way: the link has nothing of it left.
int exchange_with_driver(struct nl_sock *sk, struct nl_cb *cb, struct nl_msg *msg, const driver_link &link,
                         const link_options &options, bool *settled) {
  answer_watch x;
  x.install(cb);
  int err = nl_send_auto(sk, msg);
  x.expect(msg);
  bool closed = false;
  while (err >= 0 && !x.stop && !closed) {
    err = nl_recvmsgs_report(sk, cb);
    closed = err == 0;  // end of the stream: the peer closed the link
  }
  *settled = err >= 0 && !closed && (x.acked || x.failed) && link.malformed().empty() && x.verdict().empty() &&
             !link.timed_out();
  if (!link.malformed().empty()) return malformed(link.malformed());
  if (!x.verdict().empty()) return malformed(x.verdict());
  if (x.acked) return EXIT_DONE;
  if (x.failed)
    return result(EXIT_DRIVER_ERROR,
                  std::string("driver error ") + std::to_string(x.error) + " (" + strerror(-x.error) + ")");
  if (link.timed_out()) return no_answer(options);
  return result(EXIT_UNREACHABLE,
                std::string("driver unreachable: ") + (closed ? "the link was closed" : nl_geterror(err)));
}

// Carries the command out: link, family, headers with the row's command
// number, the row's builder, and the exchange. With kept (the resident
// tool's), the link and the family number found on it are taken again
// while the link is kept (driver_link::open_link); otherwise the run has a
// link of its own.
int carry_out(const cmd *row, int argc, char **argv, const link_options &options, driver_link *kept) {
  struct nl_cb *cb = nl_cb_alloc(NL_CB_DEFAULT);
  struct nl_sock *sk = nullptr;  // the link's
  struct nl_msg *msg = nlmsg_alloc();
  int status;
  std::string why;
  driver_link own;
  driver_link &link = kept != nullptr ? *kept : own;
  bool opened = false, settled = false;
  int family = -1;

  // The words are checked, and the request built, before any transport is
  // opened: its family number is filled in once the family is resolved.
  int built = -1;
  if (cb == nullptr || msg == nullptr) {
    status = result(EXIT_LOCAL, "out of memory");
  } else if (!genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, 0, 0, 0, static_cast<uint8_t>(row->code), 1)) {
    status = result(EXIT_LOCAL, "cannot put the request's headers");
  } else if ((built = row->handler(nullptr, cb, msg, argc, argv)) == 1) {
    fprintf(stderr, "Usage: tarvo <device> %s%s%s\n", row->name, row->args ? " " : "", row->args ? row->args : "");
    status = EXIT_REFUSED;
  } else if (built == 2) {
    status = EXIT_REFUSED;  // the builder has said why
  } else if (built != 0) {
    status = result(EXIT_LOCAL, "the request does not fit into a netlink message (" + std::to_string(built) + ")");
  } else if (options.capture != nullptr && !pcap_open(options.capture, options.capture->path.c_str(), &why)) {
    status = result(EXIT_LOCAL, why);
  } else if (opened = true; (sk = link.open_link(cb, options, &why, kept != nullptr)) == nullptr) {
    // A simulator that does not take the connection within the deadline is
    // one that does not answer.
    status = link.timed_out() ? no_answer(options) : result(EXIT_UNREACHABLE, "driver unreachable: " + why);
  } else if (family = link.family() >= 0 ? link.family() : genl_ctrl_resolve(sk, family_from_environment());
             family < 0) {
    // The result line stays what stations match; the way out goes beside it.
    if (options.sim_socket == nullptr && family == -NLE_OBJ_NOTFOUND)
      fprintf(stderr,
              "tarvo: no driver offers the generic netlink family \"%s\": load the test interface's module "
              "(modprobe tarvo_test), or run tarvo-sim and set TARVO_SIM_SOCKET to its socket\n",
              family_from_environment());
    status = link.timed_out()           ? no_answer(options)
             : !link.malformed().empty() ? malformed(link.malformed())
                                         : result(EXIT_UNREACHABLE, std::string("driver unreachable: generic netlink family \"") +
                                                             family_from_environment() + "\": " + nl_geterror(family));
  } else {
    link.remember_family(family);
    nlmsg_hdr(msg)->nlmsg_type = static_cast<uint16_t>(family);
    status = exchange_with_driver(sk, cb, msg, link, options, &settled);
  }

  // A run that did not reach the link leaves a kept one as it was.
  if (opened) link.finish(settled);
  // The capture is a record for people; the command's own status stands.
  if (options.capture != nullptr && !pcap_close(options.capture))
    fprintf(stderr, "tarvo: the capture %s is incomplete: it could not be written\n", options.capture->path.c_str());
  nlmsg_free(msg);
  nl_cb_put(cb);
  return status;
}

// Prints the message and a line feed on standard error and gives status,
// for the run to end with.
int fail(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
int fail(int status, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  return status;
}

}  // namespace

// Carries out the command of words words at argv (the device, the command
// word and its words) with the result log, and gives the status that the
// run ends with. *sound is set to false when the run could not take or give
// back the log and standard output, after which this process's own state
// is not to be trusted for another run.
int run_command(int words, char **argv, bool dump, const char *pcap_path, bool *sound, driver_link *kept) {
  *sound = true;
  // The order of the exits: only a wrong option of the tool itself, an
  // unknown command or wrong words may end the run before the result log is
  // touched (the relay blanks the log before it starts the tool, so even
  // then no earlier run's lines are read). Every other exit, a wrong
  // setting in the environment included, comes after the log has been
  // blanked. A log that another run holds beyond the timeout is left as it
  // is: it is that run's. Nothing waits beyond the driver timeout: not the
  // lock on the log, not the driver.
  long timeout_ms = timeout_from_environment();
  // The device word names the radio for the relay; the test interface
  // serves one radio and takes no device attribute. The command is looked up
  // first, so that a log that cannot be written does not hide a wrong word.
  const char *command = argv[1];
  const cmd *row = find_command(command);
  std::string why;
  if (!result_log_begin(TARVO_RESULT_LOG, timeout_ms > 0 ? timeout_ms : TARVO_TIMEOUT_MS, &why)) {
    *sound = false;
    if (row == nullptr) return fail(EXIT_UNKNOWN, "tarvo: unknown command %s (and %s)", command, why.c_str());
    return fail(EXIT_LOCAL, "tarvo: %s", why.c_str());
  }
  if (timeout_ms == 0) {
    // The run ends here, and leaves the log empty.
    if (!result_log_end(&why)) {
      *sound = false;
      return fail(EXIT_LOCAL, "tarvo: %s", why.c_str());
    }
    return fail(EXIT_USAGE, "tarvo: TARVO_TIMEOUT_MS must be a number of milliseconds from 1 to 3600000: %s",
              getenv("TARVO_TIMEOUT_MS"));
  }

  pcap_writer capture;
  if (pcap_path != nullptr) capture.path = pcap_path;
  link_options options = {getenv("TARVO_SIM_SOCKET"), timeout_ms, dump, pcap_path ? &capture : nullptr};
  if (options.sim_socket != nullptr && *options.sim_socket == '\0') options.sim_socket = nullptr;
  int status = row ? carry_out(row, words - 2, argv + 2, options, kept)
                   : result(EXIT_UNKNOWN, std::string("unknown command ") + command);
  if (!result_log_end(&why)) {
    *sound = false;
    return fail(EXIT_LOCAL, "tarvo: %s", why.c_str());
  }
  return status;
}

int main(int argc, char **argv) {
  // A reader of standard output that has gone must not keep the log from
  // being written.
  signal(SIGPIPE, SIG_IGN);

  bool dump = false;
  const char *pcap_path = nullptr;
  long serve_fd = -1;
  static const option long_options[] = {
      {"serve", required_argument, nullptr, 's'},
      {"debug", no_argument, nullptr, 'd'},
      {"pcap", required_argument, nullptr, 'p'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // Options end at the first word: the command's own words pass unchanged.
  for (int opt; (opt = getopt_long(argc, argv, "+", long_options, nullptr)) != -1;) {
    switch (opt) {
      case 'd': dump = true; break;
      case 'p': pcap_path = optarg; break;
      case 's':
        if (!number_parse(optarg, STDERR_FILENO + 1, 65535, &serve_fd) || serve_fd == TARVO_RESULT_LOG_FD)
          tool_fail(EXIT_USAGE, "tarvo: --serve takes an open socket's descriptor above 2, not %d: %s",
                    TARVO_RESULT_LOG_FD, optarg);
        break;
      case 'h':
        fputs(SYNOPSIS, stdout);
        printf(HELP, TARVO_TIMEOUT_MS);
        tool_print_exit_statuses(stdout, EXIT_STATUSES);
        return EXIT_DONE;
      case 'V': tool_print_version("tarvo", TARVO_VERSION);
      default: tool_usage_error("tarvo", SYNOPSIS);
    }
  }
  int first = optind;
  int words = argc - first;
  if (serve_fd >= 0) {
    // A capture file per run would be overwritten by each request.
    if (words != 0 || pcap_path != nullptr) tool_fail(EXIT_USAGE, "tarvo: --serve takes no words and no --pcap");
    return serve_requests(static_cast<int>(serve_fd), dump);
  }
  if (words == 0 || strcmp(argv[first], "help") == 0) {
    // The library's listing, as its entry point prints it for a usage request.
    print_usage(words > 1 ? argv[first + 1] : nullptr, words - 1);
    return EXIT_DONE;
  }
  if (words < 2) tool_fail(EXIT_USAGE, "Usage: tarvo [--debug] <device> <command> [words...]");

  bool sound;
  return run_command(words, argv + first, dump, pcap_path, &sound, nullptr);
}

