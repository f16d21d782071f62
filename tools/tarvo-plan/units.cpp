// Serials, labels, run ids and the count of a serial's earlier attempts.
#include "units.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <openssl/rand.h>
#include <nlohmann/json.hpp>

std::string serial_problem(const std::string &serial) {
  if (serial.empty()) return "a serial cannot be empty";
  if (serial.size() > SERIAL_MAX) return "a serial has at most " + std::to_string(SERIAL_MAX) + " characters";
  // Where char is signed, a byte from 0x80 up is negative and falls to the first test; where it is
  // unsigned, the second catches it. So no UTF-8 beyond ASCII passes on either.
  for (char c : serial)
    if (c <= ' ' || c > '~') return "a serial is printable ASCII without blanks";
  return "";
}

std::string label_problem(const std::string &text) {
  if (text.empty()) return "cannot be empty";
  if (text.size() > LABEL_MAX) return "has at most " + std::to_string(LABEL_MAX) + " bytes";
  if (text.front() == ' ' || text.back() == ' ') return "cannot start or end with a blank";
  // Steps from character to character, so the tests on c see only lead bytes; the bytes that
  // follow are checked in the inner loop.
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return "cannot hold control characters";
    // The number of bytes that must follow the lead byte, with 9 for one that cannot lead: a stray
    // continuation byte, 0xc0 and 0xc1 (overlong forms only), or 0xf5 and up (past U+10FFFF).
    size_t more = c < 0x80 ? 0 : c >= 0xc2 && c < 0xe0 ? 1 : c >= 0xe0 && c < 0xf0 ? 2 : c >= 0xf0 && c < 0xf5 ? 3 : 9;
    // Keeps the reads below inside text: a lone 0xc3 at the end gives i + 1 == size and is
    // refused, while 0xc3 0xa9 passes.
    if (more == 9 || i + more >= text.size()) return "is not UTF-8";
    for (size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return "is not UTF-8";
    // C1 controls (U+0080 to U+009F) are control characters too.
    if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) return "cannot hold control characters";
    i += more + 1;
  }
  return "";
}

std::string make_run_id() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return "";
  // Only the high four bits are replaced, the rest stay random: 0xff becomes 0x4f here, and 0xbf
  // in b[8] below.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // the RFC 4122 variant
  // 32 hex digits, 4 hyphens and the closing NUL.
  char text[37];
  snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
           b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string unit_name(const unit_identity &u) { return u.serial ? *u.serial + " (" + u.slot + ")" : u.slot; }

namespace {

using json = nlohmann::json;

}  // namespace

bool serial_of_run(const plan &p, const step_result &r, std::string *serial, std::string *why) {
  if (r.result != verdict::PASS) {
    *why = "its run did not pass (" + r.reason + ")";
    return false;
  }
  // The plan's step decides where the serial comes from, not what the run returned: a measuring
  // step without a reading fails here and never falls back to its answer.
  if (!step_of(p, r).measures.empty()) {
    if (r.measures.empty() || !r.measures[0].read || !r.measures[0].value) {
      *why = "it measured nothing";
      return false;
    }
    *serial = r.measures[0].text;
    return true;
  }
  // With exceptions off, text that is not JSON gives a discarded value, which is no object and so
  // ends in the same refusal as a missing answer.
  json answer = r.lines.empty() ? json() : json::parse(r.lines.back().answer, nullptr, false);
  auto value = answer.is_object() ? answer.find("value") : answer.end();
  if (!answer.is_object() || value == answer.end() || !(value->is_string() || value->is_number())) {
    *why = "its answer's value is neither a text nor a number";
    return false;
  }
  *serial = value->is_string() ? value->get<std::string>() : value->dump();
  return true;
}

namespace {

// A record without what the count has no use for: its steps are most of it.
json read_head(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return json();
  std::ostringstream text;
  text << in.rdbuf();
  // Returning false for a key drops it with its value. The depth is ignored, so these names vanish
  // from nested objects too: a field the count needs must not bear one of them.
  auto skip_bulk = [](int, json::parse_event_t event, json &parsed) {
    if (event != json::parse_event_t::key || !parsed.is_string()) return true;
    const std::string &k = parsed.get_ref<const std::string &>();
    return k != "steps" && k != "teardown" && k != "plan_text" && k != "command";
  };
  return json::parse(text.str(), skip_bulk, false);
}

// The pointer is into j and holds only while j lives unchanged. Null stands for a missing key, a
// value that is no string, or a j that is no object, such as a record that could not be read.
const std::string *text_at(const json &j, const char *key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get_ptr<const std::string *>() : nullptr;
}

}  // namespace

void dir_attempts::read_records() const {
  const std::string &dir = dir_;
  DIR *d = opendir(dir.c_str());
  // A directory that cannot be opened counts as one without runs: every serial then has no earlier
  // attempts.
  if (d == nullptr) return;
  while (dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    // Only a run's own directory: the link latest would count its run twice.
    struct stat st;
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    json rec = read_head(dir + "/" + name + "/record.json");
    const std::string *run_id = text_at(rec, "run_id");
    const std::string *started = text_at(rec, "started");
    // contains comes first because [] on a json that is not const would insert a missing key.
    const std::string *plan = rec.is_object() && rec.contains("plan") ? text_at(rec["plan"], "name") : nullptr;
    if (run_id == nullptr || started == nullptr || plan == nullptr || *plan != plan_name_) continue;
    if (!rec.contains("schema_version") || rec["schema_version"] != 2) continue;
    auto handsets = rec.find("handsets");
    if (handsets == rec.end() || !handsets->is_array()) continue;
    // A handset without an attempt number was refused for its serial's
    // attempts: it made none.
    for (const json &h : *handsets)
      if (const std::string *serial = text_at(h, "serial"); serial && h.contains("attempt") && h["attempt"].is_number())
        runs_.push_back({*serial, *started, *run_id});
  }
  closedir(d);
  // readdir gives no order of its own. The start times are compared as text, and run_id settles
  // equal ones, so the order is the same on each reading.
  std::sort(runs_.begin(), runs_.end(), [](const earlier &a, const earlier &b) {
    return a.started != b.started ? a.started < b.started : a.run_id < b.run_id;
  });
}

std::vector<std::string> dir_attempts::attempts_before(const std::string &serial) const {
  // Threads that ask meanwhile wait here until runs_ is filled and sorted; after that it is only
  // read and needs no lock. Records added later are not seen by this object.
  std::call_once(read_, [this] { read_records(); });
  std::vector<std::string> ids;
  for (const earlier &e : runs_)
    if (e.serial == serial) ids.push_back(e.run_id);
  return ids;
}
