#include "nodes.h"

#include "base/gofmt.h"

namespace drovo::expr {

namespace {

bool Truth(const Value& v, const char* what, size_t pos) {
  if (v.kind() != Value::Kind::kBool) {
    Throw(Sprintf("non-bool expression (type %s) used as %s", v.TypeName(), what), pos);
  }
  return v.AsBool();
}

}  // namespace

Value CallNode::Eval(Frame& f) const {
  Value callee = callee_->Eval(f);
  if (callee.kind() != Value::Kind::kFunc) {
    Throw(Sprintf("%s is not callable (type %s)", name_, callee.TypeName()), pos());
  }
  constexpr size_t kInline = 8;
  Value inline_args[kInline];
  std::vector<Value> heap_args;
  Value* args = inline_args;
  if (args_.size() > kInline) {
    heap_args.resize(args_.size());
    args = heap_args.data();
  }
  for (size_t i = 0; i < args_.size(); ++i) args[i] = args_[i]->Eval(f);
  Result<Value> out = callee.AsFunc()(std::span<const Value>(args, args_.size()));
  if (!out.ok()) throw EvalError{out.error().message(), pos(), out.error()};
  return std::move(out).value();
}

Value PredicateNode::Eval(Frame& f) const {
  Value collection = collection_->Eval(f);
  Seq seq;
  if (!seq.Bind(collection)) {
    Throw(Sprintf("builtin %s takes only array (got %s)", name_, collection.TypeName()), pos());
  }
  Value& element = f.elements[depth_];
  const size_t n = seq.size();
  if (kind_ == PredicateKind::kMap) {
    std::vector<Value> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      element = seq.At(i);
      out.push_back(body_->Eval(f));
    }
    return Value::List(std::move(out));
  }
  int64_t hits = 0;
  std::vector<Value> kept;
  for (size_t i = 0; i < n; ++i) {
    element = seq.At(i);
    Value r = body_->Eval(f);
    if (r.kind() != Value::Kind::kBool) {
      Throw(Sprintf("predicate should return boolean (got %s)", r.TypeName()), body_->pos());
    }
    bool hit = r.AsBool();
    switch (kind_) {
      case PredicateKind::kAll:
        if (!hit) return Value::Bool(false);
        break;
      case PredicateKind::kNone:
      case PredicateKind::kAny:
        if (hit) return Value::Bool(kind_ == PredicateKind::kAny);
        break;
      case PredicateKind::kFilter:
        if (hit) kept.push_back(element);
        break;
      default:
        hits += hit;
        break;
    }
  }
  switch (kind_) {
    case PredicateKind::kAll:
    case PredicateKind::kNone:
      return Value::Bool(true);
    case PredicateKind::kAny:
      return Value::Bool(false);
    case PredicateKind::kOne:
      return Value::Bool(hits == 1);
    case PredicateKind::kFilter:
      return Value::List(std::move(kept));
    default:
      return Value::Int(hits);
  }
}

Value NotNode::Eval(Frame& f) const {
  Value v = arg_->Eval(f);
  if (v.kind() != Value::Kind::kBool) {
    Throw(Sprintf("invalid operation: ! (mismatched type %s)", v.TypeName()), pos());
  }
  return Value::Bool(!v.AsBool());
}

Value LogicNode::Eval(Frame& f) const {
  const char* op = is_and_ ? "operand of &&" : "operand of ||";
  bool l = Truth(l_->Eval(f), op, pos());
  if (l != is_and_) return Value::Bool(l);
  return Value::Bool(Truth(r_->Eval(f), op, pos()));
}

Value TernaryNode::Eval(Frame& f) const {
  return Truth(c_->Eval(f), "condition", pos()) ? a_->Eval(f) : b_->Eval(f);
}

}  // namespace drovo::expr
