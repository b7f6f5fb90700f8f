// Evaluation nodes. Each node evaluates its operands and applies one operation; failures throw
// EvalError with the node's position.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "program.h"

namespace drovo::expr {

using NodePtr = std::unique_ptr<Node>;

// Returns a copy of the stored literal on every evaluation.
class ConstNode final : public Node {
 public:
  ConstNode(size_t pos, Value v) : Node(pos), value_(std::move(v)) {}
  Value Eval(Frame&) const override { return value_; }

 private:
  Value value_;
};

class VarNode final : public Node {
 public:
  VarNode(size_t pos, size_t slot, std::string name)
      : Node(pos), slot_(slot), name_(std::move(name)) {}
  Value Eval(Frame& f) const override {
    // A null slot means no value was supplied for this name in the current run. That is reported
    // as "unknown name" when evaluated, not when compiled, so an unevaluated branch may mention it
    // freely.
    const Value* v = f.vars[slot_];
    if (v == nullptr) Throw("unknown name " + name_, pos());
    return *v;
  }

 private:
  size_t slot_;
  std::string name_;
};

class ElementNode final : public Node {
 public:
  ElementNode(size_t pos, size_t depth) : Node(pos), depth_(depth) {}
  // Valid only inside a predicate body: PredicateNode::Eval stores the current element at this
  // depth before each body evaluation.
  Value Eval(Frame& f) const override { return f.elements[depth_]; }

 private:
  size_t depth_;
};

class MemberNode final : public Node {
 public:
  // When the viewed value's type, after following pointers, is exactly `hint_type`, Member takes
  // field `hint_index` directly. Any other type falls back to the look-up by name.
  MemberNode(size_t pos, NodePtr obj, std::string name, const rt::Type* hint_type, int hint_index)
      : Node(pos),
        obj_(std::move(obj)),
        name_(std::move(name)),
        hint_type_(hint_type),
        hint_index_(hint_index) {}
  Value Eval(Frame& f) const override {
    return Member(obj_->Eval(f), name_, hint_type_, hint_index_, pos());
  }

 private:
  NodePtr obj_;
  std::string name_;
  const rt::Type* hint_type_;
  int hint_index_;
};

class IndexNode final : public Node {
 public:
  IndexNode(size_t pos, NodePtr obj, NodePtr key)
      : Node(pos), obj_(std::move(obj)), key_(std::move(key)) {}
  Value Eval(Frame& f) const override {
    // The object is evaluated before the key, so its error, if any, is the one reported.
    Value obj = obj_->Eval(f);
    return Index(obj, key_->Eval(f), pos());
  }

 private:
  NodePtr obj_, key_;
};

class CallNode final : public Node {
 public:
  CallNode(size_t pos, NodePtr callee, std::string name, std::vector<NodePtr> args)
      : Node(pos), callee_(std::move(callee)), name_(std::move(name)), args_(std::move(args)) {}
  Value Eval(Frame& f) const override;

 private:
  NodePtr callee_;
  // Used only in the "not callable" message; the function itself comes from evaluating `callee_`.
  std::string name_;
  std::vector<NodePtr> args_;
};

class LenNode final : public Node {
 public:
  LenNode(size_t pos, NodePtr arg) : Node(pos), arg_(std::move(arg)) {}
  // Strings count bytes; native lists and maps count entries; rt slices, arrays and maps give
  // their length; anything else throws.
  Value Eval(Frame& f) const override { return Len(arg_->Eval(f), pos()); }

 private:
  NodePtr arg_;
};

// The first four kinds yield a bool, `count` an Int, and `filter` and `map` a list.
enum class PredicateKind { kAll, kNone, kAny, kOne, kCount, kFilter, kMap };

// Evaluates `collection_`, then evaluates `body_` once per element with that element bound at
// `depth_`. When a FieldCompare has been set, counting the field matches is tried first.
class PredicateNode final : public Node {
 public:
  PredicateNode(size_t pos, PredicateKind kind, std::string name, NodePtr collection, NodePtr body,
                size_t depth)
      : Node(pos),
        kind_(kind),
        name_(std::move(name)),
        collection_(std::move(collection)),
        body_(std::move(body)),
        depth_(depth) {}
  Value Eval(Frame& f) const override;

