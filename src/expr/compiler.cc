// Turns a syntax tree into evaluation nodes. With a type environment it also checks names and
// operand types, and specialises member access for the record types it sees.
#include "compiler.h"

#include <unordered_map>

#include "base/gofmt.h"
#include "nodes.h"

namespace drovo::expr {

namespace {

using K = Value::Kind;

// Static type of an operand: what the checker knows about it (unknown: anything).
struct SType {
  // false means the type is unknown; every check lets an unknown operand through.
  bool known = false;
  K k = K::kNil;
  // Set only when k is kRt.
  const rt::Type* rt = nullptr;  // for kRt: a record, pointer, list, array, map or func type

  static SType Of(K k) { return SType{true, k, nullptr}; }
  // Maps a reflected type to a checker type. Bool, string and floats become scalar kinds, and
  // integers split by signedness into kUint and kInt. Interfaces and invalid types become unknown.
  // Composite and other reflected kinds stay kRt carrying t. Any kind that is not matched and is
  // not an integer also becomes unknown.
  static SType OfRt(const rt::Type* t) {
    rt::Kind kind = t->kind();
    switch (kind) {
      case rt::Kind::kBool:
        return Of(K::kBool);
      case rt::Kind::kString:
        return Of(K::kString);
      case rt::Kind::kFloat32:
      case rt::Kind::kFloat64:
        return Of(K::kFloat);
      case rt::Kind::kInterface:
      case rt::Kind::kInvalid:
        return SType();
      case rt::Kind::kArray:
      case rt::Kind::kSlice:
      case rt::Kind::kMap:
      case rt::Kind::kPointer:
      case rt::Kind::kStruct:
      case rt::Kind::kFunc:
      case rt::Kind::kChan:
      case rt::Kind::kUnsafePointer:
      case rt::Kind::kComplex64:
      case rt::Kind::kComplex128:
        return SType{true, K::kRt, t};
      default:
        if (rt::IsUnsignedInt(kind)) return Of(K::kUint);
        return rt::IsSignedInt(kind) ? Of(K::kInt) : SType();
    }
  }
  // A variable's type: its current value's, except that nil may later hold anything.
  static SType OfValue(const Value& v) {
    // A nil value makes the type unknown, so a name bound to nil accepts any use.
    if (v.is_nil()) return SType();
    return v.kind() == K::kRt ? OfRt(v.AsRt().type()) : Of(v.kind());
  }

  bool Is(K kind) const { return known && k == kind; }
  bool any() const { return !known; }
  bool number() const { return Is(K::kInt) || Is(K::kUint) || Is(K::kFloat); }
  // Unknown types count as boolean, so operands whose type is only known at run time pass the
  // boolean checks.
  bool boolish() const { return !known || k == K::kBool; }
  // The type behind any pointers (null for a non-view).
  const rt::Type* Base() const {
    // For example, a kRt of type **S yields S. A non-kRt or unknown type yields null.
    const rt::Type* t = Is(K::kRt) ? rt : nullptr;
    while (t && t->kind() == rt::Kind::kPointer) t = t->elem();
    return t;
  }
  std::string Name() const {
    if (!known) return "interface {}";
    // Unknown types print as "interface {}" in error messages.
    return k == K::kRt ? rt->String() : std::string(Value::KindTypeName(k));
  }
};

// Used once per compilation. With types_ null, only evaluation nodes are built and no name or type
// check runs. program_ gathers variable names, indexed by slot, and the deepest predicate nesting.
class Compiler {
 public:
  Compiler(const Env* types, Program& program) : types_(types), program_(program) {}

  // Returns the node and writes the static type into `type`. Null means an error is recorded in
  // error_.
  NodePtr Compile(const Ast& n, SType& type) {
    switch (n.kind) {
      case NodeKind::kNil:
        type = SType::Of(K::kNil);
        return std::make_unique<ConstNode>(n.pos, Value());
      case NodeKind::kBool:
        type = SType::Of(K::kBool);
        return std::make_unique<ConstNode>(n.pos, Value::Bool(n.bool_value));
      case NodeKind::kInt:
        type = SType::Of(K::kInt);
        return std::make_unique<ConstNode>(n.pos, Value::Int(n.int_value));
      case NodeKind::kFloat:
        type = SType::Of(K::kFloat);
        return std::make_unique<ConstNode>(n.pos, Value::Float(n.float_value));
      case NodeKind::kString:
        type = SType::Of(K::kString);
        return std::make_unique<ConstNode>(n.pos, Value::String(n.text));
      case NodeKind::kName:
        return Name(n, type);
      case NodeKind::kElement:
        // The index is the innermost predicate level. Builtin pushes that level's element type
        // before compiling a predicate body.
        type = elements_.empty() ? SType() : elements_.back();
        return std::make_unique<ElementNode>(n.pos, elements_.size() - 1);
      case NodeKind::kMember:
        return MemberAccess(n, type);
      case NodeKind::kIndex:
        return IndexAccess(n, type);
      case NodeKind::kCall:
        return Call(n, type);
      case NodeKind::kBuiltin:
        return Builtin(n, type);
      // Closures are compiled only as the second argument of a builtin, never through this path.
      case NodeKind::kClosure:
        return Fail("unexpected predicate", n.pos);
      case NodeKind::kUnary:
        return UnaryOp(n, type);
      case NodeKind::kBinary:
        return BinaryOp(n, type);
      case NodeKind::kTernary:
        return Ternary(n, type);
    }
    return Fail("unexpected node", n.pos);
  }

