// Operators, conversions and built-in functions.
#include <functional>

#include "base/utf8.h"
#include "check/checker_impl.h"

namespace drovo::interp {

// Ranks the untyped numeric kinds as int 1, rune 2, float 3, complex 4, and gives 0 for every
// other kind (typed kinds, untyped bool, string and nil). MatchTypes keeps the higher rank of two
// untyped operands, and Shift turns any rank above 2 back into untyped int.
int UntypedRank(Type* t) {
  switch (t->kind) {
    case Kind::kUntypedInt:
      return 1;
    case Kind::kUntypedRune:
      return 2;
    case Kind::kUntypedFloat:
      return 3;
    case Kind::kUntypedComplex:
      return 4;
    default:
      return 0;
  }
}

namespace {
// Picks the Constant representation for a type by testing complex, then float, then integer, then
// string. Any type that passes none of these tests falls back to the bool kind.
Constant::K ConstKindFor(Type* t) {
  if (IsComplex(t)) return Constant::K::kComplex;
  if (IsFloat(t)) return Constant::K::kFloat;
  if (IsInteger(t)) return Constant::K::kInt;
  if (IsString(t)) return Constant::K::kString;
  return Constant::K::kBool;
}
// Reports whether an expression contains a call of kind kCall or a receive (`<-ch`). len and cap
// of an array fold to a constant only when this returns false.
bool HasCallOrRecv(Node* n) {
  if (!n) return false;
  if (n->kind == NodeKind::kCall && n->call == CallKind::kCall) return true;
  if (n->kind == NodeKind::kUnary && n->op == Tok::kArrow) return true;
  // The body of a function literal is not searched, so calls written inside a closure do not make
  // the outer expression non-constant.
  if (n->kind == NodeKind::kFuncLit) return false;
  // The four fixed child slots are searched first, then the node's list, such as call arguments or
  // composite elements.
  for (Node* c : {n->a, n->b, n->c, n->d})
    if (HasCallOrRecv(c)) return true;
  for (Node* c : n->list)
    if (HasCallOrRecv(c)) return true;
  return false;
}
}  // namespace

// Whether an operand's value comes from a shift through arithmetic (`1<<s - 1`): an untyped
// constant shifted there takes its type from the context.
static bool HasShift(const Node* e) {
  while (e->kind == NodeKind::kParen) e = e->a;
  // A unary operator passes its operand's type through, so `-(1 << s)` still counts as a shift.
  if (e->kind == NodeKind::kUnary) return e->a && HasShift(e->a);
  if (e->kind != NodeKind::kBinary) return false;
  // Comparisons and logical operators produce a bool, so a shift below them does not take its type
  // from this context. Other binary operators recurse into both sides.
  switch (e->op) {
    case Tok::kShl:
    case Tok::kShr:
      return true;
    case Tok::kEql:
    case Tok::kNeq:
    case Tok::kLss:
    case Tok::kLeq:
    case Tok::kGtr:
    case Tok::kGeq:
    case Tok::kLAnd:
    case Tok::kLOr:
      return false;
    default:
      return HasShift(e->a) || HasShift(e->b);
  }
}

// Brings two operands of a binary operation to a common type (untyped operands adapt).
static bool MatchTypes(Checker* c, Operand* a, Operand* b) {
  // When exactly one side is untyped it is converted to the other side's type. For example, in `x
  // + 1` with x int32, the 1 becomes int32.
  bool au = IsUntyped(a->type), bu = IsUntyped(b->type);
  if (au && !bu) {
    c->ConvertUntyped(a, b->type);
  } else if (bu && !au) {
    c->ConvertUntyped(b, a->type);
  } else if (au && bu) {
    // Both operands untyped and numeric: the higher rank wins. For untyped int 1 and untyped float
    // 2.5, both become untyped float, and both constant values are promoted to the float
    // representation.
    int ra = UntypedRank(a->type), rb = UntypedRank(b->type);
    if (ra && rb) {
      Type* t = ra >= rb ? a->type : b->type;
      if (a->mode == Mode::kConstant && b->mode == Mode::kConstant) {
        Constant::K k = ConstKindFor(t);
        a->cv = std::make_shared<Constant>(ConstPromote(*a->cv, k));
        b->cv = std::make_shared<Constant>(ConstPromote(*b->cv, k));
      }
      a->type = b->type = t;
    } else if (a->type->kind == Kind::kUntypedNil && b->type->kind == Kind::kUntypedNil) {
      return true;
    }
  }
  // ConvertUntyped can mark an operand invalid when its value does not fit the target type, and
  // that failure is surfaced here.
  return !a->invalid() && !b->invalid();
}

// Checks a binary expression and stores its result in x. The hint is the type the surrounding
// context expects.
void Checker::Binary(Node* n, Operand* x, Type* hint) {
  // Shifts are checked by Shift. The hint is saved in shift_hint_ and restored afterwards, so
  // nested expressions checked later see their own hint and not this one.
  if (n->op == Tok::kShl || n->op == Tok::kShr) {
    Operand a, b;
    Type* saved = shift_hint_;
    shift_hint_ = hint;
    Shift(n, &a, &b);
    shift_hint_ = saved;
    *x = a;
    x->node = n;
    return;
  }
  Operand a, b;
  bool cmp = n->op == Tok::kEql || n->op == Tok::kNeq || n->op == Tok::kLss || n->op == Tok::kLeq ||
             n->op == Tok::kGtr || n->op == Tok::kGeq;
  // A non-constant shift of an untyped constant takes the type of the other operand when that
  // is typed (`x & (1 << s)` with x uint32), so check that operand first.
  auto is_shift = [](const Node* e) { return HasShift(e); };
  // Comparison operands get no hint: the result is a bool, so the context type says nothing about
  // the operand type.
  Type* outer = cmp ? nullptr : hint;
  // When only the left side holds a shift, the right side is checked first so that its type (if
  // typed) can serve as the hint for the left. Otherwise the left side goes first, and the right
  // side gets the left's type when it holds a shift.
  if (is_shift(n->a) && !is_shift(n->b)) {
    Expr(n->b, &b, outer);
    Expr(n->a, &a, !b.invalid() && !IsUntyped(b.type) ? b.type : outer);
  } else {
    Expr(n->a, &a, outer);
    Expr(n->b, &b, is_shift(n->b) && !a.invalid() && !IsUntyped(a.type) ? a.type : outer);
  }
  if (a.invalid() || b.invalid()) {
    x->mode = Mode::kInvalid;
    return;
  }
  // Comparisons have their own rules for nil, comparability and ordering, so they are handed to
  // Comparison before any type matching.
  if (cmp) {
    Comparison(n, &a, &b);
    *x = a;
    x->node = n;
    return;
  }
  if (!MatchTypes(this, &a, &b)) {
    x->mode = Mode::kInvalid;
    return;
  }
  // After matching, two typed operands must be identical. For example, int32 + int64 reports
  // mismatched types.
  if (!Identical(a.type, b.type)) {
    Error(n->pos, "invalid operation: mismatched types " + TypeString(a.type) + " and " +
                      TypeString(b.type));
    x->mode = Mode::kInvalid;
    return;
  }
  Type* t = a.type;
  bool ok = false;
  // Allowed operand types per operator: + takes numbers and strings; - * / take numbers; % & | ^
  // &^ take integers; && and || take booleans. Any other operator leaves ok false.
  switch (n->op) {
    case Tok::kAdd:
      ok = IsNumeric(t) || IsString(t);
      break;
    case Tok::kSub:
    case Tok::kMul:
    case Tok::kQuo:
      ok = IsNumeric(t);
      break;
    case Tok::kRem:
    case Tok::kAnd:
    case Tok::kOr:
    case Tok::kXor:
    case Tok::kAndNot:
      ok = IsInteger(t);
      break;
    case Tok::kLAnd:
    case Tok::kLOr:
      ok = IsBoolean(t);
      break;
    default:
      break;
  }
  if (!ok) {
    // The message names the left operand when it is a plain identifier and says whether it is a
    // variable or a value.
    Error(n->pos, "invalid operation: operator " + std::string(TokString(n->op)) +
                      " not defined on " +
                      (a.node && a.node->kind == NodeKind::kIdent ? a.node->name + " " : "") + "(" +
                      (a.mode == Mode::kVariable ? "variable" : "value") + " of type " +
                      TypeString(t) + ")");
    x->mode = Mode::kInvalid;
    return;
  }
  // Integer division or remainder by a constant zero is rejected even when the dividend is not
  // constant, for example `x / 0`.
  if ((n->op == Tok::kQuo || n->op == Tok::kRem) && b.mode == Mode::kConstant && IsInteger(t) &&
      b.cv->IsIntegral() && b.cv->ToInt() == 0) {
    Error(n->pos, "invalid operation: division by zero");
    x->mode = Mode::kInvalid;
    return;
  }
  // For float and complex types, division by zero is rejected only when both operands are
  // constant. A complex divisor is zero only when both parts are zero.
  if ((n->op == Tok::kQuo) && b.mode == Mode::kConstant && !IsInteger(t) &&
      a.mode == Mode::kConstant) {
    bool zero =
        b.cv->kind == Constant::K::kComplex ? (b.cv->re == 0 && b.cv->im == 0) : b.cv->ToRat() == 0;
    if (zero) {
      Error(n->pos, "invalid operation: division by zero");
      x->mode = Mode::kInvalid;
      return;
    }
  }
  x->type = t;
  // Both operands constant: the result is folded at check time. It is a non-constant kValue only
  // when either side is not constant.
  if (a.mode == Mode::kConstant && b.mode == Mode::kConstant) {
    std::string err;
    // An untyped result keeps the left constant's kind, which MatchTypes has already made common
    // to both sides. A typed result uses the kind derived from the type.
    Constant::K k = IsUntyped(t) ? a.cv->kind : ConstKindFor(t);
    Constant ca = ConstPromote(*a.cv, k), cb = ConstPromote(*b.cv, k);
    // For an integer type, any operand still not in int representation after promotion is
    // truncated to an int constant before folding.
    if (k == Constant::K::kInt && ca.kind != Constant::K::kInt) {
      ca = Constant::Int(ca.ToInt());
      cb = Constant::Int(cb.ToInt());
    }
    // ConstBinary is told whether the operand type is an integer type. It reports a failure
    // through err, and a generic message is used when err stays empty.
    auto r = ConstBinary(n->op, ca, cb, IsInteger(t), &err);
    if (!r) {
      Error(n->pos, err.empty() ? "invalid constant operation" : err);
      x->mode = Mode::kInvalid;
      return;
    }
    x->mode = Mode::kConstant;
    x->cv = std::make_shared<Constant>(std::move(*r));
    // A typed result must be representable in its type. For example, int8 100 + 100 gives 200,
    // which overflows int8. The value returned by Representable replaces the folded one.
    if (!IsUntyped(t)) {
      Constant rounded;
      if (!Representable(*x->cv, t, &rounded)) {
        Error(n->pos, "constant " + x->cv->String() + " overflows " + TypeString(t));
        x->mode = Mode::kInvalid;
        return;
      }
      x->cv = std::make_shared<Constant>(rounded);
    }
    return;
  }
  x->mode = Mode::kValue;
}

// Checks `a << b` or `a >> b`, writing the result into x (the left operand) and using y for the
// count.
void Checker::Shift(Node* n, Operand* x, Operand* y) {
  Operand& a = *x;
  Operand& b = *y;
  // The count is checked first and without a hint. The shifted operand then gets the context type
  // saved by Binary in shift_hint_.
  Expr(n->b, &b);
  Expr(n->a, &a, shift_hint_);
  a.node = n;
  if (a.invalid() || b.invalid()) {
    a.mode = Mode::kInvalid;
    return;
  }
  // A constant count must be integral and non-negative. `1 << -1` and `1 << 1.5` are both
  // reported. An untyped count then becomes uint.
  if (b.mode == Mode::kConstant) {
    if (!b.cv->IsIntegral() || b.cv->ToInt() < 0) {
      Error(n->b->pos, "invalid shift count " + b.cv->String());
      a.mode = Mode::kInvalid;
      return;
    }
    if (IsUntyped(b.type)) ConvertUntyped(&b, types_.Basic(Kind::kUint));
  } else if (!IsInteger(b.type)) {
    Error(n->b->pos,
          "invalid operation: shift count type " + TypeString(b.type) + ", must be integer");
    a.mode = Mode::kInvalid;
    return;
  } else if (IsUntyped(b.type)) {
    ConvertUntyped(&b, types_.Basic(Kind::kUint));
  }
  if (a.mode == Mode::kConstant) {
    // A constant operand must hold an integral value of an integer or untyped type. So untyped 2.0
    // is accepted, but 2.5 or a typed float constant is not.
    if (!a.cv->IsIntegral() || !(IsInteger(a.type) || IsUntyped(a.type))) {
      Error(n->a->pos, "invalid operation: shifted operand " + a.cv->String() + " must be integer");
      a.mode = Mode::kInvalid;
      return;
    }
    if (b.mode == Mode::kConstant) {
      std::string err;
      // A count that does not fit in uint64 is saturated to the maximum value, which leaves
      // ConstShift to report the overflow.
      uint64_t count = b.cv->FitsUint64() ? b.cv->Uint64() : ~uint64_t{0};
      auto r = ConstShift(n->op, Constant::Int(a.cv->ToInt()), count, &err);
      if (!r) {
        Error(n->pos, err);
        a.mode = Mode::kInvalid;
        return;
      }
      // An untyped float or complex operand whose value is integral, such as `2.0 << 3`, yields an
      // untyped int constant (16 here).
      if (IsUntyped(a.type) && UntypedRank(a.type) > 2) a.type = types_.Basic(Kind::kUntypedInt);
      a.cv = std::make_shared<Constant>(std::move(*r));
      // A typed constant result must fit its type. For example, int8(1) << 8 gives 256 and is
      // reported as overflowing int8.
      if (!IsUntyped(a.type)) {
        Constant rounded;
        if (!Representable(*a.cv, a.type, &rounded)) {
          Error(n->pos, "constant " + a.cv->String() + " overflows " + TypeString(a.type));
          a.mode = Mode::kInvalid;
          return;
        }
      }
      return;
    }
    // Constant operand with a non-constant count: the result is not constant. An untyped operand
    // must first get a concrete type.
    if (IsUntyped(a.type)) {
      // The type the constant would have without the shift: from the context when there is
      // one, else its default type.
      Type* target = types_.Basic(Kind::kInt);
      // An integer context type is adopted, as in `x & (1 << s)` with x uint32. A typed
      // non-integer context, such as float64, is an error. An interface context, an untyped
      // context or no context gives int.
      if (shift_hint_ && IsInteger(shift_hint_))
        target = shift_hint_;
      else if (shift_hint_ && !IsInterface(shift_hint_) && !IsUntyped(shift_hint_)) {
        Error(n->pos, "invalid operation: shifted operand " + a.cv->String() + " (type " +
                          TypeString(shift_hint_) + ") must be integer");
        a.mode = Mode::kInvalid;
        return;
      }
      ConvertUntyped(&a, target);
    }
    a.mode = Mode::kValue;
    a.cv.reset();
    return;
  }
  // A non-constant shifted operand must already have an integer type.
  if (!IsInteger(a.type)) {
    Error(n->a->pos, "invalid operation: shifted operand " + (a.node ? std::string("") : "") +
                         "(type " + TypeString(a.type) + ") must be integer");
    a.mode = Mode::kInvalid;
    return;
  }
  a.mode = Mode::kValue;
}

// Checks a comparison, writes the result back into a and gives it type untyped bool.
void Checker::Comparison(Node* n, Operand* a, Operand* b) {
  Type* result = types_.Basic(Kind::kUntypedBool);
  // The nil flags are taken before MatchTypes, because matching may convert a nil operand to the
  // other side's type.
  bool a_nil = a->type->kind == Kind::kUntypedNil, b_nil = b->type->kind == Kind::kUntypedNil;
  if (!MatchTypes(this, a, b)) {
    a->mode = Mode::kInvalid;
    return;
  }
  std::string reason;
  // The operands must be assignable in at least one direction. For example, an interface value
  // compares against a concrete value that implements it.
  bool assignable = AssignableTo(a, b->type, &reason) || AssignableTo(b, a->type, &reason);
  if (!assignable) {
    Error(n->pos, "invalid operation: mismatched types " + TypeString(a->type) + " and " +
                      TypeString(b->type));
    a->mode = Mode::kInvalid;
    return;
  }
  bool eq = n->op == Tok::kEql || n->op == Tok::kNeq;
  if (eq) {
    if (a_nil && b_nil) {
      Error(n->pos,
            "invalid operation: " + std::string("nil == nil (operator == not defined on nil)"));
      a->mode = Mode::kInvalid;
      return;
    }
    // For == and !=, nil may meet any type that has nil. Otherwise both types must be comparable.
    bool ok = (a_nil && HasNil(b->type)) || (b_nil && HasNil(a->type)) ||
              (IsComparable(a->type) && IsComparable(b->type));
    if (!ok) {
      // The side that is not comparable is named in the message. Slices, maps and funcs get the
      // added note that they compare only to nil.
      Type* bad = IsComparable(a->type) ? b->type : a->type;
      std::string what = UKind(bad) == Kind::kSlice  ? "slice"
                         : UKind(bad) == Kind::kMap  ? "map"
                         : UKind(bad) == Kind::kFunc ? "func"
                                                     : "";
      Error(n->pos, "invalid operation: " + std::string("cannot compare ") + TypeString(a->type) +
                        " == " + TypeString(b->type) +
                        (what.empty() ? "" : " (" + what + " can only be compared to nil)"));
      a->mode = Mode::kInvalid;
      return;
    }
  } else {
    // Ordering (< <= > >=) is defined only on integers, floats and strings. Complex numbers and
    // bools are rejected.
    auto ordered = [](Type* t) { return IsInteger(t) || IsFloat(t) || IsString(t); };
    if (!ordered(a->type) || !ordered(b->type)) {
      Error(n->pos, "invalid operation: operator " + std::string(TokString(n->op)) +
                        " not defined on " + TypeString(a->type));
      a->mode = Mode::kInvalid;
      return;
    }
  }
  if (a->mode == Mode::kConstant && b->mode == Mode::kConstant) {
    // Both constants are promoted to whichever kind comes later in Constant::K, and then compared
    // at check time.
    Constant::K k = std::max(a->cv->kind, b->cv->kind);
    bool r = ConstCompare(n->op, ConstPromote(*a->cv, k), ConstPromote(*b->cv, k));
    a->cv = std::make_shared<Constant>(Constant::Bool(r));
    a->mode = Mode::kConstant;
  } else {
    // Untyped operands meeting each other (both untyped non-constant or nil) get default types.
    if (IsUntyped(a->type) && a->type->kind != Kind::kUntypedNil) DefaultType(a);
    if (IsUntyped(b->type) && b->type->kind != Kind::kUntypedNil) DefaultType(b);
    a->mode = Mode::kValue;
    a->cv.reset();
  }
  // type2 keeps the operand type (the non-nil side) for code generation, because a->type is
  // overwritten with bool just below.
  n->type2 =
      a->type->kind == Kind::kUntypedNil ? b->type : a->type;  // operand type for the compiler
  a->type = result;
}

// Checks the conversion `T(arg)` with target type t. The argument is checked without a hint so
// that its own type is seen.
void Checker::Conversion(Node* n, Operand* x, Type* t) {
  Operand y;
  Expr(n->list[0], &y, nullptr);
  if (y.invalid()) {
    x->mode = Mode::kInvalid;
    return;
  }
  // By default the result is a non-constant value of type t. The constant paths below override
  // this.
  x->type = t;
  x->mode = Mode::kValue;
  // Folding happens only when the argument is constant and t is a type that can hold constants.
  if (y.mode == Mode::kConstant && IsConstType(t)) {
    Constant r;
    if (IsString(t) && IsInteger(y.type)) {
      int64_t v = y.cv->FitsInt64() ? y.cv->Int64() : -1;
      std::string s;
      utf8::Append(s, (v < 0 || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000))
                          ? 0xFFFD
                          : static_cast<char32_t>(v));
      x->mode = Mode::kConstant;
      x->cv = std::make_shared<Constant>(Constant::String(s));
      // string(1<<100) is a valid constant: only an operand that fits gets a typed int.
      if (IsUntyped(y.type) && y.cv->FitsInt64()) ConvertUntyped(&y, types_.Basic(Kind::kInt));
      return;
    }
    bool numeric_ok = IsNumeric(t) && IsNumeric(y.type);
    bool same_class = (IsString(t) && IsString(y.type)) || (IsBoolean(t) && IsBoolean(y.type));
    if (numeric_ok || same_class) {
      Constant c = *y.cv;
      // A non-integral constant cannot become an integer: int(2.5) is reported as truncated.
      // int(2.0) is accepted and converted to an int constant.
      if (IsInteger(t) && !c.IsIntegral()) {
        Error(n->pos, "cannot convert " + y.cv->String() + " (untyped float constant) to type " +
                          TypeString(t) + " (truncated)");
        x->mode = Mode::kInvalid;
        return;
      }
      if (IsInteger(t) && c.kind != Constant::K::kInt) c = Constant::Int(c.ToInt());
      // The value must be representable in t. For example, uint8(256) is reported as overflowing.
      // The value returned by Representable becomes the result.
      if (!Representable(c, t, &r)) {
        Error(n->pos, "cannot convert " + y.cv->String() + " (constant of type " +
                          TypeString(y.type) + ") to type " + TypeString(t) + " (overflows)");
        x->mode = Mode::kInvalid;
        return;
      }
      x->mode = Mode::kConstant;
      x->cv = std::make_shared<Constant>(r);
      // The argument node records its final type: t when it was untyped, its own type otherwise.
      n->list[0]->type = IsUntyped(y.type) ? t : y.type;
      return;
    }
  }
  if (IsUntyped(y.type)) {
    // nil converts only to types that have nil, and the nil argument is recorded as having type t.
    if (y.type->kind == Kind::kUntypedNil) {
      if (!HasNil(t)) {
        Error(n->pos, "cannot convert nil to type " + TypeString(t));
        x->mode = Mode::kInvalid;
        return;
      }
      SetFinalType(n->list[0], t);
      return;
    }
    Operand z = y;
    // An untyped argument converted to an interface or to a non-constant type takes its default
    // type. Otherwise it is converted straight to t. The work is done on a copy, which is then
    // written back.
    if (IsInterface(t) || !IsConstType(t)) {
      DefaultType(&z);
    } else {
      ConvertUntyped(&z, t);
    }
    y = z;
  }
  // Any remaining argument is checked against the general convertibility rules. The message names
  // the argument when it is an identifier.
  if (!ConvertibleTo(&y, t)) {
    Error(n->pos,
          "cannot convert " +
              (n->list[0]->kind == NodeKind::kIdent ? n->list[0]->name + " " : std::string("")) +
              "(" + (y.mode == Mode::kVariable ? "variable" : "value") + " of type " +
              TypeString(y.type) + ") to type " + TypeString(t));
    x->mode = Mode::kInvalid;
  }
}

