// Reading a limits file with yaml-cpp and putting its limits in the plan,
// every fault named with its file, line and column before anything is sent.
#include "limits_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <set>

#include <yaml-cpp/yaml.h>

namespace {

// Applies a limits file as a whole or not at all. apply_limits reads the bytes, apply_limits_text
// parses them and lets apply edit a copy of the plan, and the copy replaces the plan only after
// every entry has passed and the file's hash is made. A fault found in apply is thrown as a
// limits_error with its place in the YAML, then caught and turned into the caller's message in the
// same way as yaml-cpp's own errors.
struct limits_error {
  YAML::Mark mark;
  std::string what;
};

[[noreturn]] void fail(const YAML::Node &node, const std::string &what) { throw limits_error{node.Mark(), what}; }

std::string position(const std::string &path, const YAML::Mark &mark) {
  int line = mark.line < 0 ? 1 : mark.line + 1;
  int column = mark.column < 0 ? 1 : mark.column + 1;
  return path + ":" + std::to_string(line) + ":" + std::to_string(column);
}

// A limit of the file: a number, or null to take the plan's away.
std::optional<double> limit_of(const YAML::Node &node, const std::string &what, bool *hex) {
  if (node.IsNull()) return std::nullopt;
  double value;
  if (!node.IsScalar() || !read_number(node.Scalar(), &value)) fail(node, what + " must be a number (or null)");
  // Set but never cleared, so one hexadecimal limit among several is enough.
  if (is_hex_number(node.Scalar())) *hex = true;
  return value;
}

// Gives the first match, steps before teardown. The pointer leads into p's vectors and holds only
// while they are not resized.
measurement *find(plan *p, const std::string &name) {
  for (std::vector<plan_step> *steps : {&p->steps, &p->teardown})
    for (plan_step &s : *steps)
      for (measurement &m : s.measures)
        if (m.name == name) return &m;
  return nullptr;
}

void apply(const YAML::Node &root, plan *p) {
  // An empty document has no node to point at, so a default mark stands in for its position.
  if (!root.IsDefined() || root.IsNull()) throw limits_error{YAML::Mark(), "the limits file is empty"};
  if (!root.IsMap()) fail(root, "the limits file must be a map from measurement names to their limits");
  std::set<std::string> names;
  for (const auto &entry : root) {
    const YAML::Node &key = entry.first, &value = entry.second;
    if (!key.IsScalar()) fail(key, "a measurement's name must be a word");
    const std::string name = key.Scalar();
    // A repeated name is refused, so that neither entry silently wins.
    if (!names.insert(name).second) fail(key, "measurement \"" + name + "\" given twice");
    measurement *m = find(p, name);
    if (m == nullptr) fail(key, "the plan measures nothing named \"" + name + "\"");
    if (!value.IsMap()) fail(value, "the limits of " + name + " must be a map of min, max, equals and unit");
    // The keys are gathered in a copy and judged together at the end: moving limits 1 .. 5 to 7 ..
    // 9 passes through min 7 with max 5, which must not count as a fault.
    measurement changed = *m;
    std::set<std::string> keys;
    bool hex = false;
    for (const auto &limit : value) {
      const YAML::Node &k = limit.first, &v = limit.second;
      // A key that is not a scalar becomes an empty word and is refused as unknown.
      const std::string word = k.IsScalar() ? k.Scalar() : std::string();
      if (word != "min" && word != "max" && word != "equals" && word != "unit")
        fail(k, "unknown key \"" + word + "\" in the limits of " + name + " (known: equals, max, min, unit)");
      if (!keys.insert(word).second) fail(k, "key \"" + word + "\" given twice in the limits of " + name);
      // A key that is left out keeps the plan's limit, while null empties it.
      if (word == "min") changed.min = limit_of(v, "min", &hex);
      if (word == "max") changed.max = limit_of(v, "max", &hex);
      if (word == "equals") changed.equals = limit_of(v, "equals", &hex);
      if (word == "unit") {
        if (!v.IsScalar() || v.Scalar().empty()) fail(v, "unit must be a text");
        changed.unit = v.Scalar();
      }
    }
    // The file's limits are what is shown: hexadecimal as it writes them.
    if (keys.count("min") || keys.count("max") || keys.count("equals")) changed.hex = hex;
    std::string problem = limits_problem(changed);
    if (!problem.empty()) fail(value, "the limits of " + name + " as the file leaves them: " + problem);
    *m = std::move(changed);
  }
}

}  // namespace

bool apply_limits_text(const std::string &path, const std::string &text, plan *p, std::string *why) {
  // All edits go to this copy, so each early return leaves the caller's plan as it was.
  plan changed = *p;
  try {
    apply(YAML::Load(text), &changed);
  } catch (const YAML::Exception &e) {
    *why = position(path, e.mark) + ": " + e.msg;
    return false;
  } catch (const limits_error &e) {
    *why = position(path, e.mark) + ": " + e.what;
    return false;
  }
  changed.limits_path = path;
  changed.limits_sha256 = sha256_hex(text);
  // An empty hash means that it could not be computed; the limits are then not applied, since the
  // plan could not say which file they came from.
  if (changed.limits_sha256.empty()) {
    *why = path + ": cannot compute the limits file's SHA-256 (libcrypto)";
    return false;
  }
  *p = std::move(changed);
  return true;
}

bool apply_limits(const std::string &path, plan *p, std::string *why) {
  std::string text;
  // The "e" opens the file close-on-exec, so a program started meanwhile does not inherit it.
  FILE *in = fopen(path.c_str(), "rbe");
  bool ok = in != nullptr;
  char buf[16384];
  for (size_t n; ok && (n = fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
  // fread gives 0 both at the end and on an error; ferror tells them apart, so a partly read file
  // is not taken for a whole one.
  if (ok && ferror(in)) ok = false;
  // Saved before fclose, which may change errno.
  int saved = errno;
  if (in != nullptr) fclose(in);
  if (!ok) {
    *why = path + ": cannot read the limits file: " + strerror(saved);
    return false;
  }
  return apply_limits_text(path, text, p, why);
}