  const SourceError& error() const { return error_; }

 private:
  bool checked() const { return types_ != nullptr; }

  // Only the first failure is kept. Returning null lets every caller unwind with `if (!x) return
  // nullptr`.
  NodePtr Fail(std::string message, size_t pos) {
    if (error_.message.empty()) error_ = {std::move(message), pos};
    return nullptr;
  }

  // Each distinct name gets one slot, its index in program_.names. For example, the names a, b, a
  // give slots 0, 1, 0.
  size_t Slot(const std::string& name) {
    auto it = slots_.find(name);
    if (it != slots_.end()) return it->second;
    size_t slot = program_.names.size();
    program_.names.push_back(name);
    slots_.emplace(name, slot);
    return slot;
  }

  NodePtr Name(const Ast& n, SType& type) {
    type = SType();
    // When checked, the type comes from the value the name currently holds in the environment, so
    // later bindings of another type are not seen by the checker.
    if (checked()) {
      const Value* v = types_->Find(n.text);
      if (v == nullptr) return Fail("unknown name " + n.text, n.pos);
      type = SType::OfValue(*v);
    }
    return std::make_unique<VarNode>(n.pos, Slot(n.text), n.text);
  }

  NodePtr MemberAccess(const Ast& n, SType& type) {
    SType obj_type;
    NodePtr obj = Compile(*n.kids[0], obj_type);
    if (!obj) return nullptr;
    type = SType();
    const rt::Type* hint = nullptr;
    int index = -1;
    // Checks run only when types are checked and the object's type is known; otherwise hint stays
    // null and index stays -1.
    if (checked() && !obj_type.any()) {
      const rt::Type* base = obj_type.Base();
      if (base && base->kind() == rt::Kind::kStruct) {
        index = base->FieldIndex(n.text);
        // Unexported fields are rejected as if absent.
        if (index < 0 || !base->fields()[static_cast<size_t>(index)].exported) {
          return Fail(Sprintf("type %s has no field %s", base->String(), n.text), n.pos);
        }
        // The struct type and field index go to MemberNode for a specialised access path.
        hint = base;
        type = SType::OfRt(base->fields()[static_cast<size_t>(index)].type);
      } else if (base && base->kind() == rt::Kind::kMap &&
                 base->key()->kind() == rt::Kind::kString) {
        type = SType::OfRt(base->elem());
      } else if (!obj_type.Is(K::kMap) && !obj_type.Is(K::kNil)) {
        return Fail(Sprintf("type %s has no field %s", obj_type.Name(), n.text), n.pos);
      }
    }
    return std::make_unique<MemberNode>(n.pos, std::move(obj), n.text, hint, index);
  }

  NodePtr IndexAccess(const Ast& n, SType& type) {
    SType obj_type, key_type;
    NodePtr obj = Compile(*n.kids[0], obj_type);
    // Both operands are compiled before any check, so errors inside the key are reported even when
    // the object is fine.
    if (!obj) return nullptr;
    NodePtr key = Compile(*n.kids[1], key_type);
    if (!key) return nullptr;
    type = SType();
    if (checked() && !obj_type.any()) {
      const rt::Type* base = obj_type.Base();
      rt::Kind k = base ? base->kind() : rt::Kind::kInvalid;
      if (k == rt::Kind::kSlice || k == rt::Kind::kArray || obj_type.Is(K::kList)) {
        // Sequences need an integer key or an unknown one. Only reflected sequences give an
        // element type; a dynamic list's elements stay unknown.
        if (!key_type.any() && !key_type.Is(K::kInt) && !key_type.Is(K::kUint)) {
          return Fail(Sprintf("invalid operation: cannot use %s as index to %s", key_type.Name(),
                              obj_type.Name()),
                      n.pos);
        }
        if (base) type = SType::OfRt(base->elem());
      } else if (k == rt::Kind::kMap) {
        type = SType::OfRt(base->elem());
      } else if (k != rt::Kind::kStruct && !obj_type.Is(K::kMap) && !obj_type.Is(K::kNil)) {
        return Fail(Sprintf("invalid operation: cannot index %s", obj_type.Name()), n.pos);
      }
    }
    return std::make_unique<IndexNode>(n.pos, std::move(obj), std::move(key));
  }