// append(f()), copy(f()), complex(f()), delete(f()), print(f()): a lone call argument's results
// are the built-in's arguments. They are kept in hidden locals (n->list2 holds the call) that the
// arguments then name, so the built-in is checked and compiled as if they were written out.
// False when the call is wrong (reported).
bool Checker::SpreadBuiltinResults(Node* n, Builtin id) {
  // Only these built-ins take the results of a lone call argument as their argument list.
  auto& args = n->list;
  bool spreads = id == Builtin::kAppend || id == Builtin::kCopy || id == Builtin::kComplex ||
                 id == Builtin::kDelete || id == Builtin::kPrint || id == Builtin::kPrintln;
  // Nothing is rewritten when there is more than one argument, when `...` is used, or when there
  // is no enclosing function to hold the hidden locals.
  if (!spreads || args.size() != 1 || n->flag || !func_) return true;
  Node* inner = args[0];
  while (inner->kind == NodeKind::kParen) inner = inner->a;
  if (inner->kind != NodeKind::kCall) return true;
  Operand probe;
  // RawExpr is used so that a multi-valued (tuple) result is accepted. Its mode is stored on the
  // argument node.
  RawExpr(args[0], &probe, nullptr);
  args[0]->mode = probe.mode;
  if (probe.invalid()) return false;
  if (probe.mode == Mode::kNoValue) {
    Error(args[0]->pos, "(no value) used as value");
    return false;
  }
  if (IsUntyped(probe.type)) ConvertUntyped(&probe, types_.Default(probe.type));  // complex(1, 2)
  std::vector<Type*> types;
  // Each tuple field becomes one argument. A single-valued call gives one argument.
  if (probe.type->kind == Kind::kTuple) {
    for (auto& f : probe.type->fields) types.push_back(f.type);
  } else {
    types.push_back(probe.type);
  }
  // The call is moved to list2, and the argument list is rebuilt from identifiers that name the
  // hidden locals.
  n->list2 = {args[0]};
  args.clear();
  for (size_t i = 0; i < types.size(); ++i) {
    Node* ident = prog_->arena().New(NodeKind::kIdent, n->pos);
    // A name no Go identifier can take, unique to this call.
    ident->name = "." + std::to_string(reinterpret_cast<uintptr_t>(n)) + "." + std::to_string(i);
    // Each hidden local is declared in the current scope and marked as used, so it never triggers
    // an unused-variable error.
    Object* o = DeclareVar(scope_, ident, types[i]);
    o->used = true;
    args.push_back(ident);
  }
  return true;
}

