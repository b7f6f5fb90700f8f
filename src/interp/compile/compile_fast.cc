// Fast paths for the hot shapes of loops: integer compares, index expressions and updates on
// local variables that live in the frame (no heap cell). Such a variable changes only through
// statements of its own function, never while an expression runs, so these closures read its
// slot in place, without copying the value (and its reference count) out first.
#include <functional>

#include "compile/compiler.h"

namespace drovo::interp {

namespace {

Node* Strip(Node* n) {
  while (n && n->kind == NodeKind::kParen) n = n->a;
  return n;
}

bool IsComparison(Tok op) {
  return op == Tok::kEql || op == Tok::kNeq || op == Tok::kLss || op == Tok::kLeq ||
         op == Tok::kGtr || op == Tok::kGeq;
}

// An integer operand: a frame slot or a constant.
struct IntOperand {
  int slot = -1;
  int64_t value = 0;
};

template <typename T>
bool Compare(Tok op, T a, T b) {
  switch (op) {
    case Tok::kEql:
      return a == b;
    case Tok::kNeq:
      return a != b;
    case Tok::kLss:
      return a < b;
    case Tok::kLeq:
      return a <= b;
    case Tok::kGtr:
      return a > b;
    default:
      return a >= b;
  }
}

// One closure per operator and operand shape, so the operator is not dispatched at run time.
template <typename R, typename T, Tok op>
std::function<R(Frame&)> CompareClosure(int x, IntOperand y) {
  auto wrap = [](bool b) {
    if constexpr (std::is_same_v<R, bool>)
      return b;
    else
      return Value::Bool(b);
  };
  if (y.slot >= 0) {
    return [x, y = y.slot, wrap](Frame& f) {
      return wrap(Compare<T>(op, static_cast<T>(f.slots[x].a.i), static_cast<T>(f.slots[y].a.i)));
    };
  }
  T c = static_cast<T>(y.value);
  return [x, c, wrap](Frame& f) { return wrap(Compare<T>(op, static_cast<T>(f.slots[x].a.i), c)); };
}

template <typename R, typename T>
std::function<R(Frame&)> CompareFor(Tok op, int x, IntOperand y) {
  switch (op) {
    case Tok::kEql:
      return CompareClosure<R, T, Tok::kEql>(x, y);
    case Tok::kNeq:
      return CompareClosure<R, T, Tok::kNeq>(x, y);
    case Tok::kLss:
      return CompareClosure<R, T, Tok::kLss>(x, y);
    case Tok::kLeq:
      return CompareClosure<R, T, Tok::kLeq>(x, y);
    case Tok::kGtr:
      return CompareClosure<R, T, Tok::kGtr>(x, y);
    default:
      return CompareClosure<R, T, Tok::kGeq>(x, y);
  }
}

// `x op y` swapped to `y op' x`.
Tok Mirror(Tok op) {
  switch (op) {
    case Tok::kLss:
      return Tok::kGtr;
    case Tok::kLeq:
      return Tok::kGeq;
    case Tok::kGtr:
      return Tok::kLss;
    case Tok::kGeq:
      return Tok::kLeq;
    default:
      return op;
  }
}

}  // namespace

int Compiler::LocalSlot(Node* n) {
  n = Strip(n);
  if (!n || n->kind != NodeKind::kIdent) return -1;
  Object* o = n->obj;
  if (!o || o->kind != Object::K::kVar || o->global || o->owner != fi_ || o->captured) return -1;
  return o->slot;
}

// Both operands integers of the same (non-interface) type, one a local and the other a local
// or a constant.
template <typename R>
static std::function<R(Frame&)> FastCompareOf(Node* n, const std::function<int(Node*)>& slot_of) {
  n = Strip(n);
  if (n->kind != NodeKind::kBinary || !IsComparison(n->op)) return nullptr;
  if (!IsInteger(n->a->type) || !IsInteger(n->b->type)) return nullptr;
  Node* a = n->a;
  Node* b = n->b;
  Tok op = n->op;
  if (slot_of(a) < 0) {
    std::swap(a, b);
    op = Mirror(op);
  }
  int x = slot_of(a);
  if (x < 0) return nullptr;
  // The variable's type decides signedness (a constant operand may still be untyped).
  Type* t = n->type2 ? n->type2 : a->type;
  if (!IsInteger(t)) return nullptr;
  IntOperand y;
  y.slot = slot_of(b);
  if (y.slot < 0) {
    Node* bs = Strip(b);
    if (!bs->cv || bs->mode != Mode::kConstant) return nullptr;
    y.value = ConstToValue(*bs->cv, t).a.i;
  }
  if (IsUnsigned(t)) return CompareFor<R, uint64_t>(op, x, y);
  return CompareFor<R, int64_t>(op, x, y);
}

Compiler::Cond Compiler::FastCompare(Node* n) {
  return FastCompareOf<bool>(n, [this](Node* e) { return LocalSlot(e); });
}

Eval Compiler::FastCompareValue(Node* n) {
  return FastCompareOf<Value>(n, [this](Node* e) { return LocalSlot(e); });
}

Compiler::Cond Compiler::CondExpr(Node* n) {
  Node* s = Strip(n);
  if (!(s->cv && s->mode == Mode::kConstant)) {
    if (Cond c = FastCompare(s)) return c;
    int slot = LocalSlot(s);
    if (slot >= 0) return [slot](Frame& f) { return f.slots[slot].a.i != 0; };
    // A []bool element of a local slice: tested in place.
    if (s->kind == NodeKind::kIndex && UKind(s->a->type) == Kind::kSlice && LocalSlot(s->a) >= 0 &&
        !IsUnsigned64(s->list[0]->type)) {
      int base = LocalSlot(s->a);
      int islot = LocalSlot(s->list[0]);
      if (islot >= 0) {
        return [base, islot](Frame& f) {
          const Value& sv = f.slots[base];
          int64_t k = f.slots[islot].a.i;
          f.th->CheckIndex(k, SliceLen(sv));
          return SliceData(sv)[k].a.i != 0;
        };
      }
    }
  }
  Eval e = Expr(n);
  return [e](Frame& f) { return e(f).a.i != 0; };
}

Eval Compiler::FastIndex(Node* n) {
  if (UKind(n->a->type) != Kind::kSlice || IsUnsigned64(n->list[0]->type)) return nullptr;
  int base = LocalSlot(n->a);
  if (base < 0) return nullptr;
  int islot = LocalSlot(n->list[0]);
  if (islot >= 0) {
    return [base, islot](Frame& f) {
      const Value& sv = f.slots[base];
      int64_t k = f.slots[islot].a.i;
      f.th->CheckIndex(k, SliceLen(sv));
      return SliceData(sv)[k];
    };
  }
  Eval i = Expr(n->list[0]);
  return [base, i](Frame& f) {
    int64_t k = i(f).a.i;
    const Value& sv = f.slots[base];
    f.th->CheckIndex(k, SliceLen(sv));
    return SliceData(sv)[k];
  };
}

Eval Compiler::FastIntBinary(Node* n) {
  Kind k = UKind(n->type);
  if (k != Kind::kInt && k != Kind::kInt64) return nullptr;
  int x = LocalSlot(n->a);
  if (x < 0) return nullptr;
  int y = LocalSlot(n->b);
  if (y < 0) return nullptr;
  switch (n->op) {
    case Tok::kAdd:
      return [x, y](Frame& f) {
        return Value::Int(static_cast<int64_t>(f.slots[x].a.u + f.slots[y].a.u));
      };
    case Tok::kSub:
      return [x, y](Frame& f) {
        return Value::Int(static_cast<int64_t>(f.slots[x].a.u - f.slots[y].a.u));
      };
    case Tok::kMul:
      return [x, y](Frame& f) {
        return Value::Int(static_cast<int64_t>(f.slots[x].a.u * f.slots[y].a.u));
      };
    default:
      return nullptr;
  }
}

// `s[i] = v` for a local slice s: i is evaluated, then v, then the index is checked and the
// element stored, as Go orders them.
Exec Compiler::FastIndexAssign(Node* lhs, Eval v) {
  lhs = Strip(lhs);
  if (lhs->kind != NodeKind::kIndex || UKind(lhs->a->type) != Kind::kSlice ||
      IsUnsigned64(lhs->list[0]->type))
    return nullptr;
  int base = LocalSlot(lhs->a);
  if (base < 0) return nullptr;
  int islot = LocalSlot(lhs->list[0]);
  if (islot >= 0) {
    return [base, islot, v](Frame& f) {
      Value x = v(f);
      const Value& sv = f.slots[base];
      int64_t k = f.slots[islot].a.i;
      f.th->CheckIndex(k, SliceLen(sv));
      SliceData(sv)[k] = std::move(x);
      return Ctl::kNormal;
    };
  }
  Eval i = Expr(lhs->list[0]);
  return [base, i, v](Frame& f) {
    int64_t k = i(f).a.i;
    Value x = v(f);
    const Value& sv = f.slots[base];
    f.th->CheckIndex(k, SliceLen(sv));
    SliceData(sv)[k] = std::move(x);
    return Ctl::kNormal;
  };
}

// `x += r` and `x -= r` on a local int: 64-bit wrap-around is the type's own.
Exec Compiler::FastOpAssign(Node* lhs, Tok op, Node* rhs) {
  if (op != Tok::kAdd && op != Tok::kSub) return nullptr;
  Kind k = UKind(Strip(lhs)->type);
  if (k != Kind::kInt && k != Kind::kInt64) return nullptr;
  int x = LocalSlot(lhs);
  if (x < 0) return nullptr;
  uint64_t sign = op == Tok::kAdd ? 1 : ~uint64_t{0};  // multiplying by it negates
  int y = LocalSlot(rhs);
  if (y >= 0) {
    return [x, y, sign](Frame& f) {
      f.slots[x].a.u += sign * f.slots[y].a.u;
      return Ctl::kNormal;
    };
  }
  Eval r = Expr(rhs);
  return [x, r, sign](Frame& f) {
    uint64_t d = r(f).a.u;
    f.slots[x].a.u += sign * d;
    return Ctl::kNormal;
  };
}

}  // namespace drovo::interp