  NodePtr Call(const Ast& n, SType& type) {
    type = SType();
    // The slot is assigned before the check, so an unknown name still occupies a slot when
    // checking fails.
    size_t slot = Slot(n.text);
    if (checked()) {
      const Value* v = types_->Find(n.text);
      if (v == nullptr) return Fail("unknown name " + n.text, n.pos);
      // A nil binding is allowed, so it can be replaced by a function before evaluation.
      if (v->kind() != Value::Kind::kFunc && !v->is_nil()) {
        return Fail(Sprintf("%s is not callable (type %s)", n.text, v->TypeName()), n.pos);
      }
    }
    std::vector<NodePtr> args;
    for (const auto& kid : n.kids) {
      // Argument types are not checked against the callee, and the call's result type stays
      // unknown.
      SType ignored;
      NodePtr arg = Compile(*kid, ignored);
      if (!arg) return nullptr;
      args.push_back(std::move(arg));
    }
    auto callee = std::make_unique<VarNode>(n.pos, slot, n.text);
    return std::make_unique<CallNode>(n.pos, std::move(callee), n.text, std::move(args));
  }

  NodePtr Builtin(const Ast& n, SType& type) {
    // len takes just a collection; every predicate builtin takes a collection and a closure.
    size_t want = n.text == "len" ? 1 : 2;
    if (n.kids.size() != want) {
      return Fail(Sprintf("invalid number of arguments (expected %d, got %d)", want, n.kids.size()),
                  n.pos);
    }
    SType arg_type;
    NodePtr arg = Compile(*n.kids[0], arg_type);
    if (!arg) return nullptr;
    const rt::Type* base = arg_type.Base();
    rt::Kind k = base ? base->kind() : rt::Kind::kInvalid;
    if (n.text == "len") {
      type = SType::Of(K::kInt);
      // The `arg_type.rt == base` term rejects reflected collections reached through a pointer.
      // For example, *[]int has base []int but rt is the pointer, so len fails the check.
      bool fits = arg_type.any() || arg_type.Is(K::kString) || arg_type.Is(K::kList) ||
                  arg_type.Is(K::kMap) ||
                  (arg_type.Is(K::kRt) &&
                   (k == rt::Kind::kSlice || k == rt::Kind::kArray || k == rt::Kind::kMap) &&
                   arg_type.rt == base);
      if (checked() && !fits) {
        return Fail(Sprintf("invalid argument for len (type %s)", arg_type.Name()), n.pos);
      }
      return std::make_unique<LenNode>(n.pos, std::move(arg));
    }
    SType element;
    // The element type is taken from a reflected slice or array even when unchecked; for any other
    // collection, `#` stays unknown.
    if (k == rt::Kind::kSlice || k == rt::Kind::kArray) {
      element = SType::OfRt(base->elem());
    } else if (checked() && !arg_type.any() && !arg_type.Is(K::kList) && !arg_type.Is(K::kNil)) {
      return Fail(Sprintf("builtin %s takes only array (got %s)", n.text, arg_type.Name()), n.pos);
    }
    const Ast& closure = *n.kids[1];
    // max_depth tells evaluation how many nested element levels to keep. For example, all(xs,
    // {any(#.ys, {true})}) reaches depth 2.
    elements_.push_back(element);
    program_.max_depth = std::max(program_.max_depth, elements_.size());
    SType body_type;
    NodePtr body = Compile(*closure.kids[0], body_type);
    // Popping before the null check keeps the element stack balanced on every path.
    elements_.pop_back();
    if (!body) return nullptr;
    static const std::pair<const char*, PredicateKind> kKinds[] = {
        {"all", PredicateKind::kAll},     {"none", PredicateKind::kNone},
        {"any", PredicateKind::kAny},     {"one", PredicateKind::kOne},
        {"count", PredicateKind::kCount}, {"filter", PredicateKind::kFilter},
        {"map", PredicateKind::kMap}};
    // A name missing from the table falls back to kAll.
    PredicateKind kind = PredicateKind::kAll;
    for (const auto& [name, pk] : kKinds) {
      if (n.text == name) kind = pk;
    }
    // map's body may produce any value; the other predicates need a boolean or unknown body.
    if (kind != PredicateKind::kMap && checked() && !body_type.boolish()) {
      return Fail(Sprintf("predicate should return boolean (got %s)", body_type.Name()),
                  closure.kids[0]->pos);
    }
    // count gives int, filter and map give list, and all, none, any and one give bool.
    type = SType::Of(kind == PredicateKind::kCount                                   ? K::kInt
                     : kind == PredicateKind::kFilter || kind == PredicateKind::kMap ? K::kList
                                                                                     : K::kBool);
    // elements_ has already been popped here, so the depth passed is the enclosing level count.
    // This equals the index ElementNode used inside the body.
    auto node = std::make_unique<PredicateNode>(n.pos, kind, n.text, std::move(arg),
                                                std::move(body), elements_.size());
    // The field-compare form is only attached to predicates whose body is used as a boolean.
    if (kind != PredicateKind::kFilter && kind != PredicateKind::kMap) {
      node->SetFieldCompare(FieldCompareOf(*closure.kids[0]));
    }
    return node;
  }

