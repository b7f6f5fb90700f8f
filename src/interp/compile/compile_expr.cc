// Expressions.
#include <array>
#include <cmath>

#include "base/utf8.h"
#include "compile/compiler.h"

namespace drovo::interp {

namespace {

// Peels off any depth of nested parenthesis nodes. A null input comes back as null, so callers
// that dereference the result must pass a non-null node.
Node* Strip(Node* n) {
  while (n && n->kind == NodeKind::kParen) n = n->a;
  return n;
}

// Values that are not aliased anywhere yet need no copy when stored.
bool IsFresh(Node* n) {
  // The node must be non-null because the stripped node is dereferenced. Only composite literals,
  // calls and binary results count as fresh. Every other kind, such as identifiers, selectors and
  // index expressions, is treated as possibly shared, so callers copy it when its type needs
  // copying.
  n = Strip(n);
  switch (n->kind) {
    case NodeKind::kCompositeLit:
    case NodeKind::kCall:
    case NodeKind::kBinary:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The representation is chosen by the underlying kind of t, not by the constant's own kind. So an
// integer constant bound for float64 becomes a float Value, and a complex target promotes first,
// turning 2 into 2+0i. Any other kind first checks whether the constant holds a bool or a string.
// Otherwise it passes the constant's int64 through WrapInt with t.
Value ConstToValue(const Constant& c, Type* t) {
  Kind k = UKind(t);
  switch (k) {
    case Kind::kBool:
    case Kind::kUntypedBool:
      return Value::Bool(c.b);
    case Kind::kString:
    case Kind::kUntypedString:
      return MakeString(c.s);
    case Kind::kFloat32:
      // The value is rounded once, from the exact constant through double to float.
      return Value::Float(static_cast<float>(c.ToDouble()));
    case Kind::kFloat64:
    case Kind::kUntypedFloat:
      return Value::Float(c.ToDouble());
    case Kind::kComplex64:
      // Each part is narrowed to float on its own. The promotion is computed once per part.
      return Value::Complex(
          static_cast<float>(ConstPromote(c, Constant::K::kComplex).ToDouble()),
          static_cast<float>(ConstPromote(c, Constant::K::kComplex).ImagDouble()));
    case Kind::kComplex128:
    case Kind::kUntypedComplex: {
      Constant z = ConstPromote(c, Constant::K::kComplex);
      return Value::Complex(z.ToDouble(), z.ImagDouble());
    }
    default:
      if (c.kind == Constant::K::kBool) return Value::Bool(c.b);
      if (c.kind == Constant::K::kString) return MakeString(c.s);
      return WrapInt(t, c.Int64());
  }
}

// An untyped constant first takes its default type, so an untyped 1.5 is built as float64. The
// Value is fixed at compile time and the returned closure ignores its frame, which lets ExprTo
// evaluate it with a throwaway frame.
Eval Compiler::ConstValue(Node* n) {
  Type* t = n->type;
  if (IsUntyped(t)) t = prog_->types().Default(t);
  // For an interface-typed constant node the boxed payload is an empty Value, not the constant.
  if (IsInterface(t)) {
    Value v = MakeInterface(t, Value());
    return [v](Frame&) { return v; };
  }
  Value v = ConstToValue(*n->cv, t);
  // A value with no object reference is captured as its two scalar words only. Each call rebuilds
  // a fresh Value from those words instead of copying a stored one.
  if (!v.o) {
    int64_t i = v.a.i;
    int64_t b = v.b.i;
    return [i, b](Frame&) {
      Value r;
      r.a.i = i;
      r.b.i = b;
      return r;
    };
  }
  return [v](Frame&) { return v; };
}

// Returns a closure that evaluates n against a frame. A node the checker folded to a constant goes
// straight to ConstValue whatever its kind, so `1 + 2` never reaches Binary.
Eval Compiler::Expr(Node* n) {
  if (n->cv && n->mode == Mode::kConstant) return ConstValue(n);
  switch (n->kind) {
    case NodeKind::kParen:
      return Expr(n->a);
    case NodeKind::kIdent:
      return Ident(n);
    case NodeKind::kBasicLit:
      return ConstValue(n);
    case NodeKind::kCompositeLit:
      return CompositeLit(n);
    case NodeKind::kFuncLit:
      return FuncLit(n);
    case NodeKind::kSelector:
      return Selector(n);
    case NodeKind::kIndex:
      return Index(n);
    case NodeKind::kSliceExpr:
      return SliceExpr(n);
    case NodeKind::kTypeAssert:
      return TypeAssert(n);
    case NodeKind::kCall:
      return Call(n);
    case NodeKind::kStar: {
      // A nil pointer raises NilDereference before Deref is reached.
      Eval p = Expr(n->a);
      return [p](Frame& f) {
        Value ptr = p(f);
        if (!ptr.o) f.th->NilDereference();
        return *Deref(ptr);
      };
    }
    case NodeKind::kUnary:
      return Unary(n);
    case NodeKind::kBinary:
      return Binary(n);
    default:
      // An unlisted node kind compiles without complaint. The error is raised only when the
      // closure runs.
      return [](Frame& f) -> Value { f.th->RuntimeError("unsupported expression"); };
  }
}

// Compiles n for storing into a location of type target. An untyped nil becomes the zero Value. A
// concrete value stored into an interface is boxed with its static type as the dynamic type. A
// value whose type needs copying is copied unless IsFresh says nothing else can hold it yet, so
// the stored value shares no storage with its source.
Eval Compiler::ExprTo(Node* n, Type* target) {
  Type* from = n->type;
  if (from && from->kind == Kind::kUntypedNil) return [](Frame&) { return Value(); };
  if (target && IsInterface(target) && from && !IsInterface(from)) {
    // Constants are boxed once at compile time by running the constant closure with a throwaway
    // frame. This works because ConstValue closures never read their frame. An untyped constant
    // boxes with its default type, so untyped 3 becomes an int inside the interface.
    if (n->cv && n->mode == Mode::kConstant) {
      Type* t = IsUntyped(from) ? from : from;
      Eval c = ConstValue(n);
      Value boxed;
      Frame dummy;
      Type* dyn = prog_->types().Default(t);
      boxed = MakeInterface(dyn, c(dummy));
      return [boxed](Frame&) { return boxed; };
    }
    Eval v = Expr(n);
    bool fresh = IsFresh(n);
    if (!NeedsCopy(from) || fresh) {
      return [v, from](Frame& f) { return MakeInterface(from, v(f)); };
    }
    return [v, from](Frame& f) { return MakeInterface(from, CopyValue(from, v(f))); };
  }
  Eval v = Expr(n);
  // Without an interface target, the copy decision looks at the target type and at whether the
  // source is fresh.
  if (target && NeedsCopy(target) && !IsFresh(n)) {
    return [v, target](Frame& f) { return CopyValue(target, v(f)); };
  }
  return v;
}

// Variables live in three places. A global lives in a global cell found by slot. A local of the
// function being compiled (fi_) lives in a frame slot, and if it is captured that slot holds a
// pointer to a shared cell that must be dereferenced. A variable of an enclosing function is read
// through the closure captures, at its position in fi_->free_vars. That position matches only
// because FuncLit fills captures in free_vars order.
Eval Compiler::VarRef(Object* o) {
  if (o->global) {
    auto slot = static_cast<size_t>(o->slot);
    return [slot](Frame&) { return GlobalCell(slot)->v[0]; };
  }
  if (o->owner == fi_) {
    int slot = o->slot;
    if (o->captured) return [slot](Frame& f) { return *Deref(f.slots[slot]); };
    return [slot](Frame& f) { return f.slots[slot]; };
  }
  // The linear search runs at compile time. Each evaluation only indexes captures.
  size_t idx = 0;
  for (; idx < fi_->free_vars.size(); ++idx)
    if (fi_->free_vars[idx] == o) break;
  return [idx](Frame& f) { return *Deref(f.closure->captures[idx]); };
}

// An identifier with no object yields the zero Value. A function identifier allocates one FuncObj
// at compile time, and every evaluation returns that same object.
Eval Compiler::Ident(Node* n) {
  Object* o = n->obj;
  if (!o) return [](Frame&) { return Value(); };
  switch (o->kind) {
    case Object::K::kVar:
      return VarRef(o);
    case Object::K::kNil:
      return [](Frame&) { return Value(); };
    case Object::K::kFunc: {
      FuncCode* code = CodeForObject(o);
      auto* fo = new FuncObj;
      fo->code = code;
      Value fv = Value::Ref(fo);
      return [fv](Frame&) { return fv; };
    }
    case Object::K::kConst:
      return ConstValue(n);
    default:
      return [](Frame& f) -> Value { f.th->RuntimeError("invalid identifier use"); };
  }
}

// Follows an embedded-field path from a value of base_type.
Eval Compiler::FieldPath(Eval base, Type* base_type, const std::vector<int>& path,
                         bool* through_pointer) {
  // Each path step wraps the previous closure, so at run time the steps run outermost first. For
  // example, path {1, 0} reads field 1 of the base value and then field 0 of that value.
  Eval cur = std::move(base);
  Type* t = base_type;
  for (int idx : path) {
    Type* u = Under(t);
    // A pointer-typed step dereferences with a nil check and sets *through_pointer. The flag is
    // only ever set to true, never cleared, so the caller must initialize it.
    bool ptr = u->kind == Kind::kPointer;
    if (ptr) {
      *through_pointer = true;
      u = Under(u->elem);
    }
    size_t i = static_cast<size_t>(idx);
    if (ptr) {
      cur = [cur, i](Frame& f) {
        Value p = cur(f);
        if (!p.o) f.th->NilDereference();
        return Arr(*Deref(p))->v[i];
      };
    } else {
      cur = [cur, i](Frame& f) { return Arr(cur(f))->v[i]; };
    }
    // The next step's type comes from this struct's field list. A named type is resolved through
    // Under at the start of the next iteration.
    t = u->fields[i].type;
  }
  return cur;
}

// A qualified selector (package-qualified name) is handled like an identifier. An object kind not
// handled here yields the zero Value. Field selectors walk the node's embedded-field path from the
// operand's type.
Eval Compiler::Selector(Node* n) {
  switch (n->selector) {
    case SelectorKind::kQualified: {
      Object* o = n->obj;
      if (o->kind == Object::K::kConst) return ConstValue(n);
      if (o->kind == Object::K::kVar) return VarRef(o);
      if (o->kind == Object::K::kFunc) {
        FuncCode* code = CodeForObject(o);
        auto* fo = new FuncObj;
        fo->code = code;
        Value fv = Value::Ref(fo);
        return [fv](Frame&) { return fv; };
      }
      return [](Frame&) { return Value(); };
    }
    case SelectorKind::kField: {
      bool ptr = false;
      // Fast path: direct field of a local struct variable.
      return FieldPath(Expr(n->a), n->a->type, n->path, &ptr);
    }
    case SelectorKind::kMethod:
      return MethodValue(n);
    case SelectorKind::kMethodExpr:
      return MethodExpr(n);
    case SelectorKind::kNone:
      break;
  }
  return [](Frame& f) -> Value { f.th->RuntimeError("bad selector"); };
}

// Map reads are handled first and never fail. A nil map or a missing key yields the element type's
// zero value. The key goes through ExprTo, so a concrete key is boxed for an interface key type.
// Other bases try FastIndex first. Otherwise they check bounds through CheckIndex, where uns marks
// a 64-bit unsigned index whose value looks negative as int64.
Eval Compiler::Index(Node* n) {
  Node* idx = n->list[0];
  Type* bt = Under(n->a->type);
  Eval base = Expr(n->a);
  if (bt->kind == Kind::kMap) {
    Eval key = ExprTo(idx, bt->key);
    Type* elem = bt->elem;
    return [base, key, elem](Frame& f) {
      Value m = base(f);
      // The base is evaluated before the key, and the key is evaluated even when the map turns out
      // to be nil.
      Value k = key(f);
      if (!m.o) return Zero(elem);
      Value* v = static_cast<MapObj*>(m.o)->Find(k);
      return v ? *v : Zero(elem);
    };
  }
  if (Eval fast = FastIndex(n)) return fast;
  Eval i = Expr(idx);
  bool uns = IsUnsigned64(idx->type);
  switch (bt->kind) {
    case Kind::kString:
      return [base, i, uns](Frame& f) {
        Value s = base(f);
        int64_t k = i(f).a.i;
        f.th->CheckIndex(k, StrLen(s), uns);
        // A string index yields one byte, zero-extended through unsigned char, so a high byte such
        // as 0xFF becomes 255 rather than -1.
        return Value::Int(static_cast<unsigned char>(StrView(s)[static_cast<size_t>(k)]));
      };
    case Kind::kSlice:
      return [base, i, uns](Frame& f) {
        Value s = base(f);
        int64_t k = i(f).a.i;
        f.th->CheckIndex(k, SliceLen(s), uns);
        return SliceData(s)[k];
      };
    case Kind::kArray:
      return [base, i, uns](Frame& f) {
        Value a = base(f);
        int64_t k = i(f).a.i;
        ArrObj* arr = Arr(a);
        f.th->CheckIndex(k, static_cast<int64_t>(arr->v.size()), uns);
        return arr->v[static_cast<size_t>(k)];
      };
    case Kind::kPointer:
      return [base, i, uns](Frame& f) {
        Value p = base(f);
        int64_t k = i(f).a.i;
        if (!p.o) f.th->NilDereference();
        // A pointer to an array is nil-checked before being dereferenced, and the index is checked
        // only after that.
        ArrObj* arr = Arr(*Deref(p));
        f.th->CheckIndex(k, static_cast<int64_t>(arr->v.size()), uns);
        return arr->v[static_cast<size_t>(k)];
      };
    default:
      return [](Frame& f) -> Value { f.th->RuntimeError("bad index"); };
  }
}

// These are the 64-bit unsigned kinds, whose values above INT64_MAX read as negative through a.i.
bool IsUnsigned64(Type* t) {
  Kind k = UKind(t);
  return k == Kind::kUint || k == Kind::kUint64 || k == Kind::kUintptr;
}

namespace {

// A slice bound: `huge` when it is a 64-bit unsigned value beyond int64 (negative as int64).
struct Bound {
  // The raw 64 bits of the bound, read as a signed value.
  int64_t v;
  bool huge;
  // Only an ordinary signed bound can be negative. A huge bound never counts as negative.
  bool Negative() const { return v < 0 && !huge; }
  // A huge bound is above every ordinary bound. Two huge bounds compare as unsigned, and two
  // ordinary ones compare as signed. For example, uint64 1<<63 against a capacity of 10 has huge
  // on one side only, so it returns true.
  bool Above(Bound o) const {
    if (huge != o.huge) return huge;
    return huge ? static_cast<uint64_t>(v) > static_cast<uint64_t>(o.v) : v > o.v;
  }
  // Huge bounds print as unsigned, so 1<<63 prints as a positive number, not as INT64_MIN.
  std::string Text() const {
    return huge ? std::to_string(static_cast<uint64_t>(v)) : std::to_string(v);
  }
};

// Go's text for slice bounds of which one (at least) is a huge unsigned value, checked in the
// order Go checks them.
[[noreturn]] void HugeSliceBound(Frame& f, std::array<int64_t, 3> v, std::array<bool, 3> uns,
                                 bool has_hi, bool has_max, bool of_slice, int64_t len,
                                 int64_t cap) {
  // A bound is huge only when its expression has a 64-bit unsigned type and its bits are negative
  // as int64. The limit is always cap; callers pass len as cap for strings and arrays.
  Bound l{v[0], uns[0] && v[0] < 0}, h{v[1], uns[1] && v[1] < 0}, m{v[2], uns[2] && v[2] < 0};
  Bound limit_bound{cap, false};
  auto fail = [&](std::string text) { f.th->RuntimeError("slice bounds out of range " + text); };
  const char* limit = of_slice ? "capacity " : "length ";
  // In the three-index form the max bound is checked first, then high against max, then low
  // against high. The two-index form checks high against the limit, then low against high.
  if (has_max) {
    if (m.Negative()) fail("[::" + m.Text() + "]");
    if (m.Above(limit_bound)) fail("[::" + m.Text() + "] with " + limit + std::to_string(cap));
    if (h.Negative()) fail("[:" + h.Text() + ":]");
    if (h.Above(m)) fail("[:" + h.Text() + ":" + m.Text() + "]");
    if (l.Negative()) fail("[" + l.Text() + "::]");
    if (l.Above(h)) fail("[" + l.Text() + ":" + h.Text() + ":]");
  } else {
    if (h.Negative()) fail("[:" + h.Text() + "]");
    if (h.Above(limit_bound)) {
      // When the high bound was written and the operand is a slice, the message names the
      // capacity. Otherwise it names the length and shows len.
      fail("[:" + h.Text() + "] with " + (has_hi ? limit : "length ") +
           std::to_string(has_hi && of_slice ? cap : len));
    }
    if (l.Negative()) fail("[" + l.Text() + ":]");
    if (l.Above(h)) fail("[" + l.Text() + ":" + h.Text() + "]");
  }
  // This last error is never reached with a huge bound present. A huge bound is Above every
  // ordinary bound and the limit is never huge, so one of the checks above fires first.
  f.th->RuntimeError("slice bounds out of range [" + l.Text() + ":" + h.Text() + "]");
}

}  // namespace

// All three bounds are compiled once and share one checking closure, used by every base kind. A
// missing bound defaults to 0 for low, len for high and cap for max. Checks run in Go's order with
// Go's message texts. For example, s[5:2] on a slice of capacity 8 reports "[5:2]".
Eval Compiler::SliceExpr(Node* n) {
  Type* bt = Under(n->a->type);
  Eval lo = n->b ? Expr(n->b) : Eval();
  Eval hi = n->c ? Expr(n->c) : Eval();
  Eval mx = n->d ? Expr(n->d) : Eval();
  // Go's texts: a bound is checked against the capacity of a slice and the length of an
  // array or string; a negative bound is shown without the limit.
  bool of_slice = bt->kind == Kind::kSlice;
  // A bound of a 64-bit unsigned type that is negative as int64 is a number beyond any length
  // (and shown as such).
  std::array<bool, 3> uns = {n->b && IsUnsigned64(n->b->type), n->c && IsUnsigned64(n->c->type),
                             n->d && IsUnsigned64(n->d->type)};
  // The closure takes len and cap, which are equal for strings and arrays, and writes the resolved
  // low, high and max.
  auto bounds = [lo, hi, mx, of_slice, uns](Frame& f, int64_t len, int64_t cap, int64_t* l,
                                            int64_t* h, int64_t* m) {
    *l = lo ? lo(f).a.i : 0;
    *h = hi ? hi(f).a.i : len;
    *m = mx ? mx(f).a.i : cap;
    // A huge unsigned bound would pass the signed checks below as a negative number. It is
    // therefore diverted to HugeSliceBound, which always raises an error.
    if ((uns[0] && *l < 0) || (uns[1] && *h < 0) || (uns[2] && *m < 0)) [[unlikely]]
      HugeSliceBound(f, {*l, *h, *m}, uns, hi != nullptr, mx != nullptr, of_slice, len, cap);
    auto fail = [&](std::string text) { f.th->RuntimeError("slice bounds out of range " + text); };
    const char* limit = of_slice ? "capacity " : "length ";
    if (mx && *m < 0) fail("[::" + std::to_string(*m) + "]");
    if (mx && *m > cap) fail("[::" + std::to_string(*m) + "] with " + limit + std::to_string(cap));
    if (mx) {
      if (*h < 0) fail("[:" + std::to_string(*h) + ":]");
      if (*h > *m) fail("[:" + std::to_string(*h) + ":" + std::to_string(*m) + "]");
      if (*l < 0) fail("[" + std::to_string(*l) + "::]");
      if (*l > *h) fail("[" + std::to_string(*l) + ":" + std::to_string(*h) + ":]");
      return;
    }
    if (*h < 0) fail("[:" + std::to_string(*h) + "]");
    // In the two-index form, high is checked against cap, not len. A slice may therefore be
    // resliced past its length up to its capacity. For strings and arrays the two limits are
    // equal.
    if (*h > cap) {
      fail("[:" + std::to_string(*h) + "] with " + (hi ? limit : "length ") +
           std::to_string(hi && of_slice ? cap : len));
    }
    if (*l < 0) fail("[" + std::to_string(*l) + ":]");
    if (*l > *h) fail("[" + std::to_string(*l) + ":" + std::to_string(*h) + "]");
  };
  if (bt->kind == Kind::kString) {
    Eval base = Expr(n->a);
    return [base, bounds](Frame& f) {
      Value s = base(f);
      int64_t l, h, m;
      bounds(f, StrLen(s), StrLen(s), &l, &h, &m);
      // An empty string slice returns the zero Value instead of a Value still referring to the
      // source bytes.
      if (h == l) return Value();
      Value r = s;
      // The result shares the source's bytes. Word a moves the start by low, and word b becomes
      // the new length.
      r.a.i += l;
      r.b.i = h - l;
      return r;
    };
  }
  if (bt->kind == Kind::kSlice) {
    Eval base = Expr(n->a);
    return [base, bounds](Frame& f) {
      Value s = base(f);
      int64_t l, h, m;
      bounds(f, SliceLen(s), SliceCap(s), &l, &h, &m);
      // The bounds are checked before the nil test, so a nil slice still fails on out-of-range
      // bounds.
      if (!s.o) return Value();
      Value r = s;
      r.a.i += l;
      // Length sits in the low 32 bits and capacity above them. For low=2, high=5, max=8 the
      // result is 3 | (6 << 32).
      r.b.i = (h - l) | ((m - l) << 32);
      return r;
    };
  }
  // Arrays (addressable) and pointers to arrays.
  Eval arr;
  // An array operand is reached through PtrOf, so the slice refers to the variable's own storage,
  // not to a copy of the array.
  if (bt->kind == Kind::kArray) {
    Eval p = PtrOf(n->a);
    arr = [p](Frame& f) { return *Deref(p(f)); };
  } else {
    Eval p = Expr(n->a);
    arr = [p](Frame& f) {
      Value ptr = p(f);
      if (!ptr.o) f.th->NilDereference();
      return *Deref(ptr);
    };
  }
  return [arr, bounds](Frame& f) {
    Value a = arr(f);
    ArrObj* obj = Arr(a);
    int64_t len = static_cast<int64_t>(obj->v.size());
    int64_t l, h, m;
    bounds(f, len, len, &l, &h, &m);
    // For arrays, len serves as both limits, and the result has length high-low and capacity
    // max-low.
    return MakeSliceValue(obj, l, h - l, m - l);
  };
}

// The literal's type comes from type2. Every element is compiled through ExprTo against its field
// or element type, so it is boxed or copied as needed. For each entry, n->path gives the resolved
// field or element index, so keyed and positional entries are handled alike. When elided_pointer
// is set, the built value is placed in a one-element cell and a pointer to it is returned.
Eval Compiler::CompositeLit(Node* n) {
  Type* t = n->type2;
  Type* u = Under(t);
  Eval build;
  if (u->kind == Kind::kStruct) {
    std::vector<std::pair<size_t, Eval>> inits;
    for (size_t i = 0; i < n->list.size(); ++i) {
      Node* e = n->list[i];
      size_t field = static_cast<size_t>(n->path[i]);
      Node* v = e->kind == NodeKind::kKeyValue ? e->b : e;
      inits.emplace_back(field, ExprTo(v, u->fields[field].type));
    }
    build = [t, u, inits](Frame& f) {
      // Building starts from Zero(t), so fields the literal does not list keep their zero values.
      Value s = Zero(t);
      ArrObj* a = Arr(s);
      for (auto& [i, e] : inits) {
        // Every entry is evaluated, and the blank-field check applies only at the store.
        Value x = e(f);
        // Blank fields are evaluated but never stored: they stay zero, as in gc.
        if (u->fields[i].name != "_") a->v[i] = std::move(x);
      }
      return s;
    };
  } else if (u->kind == Kind::kArray || u->kind == Kind::kSlice) {
    std::vector<std::pair<size_t, Eval>> inits;
    for (size_t i = 0; i < n->list.size(); ++i) {
      Node* e = n->list[i];
      Node* v = e->kind == NodeKind::kKeyValue ? e->b : e;
      inits.emplace_back(static_cast<size_t>(n->path[i]), ExprTo(v, u->elem));
    }
    // An array uses its declared length, while a slice uses the element count recorded on the
    // node.
    size_t len =
        u->kind == Kind::kArray ? static_cast<size_t>(u->len) : static_cast<size_t>(n->elements);
    Type* elem = u->elem;
    bool slice = u->kind == Kind::kSlice;
    build = [inits, len, elem, slice](Frame& f) {
      ArrObj* a = NewArr(len);
      Value holder = Value::Ref(a);
      // Only element types that need copying get an explicit zero. Other elements keep what NewArr
      // gives them.
      if (NeedsCopy(elem)) {
        for (auto& e : a->v) e = Zero(elem);
      }
      // Entries are evaluated in source order into fixed indices. Two entries naming the same
      // index leave the later value.
      for (auto& [i, e] : inits) a->v[i] = e(f);
      if (slice) return MakeSliceValue(a, 0, static_cast<int64_t>(len), static_cast<int64_t>(len));
      return holder;
    };
  } else if (u->kind == Kind::kMap) {
    std::vector<std::pair<Eval, Eval>> inits;
    // Each entry's key and value are compiled against the map's key and element types.
    for (Node* e : n->list) inits.emplace_back(ExprTo(e->a, u->key), ExprTo(e->b, u->elem));
    build = [t, inits](Frame& f) {
      auto* m = new MapObj(t);
      Value mv = Value::Ref(m);
      for (auto& [k, v] : inits) {
        Value key = k(f);
        // Within each entry the key is evaluated before the value, and entries are inserted in
        // source order.
        Value val = v(f);
        *m->Insert(key) = std::move(val);
      }
      return mv;
    };
  } else {
    return [](Frame& f) -> Value { f.th->RuntimeError("bad composite literal"); };
  }
  if (n->elided_pointer) {
    return [build](Frame& f) {
      ArrObj* cell = NewArr(1);
      Value p = MakePointer(cell, 0);
      cell->v[0] = build(f);
      return p;
    };
  }
  return build;
}

// For each captured variable, the code records where the enclosing function keeps it: in its own
// frame slot, or in its own closure captures. At run time the new closure's captures are filled in
// free_vars order, which VarRef, PtrOf and AddrOf rely on. Captures copy the slot Value, which for
// a captured local is the pointer to its cell. The enclosing function and the closure therefore
// share the variable, not a snapshot of it.
Eval Compiler::FuncLit(Node* n) {
  FuncInfo* fi = n->func;
  FuncCode* code = CodeFor(fi);
  struct Src {
    bool from_slot;
    size_t index;
  };
  std::vector<Src> srcs;
  for (Object* o : fi->free_vars) {
    if (o->owner == fi_) {
      srcs.push_back({true, static_cast<size_t>(o->slot)});
    } else {
      size_t idx = 0;
      for (; idx < fi_->free_vars.size(); ++idx)
        if (fi_->free_vars[idx] == o) break;
      srcs.push_back({false, idx});
    }
  }
  if (srcs.empty()) {
    // A literal that captures nothing is one func value, made once: in Go such a literal is
    // static too, and evaluating it allocates nothing (runtime.MemStats.Mallocs shows it).
    auto* fo = new FuncObj;
    // The single FuncObj is retained, so every evaluation can hand out the same object.
    Retain(fo);  // lives as long as its code
    fo->code = code;
    return [fo](Frame&) { return Value::Ref(fo); };
  }
  // A capturing literal allocates a new FuncObj with its own captures vector at each evaluation.
  return [code, srcs](Frame& f) {
    auto* fo = new FuncObj;
    Value fv = Value::Ref(fo);
    fo->code = code;
    fo->captures.reserve(srcs.size());
    for (const Src& s : srcs)
      fo->captures.push_back(s.from_slot ? f.slots[s.index] : f.closure->captures[s.index]);
    return fv;
  };
}

// &T{...} allocates a fresh cell at each evaluation. Any other & goes through PtrOf, and a receive
// returns only the received value.
Eval Compiler::Unary(Node* n) {
  if (n->op == Tok::kAnd) {
    Node* e = Strip(n->a);
    if (e->kind == NodeKind::kCompositeLit) {
      Eval v = Expr(e);
      return [v](Frame& f) {
        ArrObj* cell = NewArr(1);
        Value p = MakePointer(cell, 0);
        cell->v[0] = v(f);
        return p;
      };
    }
    return PtrOf(n->a);
  }
  if (n->op == Tok::kArrow) {
    Eval c = Expr(n->a);
    return [c](Frame& f) {
      bool ok;
      return ChanRecv(*f.th, c(f), &ok);
    };
  }
  Eval x = Expr(n->a);
  Type* t = n->type;
  switch (n->op) {
    case Tok::kAdd:
      return x;
    case Tok::kSub:
      if (IsInteger(t))
        return [x, t](Frame& f) { return WrapInt(t, static_cast<int64_t>(0 - x(f).a.u)); };
      if (IsFloat(t)) return [x](Frame& f) { return Value::Float(-x(f).a.f); };
      // Any other type reaching here is treated as complex, and both parts are negated.
      return [x](Frame& f) {
        Value v = x(f);
        return Value::Complex(-v.a.f, -v.b.f);
      };
    case Tok::kNot:
      return [x](Frame& f) { return Value::Bool(!x(f).a.i); };
    case Tok::kXor:
      // This is a bitwise complement, passed through WrapInt with t.
      return [x, t](Frame& f) { return WrapInt(t, ~x(f).a.i); };
    default:
      return [](Frame& f) -> Value { f.th->RuntimeError("bad unary"); };
  }
}

// && and || short-circuit through the C++ operators on closure results, so the right side is
// evaluated only when needed. Comparisons go to Comparison. Other operators try FastIntBinary
// first. Then shift counts get their sign check, int and int64 add, subtract and multiply are
// inlined, and the rest is handed to BinaryKernel.
Eval Compiler::Binary(Node* n) {
  switch (n->op) {
    case Tok::kLAnd: {
      Eval a = Expr(n->a), b = Expr(n->b);
      return [a, b](Frame& f) { return Value::Bool(a(f).a.i && b(f).a.i); };
    }
    case Tok::kLOr: {
      Eval a = Expr(n->a), b = Expr(n->b);
      return [a, b](Frame& f) { return Value::Bool(a(f).a.i || b(f).a.i); };
    }
    case Tok::kEql:
    case Tok::kNeq:
    case Tok::kLss:
    case Tok::kLeq:
    case Tok::kGtr:
    case Tok::kGeq:
      return Comparison(n);
    default:
      break;
  }
  if (Eval fast = FastIntBinary(n)) return fast;
  Type* t = n->type;
  Eval a = Expr(n->a), b = Expr(n->b);
  // Only the count operand is wrapped, so the value being shifted is evaluated as is.
  if (n->op == Tok::kShl || n->op == Tok::kShr) b = ShiftCount(b, n->b);
  // Hot integer paths without the kernel indirection.
  Kind k = UKind(t);
  if (k == Kind::kInt || k == Kind::kInt64) {
    switch (n->op) {
      case Tok::kAdd:
        // Arithmetic on the unsigned words gives two's-complement wraparound, so MaxInt64+1 yields
        // MinInt64.
        return [a, b](Frame& f) { return Value::Int(static_cast<int64_t>(a(f).a.u + b(f).a.u)); };
      case Tok::kSub:
        return [a, b](Frame& f) { return Value::Int(static_cast<int64_t>(a(f).a.u - b(f).a.u)); };
      case Tok::kMul:
        return [a, b](Frame& f) { return Value::Int(static_cast<int64_t>(a(f).a.u * b(f).a.u)); };
      default:
        break;
    }
  }
  auto kernel = BinaryKernel(n->op, t);
  return [a, b, kernel](Frame& f) {
    Value x = a(f);
    Value y = b(f);
    return kernel(*f.th, x, y);
  };
}

// The count passes through unchanged when it is constant, unsigned or not an integer. A signed
// variable count is checked at each evaluation, and a negative count raises "negative shift
// amount".
Eval ShiftCount(Eval count, Node* operand) {
  if (operand->mode == Mode::kConstant || !IsInteger(operand->type) || IsUnsigned(operand->type))
    return count;
  return [count](Frame& f) {
    Value c = count(f);
    if (c.a.i < 0) f.th->RuntimeError("negative shift amount");
    return c;
  };
}

// The comparison type t is type2 if set, else the left operand's type. When one side is an
// interface and the other is not, the concrete side is boxed to the interface type and t becomes
// that interface. An untyped nil on the left takes the right side's type. Integers and bools
// compare their a words directly. Other equality goes through ValuesEqual, unless one side is nil.
Eval Compiler::Comparison(Node* n) {
  if (Eval fast = FastCompareValue(n)) return fast;
  Type* ta = n->a->type;
  Type* tb = n->b->type;
  Type* t = n->type2 ? n->type2 : ta;
  Eval a, b;
  // Mixed interface/concrete comparisons compare as interfaces.
  if (IsInterface(ta) && !IsInterface(tb)) {
    t = ta;
    a = Expr(n->a);
    b = ExprTo(n->b, ta);
  } else if (IsInterface(tb) && !IsInterface(ta)) {
    t = tb;
    a = ExprTo(n->a, tb);
    b = Expr(n->b);
  } else {
    if (ta && ta->kind == Kind::kUntypedNil) t = tb;
    a = Expr(n->a);
    b = Expr(n->b);
  }
  Tok op = n->op;
  Kind k = UKind(t);
  bool neg = op == Tok::kNeq;
  if (op == Tok::kEql || op == Tok::kNeq) {
    if (IsInteger(t) || k == Kind::kBool) {
      if (neg) return [a, b](Frame& f) { return Value::Bool(a(f).a.i != b(f).a.i); };
      return [a, b](Frame& f) { return Value::Bool(a(f).a.i == b(f).a.i); };
    }
    // The checker may have given nil its operand's type, so look at the node too.
    auto is_nil = [](Node* e, Type* et) {
      // The nil test accepts either an untyped-nil type or an identifier bound to the nil object.
      e = Strip(e);
      return (et && et->kind == Kind::kUntypedNil) ||
             (e->kind == NodeKind::kIdent && e->obj && e->obj->kind == Object::K::kNil);
    };
    // x is the operand that is not nil.
    if (HasNil(t) && (is_nil(n->a, ta) || is_nil(n->b, tb))) {
      Eval x = is_nil(n->a, ta) ? b : a;
      // An interface counts as nil only when its dynamic type word a.t is null, so an interface
      // holding a nil pointer is not nil. Other nil-able types test the object reference.
      if (k == Kind::kInterface)
        return [x, neg](Frame& f) { return Value::Bool((x(f).a.t == nullptr) != neg); };
      return [x, neg](Frame& f) { return Value::Bool((x(f).o == nullptr) != neg); };
    }
    return [a, b, t, neg](Frame& f) {
      Value x = a(f);
      Value y = b(f);
      return Value::Bool(ValuesEqual(*f.th, t, x, y) != neg);
    };
  }
  if (IsInteger(t)) {
    if (IsUnsigned(t)) {
      switch (op) {
        case Tok::kLss:
          return [a, b](Frame& f) { return Value::Bool(a(f).a.u < b(f).a.u); };
        case Tok::kLeq:
          return [a, b](Frame& f) { return Value::Bool(a(f).a.u <= b(f).a.u); };
        case Tok::kGtr:
          return [a, b](Frame& f) { return Value::Bool(a(f).a.u > b(f).a.u); };
        default:
          return [a, b](Frame& f) { return Value::Bool(a(f).a.u >= b(f).a.u); };
      }
    }
    switch (op) {
      case Tok::kLss:
        return [a, b](Frame& f) { return Value::Bool(a(f).a.i < b(f).a.i); };
      case Tok::kLeq:
        return [a, b](Frame& f) { return Value::Bool(a(f).a.i <= b(f).a.i); };
      case Tok::kGtr:
        return [a, b](Frame& f) { return Value::Bool(a(f).a.i > b(f).a.i); };
      default:
        return [a, b](Frame& f) { return Value::Bool(a(f).a.i >= b(f).a.i); };
    }
  }
  if (IsFloat(t)) {
    switch (op) {
      case Tok::kLss:
        // These are plain C++ float comparisons, so any comparison involving NaN yields false.
        return [a, b](Frame& f) { return Value::Bool(a(f).a.f < b(f).a.f); };
      case Tok::kLeq:
        return [a, b](Frame& f) { return Value::Bool(a(f).a.f <= b(f).a.f); };
      case Tok::kGtr:
        return [a, b](Frame& f) { return Value::Bool(a(f).a.f > b(f).a.f); };
      default:
        return [a, b](Frame& f) { return Value::Bool(a(f).a.f >= b(f).a.f); };
    }
  }
  // strings
  return [a, b, op](Frame& f) {
    // Strings are ordered by byte-wise lexicographic comparison of their views.
    Value x = a(f);
    Value y = b(f);
    int c = StrView(x).compare(StrView(y));
    switch (op) {
      case Tok::kLss:
        return Value::Bool(c < 0);
      case Tok::kLeq:
        return Value::Bool(c <= 0);
      case Tok::kGtr:
        return Value::Bool(c > 0);
      default:
        return Value::Bool(c >= 0);
    }
  };
}

// This is the single-result form. A dynamic type that does not match raises a Go panic carrying a
// plain_error with the assertion message. An interface target returns the same boxed Value. A
// concrete target unboxes the value and copies it, so the result does not share storage with the
// box.
Eval Compiler::TypeAssert(Node* n) {
  Eval x = Expr(n->a);
  Type* target = n->type;
  Type* iface = n->a->type;
  bool to_iface = IsInterface(target);
  return [x, target, iface, to_iface](Frame& f) {
    Value v = x(f);
    if (!TypeMatches(v.a.t, target)) {
      Value msg = MakeString(AssertMessage(iface, v.a.t, target));
      f.th->Panic(MakeInterface(Rt().plain_error, msg));
    }
    if (to_iface) return v;
    return CopyValue(target, Unbox(v));
  };
}

// A pointer value to an addressable expression.
// For a field selector: a pointer (possibly nil) to the struct that holds the final field,
// following the embedded fields on the way.
Eval Compiler::FieldHolder(Node* n) {
  // Every path step except the last is followed. The walk starts from a pointer to the operand:
  // the operand itself when it is pointer-typed, otherwise its address from PtrOf. bt always holds
  // a pointer type, so both cases share the loop. A pointer-typed embedded field is loaded, while
  // a struct-valued one becomes a pointer into its holder's slot. Every step is nil-checked.
  std::vector<int> path(n->path.begin(), n->path.end() - 1);
  Type* bt = n->a->type;
  Eval holder_ptr;
  if (UKind(bt) == Kind::kPointer) {
    holder_ptr = Expr(n->a);
  } else {
    holder_ptr = PtrOf(n->a);
    bt = prog_->types().Pointer(bt);
  }
  for (int idx : path) {
    Type* st = Under(Under(bt)->elem);
    Type* ft = st->fields[static_cast<size_t>(idx)].type;
    size_t i = static_cast<size_t>(idx);
    if (UKind(ft) == Kind::kPointer) {
      holder_ptr = [holder_ptr, i](Frame& f) {
        Value p = holder_ptr(f);
        if (!p.o) f.th->NilDereference();
        return Arr(*Deref(p))->v[i];
      };
      bt = ft;
    } else {
      holder_ptr = [holder_ptr, i](Frame& f) {
        Value p = holder_ptr(f);
        if (!p.o) f.th->NilDereference();
        return MakePointer(Arr(*Deref(p)), static_cast<int64_t>(i));
      };
      bt = prog_->types().Pointer(ft);
    }
  }
  return holder_ptr;
}

// Yields a pointer Value to n's storage. A captured local's slot already holds its cell pointer,
// and a free variable's capture is the cell pointer. An uncaptured local is copied into a new
// cell, so writes through the result do not reach the slot. Expressions that are not addressable
// also get a fresh cell holding their value.
Eval Compiler::PtrOf(Node* n) {
  n = Strip(n);
  switch (n->kind) {
    case NodeKind::kIdent: {
      Object* o = n->obj;
      if (o->global) {
        auto slot = static_cast<size_t>(o->slot);
        return [slot](Frame&) { return MakePointer(GlobalCell(slot), 0); };
      }
      if (o->owner == fi_) {
        int slot = o->slot;
        if (o->captured) return [slot](Frame& f) { return f.slots[slot]; };
        // Not marked as address-taken (e.g. a method call through an implicit &): copy out.
        return [slot](Frame& f) {
          ArrObj* cell = NewArr(1);
          Value p = MakePointer(cell, 0);
          cell->v[0] = f.slots[slot];
          return p;
        };
      }
      size_t idx = 0;
      for (; idx < fi_->free_vars.size(); ++idx)
        if (fi_->free_vars[idx] == o) break;
      return [idx](Frame& f) { return f.closure->captures[idx]; };
    }
    case NodeKind::kStar: {
      Eval p = Expr(n->a);
      return [p](Frame& f) {
        Value v = p(f);
        if (!v.o) f.th->NilDereference();
        return v;
      };
    }
    case NodeKind::kSelector: {
      if (n->selector == SelectorKind::kQualified) return PtrOf(n->b->obj ? n->b : n);
      Eval holder_ptr = FieldHolder(n);
      size_t last = static_cast<size_t>(n->path.back());
      return [holder_ptr, last](Frame& f) {
        Value p = holder_ptr(f);
        if (!p.o) f.th->NilDereference();
        return MakePointer(Arr(*Deref(p)), static_cast<int64_t>(last));
      };
    }
    case NodeKind::kIndex: {
      Type* bt = Under(n->a->type);
      Eval i = Expr(n->list[0]);
      bool uns = IsUnsigned64(n->list[0]->type);
      if (bt->kind == Kind::kSlice) {
        Eval s = Expr(n->a);
        return [s, i, uns](Frame& f) {
          Value sv = s(f);
          int64_t k = i(f).a.i;
          f.th->CheckIndex(k, SliceLen(sv), uns);
          // The element pointer targets the backing array at the slice's offset plus k, and is
          // tagged kPointsIntoArray.
          Value p = MakePointer(Arr(sv), sv.a.i + k);
          p.b.i = kPointsIntoArray;
          return p;
        };
      }
      // An array expression of pointer type is used as is. Otherwise the array's address is taken,
      // so the element pointer refers into the variable itself.
      Eval arr_ptr = bt->kind == Kind::kPointer ? Expr(n->a) : PtrOf(n->a);
      return [arr_ptr, i, uns](Frame& f) {
        Value p = arr_ptr(f);
        int64_t k = i(f).a.i;
        if (!p.o) f.th->NilDereference();
        ArrObj* arr = Arr(*Deref(p));
        f.th->CheckIndex(k, static_cast<int64_t>(arr->v.size()), uns);
        Value elem = MakePointer(arr, k);
        elem.b.i = kPointsIntoArray;
        return elem;
      };
    }
    case NodeKind::kCompositeLit: {
      Eval v = Expr(n);
      return [v](Frame& f) {
        ArrObj* cell = NewArr(1);
        Value p = MakePointer(cell, 0);
        cell->v[0] = v(f);
        return p;
      };
    }
    default: {
      // Not addressable (a call result used as method receiver): a temporary.
      Eval v = Expr(n);
      return [v](Frame& f) {
        ArrObj* cell = NewArr(1);
        Value p = MakePointer(cell, 0);
        cell->v[0] = v(f);
        return p;
      };
    }
  }
}

// Gives a raw Value* for stores. Variables resolve straight to their slot, cell or capture without
// allocating. Other expressions go through PtrOf, and the pointer is stored in keep, whose
// referenced object holds the storage the returned Value* points into. The caller must keep that
// Value alive while using the returned pointer.
Addr Compiler::AddrOf(Node* n) {
  n = Strip(n);
  if (n->kind == NodeKind::kIdent && n->obj && n->obj->kind == Object::K::kVar) {
    Object* o = n->obj;
    if (o->global) {
      auto slot = static_cast<size_t>(o->slot);
      return [slot](Frame&, Value&) { return &GlobalCell(slot)->v[0]; };
    }
    if (o->owner == fi_) {
      int slot = o->slot;
      if (o->captured) return [slot](Frame& f, Value&) { return Deref(f.slots[slot]); };
      return [slot](Frame& f, Value&) { return &f.slots[slot]; };
    }
    size_t idx = 0;
    for (; idx < fi_->free_vars.size(); ++idx)
      if (fi_->free_vars[idx] == o) break;
    return [idx](Frame& f, Value&) { return Deref(f.closure->captures[idx]); };
  }
  Eval p = PtrOf(n);
  return [p](Frame& f, Value& keep) {
    keep = p(f);
    return Deref(keep);
  };
}

}  // namespace drovo::interp
