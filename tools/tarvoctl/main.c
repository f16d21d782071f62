/* tarvoctl: sends test commands to tarvod and prints its answers. */
#define _GNU_SOURCE
#include <errno.h>
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "daemon_client.h"
#include "endpoint.h"
#include "monotonic.h"
#include "number_option.h"
#include "tarvo_build_config.h"
#include "tool_exit.h"

/* The statuses of the shared table that tarvoctl ends with. */
enum tarvoctl_exit_status {
  EXIT_OK_ANSWER = TOOL_EXIT_OK,                   /* every answer was "OK" (or a listing) */
  EXIT_USAGE = TOOL_EXIT_USAGE,                    /* wrong options, or a word that cannot be sent */
  EXIT_FAIL_ANSWER = TOOL_EXIT_FAILED,             /* an answer was "FAIL" */
  EXIT_UNREACHABLE = TOOL_EXIT_DAEMON_UNREACHABLE, /* the daemon cannot be reached, or refused the secret */
  EXIT_NO_ANSWER = TOOL_EXIT_NO_ANSWER,            /* the daemon closed the connection or did not answer in time */
  EXIT_MALFORMED_ANSWER = TOOL_EXIT_DAEMON_MALFORMED, /* an answer neither OK nor FAIL (nor a listing), or too long */
};

static const int EXIT_STATUSES[] = {EXIT_OK_ANSWER,
                                    EXIT_USAGE,
                                    TOOL_EXIT_REFUSED,
                                    TOOL_EXIT_UNKNOWN,
                                    TOOL_EXIT_UNREACHABLE,
                                    TOOL_EXIT_DRIVER_ERROR,
                                    TOOL_EXIT_TIMEOUT,
                                    EXIT_FAIL_ANSWER,
                                    EXIT_UNREACHABLE,
                                    EXIT_NO_ANSWER,
                                    TOOL_EXIT_MALFORMED,
                                    TOOL_EXIT_RADIO_REFUSED,
                                    EXIT_MALFORMED_ANSWER,
                                    -1};

#define TIMEOUT_MAX_MS 86400000L

static const char SYNOPSIS[] =
    "Usage: tarvoctl [--socket PATH | --tcp [HOST:]PORT [--secret-file PATH]] [--timeout MS] [--json] [words...]\n";

static const char HELP[] =
    "Sends one test command to tarvod and prints its answer; with no words it\n"
    "sends each line of standard input as a command.\n"
    "\n"
    "Options:\n"
    "  --socket PATH       the daemon's Unix socket (default " TARVO_SOCKET ")\n"
    "  --tcp [HOST:]PORT   the daemon's TCP port instead, on 127.0.0.1 unless HOST is given\n"
    "  --secret-file PATH  the secret that TCP needs (default " TARVO_SECRET_FILE ")\n"
    "  --timeout MS        how long to wait for each answer, 1 to 86400000 (default 60000)\n"
    "  --json              send structured requests and print their JSON answers; a line\n"
    "                      of standard input that starts with { is sent as it is\n"
    "  --help              this text\n"
    "  --version           the version\n";

/* Appends text to the growing line, or ends the program when memory runs out. */
static void append(char **line, size_t *len, size_t *cap, const char *text, size_t n) {
  if (*len + n + 1 > *cap) {
    size_t want = *cap ? *cap : 256;
    while (want < *len + n + 1) want *= 2;
    char *grown = realloc(*line, want);
    if (grown == NULL) tool_fail(EXIT_USAGE, "tarvoctl: out of memory");
    *line = grown;
    *cap = want;
  }
  memcpy(*line + *len, text, n);
  *len += n;
  (*line)[*len] = '\0';
}

/* The words as one line ended by a line feed: a word with blanks, or an
 * empty one, is quoted. NULL when a word holds a double quote or a line feed. */
static char *join_words(int argc, char **argv) {
  char *line = NULL;
  size_t len = 0, cap = 0;
  for (int i = 0; i < argc; ++i) {
    const char *word = argv[i];
    if (strpbrk(word, "\"\n") != NULL) {
      free(line);
      return NULL;
    }
    bool quote = word[0] == '\0' || strpbrk(word, " \t\r") != NULL;
    if (i > 0) append(&line, &len, &cap, " ", 1);
    if (quote) append(&line, &len, &cap, "\"", 1);
    append(&line, &len, &cap, word, strlen(word));
    if (quote) append(&line, &len, &cap, "\"", 1);
  }
  append(&line, &len, &cap, "\n", 1);
  return line;
}

