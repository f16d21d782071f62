// The command table: every row a constant object of its own in the section
// __cmd, in listing order. This file is compiled without top-level
// reordering, so the rows stand in the section as they stand here.
#include <stddef.h>

#include "commands/builders.h"
#include "commands/cmd.h"

extern "C" {

// The bounds of the section are the linker's; giving them an object type
// lets programs link against them without warnings.
asm(".type __start___cmd, %object\n\t.type __stop___cmd, %object");

// Rows are exported protected (TARVO_EXPORT_TABLE): the library reaches them
// directly, and an executable cannot take a copy that would split the table.
// The marker rows are declared in the public header without their section:
// a section there would make GCC place them first.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wsection"
#endif
// Their own alignment keeps the compiler from padding between rows.
#define TARVO_CMD(cname, cargs, chelp, ccode, chandler)                                                \
  TARVO_EXPORT_TABLE __attribute__((used, section("__cmd"), aligned(alignof(cmd)))) extern const \
      cmd __section_##cname = {#cname, cargs, chelp, ccode, 0, chandler}

TARVO_CMD(speed_down, nullptr, "speed down", 32, handle_simple_cmd);
TARVO_CMD(speed_up, nullptr, "speed up", 31, handle_simple_cmd);
TARVO_CMD(lna_status, nullptr, "Get lna status.", 30, handle_lna_status);
TARVO_CMD(lna_off, nullptr, "lna off", 29, handle_simple_cmd);
TARVO_CMD(lna_on, nullptr, "lna no", 28, handle_simple_cmd);
TARVO_CMD(get_debug, "<value_name>", nullptr, 24, handle_get_debug);
TARVO_CMD(get_reg, "<mac/phy0/phy1/rf> <addr_offset> [count]",
          "<addr_offset>: should be hex type like(0x1234)\n[count]: if not set default is 1.", 21, handle_get_reg);
TARVO_CMD(get_mac, nullptr, "Get mac addr.", 4, handle_get_mac);
TARVO_CMD(get_tx_power, nullptr, "Get tx power.", 16, handle_get_tx_power);
TARVO_CMD(get_rate, nullptr, "Get tx rate.", 10, handle_get_rate);
TARVO_CMD(get_rssi, nullptr, "Get rssi.", 7, handle_get_rssi);
TARVO_CMD(get_tx_mode, nullptr, "Get tx mode.", 40, handle_get_tx_mode);
TARVO_CMD(get_rx_ok, nullptr, "Get rx right count.", 18, handle_get_rx_ok);
TARVO_CMD(get_bandwidth, nullptr, "Get bandwidth.", 44, handle_get_bandwidth);
TARVO_CMD(get_payload, nullptr, "Get payload.", 37, handle_get_payload);
TARVO_CMD(get_band, nullptr, "Get band.", 42, handle_get_band);
TARVO_CMD(get_channel, nullptr, "Get channal num.", 6, handle_get_channel);
TARVO_CMD(get_pkt_length, nullptr, "Get packet length.", 50, handle_get_pkt_length);
TARVO_CMD(get_sblock, "<send_len> [count]", "count 0 or no count means send forever.", 26, handle_sblock);
TARVO_CMD(set_sblock, "<send_len> [count]", "count 0 or no count means send forever.", 25, handle_sblock);
TARVO_CMD(set_debug, "<value_name> <value>", "value should be like 0x12345678 hex type.", 23, handle_set_debug);
TARVO_CMD(set_reg, "<mac/phy0/phy1/rf> <addr_offset> <value>",
          "<addr_offset> and <value> should be hex type like(0x1234).", 22, handle_set_reg);
TARVO_CMD(set_mac, "<xx:xx:xx:xx:xx:xx>", "Set mac addr like 00:22:33:44:55:66.", 3, handle_set_mac);
TARVO_CMD(set_tx_count, "<NUM>", "Set tx count. (0:tx forever)", 17, handle_set_tx_count);
TARVO_CMD(set_tx_mode, "<NUM>", "Set tx mode.", 8, handle_set_tx_mode);
TARVO_CMD(set_rx_count, "<NUM>", "Clear rx count.", 20, handle_set_rx_count);
TARVO_CMD(set_tx_power, "<NUM>", "Set tx power.", 15, handle_set_tx_power);
TARVO_CMD(set_channel, "<NUM>", "Set channal num.", 5, handle_set_channel);
TARVO_CMD(set_rate, "<NUM>", "Set rate.", 9, handle_set_rate);
TARVO_CMD(set_pkt_length, "<NUM>", "Set band.", 49, handle_set_pkt_length);
TARVO_CMD(set_band, "<NUM>", "Set band.", 41, handle_set_band);
TARVO_CMD(sin_wave, nullptr, "Sin wave.", 27, handle_simple_cmd);
TARVO_CMD(rx_stop, nullptr, "Stop rx.", 14, handle_simple_cmd);
TARVO_CMD(rx_start, nullptr, "Start rx.", 13, handle_simple_cmd);
TARVO_CMD(tx_stop, nullptr, "Stop tx.", 12, handle_simple_cmd);
TARVO_CMD(tx_start, nullptr, "Start tx.", 11, handle_simple_cmd);
TARVO_CMD(stop, nullptr, "Stop npi thread in CP2.", 2, handle_simple_cmd);
TARVO_CMD(start, nullptr, "Start npi thread in CP2.", 1, handle_simple_cmd);
// The marker rows: adjacent, so that their distance is one row stride.
TARVO_CMD(set, nullptr, nullptr, 0, nullptr);
TARVO_CMD(get, nullptr, nullptr, 0, nullptr);

int32_t cmd_stride = 0;

void refresh_cmd_stride(void) {
  ptrdiff_t stride = reinterpret_cast<const char *>(&__section_set) - reinterpret_cast<const char *>(&__section_get);
  cmd_stride = static_cast<int32_t>(stride < 0 ? -stride : stride);
}

}  // extern "C"
