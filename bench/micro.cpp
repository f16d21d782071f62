// Micro benchmarks of the library's own work: the request builders, the
// reply printers driven through libnl's receive loop, the MAC text
// conversions, the usage listing and the result-log readers.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "command_support.h"
#include "commands/usage.h"
#include "relay/readers.h"
#include "tarvo.h"
#include "tarvo_build_config.h"

using namespace tarvo_test;

namespace {

// Standard output on /dev/null while a benchmark runs, so that what the
// library prints costs its writing and not a terminal's.
struct quiet_stdout {
  int saved;
  quiet_stdout() {
    fflush(stdout);
    saved = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~quiet_stdout() {
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
};

std::string le32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

// The words of a command, fresh for every call: some builders cut them.
struct word_copy {
  std::vector<std::string> words;
  std::vector<char *> argv;
  void reset(const std::vector<std::string> &from) {
    words = from;
    argv.clear();
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
  }
};

// One row's builder on a request that is cut back to its headers after
// every call.
void builder(benchmark::State &state, const char *command, std::vector<std::string> words) {
  const cmd *row = find_row(command);
  request req(row);
  struct nlmsghdr *hdr = nlmsg_hdr(req.msg);
  const uint32_t headers = hdr->nlmsg_len;
  word_copy w;
  quiet_stdout quiet;
  for (auto _ : state) {
    w.reset(words);
    int built = row->handler(nullptr, req.cb, req.msg, static_cast<int>(words.size()), w.argv.data());
    benchmark::DoNotOptimize(built);
    hdr->nlmsg_len = headers;
  }
}
BENCHMARK_CAPTURE(builder, start, "start", {});
BENCHMARK_CAPTURE(builder, set_channel, "set_channel", {"6"});
BENCHMARK_CAPTURE(builder, get_channel, "get_channel", {});
BENCHMARK_CAPTURE(builder, set_mac, "set_mac", {"00:22:33:44:55:66"});
BENCHMARK_CAPTURE(builder, set_reg, "set_reg", {"phy0", "0x1234", "0xabcd"});
BENCHMARK_CAPTURE(builder, get_reg, "get_reg", {"rf", "0x10", "8"});
BENCHMARK_CAPTURE(builder, set_debug, "set_debug", {"tx_gain", "0x12345678"});

// A row's printer, installed by its builder, called by libnl's receive loop
// for a crafted answer.
void printer(benchmark::State &state, const char *command, std::vector<std::string> words, std::string attrs) {
  const cmd *row = find_row(command);
  request req(row);
  word_copy w;
  w.reset(words);
  quiet_stdout quiet;
  if (row->handler(nullptr, req.cb, req.msg, static_cast<int>(words.size()), w.argv.data()) != 0) {
    state.SkipWithError("the builder refused the words");
    return;
  }
  std::string datagram = answer(attrs);
  for (auto _ : state) benchmark::DoNotOptimize(receive(req.cb, datagram));
}
BENCHMARK_CAPTURE(printer, status, "set_channel", {"6"}, attr(2, le32(0)));
BENCHMARK_CAPTURE(printer, int, "get_channel", {}, attr(3, le32(6)));
BENCHMARK_CAPTURE(printer, tx_power, "get_tx_power", {}, attr(3, le32(0x0014000a)));
BENCHMARK_CAPTURE(printer, mac, "get_mac", {}, attr(3, bytes({0x00, 0x22, 0x33, 0x44, 0x55, 0x66})));
BENCHMARK_CAPTURE(printer, rx_ok, "get_rx_ok", {}, attr(3, le32(100) + le32(2) + le32(0)));
BENCHMARK_CAPTURE(printer, reg_values_64, "get_reg", {"rf", "0", "64"}, attr(3, std::string(256, '\x5a')));

void mac_n2a(benchmark::State &state) {
  const unsigned char mac[6] = {0x00, 0x22, 0x33, 0x44, 0x55, 0x66};
  char text[18];
  for (auto _ : state) {
    mac_addr_n2a(text, mac);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(mac_n2a);

void mac_a2n(benchmark::State &state) {
  unsigned char mac[6];
  char text[18];
  for (auto _ : state) {
    memcpy(text, "00:22:33:44:55:66", sizeof text);
    benchmark::DoNotOptimize(mac_addr_a2n(mac, text));
  }
}
BENCHMARK(mac_a2n);

void usage(benchmark::State &state, const char *filter, int detail) {
  quiet_stdout quiet;
  for (auto _ : state) print_usage(filter, detail);
}
BENCHMARK_CAPTURE(usage, listing, nullptr, -1);
BENCHMARK_CAPTURE(usage, with_help, nullptr, 0);
BENCHMARK_CAPTURE(usage, one_command, "get_reg", 0);

// A result-log reader over a log as the tool leaves it.
void reader(benchmark::State &state, void (*read_log)(int, char *), std::string log) {
  FILE *f = fopen(TARVO_RESULT_LOG, "w");
  if (f == nullptr || fwrite(log.data(), 1, log.size(), f) != log.size() || fclose(f) != 0) {
    state.SkipWithError("cannot write the result log " TARVO_RESULT_LOG);
    return;
  }
  // The relay reads through the run's own open log, from its start.
  int fd = open(TARVO_RESULT_LOG, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("cannot open the result log " TARVO_RESULT_LOG);
    return;
  }
  char result_buf[RESULT_BUF_SIZE];
  for (auto _ : state) {
    memset(result_buf, 0, sizeof result_buf);
    read_log(fd, result_buf);
    benchmark::DoNotOptimize(result_buf);
  }
  close(fd);
}
BENCHMARK_CAPTURE(reader, int, handle_reply_int_data, "ret: 1 :end\n");
BENCHMARK_CAPTURE(reader, rx_ok, handle_reply_rx_ok_data,
                  "ret: reg value: rx_end_count=100 rx_err_end_count=2 fcs_fail_count=0 :end\n");
BENCHMARK_CAPTURE(reader, get_reg, handle_reply_get_reg_data,
                  "reg values is :\n0x00001234\t0x00001234\t0x00001234\t0x00001234\t\n"
                  "0x00001234\t0x00001234\t0x00001234\t0x00001234\t\n");

}  // namespace

BENCHMARK_MAIN();
