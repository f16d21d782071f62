// report.html as a person opens it: Debian's Chromium, headless, renders
// the report of a real run without a console message (no script error, no
// blocked fetch) and with one SVG plot per swept measurement; and on a line
// of 40 handsets, what the operator sees laid out on the page.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plan_handsets.h"
#include "report_line.h"
#include "browser_support.h"
#include "test_support.h"

using namespace tarvo_test;

namespace {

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

// Measures the page as Chromium lays it out, by a script added to a copy
// of it (the report itself runs none: its policy would refuse it), which
// writes what it found as JSON at the end of the page.
const char MEASURE[] = R"(<script>
const facts = {};
const shown = (e) => {
  e.scrollIntoView({block: 'center'});
  const r = e.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return r.width > 0 && r.height > 0 && e.contains(hit);
};
const legend = [...document.querySelectorAll('ul.legend[data-plot="rx"] li')];
facts.legend = legend.map((li) => [li.textContent, shown(li)]);
facts.marks = new Set(legend.map((li) => {
  const p = li.querySelector('path');
  return p.getAttribute('fill') + ' ' + p.getAttribute('d');
})).size;
facts.tiles = {};
for (const t of document.querySelectorAll('.tile')) facts.tiles[t.dataset.handset] = t.innerText;
facts.coincide = [...document.querySelectorAll('p.coincide')].map((p) => p.innerText);
facts.ticks = [...document.querySelectorAll('svg[data-measure="rx"] text.x-tick')].map((t) => {
  const r = t.getBoundingClientRect();
  return [t.textContent, r.left + r.width / 2];
});
facts.folded = [...document.querySelector('h3#m-rx ~ div.folded').querySelectorAll('details.values')].map((d) =>
  [d.querySelector('summary').innerText, d.open, d.querySelector('table').checkVisibility(),
   shown(d.querySelector('summary'))]);
facts.meta = [...document.querySelectorAll('p.meta')].map((p) => p.innerText);
const out = document.createElement('pre');
out.id = 'facts';
out.textContent = JSON.stringify(facts);
document.body.append(out);
</script>)";

std::string unescaped(std::string text) {
  const std::pair<const char *, const char *> entities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto &[entity, c] : entities)
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
      text.replace(at, strlen(entity), c);
  return text;
}

// 40 handsets and one that is never reached: every handset reached has its
// own marker in a legend that shows them all, the ghost none; the tiles
// name their first failures, the limits read as their kind, coinciding
// lines are named, the doubling sweep stands at equal distances, and the
// long table of rx values is folded behind a summary per handset.
TEST(ReportInChromium, ALineOfFortyHandsetsAsTheOperatorSeesIt) {
  std::string dir = fresh_dir("report_line");
  report_line line = start_report_line(dir, 40);
  std::vector<std::string> words = {write_text(dir + "/line.yaml", REPORT_LINE_PLAN), "--out", dir + "/out"};
  words.insert(words.end(), line.options.begin(), line.options.end());
  run_result run = run_plan(words);
  EXPECT_EQ(3, run.exit_code) << run.out << run.err;

  std::string html = read_file(dir + "/out/latest/report.html");
  rendered clean = render(dir + "/out/latest/report.html", dir + "/profile");
  ASSERT_EQ(0, clean.exit_code);
  EXPECT_TRUE(clean.console.empty()) << join(clean.console);

  // The copy without its policy, the script at its end.
  size_t policy = html.find("<meta http-equiv=\"Content-Security-Policy\"");
  ASSERT_NE(std::string::npos, policy);
  html.erase(policy, html.find('>', policy) + 1 - policy);
  html.insert(html.rfind("</body>"), MEASURE);
  rendered page = render(write_text(dir + "/out/measured.html", html), dir + "/profile");
  ASSERT_EQ(0, page.exit_code);
  EXPECT_TRUE(page.console.empty()) << join(page.console);
  size_t begin = page.dom.find("<pre id=\"facts\">");
  ASSERT_NE(std::string::npos, begin) << page.dom.substr(0, 2000);
  begin += strlen("<pre id=\"facts\">");
  nlohmann::json facts = nlohmann::json::parse(unescaped(page.dom.substr(begin, page.dom.find("</pre>", begin) - begin)));

  ASSERT_EQ(40u, facts["legend"].size()) << facts["legend"];
  for (size_t k = 0; k < 40; ++k) {
    EXPECT_EQ("hs" + std::to_string(k + 1), facts["legend"][k][0]);
    EXPECT_TRUE(facts["legend"][k][1].get<bool>()) << facts["legend"][k][0] << " is not to be seen";
  }
  EXPECT_EQ(40, facts["marks"]);

  ASSERT_EQ(41u, facts["tiles"].size());
  const struct {
    const char *handset, *first;
  } tiles[] = {{"hs1", "FAIL: trim 96 > 72"},
               {"hs2", "FAIL: word 0x00000f01 > 0xf00"},
               {"hs3", "FAIL: start: expected ok, got refused: the radio is held by a test …"},
               {"ghost", "cannot reach "}};
  for (const auto &t : tiles)
    EXPECT_NE(std::string::npos, facts["tiles"][t.handset].get<std::string>().find(t.first)) << facts["tiles"][t.handset];
  EXPECT_EQ(std::string::npos, facts["tiles"]["hs4"].get<std::string>().find("FAIL")) << facts["tiles"]["hs4"];

  const std::vector<std::string> coincide = {"hs1, hs2 and hs3 coincide: their lines lie one over the other."};
  EXPECT_EQ(coincide, facts["coincide"].get<std::vector<std::string>>());

  std::string meta;
  for (const auto &m : facts["meta"]) meta += m.get<std::string>() + "\n";
  for (const char *limits : {"limits ≤ 72,", "limits ≥ 50 frames,", "limits 0x10 .. 0xf00,", "limits = 6,"})
    EXPECT_NE(std::string::npos, meta.find(limits)) << limits << "\n" << meta;

  // 100 to 1600 frames, each twice the one before: at equal distances.
  const auto &ticks = facts["ticks"];
  ASSERT_EQ(5u, ticks.size()) << ticks;
  const char *const FRAMES[] = {"100", "200", "400", "800", "1600"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(FRAMES[i], ticks[i][0]);
  const double step = ticks[1][1].get<double>() - ticks[0][1].get<double>();
  EXPECT_GT(step, 50);
  for (size_t i = 2; i < 5; ++i)
    EXPECT_NEAR(step, ticks[i][1].get<double>() - ticks[i - 1][1].get<double>(), 1) << FRAMES[i];

  // 41 handsets × 5 values: a summary per handset, its values folded away.
  const auto &folded = facts["folded"];
  ASSERT_EQ(41u, folded.size()) << folded;
  EXPECT_EQ("hs1: 5 passed", folded[0][0]);
  EXPECT_EQ("ghost: 0 passed, 5 errors", folded[40][0]);
  for (const auto &f : folded) {
    EXPECT_FALSE(f[1].get<bool>()) << f;
    EXPECT_FALSE(f[2].get<bool>()) << f;
    EXPECT_TRUE(f[3].get<bool>()) << f;
  }
}

}  // namespace