// Checks a call to built-in id and records id on the node. The want lambda checks the argument
// count and reports an error naming the callee.
void Checker::BuiltinCall(Node* n, Operand* x, Builtin id) {
  n->builtin = id;
  auto& args = n->list;
  auto want = [&](size_t lo, size_t hi) {
    if (args.size() < lo || args.size() > hi) {
      Error(n->pos, std::string(args.size() < lo ? "not enough" : "too many") + " arguments for " +
                        std::string(n->a->kind == NodeKind::kIdent ? n->a->name : "builtin") +
                        "(...)");
      return false;
    }
    return true;
  };
  x->mode = Mode::kValue;
  Type* int_type = types_.Basic(Kind::kInt);
  if (!SpreadBuiltinResults(n, id)) {
    x->mode = Mode::kInvalid;
    return;
  }
  // `...` is allowed only with append.
  if (n->flag && id != Builtin::kAppend) {
    Error(n->pos, "invalid use of ... with built-in");
    x->mode = Mode::kInvalid;
    return;
  }
  switch (id) {
    case Builtin::kLen:
    case Builtin::kCap: {
      if (!want(1, 1)) break;
      Operand y;
      Expr(args[0], &y);
      if (y.invalid()) break;
      Type* u = Under(y.type);
      // len and cap also accept a pointer to an array and measure the array it points to.
      if (u->kind == Kind::kPointer && UKind(u->elem) == Kind::kArray) u = Under(u->elem);
      bool ok = false;
      switch (u->kind) {
        case Kind::kString:
        case Kind::kUntypedString:
          // cap is not defined on strings. len of a constant string folds to its byte count, so
          // len("ab") is 2.
          ok = id == Builtin::kLen;
          if (ok && y.mode == Mode::kConstant) {
            x->mode = Mode::kConstant;
            x->cv =
                std::make_shared<Constant>(Constant::Int64(static_cast<int64_t>(y.cv->s.size())));
          }
          if (IsUntyped(y.type)) ConvertUntyped(&y, types_.Basic(Kind::kString));
          break;
        case Kind::kArray:
          ok = true;
          // The length of an array is a constant unless the argument contains a call or a receive.
          if (!HasCallOrRecv(args[0])) {
            x->mode = Mode::kConstant;
            x->cv = std::make_shared<Constant>(Constant::Int64(u->len));
          }
          break;
        case Kind::kSlice:
        case Kind::kChan:
          ok = true;
          break;
        case Kind::kMap:
          ok = id == Builtin::kLen;
          break;
        default:
          break;
      }
      if (!ok) {
        Error(args[0]->pos, "invalid argument: " + TypeString(y.type) + " for " +
                                (id == Builtin::kLen ? "len" : "cap"));
        x->mode = Mode::kInvalid;
        return;
      }
      x->type = int_type;
      return;
    }
    case Builtin::kAppend: {
      if (args.empty()) {
        Error(n->pos, "not enough arguments for append()");
        break;
      }
      Operand s;
      Expr(args[0], &s);
      if (s.invalid()) break;
      // An untyped nil has no slice type to take the element type from, so it is rejected.
      if (s.type->kind == Kind::kUntypedNil) {
        Error(args[0]->pos, "first argument to append must be a typed slice; have untyped nil");
        break;
      }
      Type* u = Under(s.type);
      if (u->kind != Kind::kSlice) {
        Error(args[0]->pos, "invalid argument: " + TypeString(s.type) +
                                " (first argument to append must be a slice)");
        break;
      }
      // `append(s, t...)` needs exactly two arguments. A string may be spread into a byte slice.
      if (n->flag) {
        if (args.size() != 2) {
          Error(n->pos, "can only use ... with final argument");
          break;
        }
        Operand t;
        Expr(args[1], &t, s.type);
        if (t.invalid()) break;
        if (UKind(u->elem) == Kind::kUint8 && IsString(t.type)) {
          if (IsUntyped(t.type)) ConvertUntyped(&t, types_.Basic(Kind::kString));
        } else {
          // The spread operand needs only to be assignable to []E, not to the first
          // argument's (possibly named) type.
          Assign(&t, types_.Slice(u->elem), "append");
        }
      } else {
        // Each extra argument is checked against the element type and must be assignable to it.
        for (size_t i = 1; i < args.size(); ++i) {
          Operand e;
          Expr(args[i], &e, u->elem);
          if (!e.invalid()) Assign(&e, u->elem, "argument to append");
        }
      }
      // The result keeps the first argument's type, including a named slice type.
      x->type = s.type;
      return;
    }
    case Builtin::kMake: {
      if (args.empty()) {
        Error(n->pos, "not enough arguments for make()");
        break;
      }
      Type* t = TypeExpr(args[0]);
      Type* u = Under(t);
      // Argument counts: slices take 2 or 3 (type, len, cap), maps and channels take 1 or 2. An
      // invalid type kind is not reported again.
      size_t lo = 1, hi = 1;
      if (u->kind == Kind::kSlice)
        lo = 2, hi = 3;
      else if (u->kind == Kind::kMap || u->kind == Kind::kChan)
        lo = 1, hi = 2;
      else if (u->kind != Kind::kInvalid) {
        Error(args[0]->pos, "invalid argument: cannot make " + TypeString(t) +
                                "; type must be slice, map, or channel");
        x->mode = Mode::kInvalid;
        return;
      }
      if (!want(lo, hi)) break;
      std::vector<int64_t> consts;
      for (size_t i = 1; i < args.size(); ++i) {
        Operand y;
        Expr(args[i], &y, int_type);
        if (y.invalid()) continue;
        if (y.mode == Mode::kConstant) {
          // Each constant size must be integral, non-negative and fit in int64. An argument that
          // fails is reported and skipped, so it is not added to consts.
          if (!y.cv->IsIntegral() && (IsUntyped(y.type) || !IsInteger(y.type))) {
            Error(args[i]->pos, y.cv->String() + " (untyped float constant) truncated to int");
            continue;
          }
          if (y.cv->ToInt() < 0) {
            Error(args[i]->pos, "invalid argument: index " + y.cv->String() +
                                    " (constant of type int) must not be negative");
            continue;
          }
          if (!y.cv->FitsInt64()) {
            Error(args[i]->pos, "len argument too large in make(" + TypeString(t) + ")");
            continue;
          }
          consts.push_back(y.cv->Int64());
          if (IsUntyped(y.type)) ConvertUntyped(&y, int_type);
        } else if (!IsInteger(y.type)) {
          Error(args[i]->pos, "cannot convert " + TypeString(y.type) + " to type int");
        } else if (IsUntyped(y.type)) {
          ConvertUntyped(&y, int_type);
        }
      }
      // When both len and cap are valid constants, len greater than cap is reported. For example,
      // make([]int, 5, 3).
      if (consts.size() == 2 && consts[0] > consts[1]) {
        Error(args[1]->pos, "invalid argument: length and capacity swapped");
      }
      x->type = t;
      return;
    }
    case Builtin::kNew: {
      if (!want(1, 1)) break;
      x->type = types_.Pointer(TypeExpr(args[0]));
      return;
    }
    case Builtin::kDelete: {
      if (!want(2, 2)) break;
      Operand m, k;
      Expr(args[0], &m);
      if (m.invalid()) break;
      if (UKind(m.type) != Kind::kMap) {
        Error(args[0]->pos, "invalid argument: " + TypeString(m.type) + " is not a map");
        break;
      }
      // The key is checked with the map's key type as hint and must be assignable to it. delete
      // produces no value.
      Expr(args[1], &k, Under(m.type)->key);
      if (!k.invalid()) Assign(&k, Under(m.type)->key, "argument to delete");
      x->mode = Mode::kNoValue;
      x->type = types_.Tuple({});
      return;
    }
    case Builtin::kCopy: {
      if (!want(2, 2)) break;
      Operand d, s;
      Expr(args[0], &d);
      Expr(args[1], &s);
      if (d.invalid() || s.invalid()) break;
      if (UKind(d.type) != Kind::kSlice) {
        Error(n->pos, "invalid argument: copy expects slice arguments");
        break;
      }
      // copy from a string into a byte slice is allowed. Otherwise both arguments must be slices
      // with identical element types. The result is the int count of elements copied.
      if (IsString(s.type) && UKind(Under(d.type)->elem) == Kind::kUint8) {
        if (IsUntyped(s.type)) ConvertUntyped(&s, types_.Basic(Kind::kString));
      } else if (UKind(s.type) != Kind::kSlice ||
                 !Identical(Under(d.type)->elem, Under(s.type)->elem)) {
        Error(n->pos, "invalid argument: arguments to copy have different element types");
        break;
      }
      x->type = int_type;
      return;
    }
    case Builtin::kPanic: {
      if (!want(1, 1)) break;
      Operand y;
      // panic accepts any value: the argument is checked against the empty interface.
      Expr(args[0], &y, types_.empty_interface);
      if (!y.invalid()) Assign(&y, types_.empty_interface, "argument to panic");
      x->mode = Mode::kNoValue;
      x->type = types_.Tuple({});
      return;
    }
    case Builtin::kPrint:
    case Builtin::kPrintln: {
      // A single argument is examined with RawExpr, so a multi-valued call that is still a tuple
      // is accepted as is.
      if (args.size() == 1 && !n->flag) {
        // print(f()) with a multi-valued f prints every result.
        Operand y;
        RawExpr(args[0], &y, nullptr);
        if (!y.invalid() && y.type && y.type->kind == Kind::kTuple && y.mode != Mode::kNoValue) {
          x->mode = Mode::kNoValue;
          x->type = types_.Tuple({});
          return;
        }
        // Types, built-ins, packages and calls with no value cannot be printed.
        if (y.mode == Mode::kType || y.mode == Mode::kBuiltin || y.mode == Mode::kPackage ||
            y.mode == Mode::kNoValue) {
          Error(args[0]->pos,
                y.mode == Mode::kNoValue ? "(no value) used as value" : "not an expression");
          y.mode = Mode::kInvalid;
        }
        // An untyped nil has no type to print and is rejected. Other untyped arguments take their
        // default type, so print(1) prints an int.
        if (!y.invalid() && IsUntyped(y.type)) {
          if (y.type->kind == Kind::kUntypedNil)
            Error(args[0]->pos, "use of untyped nil in argument to built-in print");
          else
            DefaultType(&y);
        }
        x->mode = Mode::kNoValue;
        x->type = types_.Tuple({});
        return;
      }
      for (Node* a : args) {
        Operand y;
        Expr(a, &y);
        if (y.invalid()) continue;
        if (y.type->kind == Kind::kUntypedNil) {
          Error(a->pos, "use of untyped nil in argument to built-in print");
          continue;
        }
        if (IsUntyped(y.type)) {
          DefaultType(&y);
        }
      }
      x->mode = Mode::kNoValue;
      x->type = types_.Tuple({});
      return;
    }
    case Builtin::kRecover: {
      if (!want(0, 0)) break;
      // The enclosing function is flagged as containing a recover call.
      if (func_) func_->has_recover = true;
      x->type = types_.empty_interface;
      return;
    }
    case Builtin::kClose: {
      if (!want(1, 1)) break;
      Operand c;
      Expr(args[0], &c);
      if (c.invalid()) break;
      if (UKind(c.type) != Kind::kChan) {
        Error(args[0]->pos, "invalid operation: non-chan argument to close");
        break;
      }
      // Closing a receive-only channel is rejected. Bidirectional and send-only channels are
      // accepted.
      if (Under(c.type)->dir == ChanDir::kRecv) {
        Error(args[0]->pos, "invalid operation: cannot close receive-only channel");
        break;
      }
      x->mode = Mode::kNoValue;
      x->type = types_.Tuple({});
      return;
    }
    case Builtin::kComplex: {
      if (!want(2, 2)) break;
      Operand r, i;
      Expr(args[0], &r);
      Expr(args[1], &i);
      if (r.invalid() || i.invalid()) break;
      // MatchTypes gives both parts a common type. Two untyped constants then fold to an untyped
      // complex constant, so complex(1, 2) is 1+2i.
      if (!MatchTypes(this, &r, &i)) break;
      if (IsUntyped(r.type) && r.mode == Mode::kConstant && i.mode == Mode::kConstant) {
        x->mode = Mode::kConstant;
        x->type = types_.Basic(Kind::kUntypedComplex);
        x->cv = std::make_shared<Constant>(Constant::Complex(r.cv->ToRat(), i.cv->ToRat()));
        return;
      }
      // Untyped parts that are not both constant default to float64.
      if (IsUntyped(r.type)) {
        ConvertUntyped(&r, types_.Basic(Kind::kFloat64));
        ConvertUntyped(&i, types_.Basic(Kind::kFloat64));
      }
      if (!Identical(r.type, i.type) || !IsFloat(r.type)) {
        Error(n->pos, "invalid operation: complex arguments have type mismatch or are not floats");
        break;
      }
      // float32 parts give complex64. Any other float type gives complex128.
      x->type =
          types_.Basic(UKind(r.type) == Kind::kFloat32 ? Kind::kComplex64 : Kind::kComplex128);
      if (r.mode == Mode::kConstant && i.mode == Mode::kConstant) {
        x->mode = Mode::kConstant;
        x->cv = std::make_shared<Constant>(Constant::Complex(r.cv->ToRat(), i.cv->ToRat()));
      }
      return;
    }
    case Builtin::kReal:
    case Builtin::kImag: {
      if (!want(1, 1)) break;
      Operand c;
      Expr(args[0], &c);
      if (c.invalid()) break;
      // An untyped numeric constant is promoted to complex first. So real(3) is untyped float 3,
      // and imag(3) is 0.
      if (c.mode == Mode::kConstant && IsUntyped(c.type) && IsNumeric(c.type)) {
        Constant v = ConstPromote(*c.cv, Constant::K::kComplex);
        x->mode = Mode::kConstant;
        x->type = types_.Basic(Kind::kUntypedFloat);
        x->cv = std::make_shared<Constant>(Constant::Float(id == Builtin::kReal ? v.re : v.im));
        return;
      }
      if (!IsComplex(c.type)) {
        Error(args[0]->pos, "invalid argument: " + TypeString(c.type) + " not of complex type");
        break;
      }
      // complex64 gives float32. Any other complex type gives float64.
      x->type = types_.Basic(UKind(c.type) == Kind::kComplex64 ? Kind::kFloat32 : Kind::kFloat64);
      if (c.mode == Mode::kConstant) {
        x->mode = Mode::kConstant;
        x->cv =
            std::make_shared<Constant>(Constant::Float(id == Builtin::kReal ? c.cv->re : c.cv->im));
      }
      return;
    }
    case Builtin::kSizeof:
    case Builtin::kAlignof:
    case Builtin::kOffsetof: {
      if (!want(1, 1)) break;
      Operand y;
      Expr(args[0], &y);
      if (y.invalid()) break;
      // An untyped argument is measured at its default type, so Sizeof(1) measures int.
      if (IsUntyped(y.type)) DefaultType(&y);
      int64_t v = 0;
      if (id == Builtin::kSizeof) {
        v = GoSizeof(y.type);
      } else if (id == Builtin::kAlignof) {
        v = GoAlignof(y.type);
      } else {
        Node* sel = args[0];
        while (sel->kind == NodeKind::kParen) sel = sel->a;
        // Offsetof needs a selector whose receiver has a type. Parentheses around the selector are
        // skipped.
        if (sel->kind != NodeKind::kSelector || !sel->a->type || !sel->b) {
          Error(args[0]->pos, "invalid argument: unsafe.Offsetof needs a selector expression");
          break;
        }
        // The offset of the field within the outer struct: the path runs through the
        // embedded fields and ends with the field itself.
        Type* cur = sel->a->type;
        // A pointer receiver is dereferenced before walking the struct.
        if (UKind(cur) == Kind::kPointer) cur = Under(cur)->elem;
        // Field offsets are summed along the selector path. For example, an embedded field at
        // offset 8 holding the field at offset 4 gives 12. The walk stops at the first step that
        // is not a struct or has an out-of-range index.
        for (int idx : sel->path) {
          Type* st = Under(cur);
          if (!st || st->kind != Kind::kStruct || idx < 0 ||
              static_cast<size_t>(idx) >= st->fields.size())
            break;
          v += GoFieldOffset(st, static_cast<size_t>(idx));
          cur = st->fields[static_cast<size_t>(idx)].type;
        }
      }
      // Each of the three functions yields a uintptr constant.
      x->mode = Mode::kConstant;
      x->type = types_.Basic(Kind::kUintptr);
      x->cv = std::make_shared<Constant>(Constant::Int64(v));
      return;
    }
    case Builtin::kAdd:
    case Builtin::kSlice: {
      if (!want(2, 2)) break;
      Operand ptr, len;
      // The pointer argument gets unsafe.Pointer as hint for Add. The length gets int as hint for
      // both.
      Expr(args[0], &ptr, id == Builtin::kAdd ? types_.Basic(Kind::kUnsafePointer) : nullptr);
      Expr(args[1], &len, int_type);
      if (ptr.invalid() || len.invalid()) break;
      const char* name = id == Builtin::kAdd ? "unsafe.Add" : "unsafe.Slice";
      if (id == Builtin::kAdd) {
        Assign(&ptr, types_.Basic(Kind::kUnsafePointer), "argument to unsafe.Add");
        if (ptr.invalid()) break;
      } else if (UKind(ptr.type) != Kind::kPointer) {
        Error(args[0]->pos, "invalid argument: " + TypeString(ptr.type) + " is not a pointer");
        break;
      }
      // The length must have an integer type or be an untyped constant. A constant length must be
      // integral and fit in int64.
      if (!IsInteger(len.type) && !(len.mode == Mode::kConstant && IsUntyped(len.type))) {
        Error(args[1]->pos, "cannot use " + TypeString(len.type) + " as integer length in " + name);
        break;
      }
      if (len.mode == Mode::kConstant) {
        if (!len.cv->IsIntegral() || !len.cv->FitsInt64()) {
          Error(args[1]->pos, "cannot use " + len.cv->String() + " as int value in " + name);
          break;
        }
        // A negative constant length is rejected only for Slice. Add accepts a negative offset.
        if (id == Builtin::kSlice && len.cv->Int64() < 0) {
          Error(args[1]->pos,
                "invalid argument: length " + len.cv->String() + " must not be negative");
          break;
        }
        if (IsUntyped(len.type)) ConvertUntyped(&len, int_type);
      }
      // Add returns unsafe.Pointer. Slice returns a slice of the pointer's element type.
      x->type = id == Builtin::kAdd ? types_.Basic(Kind::kUnsafePointer)
                                    : types_.Slice(Under(ptr.type)->elem);
      return;
    }
    default:
      Error(n->pos, "unsupported built-in function");
      break;
  }
  // Every case that breaks, rather than returning, leaves the call invalid.
  x->mode = Mode::kInvalid;
}

}  // namespace drovo::interp
