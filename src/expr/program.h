// Compiled form of an expression: a tree of evaluation nodes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "expr/expr.h"
#include "ops.h"

namespace drovo::expr {

// What a run reads: the variables resolved once at the start and the current element of each
// enclosing predicate.
struct Frame {
  const Value* const* vars;
  Value* elements;
  RunMemo* memo;  // null unless the environment is stable
};

// Indexes kept while an environment is stable: for a list of records and one text field, how
// many elements hold each text. Entries are keyed by the list's address, so each keeps the list's
// owner alive: a list a function returned fresh must not be freed while its counts (and the texts
// they point into) are kept, or a later list could take its address and read them.
struct RunMemo {
  struct Key {
    const void* list;
    const rt::Type* type;
    int field;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<const void*>{}(k.list) ^ (std::hash<const void*>{}(k.type) << 1) ^
             static_cast<size_t>(k.field);
    }
  };
  struct Counts {
    size_t len = 0;
    std::unordered_map<std::string_view, int64_t> by_text;
    std::shared_ptr<const void> keep_alive;  // the owner of the list, when it has one
  };
  std::unordered_map<Key, Counts, KeyHash> field_counts;
};

class Node {
 public:
  explicit Node(size_t pos) : pos_(pos) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  virtual Value Eval(Frame& frame) const = 0;
  size_t pos() const { return pos_; }

 private:
  size_t pos_;
};

class Program {
 public:
  std::string source;
  std::unique_ptr<Node> root;
  std::vector<std::string> names;  // variables read, by slot
  size_t max_depth = 0;            // deepest predicate nesting
};

}  // namespace drovo::expr
