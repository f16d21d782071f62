// A sample of every command of the list: the words that each step sends
// and what the reply printer shows for the simulated radio's answer. The
// round trips over every row, in process and through the structured path,
// share them; a row without a sample fails both.
#ifndef TARVO_TESTS_COMMAND_SAMPLES_H
#define TARVO_TESTS_COMMAND_SAMPLES_H

#include <map>
#include <string>
#include <vector>

namespace tarvo_test {

struct step {
  std::string word;
  std::vector<std::string> words;
  std::string shown;  // what the printer shows for the driver's answer
};

// Each command's sample, after the test thread was started; steps before
// the last prepare the radio for it.
inline const std::map<std::string, std::vector<step>> SAMPLES = {
    {"speed_down", {{"speed_down", {}, "ret: status 0 :end\n"}}},
    {"speed_up", {{"speed_up", {}, "ret: status 0 :end\n"}}},
    {"lna_status", {{"lna_on", {}, "ret: status 0 :end\n"}, {"lna_status", {}, "ret: 1 :end\n"}}},
    {"lna_off", {{"lna_off", {}, "ret: status 0 :end\n"}}},
    {"lna_on", {{"lna_on", {}, "ret: status 0 :end\n"}}},
    {"get_debug",
     {{"set_debug", {"gain", "0x1234abcd"}, "ret: status 0 :end\n"},
      {"get_debug", {"gain"}, "ret: 0x1234abcd :end\n"}}},
    {"get_reg",
     {{"set_reg", {"rf", "0x10", "0xbeef"}, "ret: status 0 :end\n"},
      {"get_reg", {"rf", "0x10", "2"}, "reg values is :\n0x0000beef\t0x00000000\t\n"}}},
    {"get_mac",
     {{"set_mac", {"00:22:33:44:55:66"}, "ret: status 0 :end\n"},
      {"get_mac", {}, "ret: mac: 00:22:33:44:55:66 :end\n"}}},
    {"get_tx_power",
     {{"set_tx_power", {"20"}, "ret: status 0 :end\n"}, {"get_tx_power", {}, "ret: level_a:20,level_b:20 :end\n"}}},
    {"get_rate", {{"set_rate", {"11"}, "ret: status 0 :end\n"}, {"get_rate", {}, "ret: 11 :end\n"}}},
    {"get_rssi", {{"get_rssi", {}, "ret: -45 :end\n"}}},
    {"get_tx_mode", {{"set_tx_mode", {"3"}, "ret: status 0 :end\n"}, {"get_tx_mode", {}, "ret: 3 :end\n"}}},
    {"get_rx_ok",
     {{"set_rx_count", {"7"}, "ret: status 0 :end\n"},
      {"get_rx_ok", {}, "ret: reg value: rx_end_count=7 rx_err_end_count=0 fcs_fail_count=0 :end\n"}}},
    {"get_bandwidth", {{"set_band", {"1"}, "ret: status 0 :end\n"}, {"get_bandwidth", {}, "ret: 40 :end\n"}}},
    {"get_payload", {{"get_payload", {}, "ret: 0 :end\n"}}},
    {"get_band", {{"set_band", {"1"}, "ret: status 0 :end\n"}, {"get_band", {}, "ret: 1 :end\n"}}},
    {"get_channel", {{"set_channel", {"36"}, "ret: status 0 :end\n"}, {"get_channel", {}, "ret: 36 :end\n"}}},
    {"get_pkt_length",
     {{"set_pkt_length", {"1500"}, "ret: status 0 :end\n"}, {"get_pkt_length", {}, "ret: 1500 :end\n"}}},
    {"get_sblock", {{"get_sblock", {"64", "2"}, "ret: status 0 :end\n"}}},
    {"set_sblock", {{"set_sblock", {"64"}, "ret: status 0 :end\n"}}},
    {"set_debug", {{"set_debug", {"gain", "0x1"}, "ret: status 0 :end\n"}}},
    {"set_reg", {{"set_reg", {"mac", "0x20", "0x5"}, "ret: status 0 :end\n"}}},
    {"set_mac", {{"set_mac", {"02:00:00:00:00:02"}, "ret: status 0 :end\n"}}},
    {"set_tx_count", {{"set_tx_count", {"100"}, "ret: status 0 :end\n"}}},
    {"set_tx_mode", {{"set_tx_mode", {"1"}, "ret: status 0 :end\n"}}},
    {"set_rx_count", {{"set_rx_count", {"0"}, "ret: status 0 :end\n"}}},
    {"set_tx_power", {{"set_tx_power", {"12"}, "ret: status 0 :end\n"}}},
    // The radio refuses a channel that does not exist, by its status word.
    {"set_channel", {{"set_channel", {"6"}, "ret: status 0 :end\n"}, {"set_channel", {"999"}, "ret: status 2 :end\n"}}},
    {"set_rate", {{"set_rate", {"54"}, "ret: status 0 :end\n"}}},
    {"set_pkt_length", {{"set_pkt_length", {"64"}, "ret: status 0 :end\n"}}},
    {"set_band", {{"set_band", {"0"}, "ret: status 0 :end\n"}}},
    {"sin_wave", {{"sin_wave", {}, "ret: status 0 :end\n"}}},
    {"rx_stop", {{"rx_stop", {}, "ret: status 0 :end\n"}}},
    {"rx_start", {{"rx_start", {}, "ret: status 0 :end\n"}}},
    {"tx_stop", {{"tx_stop", {}, "ret: status 0 :end\n"}}},
    {"tx_start", {{"tx_start", {}, "ret: status 0 :end\n"}}},
    {"stop", {{"stop", {}, "ret: status 0 :end\n"}}},
    {"start", {{"start", {}, "ret: status 0 :end\n"}}},
};

}  // namespace tarvo_test

#endif
