// Every row of the command list, end to end in one process: sample words go
// through the row's builder into a real libnl request, the simulator's core
// answers it, the tool's checks judge the answers, and the row's printer
// shows them. A row added to the list without a sample here fails.
#include <gtest/gtest.h>
#include <netlink/genl/genl.h>

#include <map>
#include <string>
#include <vector>

#include "answer.h"
#include "command_samples.h"
#include "command_support.h"
#include "commands/builders.h"
#include "sim_core.h"
#include "tarvo_command_numbers.h"

using tarvo_test::SAMPLES;
using tarvo_test::step;

namespace {

// One entry of the command list as these tests use it. The table below is expanded from
// commands.def, each of its entries becomes one parameter of the suite, and exchange() finds
// entries by word to get the builder and the number that goes into the generic netlink header.
struct row_facts {
  const char *word;
  int number;
  cmd_handler builder;
};

const row_facts ROWS[] = {
#define TARVO_COMMAND(word, synopsis, help, number, builder, ...) {#word, number, builder},
#include "commands.def"
#undef TARVO_COMMAND
};
// A list whose length disagrees with TARVO_COMMAND_COUNT stops the build here, before any test
// runs.
static_assert(std::size(ROWS) == TARVO_COMMAND_COUNT);

const row_facts *row_of(const std::string &word) {
  for (const row_facts &row : ROWS)
    if (word == row.word) return &row;
  return nullptr;
}

class RoundTrip : public ::testing::TestWithParam<row_facts> {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, tarvo_sim_init(&sim_, "tarvo_test", 10));
    // Each parameter gets a new sim_, so start is exchanged before its sample; without it the
    // simulator answers commands such as tx_start with a not-started status.
    exchange({"start", {}, "ret: status 0 :end\n"});
  }

  // One command through builder, simulator, answer checks and printer.
  void exchange(const step &s) {
    SCOPED_TRACE(s.word);
    const row_facts *row = row_of(s.word);
    ASSERT_NE(nullptr, row) << "no row for " << s.word;
    struct nl_msg *msg = nlmsg_alloc();
    struct nl_cb *cb = nl_cb_alloc(NL_CB_DEFAULT);
    // The sequence number rises with each exchange, and NLM_F_ACK asks for the acknowledgement
    // that watch.acked is checked for below.
    genlmsg_put(msg, NL_AUTO_PORT, ++seq_, TARVO_SIM_FAMILY_ID, 0, NLM_F_REQUEST | NLM_F_ACK,
                static_cast<uint8_t>(row->number), 1);
    // The builder takes writable char pointers, so the words are copied. copies must not be
    // resized once argv points into its strings.
    std::vector<std::string> copies = s.words;
    std::vector<char *> argv;
    for (std::string &w : copies) argv.push_back(w.data());
    argv.push_back(nullptr);
    EXPECT_EQ(0, row->builder(nullptr, cb, msg, static_cast<int>(s.words.size()), argv.data()));

    answer_watch watch;
    watch.expect(msg);
    watch.install(cb);
    const struct nlmsghdr *hdr = nlmsg_hdr(msg);
    std::vector<uint8_t> out(TARVO_SIM_ANSWER_MAX);
    size_t used = 0;
    size_t len = tarvo_sim_handle(&sim_, reinterpret_cast<const uint8_t *>(hdr), hdr->nlmsg_len, &used, out.data(),
                                  out.size());
    EXPECT_EQ(hdr->nlmsg_len, used);

    ::testing::internal::CaptureStdout();
    // Each answer message is a datagram of its own.
    for (size_t at = 0; at + NLMSG_HDRLEN <= len && !watch.stop;) {
      uint32_t msg_len;
      // nlmsg_len is the first field of the header, so a message's first four bytes give its
      // length.
      memcpy(&msg_len, out.data() + at, sizeof msg_len);
      std::string datagram(reinterpret_cast<const char *>(out.data() + at), msg_len);
      std::string why;
      EXPECT_TRUE(datagram_well_formed(reinterpret_cast<const unsigned char *>(datagram.data()), datagram.size(),
                                       &why))
          << why;
      tarvo_test::receive(cb, datagram);
      // The datagram has the exact length, but the next message starts on a 4-byte boundary: after
      // one of 25 bytes at offset 0, the next is at 28.
      at += NLMSG_ALIGN(msg_len);
    }
    fflush(stdout);
    std::string shown = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(watch.acked);
    EXPECT_FALSE(watch.failed) << "errno " << watch.error;
    EXPECT_EQ("", watch.verdict());
    EXPECT_EQ(s.shown, shown);
    nlmsg_free(msg);
    nl_cb_put(cb);
  }

  struct tarvo_sim_state sim_;
  uint32_t seq_ = 0;
};

TEST_P(RoundTrip, SampleWordsComeBackAsTheirResultLine) {
  auto sample = SAMPLES.find(GetParam().word);
  ASSERT_NE(SAMPLES.end(), sample) << "the row " << GetParam().word << " has no sample in " << __FILE__;
  // The earlier steps only prepare the simulator's state. If the last one were another command,
  // the test could pass without exercising this row.
  ASSERT_EQ(GetParam().word, sample->second.back().word) << "a sample ends with its own command";
  for (const step &s : sample->second) exchange(s);
}

INSTANTIATE_TEST_SUITE_P(EveryRow, RoundTrip, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<row_facts> &info) { return std::string(info.param.word); });

// The reverse of the check in the suite: a sample under a word that is not in the list would never
// be picked by a parameter, so nothing else would report it.
TEST(RoundTripSamples, EverySampleNamesARow) {
  for (const auto &[word, steps] : SAMPLES) EXPECT_NE(nullptr, row_of(word)) << word;
}

}  // namespace
