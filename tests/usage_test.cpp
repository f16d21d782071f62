// The usage listing, as the entry point prints it for a usage request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/cmd.h"
#include "tarvo.h"
#include "test_support.h"

using namespace tarvo_test;

namespace {

// Runs the entry point in this process with usage requests and compares the captured text with
// stored listings or, for a single command, with this header followed by the command's entry.
const std::string HEADER = "Usage:\ttarvo [wlanX] command\nOptions:\n\t--debug\t\tenable netlink debugging\nCommands:\n";

// Takes the words by value because argv needs writable pointers into them. The closing null is not
// counted in the argument count.
std::string listing(std::vector<std::string> words) {
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  output_capture out(1);
  EXPECT_EQ(0, tarvo_runcommand(-1, static_cast<int>(words.size()), argv.data()));
  return out.take();
}

TEST(UsageTest, FullListings) {
  EXPECT_EQ(read_file(TEST_LISTING_DIR "/usage.txt"), listing({}));
  EXPECT_EQ(read_file(TEST_LISTING_DIR "/usage.txt"), listing({"--debug"}));
  EXPECT_EQ(read_file(TEST_LISTING_DIR "/usage_help.txt"), listing({"help"}));
}

TEST(UsageTest, EveryCallMeasuresTheRowStrideFirst) {
  // A stride left wrong by anyone else would make the walk skip rows.
  listing({});
  int32_t measured = cmd_stride;
  // With twice the stride a walk would visit every other row, so a full listing shows that the
  // stride was measured again.
  cmd_stride = 2 * measured;
  EXPECT_EQ(read_file(TEST_LISTING_DIR "/usage.txt"), listing({}));
  EXPECT_EQ(measured, cmd_stride);
}

// Names must match whole and in case: "get_" and "GET_MAC" yield the header alone, and words after
// the name are ignored.
TEST(UsageTest, OneCommand) {
  struct {
    std::vector<std::string> words;
    std::string entry;
  } cases[] = {
      {{"help", "set_channel"}, "\tset_channel <NUM>\n\t\tSet channal num.\n\n"},
      {{"help", "set_channel", "x"}, "\tset_channel <NUM>\n\t\tSet channal num.\n\n"},
      {{"help", "get_reg"},
       "\tget_reg <mac/phy0/phy1/rf> <addr_offset> [count]\n"
       "\t\t<addr_offset>: should be hex type like(0x1234)\n"
       "\t\t[count]: if not set default is 1.\n\n"},
      {{"help", "get_debug"}, "\tget_debug <value_name>\n"},
      {{"help", "get_mac"}, "\tget_mac\n\t\tGet mac addr.\n\n"},
      {{"help", "set"}, ""},
      {{"help", "get"}, ""},
      {{"help", "nosuchcmd"}, ""},
      {{"help", "GET_MAC"}, ""},
      {{"help", "get_"}, ""},
  };
  // The failure label reads the second word, so a row needs at least two.
  for (const auto &c : cases) EXPECT_EQ(HEADER + c.entry, listing(c.words)) << c.words[1];
}

}  // namespace