  // True when `n` reads nothing that changes from one element to the next (and calls nothing).
  static bool Invariant(const Ast& n) {
    // Names and constants count as invariant; anything that reads the element or runs code does
    // not.
    if (n.kind == NodeKind::kElement || n.kind == NodeKind::kCall || n.kind == NodeKind::kBuiltin ||
        n.kind == NodeKind::kClosure) {
      return false;
    }
    for (const auto& kid : n.kids) {
      if (!Invariant(*kid)) return false;
    }
    return true;
  }

  // `.F == x`, `x == .F` and their != forms with an invariant x.
  std::unique_ptr<PredicateNode::FieldCompare> FieldCompareOf(const Ast& body) {
    // For example, `#.Name == "x"` gives field "Name", key "x" and negate false. The left side is
    // tried first, then the right. `#.a.b` does not match, because the member's object must be the
    // element itself.
    if (body.kind != NodeKind::kBinary || (body.text != "==" && body.text != "!=")) return nullptr;
    for (size_t side = 0; side < 2; ++side) {
      const Ast& member = *body.kids[side];
      const Ast& other = *body.kids[1 - side];
      if (member.kind != NodeKind::kMember || member.kids[0]->kind != NodeKind::kElement ||
          !Invariant(other)) {
        continue;
      }
      SType ignored;
      // The invariant side is compiled again on its own as the comparison key; its type is
      // ignored.
      NodePtr key = Compile(other, ignored);
      if (!key) return nullptr;
      auto fc = std::make_unique<PredicateNode::FieldCompare>();
      fc->field = member.text;
      fc->negate = body.text == "!=";
      fc->key = std::move(key);
      return fc;
    }
    return nullptr;
  }

  NodePtr UnaryOp(const Ast& n, SType& type) {
    SType arg_type;
    NodePtr arg = Compile(*n.kids[0], arg_type);
    if (!arg) return nullptr;
    if (n.text == "!") {
      type = SType::Of(K::kBool);
      if (checked() && !arg_type.boolish()) {
        return Fail(Sprintf("invalid operation: ! (mismatched type %s)", arg_type.Name()), n.pos);
      }
      return std::make_unique<NotNode>(n.pos, std::move(arg));
    }
    // Unary minus and plus need a number or an unknown operand, and the result keeps the operand's
    // type.
    if (checked() && !arg_type.any() && !arg_type.number()) {
      return Fail(Sprintf("invalid operation: %s (mismatched type %s)", n.text, arg_type.Name()),
                  n.pos);
    }
    type = arg_type;
    // Unary plus adds no node and returns the operand itself.
    if (n.text == "+") return arg;
    return std::make_unique<NegateNode>(n.pos, std::move(arg));
  }

  NodePtr Mismatch(const std::string& op, const SType& l, const SType& r, size_t pos) {
    return Fail(
        Sprintf("invalid operation: %s (mismatched types %s and %s)", op, l.Name(), r.Name()), pos);
  }

