// report.html as a person opens it: Debian's Chromium, headless, renders
// the report of a real run without a console message (no script error, no
// blocked fetch) and with one SVG plot per swept measurement.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "plan_handsets.h"
#include "test_support.h"

using namespace tarvo_test;

namespace {

struct rendered {
  int exit_code;
  std::string dom;
  std::vector<std::string> console;  // what the page wrote to the console
};

rendered render(const std::string &page, const std::string &profile) {
  run_result r = run_program({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                              "--no-first-run", "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0",
                              "--dump-dom", "file://" + page},
                             {{"HOME", profile}});
  rendered out = {r.exit_code, r.out, {}};
  for (size_t at = 0; at < r.err.size();) {
    size_t end = r.err.find('\n', at);
    if (end == std::string::npos) end = r.err.size();
    std::string line = r.err.substr(at, end - at);
    if (line.find(":CONSOLE") != std::string::npos) out.console.push_back(line);
    at = end + 1;
  }
  return out;
}

size_t occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string join(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) s += l + "\n";
  return s;
}

TEST(ReportInChromium, RendersCleanWithAPlotPerSweptMeasurement) {
  std::string dir = fresh_dir("report_browser");
  std::string why;
  std::vector<sim_handset> handsets = start_handsets(dir, 2, &why);
  ASSERT_EQ(2u, handsets.size()) << why;
  // One sweep over numbers, one over words (the register takes them as
  // hexadecimal digits), which stand at equal distances on their axis.
  std::string plan = write_text(dir + "/sweep.yaml", R"(name: sweeps
steps:
  - name: start
    send: wlan0 start
  - name: frames
    sweep: {variable: frames, values: [100, 400, 1600]}
    send: ['wlan0 set_rx_count {frames}', wlan0 get_rx_ok]
    measure: {name: rx_end_count, pattern: 'rx_end_count=(\d+)', min: 50, max: 2000, unit: frames}
  - name: gain
    sweep: {variable: gain, values: [a, b, c]}
    send: ['wlan0 set_reg rf 0x20 {gain}', wlan0 get_reg rf 0x20 1]
    measure: {name: rf_gain, pattern: 'is :\s*(0x[0-9a-f]+)', max: 0xf00}
  - name: lna
    send: [wlan0 lna_on, wlan0 lna_status]
    measure: {name: lna, field: value, min: 1}
)");
  std::vector<std::string> words = {plan, "--out", dir + "/out"};
  for (const std::string &o : handset_options(handsets)) words.push_back(o);
  run_result run = run_plan(words);
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;

  rendered page = render(dir + "/out/latest/report.html", dir + "/profile");
  ASSERT_EQ(0, page.exit_code);
  EXPECT_TRUE(page.console.empty()) << join(page.console);
  EXPECT_EQ(2u, occurrences(page.dom, "<svg class=\"plot\""));
  EXPECT_EQ(1u, occurrences(page.dom, "data-measure=\"rx_end_count\""));
  EXPECT_EQ(1u, occurrences(page.dom, "data-measure=\"rf_gain\""));
  // One line per handset in each plot, and the limits drawn.
  EXPECT_EQ(4u, occurrences(page.dom, "<path class=\"series\""));
  EXPECT_EQ(3u, occurrences(page.dom, "<line class=\"limit\""));
  EXPECT_EQ(2u, occurrences(page.dom, "<div class=\"tile pass\""));

  // The check sees what it looks for: a page that tries to fetch anything
  // is blocked by the report's own policy, and the console says so.
  std::string html = read_file(dir + "/out/latest/report.html");
  ASSERT_NE(std::string::npos, html.find("</body>"));
  html.insert(html.find("</body>"), "<img src=\"https://example.invalid/x.png\">");
  rendered fetching = render(write_text(dir + "/out/fetching.html", html), dir + "/profile");
  EXPECT_EQ(1u, fetching.console.size()) << join(fetching.console);

  for (sim_handset &h : handsets) {
    h.daemon->stop();
    EXPECT_EQ(0, h.sim->stop());
  }
}

}  // namespace
