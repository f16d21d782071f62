// Reading a plan: YAML through yaml-cpp, every fault named with its file,
// line and column before anything is sent.
#include "plan.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <set>
#include <unordered_set>
#include <sstream>

#include <openssl/evp.h>
#include <re2/re2.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include "commands/facts.h"
#include "commands/strict_words.h"
#include "line.h"
#include "yaml_tree.h"

namespace {

struct plan_error {
  YAML::Mark mark;
  std::string what;
};

[[noreturn]] void fail(const yaml_node &node, const std::string &what) { throw plan_error{node.mark(), what}; }

bool is_identifier(const std::string &s) {
  if (s.empty() || !(isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// Checks that node is a map whose keys are all in allowed, each once, and
// returns its keys in order with their nodes.
std::vector<std::pair<yaml_node, yaml_node>> map_entries(const yaml_node &node, const std::set<std::string> &allowed,
                                                          const std::string &what) {
  if (!node.is_map()) fail(node, what + " must be a map of keys");
  std::vector<std::pair<yaml_node, yaml_node>> entries;
  std::set<std::string> seen;
  for (size_t i = 0; i < node.size(); ++i) {
    const yaml_node key = node.key(i);
    if (!key.is_scalar()) fail(key, "a key must be a word");
    const std::string &k = key.scalar();
    if (!allowed.count(k)) {
      std::string list;
      for (const std::string &a : allowed) list += (list.empty() ? "" : ", ") + a;
      fail(key, "unknown key \"" + k + "\" in " + what + " (known: " + list + ")");
    }
    if (!seen.insert(k).second) fail(key, "key \"" + k + "\" given twice in " + what);
    entries.emplace_back(key, node.value(i));
  }
  return entries;
}

std::string text_of(const yaml_node &node, const std::string &what) {
  if (!node.is_scalar()) fail(node, what + " must be a text");
  if (node.scalar().empty()) fail(node, what + " must not be empty");
  return node.scalar();
}

// A command line as it goes to the daemon: one line, no zero byte.
void check_line(const yaml_node &where, const std::string &line) {
  if (line.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
    fail(where, "a command line cannot hold a line feed, carriage return or zero byte");
  if (line.find_first_not_of(" \t") == std::string::npos) fail(where, "a command line must hold a word");
}

// Every {name} in the line must be the step's sweep variable.
void check_variables(const yaml_node &where, const std::string &line, const std::string &variable) {
  for (size_t open = line.find('{'); open != std::string::npos; open = line.find('{', open + 1)) {
    size_t close = line.find('}', open);
    if (close == std::string::npos) break;
    std::string name = line.substr(open + 1, close - open - 1);
    if (!is_identifier(name)) continue;
    if (variable.empty()) fail(where, "{" + name + "} is used, but the step has no sweep");
    if (name != variable) fail(where, "unknown variable {" + name + "} (the sweep variable is " + variable + ")");
  }
}

// The keys of the object values that answers carry (get_tx_power, get_rx_ok).
const char *const VALUE_KEYS[] = {"level_a", "level_b", "rx_end_count", "rx_err_end_count", "fcs_fail_count"};

void read_field(const yaml_node &node, measurement *m) {
  m->field = text_of(node, "field");
  const std::string &f = m->field;
  if (f == "value") {
    m->form = field_form::VALUE;
    return;
  }
  const std::string open = "value[";
  if (f.compare(0, open.size(), open) == 0 && f.size() > open.size() + 1 && f.back() == ']') {
    std::string digits = f.substr(open.size(), f.size() - open.size() - 1);
    if (digits.size() <= 4 && digits.find_first_not_of("0123456789") == std::string::npos) {
      m->form = field_form::INDEX;
      m->index = static_cast<size_t>(std::stoul(digits));
      return;
    }
  }
  for (const char *key : VALUE_KEYS)
    if (f == key) {
      m->form = field_form::KEY;
      m->key = f;
      return;
    }
  std::string keys;
  for (const char *key : VALUE_KEYS) keys += std::string(", ") + key;
  fail(node, "field must be value, value[N] (N a word of the registers)" + keys);
}

// A limit; hex is set when it is written in hexadecimal.
double limit_of(const yaml_node &node, const std::string &what, bool *hex) {
  double value;
  if (!node.is_scalar() || !read_number(node.scalar(), &value)) fail(node, what + " must be a number");
  if (is_hex_number(node.scalar())) *hex = true;
  return value;
}

// A whole number from lo to hi.
long whole_of(const yaml_node &node, const std::string &what, long lo, long hi) {
  double value;
  const std::string range = " from " + std::to_string(lo) + " to " + std::to_string(hi);
  if (!node.is_scalar() || !read_number(node.scalar(), &value)) fail(node, what + " must be a whole number" + range);
  if (!(value >= static_cast<double>(lo) && value <= static_cast<double>(hi))) fail(node, what + " must be" + range);
  if (value != static_cast<double>(static_cast<long>(value))) fail(node, what + " must be a whole number" + range);
  return static_cast<long>(value);
}

// Where a measure's faults that depend on its step are shown.
struct measure_nodes {
  yaml_node entry;
  std::optional<yaml_node> line, source;  // its line, its field or pattern
};

measurement read_measure(const yaml_node &node, measure_nodes *nodes) {
  measurement m;
  bool has_name = false, has_pattern = false, has_field = false;
  for (const auto &[key, value] : map_entries(
           node, {"name", "pattern", "field", "line", "min", "max", "equals", "unit", "marginal"}, "a measure")) {
    const std::string &k = key.scalar();
    if (k == "name") {
      m.name = text_of(value, "the measure's name");
      has_name = true;
    } else if (k == "pattern") {
      m.pattern = text_of(value, "pattern");
      auto compiled = std::make_shared<matcher>();
      std::string why;
      if (!compiled->compile(m.pattern, &why)) fail(value, why);
      m.match = std::move(compiled);
      has_pattern = true;
      nodes->source = value;
    } else if (k == "field") {
      read_field(value, &m);
      has_field = true;
      nodes->source = value;
    } else if (k == "line") {
      m.line = static_cast<size_t>(whole_of(value, "line", 1, 1000000));
      nodes->line = value;
    } else if (k == "min") {
      m.min = limit_of(value, "min", &m.hex);
    } else if (k == "max") {
      m.max = limit_of(value, "max", &m.hex);
    } else if (k == "equals") {
      m.equals = limit_of(value, "equals", &m.hex);
    } else if (k == "unit") {
      m.unit = text_of(value, "unit");
    } else if (k == "marginal") {
      double pct;
      if (!value.is_scalar() || !read_number(value.scalar(), &pct) || !(pct > 0 && pct < 50))
        fail(value, "marginal must be a percent of the limits' span above 0 and below 50");
      m.marginal_pct = pct;
    }
  }
  if (!has_name) fail(node, "a measure needs a name");
  if (has_pattern && has_field) fail(node, "a measure takes a field or a pattern, not both");
  std::string problem = limits_problem(m);
  if (!problem.empty()) fail(node, problem);
  return m;
}

// The program of a run step as it is started: a name without a slash found
// in PATH, a relative one in dir (the plan's directory). Empty when there is
// no such program that can be run.
std::string program_path(const std::string &word, const std::string &dir) {
  auto runnable = [](const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  if (word.find('/') != std::string::npos) {
    std::string path = word[0] == '/' ? word : dir + "/" + word;
    return runnable(path) ? path : std::string();
  }
  const char *search = getenv("PATH");
  std::string paths = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
  for (size_t from = 0;;) {
    size_t colon = paths.find(':', from);
    std::string d = paths.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    std::string path = (d.empty() ? std::string(".") : d) + "/" + word;
    if (runnable(path)) return path;
    if (colon == std::string::npos) return "";
    from = colon + 1;
  }
}

plan_step read_step(const yaml_node &node, const std::string &dir) {
  plan_step step;
  const auto entries = map_entries(
      node, {"name", "send", "run", "sweep", "expect", "measure", "on_fail", "retry", "timeout_ms"}, "a step");
  bool has_name = false;
  std::vector<yaml_node> line_nodes;
  std::vector<yaml_node> value_nodes;
  std::vector<yaml_node> word_nodes;
  std::vector<measure_nodes> measure_at;
  std::optional<yaml_node> expect_node, send_node;
  for (const auto &[key, value] : entries) {
    const std::string &k = key.scalar();
    if (k == "name") {
      step.name = text_of(value, "a step's name");
      has_name = true;
    } else if (k == "run") {
      if (!value.is_sequence() || value.size() == 0) fail(value, "run must be a list: the program and its words");
      for (size_t w = 0; w < value.size(); ++w) {
        const yaml_node word = value.item(w);
        step.run.push_back(text_of(word, "a word of run"));
        if (step.run.back().find('\0') != std::string::npos) fail(word, "a word of run cannot hold a zero byte");
        word_nodes.push_back(word);
      }
    } else if (k == "send") {
      send_node = key;
      if (value.is_sequence()) {
        if (value.size() == 0) fail(value, "send needs at least one line");
        for (size_t l = 0; l < value.size(); ++l) {
          const yaml_node line = value.item(l);
          step.send.push_back(text_of(line, "a line of send"));
          line_nodes.push_back(line);
        }
      } else {
        step.send.push_back(text_of(value, "send"));
        line_nodes.push_back(value);
      }
    } else if (k == "sweep") {
      bool has_variable = false, has_values = false;
      for (const auto &[skey, svalue] : map_entries(value, {"variable", "values"}, "a sweep")) {
        if (skey.scalar() == "variable") {
          step.sweep_variable = text_of(svalue, "the sweep's variable");
          if (!is_identifier(step.sweep_variable))
            fail(svalue, "the sweep's variable must be a name of letters, digits and _");
          has_variable = true;
        } else {
          if (!svalue.is_sequence() || svalue.size() == 0) fail(svalue, "values must be a list of at least one value");
          std::unordered_set<std::string> seen;
          seen.reserve(svalue.size());
          for (size_t s = 0; s < svalue.size(); ++s) {
            const yaml_node v = svalue.item(s);
            std::string text = text_of(v, "a sweep value");
            if (!seen.insert(text).second) fail(v, "sweep value " + text + " given twice");
            step.sweep_values.push_back(text);
            value_nodes.push_back(v);
          }
          has_values = true;
        }
      }
      if (!has_variable) fail(value, "a sweep needs a variable");
      if (!has_values) fail(value, "a sweep needs values");
    } else if (k == "expect") {
      std::string e = text_of(value, "expect");
      if (e == "ok") step.expect = expectation::OK;
      else if (e == "fail") step.expect = expectation::FAIL;
      else if (e == "any") step.expect = expectation::ANY;
      else fail(value, "expect must be ok, fail or any");
      expect_node = key;
    } else if (k == "measure") {
      if (value.is_sequence()) {
        if (value.size() == 0) fail(value, "measure must be a map or a list of at least one");
        for (size_t e = 0; e < value.size(); ++e) {
          measure_at.push_back({value.item(e), {}, {}});
          step.measures.push_back(read_measure(value.item(e), &measure_at.back()));
        }
      } else {
        measure_at.push_back({value, {}, {}});
        step.measures.push_back(read_measure(value, &measure_at.back()));
      }
    } else if (k == "on_fail") {
      std::string e = text_of(value, "on_fail");
      if (e == "continue") step.on_fail = on_failure::CONTINUE;
      else if (e == "stop") step.on_fail = on_failure::STOP;
      else fail(value, "on_fail must be continue or stop");
    } else if (k == "timeout_ms") {
      step.timeout_ms = whole_of(value, "timeout_ms", 1, MAX_STEP_TIMEOUT_MS);
    } else if (k == "retry") {
      bool has_count = false;
      for (const auto &[rkey, rvalue] : map_entries(value, {"count", "delay_ms"}, "a retry")) {
        if (rkey.scalar() == "count") {
          step.retry_count = static_cast<unsigned>(whole_of(rvalue, "retry's count", 0, MAX_RETRY_COUNT));
          has_count = true;
        } else {
          step.retry_delay_ms = whole_of(rvalue, "retry's delay_ms", 0, MAX_RETRY_DELAY_MS);
        }
      }
      if (!has_count) fail(value, "a retry needs a count");
      step.has_retry = true;
    }
  }
  if (!has_name) fail(node, "a step needs a name");
  if (!step.run.empty()) {
    if (send_node) fail(*send_node, "step \"" + step.name + "\" takes send or run, not both");
    if (expect_node) fail(*expect_node, "a run step takes no expect: its program exits 0 or the run is an error");
    for (size_t e = 0; e < step.measures.size(); ++e) {
      if (measure_at[e].source)
        fail(*measure_at[e].source,
             "a run step's measure takes the value its program prints under its name: "
             "no field or pattern");
      if (measure_at[e].line) fail(*measure_at[e].line, "line is for a step that sends lines");
    }
    step.program = program_path(step.run[0], dir);
    if (step.program.empty())
      fail(word_nodes[0], "no program \"" + step.run[0] + "\" that can be run " +
                              (step.run[0].find('/') == std::string::npos ? std::string("in PATH")
                                                                          : "(relative to the plan's directory)"));
    for (size_t w = 1; w < step.run.size(); ++w) check_variables(word_nodes[w], step.run[w], step.sweep_variable);
    for (size_t v = 0; v < step.sweep_values.size(); ++v)
      for (const std::string &word : run_words(step, step.sweep_values[v]))
        if (word.find('\0') != std::string::npos) fail(value_nodes[v], "a word of run cannot hold a zero byte");
    return step;
  }
  if (step.send.empty()) fail(node, "step \"" + step.name + "\" needs send or run");
  for (size_t e = 0; e < step.measures.size(); ++e) {
    const measurement &m = step.measures[e];
    if (m.field.empty() && m.pattern.empty()) fail(measure_at[e].entry, "a measure needs a field or a pattern");
    if (m.line > step.send.size())
      fail(*measure_at[e].line, "line " + std::to_string(m.line) + " is past the step's " +
                                    std::to_string(step.send.size()) + " line" + (step.send.size() == 1 ? "" : "s"));
  }
  for (size_t i = 0; i < step.send.size(); ++i) {
    check_variables(line_nodes[i], step.send[i], step.sweep_variable);
    if (step.sweep_values.empty()) {
      check_line(line_nodes[i], step.send[i]);
      std::string problem = line_problem(step.send[i]);
      if (!problem.empty()) fail(line_nodes[i], "\"" + step.send[i] + "\": " + problem);
    }
    for (size_t v = 0; v < step.sweep_values.size(); ++v) {
      const std::string line = line_for(step, i, step.sweep_values[v]);
      check_line(value_nodes[v], line);
      // The line is where it is written; the value is named.
      std::string problem = line_problem(line);
      if (!problem.empty())
        fail(line_nodes[i], "\"" + line + "\" (" + step.sweep_variable + "=" + step.sweep_values[v] + "): " + problem);
    }
  }
  return step;
}

// Builds the plan from the parser's events. The plan's map and its list of
// steps are never built as nodes: each of the plan's keys, each value but
// that list, and each step is built on its own, read, and dropped, so the
// document is never held whole. Faults are kept, not thrown, until the
// document has been parsed to its end, and the one reported is the one a
// reader of the whole document would meet first: a fault of the YAML
// itself, then of the plan's keys, then of its values and steps in order.
class plan_reader : public YAML::EventHandler {
 public:
  // dir: the plan's directory, where a run step's relative program is.
  plan_reader(plan *out, const std::string &dir) : p_(out), dir_(dir) {}

  // Throws the fault that the document holds, if any.
  void finish() {
    if (!root_seen_ || root_null_) throw plan_error{YAML::Mark(), "the plan is empty"};
    if (key_fault_) throw *key_fault_;
    if (value_fault_) throw *value_fault_;
    if (!has_name_) throw plan_error{root_mark_, "the plan needs a name"};
    if (!has_steps_) throw plan_error{root_mark_, "the plan needs steps"};
    if (!p_->serial_from.empty()) {
      size_t i = 0;
      while (i < p_->steps.size() && p_->steps[i].name != p_->serial_from) ++i;
      if (i == p_->steps.size())
        throw plan_error{serial_from_mark_, "serial_from names no step of the plan's steps: " + p_->serial_from};
      if (!p_->steps[i].sweep_variable.empty())
        throw plan_error{serial_from_mark_,
                         "serial_from names a step with a sweep: its runs give more than one serial"};
      p_->serial_step = i;
    }
  }

  void OnDocumentStart(const YAML::Mark &) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark &mark, YAML::anchor_t anchor) override {
    if (!root_seen_ && open_.empty()) root_null_ = true;
    done(tree_.add(yaml_kind::NUL, mark), anchor);
  }
  void OnAlias(const YAML::Mark &mark, YAML::anchor_t anchor) override {
    // An alias is its anchor's node, at the anchor's place. One to a node
    // not yet ended (a node inside itself) is taken as that node's kind
    // and place, empty.
    auto found = anchor < anchored_at_.size() ? anchored_at_[anchor] : NONE;
    if (found != NONE) return done(tree_.copy(anchored_, found), 0);
    for (const container &c : open_)
      if (c.anchor == anchor) {
        const yaml_node inside = tree_.node(c.index);
        uint32_t index = tree_.open(inside.kind(), inside.mark());
        tree_.close(index, {});
        return done(index, 0);
      }
    done(tree_.add(yaml_kind::NUL, mark), 0);
  }
  void OnScalar(const YAML::Mark &mark, const std::string &, YAML::anchor_t anchor,
                const std::string &value) override {
    done(tree_.add(yaml_kind::SCALAR, mark, value), anchor);
  }
  void OnSequenceStart(const YAML::Mark &mark, const std::string &, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    if (open_.empty() && in_root_ && !at_key_ && key_ == "steps" && anchor == 0 && !in_steps_) {
      // The list of steps: each of its items is read as it ends.
      in_steps_ = true;
      steps_mark_ = mark;
      steps_seen_ = 0;
      return;
    }
    start(yaml_kind::SEQUENCE, mark, anchor);
  }
  void OnSequenceEnd() override {
    if (open_.empty() && in_steps_) {
      in_steps_ = false;
      if (steps_seen_ == 0) value_fault(plan_error{steps_mark_, "steps must be a list of at least one step"});
      else if (!key_fault_ && !value_fault_) has_steps_ = true;
      at_key_ = true;
      return;
    }
    end();
  }
  void OnMapStart(const YAML::Mark &mark, const std::string &, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    if (!root_seen_ && open_.empty()) {
      root_seen_ = true;
      root_mark_ = mark;
      in_root_ = true;
      at_key_ = true;
      return;
    }
    start(yaml_kind::MAP, mark, anchor);
  }
  void OnMapEnd() override {
    if (open_.empty() && in_root_) {
      in_root_ = false;
      return;
    }
    end();
  }

 private:
  static constexpr uint32_t NONE = UINT32_MAX;
  struct container {
    uint32_t index;
    YAML::anchor_t anchor;
    std::vector<uint32_t> children;
  };

  void start(yaml_kind kind, const YAML::Mark &mark, YAML::anchor_t anchor) {
    if (!root_seen_ && open_.empty()) {
      root_seen_ = true;
      root_mark_ = mark;
    }
    open_.push_back(container{tree_.open(kind, mark), anchor, {}});
  }

  void end() {
    container c = std::move(open_.back());
    open_.pop_back();
    tree_.close(c.index, c.children);
    done(c.index, c.anchor);
  }

  // A node has ended: it goes into its container, or it is a whole part
  // of the plan and is read.
  void done(uint32_t index, YAML::anchor_t anchor) {
    if (anchor != 0) {
      if (anchored_at_.size() <= anchor) anchored_at_.resize(anchor + 1, NONE);
      anchored_at_[anchor] = anchored_.copy(tree_, index);
    }
    if (!open_.empty()) {
      open_.back().children.push_back(index);
      return;
    }
    const yaml_node node = tree_.node(index);
    if (in_steps_) {
      ++steps_seen_;
      step(node);
    } else if (in_root_ && at_key_) {
      key(node);
      at_key_ = false;
    } else if (in_root_) {
      value(node);
      at_key_ = true;
    } else {
      // The document is one node that is not a map.
      root_seen_ = true;
      if (!root_null_) key_fault(plan_error{node.mark(), "the plan must be a map of keys"});
    }
    tree_.clear();
  }

  void key(const yaml_node &node) {
    key_.clear();
    try {
      if (!node.is_scalar()) fail(node, "a key must be a word");
      const std::string &k = node.scalar();
      if (k != "name" && k != "steps" && k != "teardown" && k != "serial_pattern" && k != "serial_from" &&
          k != "retest")
        fail(node, "unknown key \"" + k +
                       "\" in the plan (known: name, steps, teardown, serial_pattern, serial_from, retest)");
      if (!keys_seen_.insert(k).second) fail(node, "key \"" + k + "\" given twice in the plan");
      key_ = k;
    } catch (const plan_error &e) {
      key_fault(e);
    }
  }

  void value(const yaml_node &node) {
    if (key_fault_ || value_fault_) return;
    try {
      if (key_ == "name") {
        p_->name = text_of(node, "the plan's name");
        has_name_ = true;
      } else if (key_ == "steps") {
        if (!node.is_sequence() || node.size() == 0) fail(node, "steps must be a list of at least one step");
        for (size_t i = 0; i < node.size(); ++i) add_step(node.item(i));
        has_steps_ = true;
      } else if (key_ == "teardown") {
        if (!node.is_sequence() || node.size() == 0) fail(node, "teardown must be a list of at least one step");
        for (size_t i = 0; i < node.size(); ++i) add_step(node.item(i), &p_->teardown);
      } else if (key_ == "serial_pattern") {
        p_->serial_pattern = text_of(node, "serial_pattern");
        RE2::Options options;
        options.set_log_errors(false);
        auto re = std::make_shared<const RE2>(p_->serial_pattern, options);
        if (!re->ok()) fail(node, "serial_pattern is not a valid regular expression: " + re->error());
        p_->serial_re = std::move(re);
      } else if (key_ == "serial_from") {
        p_->serial_from = text_of(node, "serial_from");
        serial_from_mark_ = node.mark();
      } else if (key_ == "retest") {
        bool has_max = false;
        for (const auto &[rkey, rvalue] : map_entries(node, {"max_attempts"}, "retest")) {
          (void)rkey;
          p_->max_attempts = static_cast<unsigned>(whole_of(rvalue, "retest's max_attempts", 1, MAX_ATTEMPTS_MAX));
          has_max = true;
        }
        if (!has_max) fail(node, "retest needs max_attempts");
      }
    } catch (const plan_error &e) {
      value_fault(e);
    }
  }

  void step(const yaml_node &node) {
    if (key_fault_ || value_fault_) return;
    try {
      add_step(node);
    } catch (const plan_error &e) {
      value_fault(e);
    }
  }

  void add_step(const yaml_node &node, std::vector<plan_step> *to = nullptr) {
    plan_step s = read_step(node, dir_);
    if (!step_names_.insert(s.name).second) fail(node, "two steps are named \"" + s.name + "\"");
    // A measurement's name is its own in the whole plan: --limits and the
    // report know it by its name alone.
    yaml_node measure = node;
    node.find("measure", &measure);
    for (size_t e = 0; e < s.measures.size(); ++e)
      if (!measure_names_.insert(s.measures[e].name).second)
        fail(measure.is_sequence() ? measure.item(e) : measure,
             "two measures are named \"" + s.measures[e].name + "\"");
    (to != nullptr ? to : &p_->steps)->push_back(std::move(s));
  }

  void key_fault(const plan_error &e) {
    if (!key_fault_) key_fault_ = e;
  }
  void value_fault(const plan_error &e) {
    if (!value_fault_) value_fault_ = e;
  }

  plan *p_;
  std::string dir_;
  yaml_tree tree_;      // the part being built
  yaml_tree anchored_;  // copies of the anchored nodes, for their aliases
  std::vector<uint32_t> anchored_at_;
  std::vector<container> open_;
  bool root_seen_ = false, root_null_ = false, in_root_ = false, at_key_ = false, in_steps_ = false;
  YAML::Mark root_mark_, steps_mark_, serial_from_mark_;
  std::string key_;  // the plan's key whose value comes next; empty when it is wrong
  size_t steps_seen_ = 0;
  std::set<std::string> keys_seen_;
  std::unordered_set<std::string> step_names_, measure_names_;
  bool has_name_ = false, has_steps_ = false;
  std::optional<plan_error> key_fault_, value_fault_;
};

std::string position(const std::string &path, const YAML::Mark &mark) {
  // yaml-cpp counts from 0; an unknown position is shown as the file's start.
  int line = mark.line < 0 ? 1 : mark.line + 1;
  int column = mark.column < 0 ? 1 : mark.column + 1;
  return path + ":" + std::to_string(line) + ":" + std::to_string(column);
}

}  // namespace

bool read_number(const std::string &text, double *value) {
  if (text.empty()) return false;
  size_t at = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  bool negative = text[0] == '-';
  errno = 0;
  char *end = nullptr;
  if (text.size() > at + 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    const char *digits = text.c_str() + at + 2;
    if (!isxdigit(static_cast<unsigned char>(*digits))) return false;
    unsigned long long n = strtoull(digits, &end, 16);
    if (*end != '\0' || errno == ERANGE) return false;
    *value = negative ? -static_cast<double>(n) : static_cast<double>(n);
    return true;
  }
  // Only what a decimal number is made of: no hexadecimal floats, inf or nan.
  if (text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
  double d = strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE) return false;
  *value = d;
  return true;
}

bool serial_matches(const plan &p, const std::string &serial) {
  return !p.serial_re || RE2::FullMatch(serial, *p.serial_re);
}

const char *expectation_name(expectation e) {
  return e == expectation::OK ? "ok" : e == expectation::FAIL ? "fail" : "any";
}

bool line_words(const std::string &line, std::vector<std::string> *words, std::string *why) {
  return split_words(line, words, why);
}

std::string line_problem(const std::string &line) {
  std::vector<std::string> words;
  std::string why;
  if (!line_words(line, &words, &why)) return why;
  if (words.size() < 2) return "a command line needs a device and a command";
  const command_facts *facts = command_facts_find(words[1].c_str());
  if (facts == nullptr) return "unknown command \"" + words[1] + "\"";
  // The checks take the words as C strings after the command word.
  std::vector<char *> argv;
  for (size_t i = 2; i < words.size(); ++i) argv.push_back(words[i].data());
  argv.push_back(nullptr);
  strict_words checked;
  char reason[256];
  if (!strict_check(*facts, static_cast<int>(words.size() - 2), argv.data(), &checked, reason, sizeof reason))
    return reason;
  return "";
}

namespace {

std::string substituted(const std::string &line, const std::string &variable, const std::string &value) {
  if (variable.empty()) return line;
  const std::string marker = "{" + variable + "}";
  std::string out;
  out.reserve(line.size());
  size_t from = 0;
  for (size_t at = line.find(marker); at != std::string::npos; at = line.find(marker, from)) {
    out.append(line, from, at - from).append(value);
    from = at + marker.size();
  }
  return out.append(line, from, std::string::npos);
}

}  // namespace

std::string line_for(const plan_step &step, size_t i, const std::string &value) {
  return substituted(step.send[i], step.sweep_variable, value);
}

std::vector<std::string> run_words(const plan_step &step, const std::string &value) {
  std::vector<std::string> words;
  words.reserve(step.run.size());
  for (size_t i = 0; i < step.run.size(); ++i)
    words.push_back(i == 0 ? step.run[0] : substituted(step.run[i], step.sweep_variable, value));
  return words;
}

size_t measure_line(const plan_step &step, const measurement &m) {
  return m.line > 0 ? m.line - 1 : step.send.empty() ? 0 : step.send.size() - 1;
}

std::string limits_problem(const measurement &m) {
  if (m.min && m.max && *m.min > *m.max) return "min is above max";
  if (m.equals && (m.min || m.max)) return "equals takes no min or max";
  if (m.marginal_pct > 0 && !(m.min && m.max)) return "marginal needs both min and max";
  if (m.marginal_pct > 0 && !(*m.min < *m.max)) return "marginal needs min below max";
  return "";
}

bool is_hex_number(const std::string &text) {
  size_t at = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  return text.size() > at + 1 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X');
}

std::vector<std::string> lines_for(const plan_step &step, const std::string &value) {
  std::vector<std::string> lines;
  lines.reserve(step.send.size());
  for (size_t i = 0; i < step.send.size(); ++i) lines.push_back(line_for(step, i, value));
  return lines;
}

std::string sha256_hex(const std::string &data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1) return "";
  static const char HEX[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += HEX[digest[i] >> 4], hex += HEX[digest[i] & 15];
  return hex;
}

namespace {

// Reads a string in place, where std::istringstream would copy it.
class text_view_buf : public std::streambuf {
 public:
  explicit text_view_buf(const std::string &text) {
    char *start = const_cast<char *>(text.data());
    setg(start, start, start + text.size());
  }
};

// The plan of text, which becomes the plan's own.
bool load(const std::string &path, std::string text, plan *out, std::string *why) {
  try {
    plan p;
    {
      text_view_buf view(text);
      std::istream in(&view);
      YAML::Parser parser(in);
      const size_t slash = path.rfind('/');
      plan_reader reader(&p, slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
      // Only the first document is the plan, as YAML::Load reads it.
      parser.HandleNextDocument(reader);
      reader.finish();
    }
    p.text = std::move(text);
    p.sha256 = sha256_hex(p.text);
    if (p.sha256.empty()) {
      *why = path + ": cannot compute the plan's SHA-256 (libcrypto)";
      return false;
    }
    *out = std::move(p);
    return true;
  } catch (const YAML::Exception &e) {
    *why = position(path, e.mark) + ": " + e.msg;
  } catch (const plan_error &e) {
    *why = position(path, e.mark) + ": " + e.what;
  }
  return false;
}

}  // namespace

bool load_plan(const std::string &path, plan *out, std::string *why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = path + ": cannot read the plan: " + strerror(errno);
    return false;
  }
  // Read once into a string of its size where a regular file tells it.
  std::string text;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    text.resize(static_cast<size_t>(st.st_size));
    in.read(text.data(), st.st_size);
    text.resize(static_cast<size_t>(in.gcount()));
    in.clear();
  }
  // Whatever more there is (a file that grew, or one of no known size);
  // a read that fails (a directory) leaves it empty, as the plan then is.
  std::ostringstream more;
  more << in.rdbuf();
  text += more.str();
  return load(path, std::move(text), out, why);
}

bool load_plan_text(const std::string &path, const std::string &text, plan *out, std::string *why) {
  return load(path, text, out, why);
}
