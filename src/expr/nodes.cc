/*
 * Evaluates the nodes whose logic lives outside the header: calls, the collection builtins,
 * logical not, `&&`/`||` and the ternary. Each Eval evaluates its children against the shared
 * Frame and throws through Throw, at the node's position, on a type error. PredicateNode writes
 * each element into `f.elements[depth_]` before evaluating its body, which is where ElementNode
 * reads it. For bodies of the form `.F == x`, CountFieldMatches first tries to count matches
 * directly over rt slices of structs, optionally caching per-text counts in `f.memo`; when it does
 * not apply, the general per-element loop runs.
 */
#include "nodes.h"

#include "base/gofmt.h"

namespace drovo::expr {

namespace {

// Accepts only a real bool, with no coercion of numbers, nil or strings; `what` names the
// operand's role in the message, such as "condition" or "operand of &&".
bool Truth(const Value& v, const char* what, size_t pos) {
  if (v.kind() != Value::Kind::kBool) {
    Throw(Sprintf("non-bool expression (type %s) used as %s", v.TypeName(), what), pos);
  }
  return v.AsBool();
}

}  // namespace

// The callee is evaluated before any argument, and arguments are evaluated left to right.
Value CallNode::Eval(Frame& f) const {
  Value callee = callee_->Eval(f);
  if (callee.kind() != Value::Kind::kFunc) {
    Throw(Sprintf("%s is not callable (type %s)", name_, callee.TypeName()), pos());
  }
  // Up to eight argument values live in a stack array; a ninth argument moves all of them to
  // `heap_args`, so a call never allocates for short argument lists.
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
  // The function's own error travels in `cause`, so it is reported as is rather than being
  // rewritten into an expression message.
  if (!out.ok()) throw EvalError{out.error().message(), pos(), out.error()};
  return std::move(out).value();
}

bool PredicateNode::CountFieldMatches(Frame& f, const Value& collection, int64_t& hits) const {
  // Every early `false` makes Eval fall back to evaluating the body once per element. The fast
  // path needs an rt slice or array of structs whose named field is exported and of string type,
  // and a string key.
  if (collection.kind() != Value::Kind::kRt) return false;
  rt::Value list = collection.AsRt();
  if (list.kind() == rt::Kind::kPointer) list = Indirect(list);
  if (list.kind() != rt::Kind::kSlice && list.kind() != rt::Kind::kArray) return false;
  const rt::Type* list_type = list.type();
  const rt::Type* record = list_type->elem();
  if (record->kind() != rt::Kind::kStruct) return false;
  int index = record->FieldIndex(field_compare_->field);
  if (index < 0) return false;
  const rt::Field& field = record->fields()[static_cast<size_t>(index)];
  if (!field.exported || field.type->kind() != rt::Kind::kString) return false;
  // The key is evaluated once, before any element is bound, so it must not depend on `#` or `.F`.
  Value key = field_compare_->key->Eval(f);
  if (key.kind() != Value::Kind::kString) return false;
  const std::string_view text = key.AsString();
  const size_t n = list_type->Len(list.ptr());
  const auto i = static_cast<size_t>(index);
  auto text_at = [&](size_t e) {
    return field.type->GetString(record->FieldPtr(list_type->Index(list.ptr(), e), i));
  };
  int64_t equal = 0;
  // The memo entry is keyed by data address, list type and field index. It is rebuilt when it is
  // empty or when the length no longer matches. The collection's owner is stored with the entry.
  if (f.memo != nullptr) {
    auto& counts = f.memo->field_counts[RunMemo::Key{list.ptr(), list_type, index}];
    if (counts.by_text.empty() || counts.len != n) {
      counts.len = n;
      counts.keep_alive = collection.owner();
      counts.by_text.clear();
      for (size_t e = 0; e < n; ++e) ++counts.by_text[text_at(e)];
    }
    auto it = counts.by_text.find(text);
    equal = it == counts.by_text.end() ? 0 : it->second;
  } else {
    for (size_t e = 0; e < n; ++e) equal += text_at(e) == text;
  }
  // With five elements, two of which hold the key text: `==` gives 2 hits, while `!=` gives 5 - 2
  // = 3.
  hits = field_compare_->negate ? static_cast<int64_t>(n) - equal : equal;
  return true;
}

// Turns a match count into the builtin's result. `all` needs hits equal to the length, `none`
// needs zero, `any` needs at least one, and `one` needs exactly one. The default returns the count
// as an Int, which is what `count` needs.
Value PredicateNode::Decide(int64_t hits, size_t n) const {
  switch (kind_) {
    case PredicateKind::kAll:
      return Value::Bool(hits == static_cast<int64_t>(n));
    case PredicateKind::kNone:
      return Value::Bool(hits == 0);
    case PredicateKind::kAny:
      return Value::Bool(hits > 0);
    case PredicateKind::kOne:
      return Value::Bool(hits == 1);
    default:
      return Value::Int(hits);
  }
}

Value PredicateNode::Eval(Frame& f) const {
  Value collection = collection_->Eval(f);
  if (field_compare_) {
    int64_t hits = 0;
    if (CountFieldMatches(f, collection, hits)) {
      // CountFieldMatches already saw a slice or array here, so this Bind only supplies the
      // element count.
      Seq all;
      all.Bind(collection);
      return Decide(hits, all.size());
    }
  }
  Seq seq;
  // A nil collection binds as empty, so `all` and `none` give true, `any` gives false, `count`
  // gives 0, and `filter` and `map` give an empty list.
  if (!seq.Bind(collection)) {
    Throw(Sprintf("builtin %s takes only array (got %s)", name_, collection.TypeName()), pos());
  }
  // Each predicate nesting depth has its own slot, so an inner predicate's loop does not overwrite
  // the element its outer body is reading.
  Value& element = f.elements[depth_];
  const size_t n = seq.size();
  // `map` accepts a body result of any type and never stops early; every other kind requires a
  // bool from the body.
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
    // `all` stops at the first false, and `none`/`any` stop at the first true, returning false for
    // `none` and true for `any`. `one` and `count` scan every element, with no early exit even
    // after a second hit.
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
  // Reaching here means no early exit fired, so `all` and `none` hold vacuously and `any` found
  // nothing.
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

// `false && x` and `true || x` never evaluate `x`. Otherwise the right operand decides, and it
// must also be a bool.
Value LogicNode::Eval(Frame& f) const {
  const char* op = is_and_ ? "operand of &&" : "operand of ||";
  bool l = Truth(l_->Eval(f), op, pos());
  if (l != is_and_) return Value::Bool(l);
  return Value::Bool(Truth(r_->Eval(f), op, pos()));
}

// Only the chosen branch is evaluated, and the two branches may have different types.
Value TernaryNode::Eval(Frame& f) const {
  return Truth(c_->Eval(f), "condition", pos()) ? a_->Eval(f) : b_->Eval(f);
}

}  // namespace drovo::expr
