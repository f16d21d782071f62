// The command table as a user of libtarvo.so sees it: the exported rows
// between the exported section bounds.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <map>
#include <set>
#include <vector>
#include <string>

#include "tarvo.h"

extern "C" const cmd __section_set_sblock, __section_start;

namespace {

struct expected_row {
  const char *name;
  const char *args;
  const char *help;
  int code;
};

const expected_row TABLE[] = {
    {"speed_down", nullptr, "speed down", 32},
    {"speed_up", nullptr, "speed up", 31},
    {"lna_status", nullptr, "Get lna status.", 30},
    {"lna_off", nullptr, "lna off", 29},
    {"lna_on", nullptr, "lna no", 28},
    {"get_debug", "<value_name>", nullptr, 24},
    {"get_reg", "<mac/phy0/phy1/rf> <addr_offset> [count]",
     "<addr_offset>: should be hex type like(0x1234)\n[count]: if not set default is 1.", 21},
    {"get_mac", nullptr, "Get mac addr.", 4},
    {"get_tx_power", nullptr, "Get tx power.", 16},
    {"get_rate", nullptr, "Get tx rate.", 10},
    {"get_rssi", nullptr, "Get rssi.", 7},
    {"get_tx_mode", nullptr, "Get tx mode.", 40},
    {"get_rx_ok", nullptr, "Get rx right count.", 18},
    {"get_bandwidth", nullptr, "Get bandwidth.", 44},
    {"get_payload", nullptr, "Get payload.", 37},
    {"get_band", nullptr, "Get band.", 42},
    {"get_channel", nullptr, "Get channal num.", 6},
    {"get_pkt_length", nullptr, "Get packet length.", 50},
    {"get_sblock", "<send_len> [count]", "count 0 or no count means send forever.", 26},
    {"set_sblock", "<send_len> [count]", "count 0 or no count means send forever.", 25},
    {"set_debug", "<value_name> <value>", "value should be like 0x12345678 hex type.", 23},
    {"set_reg", "<mac/phy0/phy1/rf> <addr_offset> <value>",
     "<addr_offset> and <value> should be hex type like(0x1234).", 22},
    {"set_mac", "<xx:xx:xx:xx:xx:xx>", "Set mac addr like 00:22:33:44:55:66.", 3},
    {"set_tx_count", "<NUM>", "Set tx count. (0:tx forever)", 17},
    {"set_tx_mode", "<NUM>", "Set tx mode.", 8},
    {"set_rx_count", "<NUM>", "Clear rx count.", 20},
    {"set_tx_power", "<NUM>", "Set tx power.", 15},
    {"set_channel", "<NUM>", "Set channal num.", 5},
    {"set_rate", "<NUM>", "Set rate.", 9},
    {"set_pkt_length", "<NUM>", "Set band.", 49},
    {"set_band", "<NUM>", "Set band.", 41},
    {"sin_wave", nullptr, "Sin wave.", 27},
    {"rx_stop", nullptr, "Stop rx.", 14},
    {"rx_start", nullptr, "Start rx.", 13},
    {"tx_stop", nullptr, "Stop tx.", 12},
    {"tx_start", nullptr, "Start tx.", 11},
    {"stop", nullptr, "Stop npi thread in CP2.", 2},
    {"start", nullptr, "Start npi thread in CP2.", 1},
    {"set", nullptr, nullptr, 0},
    {"get", nullptr, nullptr, 0},
};

std::string text(const char *s) { return s ? s : "(null)"; }

long stride() {
  long d = reinterpret_cast<const char *>(&__section_set) - reinterpret_cast<const char *>(&__section_get);
  return d < 0 ? -d : d;
}

TEST(TableTest, RowsStandInTableOrderBetweenTheBounds) {
  ASSERT_EQ(static_cast<long>(sizeof(cmd)), stride());
  EXPECT_EQ(0, (reinterpret_cast<const char *>(__stop___cmd) - reinterpret_cast<const char *>(__start___cmd)) %
                   stride());
  size_t i = 0;
  for (const char *at = reinterpret_cast<const char *>(__start___cmd);
       at < reinterpret_cast<const char *>(__stop___cmd); at += stride(), ++i) {
    const cmd *row = reinterpret_cast<const cmd *>(at);
    ASSERT_LT(i, std::size(TABLE));
    const expected_row &e = TABLE[i];
    EXPECT_STREQ(e.name, row->name) << i;
    EXPECT_EQ(text(e.args), text(row->args)) << e.name;
    EXPECT_EQ(text(e.help), text(row->help)) << e.name;
    EXPECT_EQ(e.code, row->code) << e.name;
    EXPECT_EQ(0u, row->flags) << e.name;
    EXPECT_EQ(e.code == 0, row->handler == nullptr) << e.name;
  }
  EXPECT_EQ(40u, i);
}

TEST(TableTest, RowStrideOfThisTarget) {
#if defined(__arm__)
  EXPECT_EQ(24, stride());  // six 32-bit words
#elif defined(__x86_64__)
  EXPECT_EQ(40, stride());  // three pointers, two 32-bit words, a pointer
#endif
}

TEST(TableTest, EveryRowIsExportedUnderItsName) {
  void *lib = dlopen(LIBTARVO_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, lib) << dlerror();
  for (size_t i = 0; i < std::size(TABLE); ++i) {
    std::string symbol = std::string("__section_") + TABLE[i].name;
    void *row = dlsym(lib, symbol.c_str());
    ASSERT_NE(nullptr, row) << symbol;
    EXPECT_EQ(reinterpret_cast<const char *>(__start___cmd) + i * stride(), row) << symbol;
    Dl_info info;
    void *entry = nullptr;
    ASSERT_NE(0, dladdr1(row, &info, &entry, RTLD_DL_SYMENT));
    const ElfW(Sym) *sym = static_cast<const ElfW(Sym) *>(entry);
    EXPECT_EQ(sizeof(cmd), sym->st_size) << symbol;
    EXPECT_EQ(STT_OBJECT, (sym->st_info & 0xf)) << symbol;
  }
  EXPECT_EQ(__start___cmd, dlsym(lib, "__start___cmd"));
  EXPECT_EQ(__stop___cmd, dlsym(lib, "__stop___cmd"));
  dlclose(lib);
}

std::vector<const cmd *> rows() {
  std::vector<const cmd *> all;
  for (const char *at = reinterpret_cast<const char *>(__start___cmd);
       at < reinterpret_cast<const char *>(__stop___cmd); at += stride())
    all.push_back(reinterpret_cast<const cmd *>(at));
  return all;
}

TEST(TableTest, CommandNumbersAreDistinctAndLeaveTheUnusedOnesFree) {
  std::set<int> codes;
  size_t commands = 0;
  for (const cmd *row : rows()) {
    if (row->handler == nullptr) continue;
    ++commands;
    codes.insert(row->code);
  }
  EXPECT_EQ(38u, commands);
  EXPECT_EQ(38u, codes.size());
  std::set<int> unused;
  for (int n = 1; n <= 50; ++n)
    if (!codes.count(n)) unused.insert(n);
  EXPECT_EQ((std::set<int>{19, 33, 34, 35, 36, 38, 39, 43, 45, 46, 47, 48}), unused);
  EXPECT_EQ(1, *codes.begin());
}

TEST(TableTest, SharedBuilders) {
  std::map<cmd_handler, std::set<std::string>> users;
  for (const cmd *row : rows())
    if (row->handler) users[row->handler].insert(row->name);
  EXPECT_EQ(27u, users.size());
  EXPECT_EQ((std::set<std::string>{"set_sblock", "get_sblock"}), users[__section_set_sblock.handler]);
  EXPECT_EQ((std::set<std::string>{"start", "stop", "tx_start", "tx_stop", "rx_start", "rx_stop", "sin_wave",
                                   "lna_on", "lna_off", "speed_up", "speed_down"}),
            users[__section_start.handler]);
}

}  // namespace
