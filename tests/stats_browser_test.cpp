// tarvo-stats' page as a person opens it: Debian's Chromium, headless,
// renders it without a console message (no script error, no blocked
// fetch) and with a histogram per measurement and its limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plan_handsets.h"
#include "store.h"
#include "browser_support.h"
#include "test_support.h"

using namespace tarvo_test;

namespace {

TEST(StatsInChromium, RendersCleanWithAHistogramPerMeasurement) {
  std::string dir = fresh_dir("stats_browser");
  const std::string spec = dir + "/store.db";
  {
    std::string why;
    std::unique_ptr<store::connection> db = store::open(spec, store::open_mode::WRITE, &why);
    ASSERT_TRUE(db) << why;
    ASSERT_TRUE(store::add_run(*db, {"r1", "radio", "ab12", "st1", "ana", "2026-01-01T10:00:00.000Z", "1.0.0"},
                               &why))
        << why;
    // Eight units: power with both limits, rssi with one, a name that
    // needs escaping with none; the last unit fails at power.
    for (int u = 0; u < 8; ++u) {
      store::unit_row row;
      row.slot = "s" + std::to_string(u);
      row.serial = "SN" + std::to_string(u);
      row.verdict = u == 7 ? "fail" : "pass";
      row.started = row.ended = "2026-01-01T10:00:0" + std::to_string(u) + ".000Z";
      store::step_row power, rssi;
      power.step = power.label = "power";
      power.verdict = row.verdict;
      power.measurements.push_back({"tx_power", 14.0 + u * 0.5 + (u == 7 ? 10 : 0), "", "dBm", 10.0, 20.0,
                                    std::nullopt, row.verdict, false});
      rssi.step = rssi.label = "rssi";
      rssi.verdict = "pass";
      rssi.measurements.push_back({"rssi", -50.0 + u, "", "dBm", std::nullopt, -30.0, std::nullopt, "pass", false});
      rssi.measurements.push_back({"<odd & \"name\">", 1.0 * u, "", "", std::nullopt, std::nullopt, std::nullopt,
                                   "pass", false});
      row.steps = {power, rssi};
      ASSERT_TRUE(store::add_unit(*db, "r1", row, &why)) << why;
    }
  }
  run_result r = run_program({TOOLS_DIR "/tarvo-stats", "--store", spec, "--html", dir + "/stats.html"});
  ASSERT_EQ(0, r.exit_code) << r.err;

  rendered page = render(dir + "/stats.html", dir + "/profile");
  ASSERT_EQ(0, page.exit_code);
  EXPECT_TRUE(page.console.empty()) << join(page.console);
  EXPECT_EQ(3u, occurrences(page.dom, "<svg class=\"histogram\""));
  EXPECT_EQ(1u, occurrences(page.dom, "data-measure=\"tx_power\""));
  EXPECT_EQ(1u, occurrences(page.dom, "data-measure=\"&lt;odd &amp; &quot;name&quot;&gt;\""));
  EXPECT_EQ(3u, occurrences(page.dom, "<line class=\"limit\""));
  EXPECT_NE(std::string::npos, page.dom.find("first-pass yield: 87.5 %"));
  EXPECT_EQ(1u, occurrences(page.dom, "<table class=\"pareto\""));

  // The check sees what it looks for: a page that tries to fetch anything
  // is blocked by the page's own policy, and the console says so.
  std::string html = read_file(dir + "/stats.html");
  ASSERT_NE(std::string::npos, html.find("</body>"));
  html.insert(html.find("</body>"), "<img src=\"https://example.invalid/x.png\">");
  rendered fetching = render(write_text(dir + "/fetching.html", html), dir + "/profile");
  EXPECT_EQ(1u, fetching.console.size()) << join(fetching.console);
}

}  // namespace