  NodePtr BinaryOp(const Ast& n, SType& type) {
    // Both sides are compiled before any check. The result type defaults to bool for the logical,
    // comparison and `in` forms.
    SType lt, rt;
    NodePtr l = Compile(*n.kids[0], lt);
    if (!l) return nullptr;
    NodePtr r = Compile(*n.kids[1], rt);
    if (!r) return nullptr;
    const std::string& op = n.text;
    type = SType::Of(K::kBool);
    if (op == "&&" || op == "||") {
      if (checked() && (!lt.boolish() || !rt.boolish())) return Mismatch(op, lt, rt, n.pos);
      return std::make_unique<LogicNode>(n.pos, op == "&&", std::move(l), std::move(r));
    }
    if (op == "==" || op == "!=") {
      // Equality allows an unknown or nil side, two numbers, two equal kinds, or a reflected value
      // against a list.
      bool fits = lt.any() || rt.any() || lt.Is(K::kNil) || rt.Is(K::kNil) ||
                  (lt.number() && rt.number()) || lt.k == rt.k ||
                  (lt.Is(K::kRt) && rt.Is(K::kList)) || (lt.Is(K::kList) && rt.Is(K::kRt));
      if (checked() && !fits) return Mismatch(op, lt, rt, n.pos);
      return std::make_unique<EqualNode>(n.pos, op == "!=", std::move(l), std::move(r));
    }
    if (op == "<" || op == "<=" || op == ">" || op == ">=") {
      bool fits = lt.any() || rt.any() || (lt.number() && rt.number()) ||
                  (lt.Is(K::kString) && rt.Is(K::kString));
      if (checked() && !fits) return Mismatch(op, lt, rt, n.pos);
      return std::make_unique<OrderNode>(n.pos, op, std::move(l), std::move(r));
    }
    if (op == "in") {
      const rt::Type* base = rt.Base();
      rt::Kind k = base ? base->kind() : rt::Kind::kInvalid;
      // Only the right-hand container is checked; the left operand may be anything.
      bool fits = rt.any() || rt.Is(K::kNil) || rt.Is(K::kList) || rt.Is(K::kMap) ||
                  k == rt::Kind::kSlice || k == rt::Kind::kArray || k == rt::Kind::kMap ||
                  k == rt::Kind::kStruct;
      if (checked() && !fits) return Mismatch(op, lt, rt, n.pos);
      return std::make_unique<InNode>(n.pos, std::move(l), std::move(r));
    }
    // + - * / %
    bool strings = lt.Is(K::kString) && rt.Is(K::kString) && op == "+";
    bool fits = lt.any() || rt.any() || (lt.number() && rt.number()) || strings;
    if (checked() && !fits) return Mismatch(op, lt, rt, n.pos);
    if (strings) {
      type = SType::Of(K::kString);
    } else if (lt.any() || rt.any()) {
      type = SType();
    } else if (op == "/" || lt.Is(K::kFloat) || rt.Is(K::kFloat)) {
      type = SType::Of(K::kFloat);
    } else {
      type = SType::Of(lt.Is(K::kUint) && rt.Is(K::kUint) ? K::kUint : K::kInt);
    }
    // Only the operator's first character is passed, which is enough to tell + - * / % apart.
    return std::make_unique<ArithNode>(n.pos, op[0], std::move(l), std::move(r));
  }

  NodePtr Ternary(const Ast& n, SType& type) {
    SType ct, at, bt;
    NodePtr c = Compile(*n.kids[0], ct);
    if (!c) return nullptr;
    // The condition must be boolean or unknown before either branch is compiled.
    if (checked() && !ct.boolish()) {
      return Fail(Sprintf("non-bool expression (type %s) used as condition", ct.Name()), n.pos);
    }
    NodePtr a = Compile(*n.kids[1], at);
    if (!a) return nullptr;
    NodePtr b = Compile(*n.kids[2], bt);
    if (!b) return nullptr;
    // The result type is kept only when both branches agree exactly. For example, int versus float
    // gives unknown.
    type = (at.known == bt.known && at.k == bt.k && at.rt == bt.rt) ? at : SType();
    return std::make_unique<TernaryNode>(n.pos, std::move(c), std::move(a), std::move(b));
  }

  const Env* types_;
  Program& program_;
  // Maps each variable name to its index in program_.names, shared by Name, Call and field-compare
  // keys.
  std::unordered_map<std::string, size_t> slots_;
  // A stack with one element type per enclosing predicate, innermost last.
  std::vector<SType> elements_;
  SourceError error_;
};

}  // namespace

// Pass null types to compile without checking. On failure, program.root is null, err holds the
// first error, and program.names may already hold the names seen before the failure.
bool CompileAst(const Ast& ast, const Env* types, Program& program, SourceError& err) {
  Compiler compiler(types, program);
  SType type;
  program.root = compiler.Compile(ast, type);
  if (!program.root) {
    err = compiler.error();
    return false;
  }
  return true;
}

}  // namespace drovo::expr
