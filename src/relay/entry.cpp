// The host entry point: one test command in, one reply line out.
#include <stdio.h>
#include <string.h>

#include "commands/cmd.h"
#include "relay/env.h"
#include "commands/usage.h"
#include "relay/relay.h"
#include "relay/reply.h"
#include "tarvo.h"

extern "C" {

TARVO_EXPORT int tarvo_debug = 0;

namespace {

constexpr int REPLY_TEXT_SIZE = 128;

// A null among the first argc words makes the command malformed: the words
// are taken up to argc and no further, whatever follows them.
bool all_words_present(int argc, char **argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) return false;
  }
  return true;
}

// Carries an accepted command through the relay and answers the client.
int relay_and_reply(int client_fd, int argc, char **argv) {
  char result_buf[RESULT_BUF_SIZE] = {};
  char text[REPLY_TEXT_SIZE] = {};

  if (argc < 2 || !all_words_present(argc, argv) || strncmp(argv[0], "wlan", 4) != 0) {
    fputs("wireless dev start with wlan\n", stderr);
    reply_to_client(client_fd, "invalid cmd or cmd format", 0);
    return 1;
  }

  bool answer_read;
  int status = relay_command(argc, argv, result_buf, &answer_read);
  // The status is the raw wait status, compared undecoded: a tool exiting
  // with code 1 arrives as 256, while 1 itself is the relay's refusal of an
  // over-long command line (or a tool that died of signal 1).
  if (status == 1) {
    reply_to_client(client_fd, "invalid cmd or cmd format", 0);
    return 1;
  }
  if (status < 0) {
    snprintf(text, sizeof text, "command failed return value: %d", status);
    reply_to_client(client_fd, text, 0);
    return status;
  }
  if (result_buf[0] != '\0') {
    snprintf(text, sizeof text, "%s", result_buf);
  } else {
    snprintf(text, sizeof text, "return value: %d", status);
  }
  // Only a run that exited with code 0 passes: a station that reads the
  // first word must not record a refused, failed or killed run as a pass.
  // Nor a run whose answer could not be read back (the log gone, replaced,
  // or without the answer's line): the text stays what it would be, the
  // read-back's "return value: %d" or "retult: 0", but it is no reading.
  reply_to_client(client_fd, text, status == 0 && answer_read);
  return status;
}

}  // namespace

TARVO_EXPORT int tarvo_runcommand(int client_fd, int argc, char **argv) {
  refresh_cmd_stride();
  if (argv == nullptr || argc < 0) argc = 0;

  // A null first word is neither switch nor usage request; the form check
  // refuses it.
  if (argc >= 1 && argv[0] != nullptr && strcmp(argv[0], "--debug") == 0) {
    __atomic_store_n(&tarvo_debug, 1, __ATOMIC_RELAXED);
    --argc;
    ++argv;
  }
  if (argc == 0) {
    print_usage(nullptr, -1);
    return 0;
  }
  if (argv[0] != nullptr && strcmp(argv[0], "help") == 0) {
    print_usage(argc > 1 ? argv[1] : nullptr, argc - 1);
    return 0;
  }

  // The socket only shows that generic netlink can be reached; nothing is
  // sent on it.
  const relay_env &env = relay_env_current();
  struct nl_sock *sock = env.netlink_socket_alloc();
  if (sock == nullptr) {
    fputs("Failed to allocate netlink socket.\n", stderr);
    return 1;
  }
  if (env.netlink_connect(sock) != 0) {
    fputs("Failed to connect to generic netlink.\n", stderr);
    env.netlink_socket_free(sock);
    return 1;
  }

  int result = relay_and_reply(client_fd, argc, argv);
  env.netlink_socket_free(sock);
  return result;
}

}  // extern "C"