/* Appends word as a JSON string: quotes, backslashes and control
 * characters escaped; other bytes as they are. */
static void append_json_string(char **line, size_t *len, size_t *cap, const char *word) {
  append(line, len, cap, "\"", 1);
  for (const unsigned char *p = (const unsigned char *)word; *p; ++p) {
    char escaped[8];
    if (*p == '"' || *p == '\\') {
      escaped[0] = '\\';
      escaped[1] = (char)*p;
      append(line, len, cap, escaped, 2);
    } else if (*p < 0x20) {
      snprintf(escaped, sizeof escaped, "\\u%04x", *p);
      append(line, len, cap, escaped, 6);
    } else {
      append(line, len, cap, (const char *)p, 1);
    }
  }
  append(line, len, cap, "\"", 1);
}

/* The words as one structured request {"words":[...]} ended by a line feed. */
static char *json_request(int argc, char **argv) {
  char *line = NULL;
  size_t len = 0, cap = 0;
  append(&line, &len, &cap, "{\"words\":[", 10);
  for (int i = 0; i < argc; ++i) {
    if (i > 0) append(&line, &len, &cap, ",", 1);
    append_json_string(&line, &len, &cap, argv[i]);
  }
  append(&line, &len, &cap, "]}\n", 3);
  return line;
}

/* A line of standard input as a structured request: one that starts with
 * "{" is one already; otherwise its blank-separated words are sent. */
static char *json_line(char *text) {
  if (text[0] == '{') {
    size_t n = strlen(text);
    char *line = malloc(n + 2);
    if (line == NULL) tool_fail(EXIT_USAGE, "tarvoctl: out of memory");
    memcpy(line, text, n);
    if (n == 0 || line[n - 1] != '\n') line[n++] = '\n';
    line[n] = '\0';
    return line;
  }
  char *words[64];
  int count = 0;
  for (char *word = strtok(text, " \t\r\n"); word != NULL; word = strtok(NULL, " \t\r\n")) {
    if (count == (int)(sizeof words / sizeof words[0])) tool_fail(EXIT_USAGE, "tarvoctl: too many words on a line");
    words[count++] = word;
  }
  return json_request(count, words);
}

/* The status of a structured answer, from its outcome. */
static const struct {
  const char *outcome;
  int status;
} OUTCOMES[] = {
    {"ok", EXIT_OK_ANSWER},
    {"refused", TOOL_EXIT_REFUSED},
    {"unknown_command", TOOL_EXIT_UNKNOWN},
    {"driver_unreachable", TOOL_EXIT_UNREACHABLE},
    {"driver_error", TOOL_EXIT_DRIVER_ERROR},
    {"no_answer", TOOL_EXIT_TIMEOUT},
    {"malformed_answer", TOOL_EXIT_MALFORMED},
    {"radio_refused", TOOL_EXIT_RADIO_REFUSED},
    {"tool_failed", EXIT_FAIL_ANSWER},
    {"bad_request", TOOL_EXIT_REFUSED},
};

static int json_answer_status(const char *answer) {
  /* A daemon without structured answers refuses the line. */
  if (answer[0] != '{') return strncmp(answer, "FAIL", 4) == 0 ? EXIT_FAIL_ANSWER : EXIT_MALFORMED_ANSWER;
  /* The daemon writes the keys in one order: "id", "ok", "outcome", ...; a
   * request of tarvoctl's own has a null id, so the first "outcome" key
   * after "ok" is the answer's. */
  const char *key = strstr(answer, ",\"outcome\":\"");
  if (key == NULL) return EXIT_FAIL_ANSWER;
  key += strlen(",\"outcome\":\"");
  for (size_t i = 0; i < sizeof OUTCOMES / sizeof OUTCOMES[0]; ++i) {
    size_t n = strlen(OUTCOMES[i].outcome);
    if (strncmp(key, OUTCOMES[i].outcome, n) == 0 && key[n] == '"') return OUTCOMES[i].status;
  }
  return EXIT_FAIL_ANSWER;
}

/* What a FAIL answer says became of the command, as a status of the shared
 * table; the answer itself is printed as it came. A failed run of the tool
 * is answered with its wait status ("return value: N") or with the result
 * line that it left ("ret: ... :end"); the daemon and the library refuse
 * words with texts of their own. */
