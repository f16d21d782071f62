// The compact YAML nodes of the plan reader.
#include "yaml_tree.h"

namespace {
// Gives scalar() something to return by reference for a node that is no scalar.
const std::string NO_TEXT;
}

yaml_kind yaml_node::kind() const { return tree_->nodes_[index_].kind; }
const YAML::Mark &yaml_node::mark() const { return tree_->nodes_[index_].mark; }

const std::string &yaml_node::scalar() const { return is_scalar() ? tree_->nodes_[index_].text : NO_TEXT; }

size_t yaml_node::size() const {
  const auto &r = tree_->nodes_[index_];
  if (r.kind == yaml_kind::SEQUENCE) return r.count;
  // Keys and values alternate in children_, so a count of 6 is 3 pairs, with pair 2 at items 4 and
  // 5.
  if (r.kind == yaml_kind::MAP) return r.count / 2;
  return 0;
}

yaml_node yaml_node::item(size_t i) const {
  // Nothing checks i here; the caller keeps it within the container's children.
  return yaml_node(tree_, tree_->children_[tree_->nodes_[index_].first + i]);
}
yaml_node yaml_node::key(size_t i) const { return item(2 * i); }
yaml_node yaml_node::value(size_t i) const { return item(2 * i + 1); }

bool yaml_node::find(const std::string &key_text, yaml_node *found) const {
  if (!is_map()) return false;
  // Keys that are not scalars are passed over, and found stays untouched unless a key matches.
  for (size_t i = 0; i < size(); ++i)
    if (key(i).is_scalar() && key(i).scalar() == key_text) {
      *found = value(i);
      return true;
    }
  return false;
}

uint32_t yaml_tree::add(yaml_kind kind, const YAML::Mark &mark, const std::string &text) {
  nodes_.push_back(record{mark, kind, 0, 0, text});
  return static_cast<uint32_t>(nodes_.size() - 1);
}

uint32_t yaml_tree::open(yaml_kind kind, const YAML::Mark &mark) { return add(kind, mark); }

void yaml_tree::close(uint32_t index, const std::vector<uint32_t> &children) {
  // Taken before the insert: with 5 entries in children_, 3 new children get first 5 and count 3.
  nodes_[index].first = static_cast<uint32_t>(children_.size());
  nodes_[index].count = static_cast<uint32_t>(children.size());
  children_.insert(children_.end(), children.begin(), children.end());
}

uint32_t yaml_tree::copy(const yaml_tree &from, uint32_t index) {
  // from must be another tree, as add may reallocate nodes_ and leave r dangling.
  const record &r = from.nodes_[index];
  if (r.kind != yaml_kind::SEQUENCE && r.kind != yaml_kind::MAP) return add(r.kind, r.mark, r.text);
  uint32_t at = open(r.kind, r.mark);
  std::vector<uint32_t> children;
  children.reserve(r.count);
  for (uint32_t k = 0; k < r.count; ++k) children.push_back(copy(from, from.children_[r.first + k]));
  // Nested copies have appended their own runs by now; closing last keeps this one contiguous.
  close(at, children);
  return at;
}

void yaml_tree::clear() {
  nodes_.clear();
  children_.clear();
}
