// Compiled form of an expression: a tree of evaluation nodes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "ops.h"

namespace drovo::expr {

// What a run reads: the variables resolved once at the start and the current element of each
// enclosing predicate.
struct Frame {
  const Value* const* vars;
  Value* elements;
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

}  // namespace drovo::expr

namespace drovo::expr {

class Program {
 public:
  std::string source;
  std::unique_ptr<Node> root;
  std::vector<std::string> names;  // variables read, by slot
  size_t max_depth = 0;            // deepest predicate nesting
};

}  // namespace drovo::expr