static const struct {
  const char *text;
  int status;
} FAIL_KINDS[] = {
    {"invalid cmd or cmd format", TOOL_EXIT_REFUSED},
    {"unterminated quote", TOOL_EXIT_REFUSED},
    {"too many words", TOOL_EXIT_REFUSED},
    {"line too long", TOOL_EXIT_REFUSED},
    {"a line cannot hold a zero byte", TOOL_EXIT_REFUSED},
    {"ret: Invild", TOOL_EXIT_REFUSED},
    {"ret: invalid", TOOL_EXIT_REFUSED},
    {"ret: unknown command", TOOL_EXIT_UNKNOWN},
    {"Failed to connect to generic netlink", TOOL_EXIT_UNREACHABLE},
    {"ret: driver unreachable", TOOL_EXIT_UNREACHABLE},
    {"ret: driver error", TOOL_EXIT_DRIVER_ERROR},
    {"ret: no answer from the driver", TOOL_EXIT_TIMEOUT},
    {"ret: malformed answer", TOOL_EXIT_MALFORMED},
};

/* True for a line (as sent, a line feed at its end) that the library answers
 * with its usage listing: no words, or "help" first, after one "--debug". */
static bool usage_request(const char *line) {
  char words[2][16];
  int count = 0;
  for (const char *p = line; count < 2;) {
    p += strspn(p, " \t\r\n");
    if (*p == '\0') break;
    size_t n = strcspn(p, " \t\r\n");
    size_t keep = n < sizeof words[0] - 1 ? n : sizeof words[0] - 1;
    /* Quotes only group; a quoted help is help. */
    size_t w = 0;
    for (size_t i = 0; i < keep; ++i)
      if (p[i] != '"') words[count][w++] = p[i];
    words[count][w] = '\0';
    if (n > keep) strcpy(words[count], "(long)");
    ++count;
    p += n;
  }
  int first = count > 0 && strcmp(words[0], "--debug") == 0 ? 1 : 0;
  return count == first || strcmp(words[first], "help") == 0;
}

/* The status of a plain answer to line: OK, FAIL with what it says, the
 * listing of a usage request; anything else broke the protocol. */
static int answer_status(const char *line, const char *answer) {
  if (strncmp(answer, "FAIL", 4) != 0) {
    bool ok = strcmp(answer, "OK") == 0 || strncmp(answer, "OK ", 3) == 0;
    bool listing = usage_request(line) && strncmp(answer, "Usage:", 6) == 0;
    /* A line that starts with { is a structured request: its answer is one
     * JSON object, whatever became of the command. */
    bool structured = line[0] == '{' && answer[0] == '{';
    if (ok || listing || structured) return EXIT_OK_ANSWER;
    fputs("tarvoctl: the daemon's answer is neither OK nor FAIL: it broke the protocol\n", stderr);
    return EXIT_MALFORMED_ANSWER;
  }
  const char *value = strstr(answer, "return value: ");
  if (value != NULL) {
    char *end;
    long wait_status = strtol(value + strlen("return value: "), &end, 10);
    /* The tool's own exit codes are those of the shared table. */
    if (wait_status > 0 && (wait_status & 0x7f) == 0) {
      long code = (wait_status >> 8) & 0xff;
      if (code == TOOL_EXIT_REFUSED || code == TOOL_EXIT_UNKNOWN || code == TOOL_EXIT_UNREACHABLE ||
          code == TOOL_EXIT_DRIVER_ERROR || code == TOOL_EXIT_TIMEOUT || code == TOOL_EXIT_MALFORMED)
        return (int)code;
    }
    return EXIT_FAIL_ANSWER;
  }
  for (size_t i = 0; i < sizeof FAIL_KINDS / sizeof FAIL_KINDS[0]; ++i)
    if (strstr(answer, FAIL_KINDS[i].text) != NULL) return FAIL_KINDS[i].status;
  return EXIT_FAIL_ANSWER;
}