  // A body of the form `.F == x` or `.F != x` where x does not depend on the element: x is
  // evaluated once per call and texts are compared in place (or looked up in the run memo).
  struct FieldCompare {
    // Name of a field in the element's struct type; it is matched only if that field is exported
    // and of string type.
    std::string field;
    // Set for `!=`: the hit count becomes the length minus the number of equal texts.
    bool negate = false;
    NodePtr key;
  };
  void SetFieldCompare(std::unique_ptr<FieldCompare> fc) { field_compare_ = std::move(fc); }

 private:
  // The number of elements for which the field comparison holds; false when the fast path does
  // not apply to these values.
  bool CountFieldMatches(Frame& f, const Value& collection, int64_t& hits) const;
  Value Decide(int64_t hits, size_t n) const;

  // Null unless SetFieldCompare was called; `body_` is still needed whenever the fast path
  // declines.
  std::unique_ptr<FieldCompare> field_compare_;
  PredicateKind kind_;
  std::string name_;
  NodePtr collection_, body_;
  size_t depth_;
};

class NotNode final : public Node {
 public:
  NotNode(size_t pos, NodePtr arg) : Node(pos), arg_(std::move(arg)) {}
  // Requires a bool operand and throws otherwise; `not` parses to this node as well.
  Value Eval(Frame& f) const override;

 private:
  NodePtr arg_;
};

class NegateNode final : public Node {
 public:
  NegateNode(size_t pos, NodePtr arg) : Node(pos), arg_(std::move(arg)) {}
  // Integer negation wraps: Uint 1 negates to 2^64 - 1, and the most negative Int negates to
  // itself.
  Value Eval(Frame& f) const override { return Negate(arg_->Eval(f), pos()); }

 private:
  NodePtr arg_;
};

// && and || with short circuit.
class LogicNode final : public Node {
 public:
  LogicNode(size_t pos, bool is_and, NodePtr l, NodePtr r)
      : Node(pos), is_and_(is_and), l_(std::move(l)), r_(std::move(r)) {}
  Value Eval(Frame& f) const override;

 private:
  bool is_and_;
  NodePtr l_, r_;
};

class TernaryNode final : public Node {
 public:
  TernaryNode(size_t pos, NodePtr c, NodePtr a, NodePtr b)
      : Node(pos), c_(std::move(c)), a_(std::move(a)), b_(std::move(b)) {}
  Value Eval(Frame& f) const override;

 private:
  NodePtr c_, a_, b_;
};

class EqualNode final : public Node {
 public:
  EqualNode(size_t pos, bool negate, NodePtr l, NodePtr r)
      : Node(pos), negate_(negate), l_(std::move(l)), r_(std::move(r)) {}
  Value Eval(Frame& f) const override {
    Value a = l_->Eval(f);
    // Equal compares numbers by value across kinds, so `1 == 1.0` is true; `negate_` flips the
    // result for `!=`.
    return Value::Bool(Equal(a, r_->Eval(f)) != negate_);
  }

 private:
  bool negate_;
  NodePtr l_, r_;
};

class OrderNode final : public Node {
 public:
  OrderNode(size_t pos, std::string op, NodePtr l, NodePtr r)
      : Node(pos), op_(std::move(op)), l_(std::move(l)), r_(std::move(r)) {}
  // Order treats any `op_` other than "<", "<=" and ">" as ">=", and gives false for every
  // operator when a NaN is involved.
  Value Eval(Frame& f) const override {
    Value a = l_->Eval(f);
    return Value::Bool(Order(op_, a, r_->Eval(f), pos()));
  }

 private:
  std::string op_;
  NodePtr l_, r_;
};

class InNode final : public Node {
 public:
  InNode(size_t pos, NodePtr l, NodePtr r) : Node(pos), l_(std::move(l)), r_(std::move(r)) {}
  Value Eval(Frame& f) const override {
    Value a = l_->Eval(f);
    // Covers list membership by Equal, native map keys, rt map keys and exported struct field
    // names; other pairs throw.
    return Value::Bool(In(a, r_->Eval(f), pos()));
  }

 private:
  NodePtr l_, r_;
};

class ArithNode final : public Node {
 public:
  ArithNode(size_t pos, char op, NodePtr l, NodePtr r)
      : Node(pos), op_(op), l_(std::move(l)), r_(std::move(r)) {}
  // `/` always yields a Float, even for two integers; `+`, `-`, `*` and `%` on integers wrap
  // around.
  Value Eval(Frame& f) const override {
    Value a = l_->Eval(f);
    return Arith(op_, a, r_->Eval(f), pos());
  }

 private:
  char op_;
  NodePtr l_, r_;
};

}  // namespace drovo::expr
