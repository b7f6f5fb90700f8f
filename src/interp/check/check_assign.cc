// Untyped values, representability, assignability and convertibility.
#include <algorithm>
#include <cmath>
#include <limits>

#include "check/checker_impl.h"

namespace drovo::interp {

namespace {

// The float32 nearest to q, ties to even (infinity beyond the largest float32). Going through
// double first would round twice: max32 + ulp/2 - ulp/2^64 must give max32, not infinity.
float RoundFloat32(const mpq_class& q) {
  int sign = sgn(q);
  if (sign == 0) return 0;
  mpq_class a = abs(q);
  // e: 2^e <= a < 2^(e+1).
  long e = static_cast<long>(mpz_sizeinbase(a.get_num_mpz_t(), 2)) -
           static_cast<long>(mpz_sizeinbase(a.get_den_mpz_t(), 2));
  auto pow2 = [](long k) {
    mpz_class p = 1;
    p <<= static_cast<mp_bitcnt_t>(k < 0 ? -k : k);
    return k < 0 ? mpq_class(mpz_class(1), p) : mpq_class(p);
  };
  if (a < pow2(e)) --e;
  float inf = std::numeric_limits<float>::infinity();
  // The largest float32 is below 2^128, and anything under 2^-200 is far below the smallest
  // subnormal, 2^-149.
  if (e > 128) return sign * inf;
  if (e < -200) return sign * 0.0f;
  // Keep 24 significant bits (fewer below the normal range).
  long shift = 23 - std::max(e, -126L);
  mpq_class m = a * pow2(shift);
  mpz_class i = m.get_num() / m.get_den();
  mpq_class frac = m - mpq_class(i);
  int half = cmp(frac, mpq_class(1, 2));
  // Rounds half to even on the discarded fraction; i may reach 2^24, which is still exact.
  if (half > 0 || (half == 0 && mpz_odd_p(i.get_mpz_t()))) ++i;
  double r = std::ldexp(i.get_d(), static_cast<int>(-shift));
  // i has at most 25 bits, so r is exact in double, and a value rounded up past the largest
  // float32 still becomes infinity here.
  if (r > std::numeric_limits<float>::max()) return sign * inf;
  return static_cast<float>(sign * r);
}

}  // namespace

void Checker::DefaultType(Operand* x) {
  // Typed operands are left alone, and so is untyped nil, which has no default type.
  if (!x->type || !IsUntyped(x->type) || x->type->kind == Kind::kUntypedNil) return;
  ConvertUntyped(x, types_.Default(x->type));
}

// Pushes the final type down through the untyped operands of an expression tree, so each node
// records the type it ends up with.
void Checker::SetFinalType(Node* n, Type* t) {
  if (!n) return;
  n->type = t;
  switch (n->kind) {
    case NodeKind::kParen:
      SetFinalType(n->a, t);
      break;
    case NodeKind::kUnary:
      // Receive and address-of keep their operand's own type.
      if (n->op != Tok::kArrow && n->op != Tok::kAnd && n->a->type && IsUntyped(n->a->type))
        SetFinalType(n->a, t);
      break;
    case NodeKind::kBinary:
      // Comparisons yield a boolean, so their operands keep their own types.
      if (n->op == Tok::kEql || n->op == Tok::kNeq || n->op == Tok::kLss || n->op == Tok::kLeq ||
          n->op == Tok::kGtr || n->op == Tok::kGeq) {
        break;
      }
      if (n->op == Tok::kShl || n->op == Tok::kShr) {
        // Only the shifted operand takes the result type; the shift count does not.
        if (n->a->type && IsUntyped(n->a->type)) SetFinalType(n->a, t);
        break;
      }
      if (n->a->type && IsUntyped(n->a->type)) SetFinalType(n->a, t);
      if (n->b->type && IsUntyped(n->b->type)) SetFinalType(n->b, t);
      break;
    default:
      break;
  }
}

// Reports whether c fits type t, and writes the converted value to *rounded only on success.
bool Checker::Representable(const Constant& c, Type* t, Constant* rounded) {
  Type* u = Under(t);
  if (!u) return false;
  Kind k = u->kind;
  // An invalid type accepts any constant unchanged.
  if (k == Kind::kInvalid) {
    *rounded = c;
    return true;
  }
  if (IsInteger(u)) {
    if (c.kind == Constant::K::kBool || c.kind == Constant::K::kString || !c.IsIntegral())
      return false;
    mpz_class v = c.ToInt();
    if (k == Kind::kUntypedInt || k == Kind::kUntypedRune) {
      *rounded = Constant::Int(v);
      return true;
    }
    int bits = SizeOfBits(u);
    bool is_unsigned = IsUnsigned(u);
    // The range follows from the bit size: int8 is [-128, 127] and uint8 is [0, 255].
    mpz_class lo = is_unsigned ? mpz_class(0) : -(mpz_class(1) << (bits - 1));
    mpz_class hi = is_unsigned ? (mpz_class(1) << bits) - 1 : (mpz_class(1) << (bits - 1)) - 1;
    if (v < lo || v > hi) return false;
    *rounded = Constant::Int(v);
    return true;
  }
  if (IsFloat(u)) {
    if (c.kind == Constant::K::kBool || c.kind == Constant::K::kString) return false;
    // A complex constant fits a float only when its imaginary part is zero.
    if (c.kind == Constant::K::kComplex && c.im != 0) return false;
    if (k == Kind::kUntypedFloat) {
      *rounded = Constant::Float(c.ToRat());
      return true;
    }
    // The stored value is the exact rational of the rounded number, so 0.1 as float32 keeps the
    // float32 nearest to 1/10 rather than 1/10 itself.
    double d = k == Kind::kFloat32 ? RoundFloat32(c.ToRat()) : c.ToDouble();
    if (std::isinf(d)) return false;
    *rounded = Constant::Float(mpq_class(d));
    return true;
  }
  if (IsComplex(u)) {
    if (c.kind == Constant::K::kBool || c.kind == Constant::K::kString) return false;
    Constant z = ConstPromote(c, Constant::K::kComplex);
    if (k == Kind::kUntypedComplex) {
      *rounded = z;
      return true;
    }
    double re = z.ToDouble(), im = z.ImagDouble();
    if (k == Kind::kComplex64) {
      // complex64 rounds each part to float32 separately.
      re = RoundFloat32(z.re);
      im = RoundFloat32(z.im);
    }
    if (std::isinf(re) || std::isinf(im)) return false;
    *rounded = Constant::Complex(mpq_class(re), mpq_class(im));
    return true;
  }
  if (IsString(u)) {
    if (c.kind != Constant::K::kString) return false;
    *rounded = c;
    return true;
  }
  if (IsBoolean(u)) {
    if (c.kind != Constant::K::kBool) return false;
    *rounded = c;
    return true;
  }
  return false;
}

void Checker::ConvertUntyped(Operand* x, Type* target) {
  if (x->invalid() || !IsUntyped(x->type) || !target) return;
  if (target->kind == Kind::kInvalid) return;
  if (IsUntyped(target)) {
    if (x->type->kind == Kind::kUntypedNil || target->kind == Kind::kUntypedNil) return;
    // Both untyped: the larger numeric kind wins.
    return;
  }
  Type* tu = Under(target);
  // An interface target gives untyped nil the interface type and gives any other value its default
  // type.
  if (tu->kind == Kind::kInterface) {
    if (x->type->kind == Kind::kUntypedNil) {
      x->type = target;
      SetFinalType(x->node, target);
      return;
    }
    Type* d = types_.Default(x->type);
    if (!tu->methods.empty()) return;  // the assignability check reports it
    if (x->mode == Mode::kConstant) {
      Constant r;
      if (!Representable(*x->cv, d, &r)) {
        Error(x->node ? x->node->pos : Pos{}, "cannot use " + x->cv->String() +
                                                  " (untyped constant) as " + TypeString(d) +
                                                  " value (overflows)");
        x->mode = Mode::kInvalid;
        return;
      }
      x->cv = std::make_shared<Constant>(r);
    }
    x->type = d;
    SetFinalType(x->node, d);
    // The node gets the rounded constant too, so later passes see the converted value.
    if (x->node) x->node->cv = x->cv;
    return;
  }
  if (x->type->kind == Kind::kUntypedNil) {
    if (!HasNil(target)) {
      Error(x->node ? x->node->pos : Pos{},
            "cannot use nil as " + TypeString(target) + " value in assignment");
      x->mode = Mode::kInvalid;
      return;
    }
    x->type = target;
    SetFinalType(x->node, target);
    return;
  }
  if (x->mode == Mode::kConstant) {
    Constant r;
    if (!IsConstType(target) || !Representable(*x->cv, target, &r)) {
      bool numeric = IsNumeric(x->type) && IsNumeric(target);
      // 1.5 into an int reports "(truncated)" and 300 into uint8 reports "(overflows)"; a
      // non-numeric mismatch, such as a string into an int, gets no suffix.
      std::string why =
          numeric ? (IsInteger(target) && !x->cv->IsIntegral() ? " (truncated)" : " (overflows)")
                  : "";
      Error(
          x->node ? x->node->pos : Pos{},
          "cannot use " +
              (x->node && x->node->kind == NodeKind::kBasicLit ? x->node->name : x->cv->String()) +
              " (" + TypeString(x->type) + " constant" +
              (x->node && x->node->kind == NodeKind::kBasicLit ? "" : " " + x->cv->String()) +
              ") as " + TypeString(target) + " value in " + "assignment" + why);
      x->mode = Mode::kInvalid;
      return;
    }
    x->cv = std::make_shared<Constant>(r);
    x->type = target;
    SetFinalType(x->node, target);
    if (x->node) x->node->cv = x->cv;
    return;
  }
  // Untyped non-constant values: booleans from comparisons, shifted untyped constants.
  bool ok = (x->type->kind == Kind::kUntypedBool && IsBoolean(target)) ||
            (IsNumeric(x->type) && IsNumeric(target)) || (IsString(x->type) && IsString(target));
  if (!ok) {
    Error(x->node ? x->node->pos : Pos{}, "cannot use value of type " + TypeString(x->type) +
                                              " as " + TypeString(target) + " value");
    x->mode = Mode::kInvalid;
    return;
  }
  x->type = target;
  SetFinalType(x->node, target);
}

// reason is filled in only when an interface method is missing.
bool Checker::AssignableTo(Operand* x, Type* t, std::string* reason) {
  Type* v = x->type;
  if (!v || !t) return false;
  // An invalid type on either side counts as assignable, so no second error is reported.
  if (v->kind == Kind::kInvalid || t->kind == Kind::kInvalid) return true;
  if (Identical(v, t)) return true;
  Type* vu = Under(v);
  Type* tu = Under(t);
  if (IsUntyped(v)) {
    if (v->kind == Kind::kUntypedNil) return HasNil(t);
    if (tu->kind == Kind::kInterface) return tu->methods.empty();
    if (x->mode == Mode::kConstant) {
      Constant r;
      return Representable(*x->cv, t, &r);
    }
    if (v->kind == Kind::kUntypedBool) return IsBoolean(t);
    return IsNumeric(v) && IsNumeric(t);
  }
  // Identical underlying types are enough when at least one side is unnamed and neither is a type
  // parameter.
  if (Identical(vu, tu) && (!v->IsNamed() || !t->IsNamed()) && vu->kind != Kind::kTypeParam)
    return true;
  if (tu->kind == Kind::kInterface && !tu->comparable_only) {
    std::string missing;
    bool wrong_ptr = false;
    if (Implements(v, t, &missing, &wrong_ptr)) return true;
    *reason =
        TypeString(v) + " does not implement " + TypeString(t) + " (" +
        (wrong_ptr ? "method " + missing + " has pointer receiver" : "missing method " + missing) +
        ")";
    return false;
  }
  // A bidirectional channel is assignable to a channel type with an identical element when at
  // least one side is unnamed.
  if (vu->kind == Kind::kChan && vu->dir == ChanDir::kBoth && tu->kind == Kind::kChan &&
      Identical(vu->elem, tu->elem) && (!v->IsNamed() || !t->IsNamed())) {
    return true;
  }
  return false;
}

void Checker::Assign(Operand* x, Type* t, const char* context) {
  if (x->invalid() || !t) return;
  // Untyped operands are converted first, so a constant brings the target type and its rounded
  // value into the check.
  if (IsUntyped(x->type)) {
    ConvertUntyped(x, t);
    if (x->invalid()) return;
  }
  std::string reason;
  if (!AssignableTo(x, t, &reason)) {
    // Identifiers are named in the message, and the operand's mode picks "variable", "constant" or
    // "value".
    std::string what = x->node && x->node->kind == NodeKind::kIdent ? x->node->name + " " : "";
    Error(x->node ? x->node->pos : Pos{}, "cannot use " + what + "(" +
                                              (x->mode == Mode::kVariable   ? "variable"
                                               : x->mode == Mode::kConstant ? "constant"
                                                                            : "value") +
                                              " of type " + TypeString(x->type) + ") as " +
                                              TypeString(t) + " value in " + context +
                                              (reason.empty() ? "" : ": " + reason));
    x->mode = Mode::kInvalid;
  }
}

bool Checker::ConvertibleTo(Operand* x, Type* t) {
  std::string reason;
  if (AssignableTo(x, t, &reason)) return true;
  Type* v = x->type;
  Type* vu = Under(v);
  Type* tu = Under(t);
  // Builds a struct type with every tag cleared, so struct types that differ only in tags count as
  // identical.
  auto strip_tags = [&](Type* a) -> Type* {
    if (!a || a->kind != Kind::kStruct) return a;
    std::vector<Field> fs = a->fields;
    for (auto& f : fs) f.tag.clear();
    return types_.Struct(fs);
  };
  if (Identical(strip_tags(vu), strip_tags(tu))) return true;
  // The same tag rule applies to the underlying types of the pointers' element types.
  if (vu->kind == Kind::kPointer && tu->kind == Kind::kPointer &&
      Identical(strip_tags(Under(vu->elem)), strip_tags(Under(tu->elem)))) {
    return true;
  }
  // Integers and floats convert among themselves, and complex types convert only to each other.
  if ((IsInteger(vu) || IsFloat(vu)) && (IsInteger(tu) || IsFloat(tu))) return true;
  if (IsComplex(vu) && IsComplex(tu)) return true;
  if (IsString(tu)) {
    // An integer converts to string, and string converts to and from slices whose element kind is
    // uint8 or int32 (byte or rune).
    if (IsInteger(vu)) return true;
    if (vu->kind == Kind::kSlice &&
        (UKind(vu->elem) == Kind::kUint8 || UKind(vu->elem) == Kind::kInt32))
      return true;
  }
  if (IsString(vu) && tu->kind == Kind::kSlice &&
      (UKind(tu->elem) == Kind::kUint8 || UKind(tu->elem) == Kind::kInt32)) {
    return true;
  }
  // A slice converts to a pointer to an array with the same element type.
  if (vu->kind == Kind::kSlice && tu->kind == Kind::kPointer && UKind(tu->elem) == Kind::kArray &&
      Identical(vu->elem, Under(tu->elem)->elem)) {
    return true;
  }
  // unsafe.Pointer converts to and from any pointer and uintptr.
  if ((vu->kind == Kind::kUnsafePointer &&
       (tu->kind == Kind::kPointer || tu->kind == Kind::kUintptr)) ||
      (tu->kind == Kind::kUnsafePointer &&
       (vu->kind == Kind::kPointer || vu->kind == Kind::kUintptr))) {
    return true;
  }
  return false;
}

}  // namespace drovo::interp
