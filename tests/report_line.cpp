// Scripted handsets for the report's tests.
#include "report_line.h"

#include <stdio.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

namespace tarvo_test {

// Within the rx step the order of the two sends matters: get_rx_ok answers from the count that
// set_rx_count has just stored. The raw string lets the backslash in the word pattern reach the
// plan unchanged.
const char REPORT_LINE_PLAN[] = R"(name: line
steps:
  - name: start
    send: wlan0 start
  - name: trim
    send: wlan0 get_rssi
    measure: {name: trim, field: value, max: 72}
  - name: rx
    sweep: {variable: frames, values: [100, 200, 400, 800, 1600]}
    send: ['wlan0 set_rx_count {frames}', wlan0 get_rx_ok]
    measure: {name: rx, field: rx_end_count, min: 50, unit: frames}
  - name: word
    send: wlan0 get_reg rf 0x10 1
    measure: {name: word, pattern: 'is :\s*(0x[0-9a-f]+)', min: 0x10, max: 0xf00}
  - name: channel
    send: wlan0 get_channel
    measure: {name: channel, field: value, min: 6, max: 6}
)";

report_line start_report_line(const std::string &dir, int count) {
  report_line line;
  for (int k = 1; k <= count; ++k) {
    // Each daemon serves its connections one after the other on its own
    // thread: the frames set last are its own.
    auto frames = std::make_shared<long>(0);
    // Capturing the shared pointer by value keeps the counter alive after this loop pass, and
    // copies of the lambda still share it.
    auto answer = [k, frames](long long id, const std::string &request) -> std::optional<std::string> {
      const std::string SET = "wlan0 set_rx_count ";
      if (request == "wlan0 start" && k == 3)
        return nlohmann::json({{"id", id},
                               {"ok", false},
                               {"outcome", "refused"},
                               {"reason", "the radio is held by a test that another station started and never "
                                          "stopped, so it takes no start now"}})
            .dump();
      // Matches the prefix only, so the rest is the number: "wlan0 set_rx_count 400" stores 400
      // for the next get_rx_ok.
      if (request.rfind(SET, 0) == 0) {
        *frames = atol(request.c_str() + SET.size());
        return ok_answer(id, "");
      }
      if (request == "wlan0 get_rssi") return ok_answer(id, "", k == 1 ? "96" : "60");
      // From hs4 on, the offset 7 * k separates the lines: at 100 frames hs4 answers 128 and hs5
      // 135, while hs1 to hs3 answer 100.
      if (request == "wlan0 get_rx_ok")
        return ok_answer(id, "", "{\"rx_end_count\":" + std::to_string(*frames + (k <= 3 ? 0 : 7 * k)) + "}");
      // Text and value must agree: 0xf01 is 3841 and 0x20 is 32. The plan's pattern reads the
      // text, its \s* crossing the newline before the number.
      if (request == "wlan0 get_reg rf 0x10 1") {
        char text[64];
        snprintf(text, sizeof text, "reg values is :\n0x%08x\t\n", k == 2 ? 0xf01 : 0x20);
        return ok_answer(id, text, k == 2 ? "[3841]" : "[32]");
      }
      if (request == "wlan0 get_channel") return ok_answer(id, "", "6");
      // Everything else succeeds without a value, including start on each handset but hs3, whose
      // refusal was returned above.
      return ok_answer(id, "");
    };
    line.daemons.push_back(std::make_unique<scripted_daemon>(dir + "/hs" + std::to_string(k) + ".sock", answer));
    line.options.push_back("--handset");
    // Reads the endpoint from the daemon just added, so the push into daemons has to come first.
    line.options.push_back("hs" + std::to_string(k) + "=" + line.daemons.back()->endpoint());
  }
  line.options.push_back("--handset");
  // No daemon is started for this socket name. Being added last, ghost follows the scripted
  // handsets in the options.
  line.options.push_back("ghost=" + dir + "/nobody.sock");
  return line;
}

}  // namespace tarvo_test
