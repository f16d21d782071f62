// The command table as a user of libtarvo.so sees it: the exported rows
// between the exported section bounds.
// It is built with the compiler's defaults, as a position-independent
// executable that names rows and bounds directly.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <map>
#include <set>
#include <vector>
#include <string>

#include "tarvo.h"
#include "tarvo_command_numbers.h"

extern "C" TARVO_EXPORT_TABLE const cmd __section_set_sblock, __section_start;

namespace {

struct expected_row {
  const char *name;
  const char *args;
  const char *help;
  int code;
};

// The rows as the command list gives them, and the two marker rows.
const expected_row TABLE[] = {
#define TARVO_COMMAND(word, synopsis, help, number, builder, ...) {#word, synopsis, help, number},
#include "commands.def"
#undef TARVO_COMMAND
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
  EXPECT_EQ(std::size(TABLE), i);
  EXPECT_EQ(TARVO_COMMAND_COUNT + 2u, i);  // and the two marker rows
}

int first_object_base(struct dl_phdr_info *info, size_t, void *base) {
  *static_cast<ElfW(Addr) *>(base) = info->dlpi_addr;
  return 1;
}

TEST(TableTest, ThisProgramIsPositionIndependent) {
  // The first object that the loader lists is the program itself; only a
  // position-independent one is loaded away from address zero.
  ElfW(Addr) base = 0;
  dl_iterate_phdr(first_object_base, &base);
  EXPECT_NE(0u, base);
}

struct relro_search {
  const void *row;
  bool found = false, read_only = false;
};

int find_relro(struct dl_phdr_info *info, size_t, void *data) {
  relro_search *search = static_cast<relro_search *>(data);
  const ElfW(Addr) row = reinterpret_cast<ElfW(Addr)>(search->row);
  bool holds = false, relro = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    ElfW(Addr) start = info->dlpi_addr + ph.p_vaddr;
    bool inside = row >= start && row < start + ph.p_memsz;
    if (ph.p_type == PT_LOAD && inside) holds = true;
    if (ph.p_type == PT_GNU_RELRO && inside) relro = true;
  }
  if (!holds) return 0;
  search->found = true;
  search->read_only = relro;
  return 1;
}

TEST(TableTest, ReadOnlyAfterRelocationWhereTheLinkerAllows) {
  // The rows hold the builders' addresses. Linkers other than GNU ld choose
  // the read-only data by section name, and the table's section keeps its.
  for (const void *row : {static_cast<const void *>(__start___cmd), static_cast<const void *>(&__section_get)}) {
    relro_search search{row};
    dl_iterate_phdr(find_relro, &search);
    ASSERT_TRUE(search.found);
    EXPECT_EQ(TARVO_TABLE_RELRO != 0, search.read_only);
  }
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
    // The first row shares its address with the bound __start___cmd, and
    // the loader may name either there (which, depends on the linker's
    // symbol order); the ABI's symbol list holds every row's size anyway.
    if (i == 0 && info.dli_sname != nullptr && std::string(info.dli_sname) == "__start___cmd") continue;
    EXPECT_STREQ(symbol.c_str(), info.dli_sname);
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

TEST(TableTest, CommandNumbersAreDistinct) {
  std::set<int> codes;
  size_t commands = 0;
  for (const cmd *row : rows()) {
    if (row->handler == nullptr) continue;
    ++commands;
    EXPECT_GT(row->code, 0) << row->name;
    codes.insert(row->code);
  }
  EXPECT_EQ(std::size(TABLE) - 2, commands);
  EXPECT_EQ(commands, codes.size());
}

TEST(TableTest, SharedBuilders) {
  std::map<cmd_handler, std::set<std::string>> users;
  for (const cmd *row : rows())
    if (row->handler) users[row->handler].insert(row->name);
  EXPECT_EQ((std::set<std::string>{"set_sblock", "get_sblock"}), users[__section_set_sblock.handler]);
  EXPECT_EQ((std::set<std::string>{"start", "stop", "tx_start", "tx_stop", "rx_start", "rx_stop", "sin_wave",
                                   "lna_on", "lna_off", "speed_up", "speed_down"}),
            users[__section_start.handler]);
}

}  // namespace
