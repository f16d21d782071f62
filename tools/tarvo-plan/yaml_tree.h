// A part of a YAML document as the plan reader walks it: compact nodes with
// the positions yaml-cpp's parser gave them, built from its events, so that
// a plan is read one step at a time and no whole document is ever held.
#ifndef TARVO_PLAN_YAML_TREE_H
#define TARVO_PLAN_YAML_TREE_H

#include <stdint.h>

#include <string>
#include <vector>

#include <yaml-cpp/mark.h>

enum class yaml_kind : uint8_t { NUL, SCALAR, SEQUENCE, MAP };

class yaml_tree;

// A node of a tree, valid while the tree holds it (until clear). A map's
// pairs are in the document's order, a key given twice twice.
class yaml_node {
 public:
  yaml_node(const yaml_tree *tree, uint32_t index) : tree_(tree), index_(index) {}
  yaml_kind kind() const;
  bool is_null() const { return kind() == yaml_kind::NUL; }
  bool is_scalar() const { return kind() == yaml_kind::SCALAR; }
  bool is_sequence() const { return kind() == yaml_kind::SEQUENCE; }
  bool is_map() const { return kind() == yaml_kind::MAP; }
  const YAML::Mark &mark() const;
  // The text of a scalar; empty for any other node.
  const std::string &scalar() const;
  // The items of a sequence, the pairs of a map; 0 for any other node.
  size_t size() const;
  yaml_node item(size_t i) const;   // of a sequence
  yaml_node key(size_t i) const;    // of a map's pair i
  yaml_node value(size_t i) const;  // of a map's pair i
  // The value of the first pair whose key is the scalar key; false when
  // there is none (or this is no map).
  bool find(const std::string &key, yaml_node *value) const;
  uint32_t index() const { return index_; }

 private:
  const yaml_tree *tree_;
  uint32_t index_;
};

// Nodes in one array, each container's children in another: a node is a
// few dozen bytes and its text.
class yaml_tree {
 public:
  // Adds a scalar or null node; returns its index.
  uint32_t add(yaml_kind kind, const YAML::Mark &mark, const std::string &text = std::string());
  // Opens a container; its children are those completed until close.
  uint32_t open(yaml_kind kind, const YAML::Mark &mark);
  // Gives the open container index its children, in order.
  void close(uint32_t index, const std::vector<uint32_t> &children);
  // Copies the node at index of from, with all beneath it, into this tree;
  // returns the copy's index.
  uint32_t copy(const yaml_tree &from, uint32_t index);
  void clear();
  yaml_node node(uint32_t index) const { return yaml_node(this, index); }

 private:
  friend class yaml_node;
  struct record {
    YAML::Mark mark;
    yaml_kind kind;
    uint32_t first = 0, count = 0;  // into children_
    std::string text;
  };
  std::vector<record> nodes_;
  std::vector<uint32_t> children_;
};

#endif
