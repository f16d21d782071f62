// The command table: one constant array of rows in the section __cmd, laid
// out by the language itself, in the order of the command list. Each
// exported row __section_<word> and the bounds __start___cmd and
// __stop___cmd are symbols that the assembler defines at fixed offsets into
// that array, so no compiler, linker or link-time optimisation can reorder,
// split or pad the table, and every linker sees the bounds as defined data
// objects.
#include <stddef.h>

#include "commands/builders.h"
#include "commands/cmd.h"
#include "tarvo_command_numbers.h"

// Six machine words: three text pointers, the number, the flags and the
// builder (40 bytes with 64-bit pointers, 24 with 32-bit ones).
#define TARVO_ROW_SIZE (4 * __SIZEOF_POINTER__ + 8)
static_assert(sizeof(cmd) == TARVO_ROW_SIZE && alignof(cmd) == __SIZEOF_POINTER__,
              "a row is six machine words without padding");

#define TARVO_TEXT2(x) #x
#define TARVO_TEXT(x) TARVO_TEXT2(x)
#define TARVO_ROW_SIZE_TEXT TARVO_TEXT(TARVO_ROW_SIZE)

extern "C" {

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wsection"
#endif
// Hidden: the exported symbols below are the table's names to the outside.
// "used", because only the assembler's symbols refer to it.
// Its own alignment keeps the compiler from raising the section's.
__attribute__((used, section("__cmd"), visibility("hidden"), aligned(alignof(cmd)))) extern const cmd
    tarvo_cmd_rows[] = {
#define TARVO_COMMAND(word, synopsis, help, number, builder, ...) {#word, synopsis, help, number, 0, builder},
#include "commands.def"
#undef TARVO_COMMAND
    // The marker rows: adjacent, so that their distance is one row stride.
    {"set", nullptr, nullptr, 0, 0, nullptr},
    {"get", nullptr, nullptr, 0, 0, nullptr},
};

}  // extern "C"

static_assert(sizeof(tarvo_cmd_rows) / sizeof(tarvo_cmd_rows[0]) == TARVO_COMMAND_COUNT + 2,
              "the generated command numbers and the table come from the same list");

// A global data object of one row, protected, at row `index` of the array.
#define TARVO_ROW_SYMBOL(name, index)                                      \
  ".globl " name "\n\t.protected " name "\n\t.type " name ", %object\n\t" \
  ".set " name ", tarvo_cmd_rows + " TARVO_ROW_SIZE_TEXT " * (" index ")\n\t.size " name ", " TARVO_ROW_SIZE_TEXT "\n\t"
// The row's index is counted by __COUNTER__, which this file uses for
// nothing else; its first value is taken by the check below.
#define TARVO_ROW_AT(word) TARVO_ROW_SYMBOL("__section_" #word, TARVO_TEXT(__COUNTER__) " - 1")
// The bounds: zero-size objects at the first row and just past the last.
// __start___cmd is set from __stop___cmd because the GNU assembler would
// make a symbol set to the array's own address an alias that takes its size.
#define TARVO_BOUND(name, value) \
  ".globl " name "\n\t.protected " name "\n\t.type " name ", %object\n\t.set " name ", " value "\n\t.size " name ", 0\n\t"
#define TARVO_TABLE_SIZE_TEXT TARVO_ROW_SIZE_TEXT " * " TARVO_TEXT((TARVO_COMMAND_COUNT + 2))

static_assert(__COUNTER__ == 0, "the row symbols count from 1");
asm(
#define TARVO_COMMAND(word, synopsis, help, number, builder, ...) TARVO_ROW_AT(word)
#include "commands.def"
#undef TARVO_COMMAND
    TARVO_ROW_AT(set) TARVO_ROW_AT(get)
    TARVO_BOUND("__stop___cmd", "tarvo_cmd_rows + " TARVO_TABLE_SIZE_TEXT)
    TARVO_BOUND("__start___cmd", "__stop___cmd - " TARVO_TABLE_SIZE_TEXT));
static_assert(__COUNTER__ == TARVO_COMMAND_COUNT + 2 + 1, "one row symbol per row of the array");

extern "C" {

int32_t cmd_stride = 0;

void refresh_cmd_stride(void) {
  ptrdiff_t stride = reinterpret_cast<const char *>(&__section_set) - reinterpret_cast<const char *>(&__section_get);
  // Every call stores the same value; stored and read atomically, calls on
  // several host threads do not race on it.
  __atomic_store_n(&cmd_stride, static_cast<int32_t>(stride < 0 ? -stride : stride), __ATOMIC_RELAXED);
}

}  // extern "C"