/* Sends one line (ended by its line feed) and prints its answer. */
static int exchange(struct answer_reader *reader, const char *line, size_t len, long timeout_ms, bool json) {
  if (!send_all(reader->fd, line, len)) tool_fail(EXIT_NO_ANSWER, "tarvoctl: the daemon closed the connection");
  char *answer;
  long n = answer_read(reader, monotonic_ms() + timeout_ms, &answer);
  if (n == ANSWER_TIMEOUT) tool_fail(EXIT_NO_ANSWER, "tarvoctl: no answer within %ld ms", timeout_ms);
  if (n == ANSWER_NO_MEMORY) tool_fail(EXIT_NO_ANSWER, "tarvoctl: out of memory for the answer");
  if (n == ANSWER_TOO_LONG)
    tool_fail(EXIT_MALFORMED_ANSWER, "tarvoctl: an answer longer than %ld bytes, refused as malformed", ANSWER_MAX_BYTES);
  if (n < 0) tool_fail(EXIT_NO_ANSWER, "tarvoctl: the daemon closed the connection");
  fwrite(answer, 1, (size_t)n, stdout);
  if (n == 0 || answer[n - 1] != '\n') fputc('\n', stdout);
  fflush(stdout);
  int status = json ? json_answer_status(answer) : answer_status(line, answer);
  if (status == EXIT_MALFORMED_ANSWER && json) fputs("tarvoctl: the daemon's answer is not a structured one\n", stderr);
  free(answer);
  return status;
}

int main(int argc, char **argv) {
  const char *path = TARVO_SOCKET, *tcp = NULL, *secret_file = TARVO_SECRET_FILE;
  long timeout_ms = 60000;
  bool json = false;
  static const struct option options[] = {
      {"socket", required_argument, NULL, 's'},      {"tcp", required_argument, NULL, 'p'},
      {"secret-file", required_argument, NULL, 'f'}, {"timeout", required_argument, NULL, 't'},
      {"help", no_argument, NULL, 'h'},              {"version", no_argument, NULL, 'V'},
      {"json", no_argument, NULL, 'j'},
      {NULL, 0, NULL, 0},
  };
  /* Options end at the first word: the command's own words pass unchanged. */
  for (int opt; (opt = getopt_long(argc, argv, "+", options, NULL)) != -1;) {
    switch (opt) {
      case 's': path = optarg; break;
      case 'p': tcp = optarg; break;
      case 'f': secret_file = optarg; break;
      case 'j': json = true; break;
      case 't':
        timeout_ms = number_option("tarvoctl", "timeout", optarg, 1, TIMEOUT_MAX_MS, "milliseconds", EXIT_USAGE);
        break;
      case 'h':
        fputs(SYNOPSIS, stdout);
        fputs(HELP, stdout);
        tool_print_exit_statuses(stdout, EXIT_STATUSES);
        return EXIT_OK_ANSWER;
      case 'V': tool_print_version("tarvoctl", TARVO_VERSION);
      default: tool_usage_error("tarvoctl", SYNOPSIS);
    }
  }

  char *line = NULL;
  if (optind < argc && json)
    line = json_request(argc - optind, argv + optind);
  else if (optind < argc && (line = join_words(argc - optind, argv + optind)) == NULL)
    tool_fail(EXIT_USAGE, "tarvoctl: a word cannot hold a double quote or a line feed");

  struct endpoint daemon = {.kind = ENDPOINT_UNIX, .path = path};
  if (tcp != NULL && !endpoint_parse_host_port(tcp, &daemon))
    tool_fail(EXIT_USAGE, "tarvoctl: --tcp takes [HOST:]PORT");

  signal(SIGPIPE, SIG_IGN);
  char why[512];
  int fd = daemon_connect(&daemon, secret_file, monotonic_ms() + timeout_ms, -1, why, sizeof why);
  if (fd < 0) tool_fail(EXIT_UNREACHABLE, "tarvoctl: %s", why);

  struct answer_reader reader;
  answer_reader_init(&reader, fd, -1);
  int status = EXIT_OK_ANSWER;
  if (line != NULL) {
    status = exchange(&reader, line, strlen(line), timeout_ms, json);
  } else {
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, stdin)) > 0) {
      /* The last line may come without its line feed; getline left room
       * for the zero byte, which the line feed takes. */
      if (line[n - 1] != '\n') line[n++] = '\n';
      /* The status of the first answer that was not OK. */
      int answered;
      if (json) {
        char *request = json_line(line);
        answered = exchange(&reader, request, strlen(request), timeout_ms, true);
        free(request);
      } else {
        answered = exchange(&reader, line, (size_t)n, timeout_ms, false);
      }
      if (status == EXIT_OK_ANSWER) status = answered;
    }
  }
  free(line);
  close(fd);
  return status;
}
