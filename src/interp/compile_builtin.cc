// Built-in functions.
#include <cstring>

#include "compiler.h"

namespace drovo::interp {

// Compiles built-in calls into Eval closures that run against a Frame, with AppendValues as the
// shared growth routine for every form of append. Compiler::Builtin chooses a closure by built-in
// id and, for len, cap and make, by the operand's underlying kind, so type decisions are made once
// at compile time and the closure only evaluates operands. A slice Value packs its length into the
// low 32 bits of b.i and its capacity into the high 32 bits. Errors are raised through the
// Thread's RuntimeError, PlainError and Panic.
Value AppendValues(Thread& th, const Value& s, Type* slice_type, const Value* items, int64_t n) {
  (void)th;
  int64_t len = SliceLen(s), cap = SliceCap(s);
  Type* elem = Under(slice_type)->elem;
  // Appending nothing returns s unchanged, including a nil slice.
  if (n == 0) return s;
  // With room left, the items are written into the existing backing array, so other slices sharing
  // that array see the new elements.
  if (s.o && len + n <= cap) {
    Value r = s;
    Value* data = SliceData(s);
    for (int64_t i = 0; i < n; ++i) data[len + i] = items[i];
    r.b.i = (len + n) | (cap << 32);
    return r;
  }
  int64_t need = len + n;
  // Growth starts from the old capacity, or from the needed length when the capacity is 0. It
  // doubles below 256 and above that adds a quarter plus 192: cap 4 needing 5 gives 8, and cap 512
  // needing 513 gives 832.
  int64_t ncap = cap == 0 ? need : cap;
  while (ncap < need) ncap = ncap < 256 ? ncap * 2 : ncap + ncap / 4 + 192;
  if (ncap > (int64_t{1} << 31)) th.RuntimeError("growslice: len out of range");
  ArrObj* a = NewArr(static_cast<size_t>(ncap));
  Value out = MakeSliceValue(a, 0, need, ncap);
  Value* src = SliceData(s);
  for (int64_t i = 0; i < len; ++i) a->v[static_cast<size_t>(i)] = src[i];
  for (int64_t i = 0; i < n; ++i) a->v[static_cast<size_t>(len + i)] = items[i];
  // Slots between the new length and the capacity get the element's zero value only when NeedsCopy
  // says so; otherwise they keep a default Value.
  if (NeedsCopy(elem)) {
    for (int64_t i = need; i < ncap; ++i) a->v[static_cast<size_t>(i)] = Zero(elem);
  }
  return out;
}

// Returns one closure per call site; kinds or ids not handled below fall through to the
// "unsupported built-in" closure at the end.
Eval Compiler::Builtin(Node* n) {
  auto id = static_cast<enum Builtin>(n->iota);
  auto& args = n->list;
  switch (id) {
    case Builtin::kLen:
    case Builtin::kCap: {
      Type* t = Under(args[0]->type);
      Eval x = Expr(args[0]);
      bool len = id == Builtin::kLen;
      switch (t->kind) {
        case Kind::kString:
          return [x](Frame& f) { return Value::Int(StrLen(x(f))); };
        case Kind::kSlice:
          if (len) return [x](Frame& f) { return Value::Int(SliceLen(x(f))); };
          return [x](Frame& f) { return Value::Int(SliceCap(x(f))); };
        // An array's length is a constant from its type, but the operand is still evaluated so
        // that its side effects happen.
        case Kind::kArray: {
          int64_t l = t->len;
          return [x, l](Frame& f) {
            x(f);
            return Value::Int(l);
          };
        }
        case Kind::kPointer: {
          // The pointer is evaluated but not dereferenced; the length comes from the pointed-to
          // array type alone.
          int64_t l = Under(t->elem)->len;
          return [x, l](Frame& f) {
            x(f);
            return Value::Int(l);
          };
        }
        case Kind::kMap:
          return [x](Frame& f) {
            Value m = x(f);
            // A nil map reports 0; otherwise the map's live entry count is used.
            return Value::Int(m.o ? static_cast<int64_t>(static_cast<MapObj*>(m.o)->live) : 0);
          };
        case Kind::kChan:
          if (len) return [x](Frame& f) { return Value::Int(ChanLen(x(f))); };
          return [x](Frame& f) { return Value::Int(ChanCap(x(f))); };
        default:
          break;
      }
      break;
    }
    case Builtin::kAppend: {
      Type* st = n->type;
      Eval s = Expr(args[0]);
      Type* elem = Under(st)->elem;
      // The flag marks the spread form append(s, other...); a string source is appended one byte
      // per element.
      if (n->flag) {
        Eval other = Expr(args[1]);
        bool from_string = IsString(args[1]->type);
        return [s, other, st, from_string](Frame& f) {
          Value base = s(f);
          Value o = other(f);
          if (from_string) {
            std::string_view sv = StrView(o);
            std::vector<Value> items(sv.size());
            for (size_t i = 0; i < sv.size(); ++i) items[i].a.i = static_cast<unsigned char>(sv[i]);
            return AppendValues(*f.th, base, st, items.data(), static_cast<int64_t>(items.size()));
          }
          int64_t n2 = SliceLen(o);
          // Source elements are copied out first, so appending a slice to itself reads the
          // original values even while writing into the same backing array.
          std::vector<Value> items(SliceData(o), SliceData(o) + n2);
          return AppendValues(*f.th, base, st, items.data(), n2);
        };
      }
      std::vector<Eval> items;
      for (size_t i = 1; i < args.size(); ++i) items.push_back(ExprTo(args[i], elem));
      // A single item is passed by address, which avoids building a vector for every call.
      if (items.size() == 1) {
        Eval one = items[0];
        return [s, one, st](Frame& f) {
          Value base = s(f);
          Value item = one(f);
          return AppendValues(*f.th, base, st, &item, 1);
        };
      }
      return [s, items, st](Frame& f) {
        Value base = s(f);
        std::vector<Value> vals;
        vals.reserve(items.size());
        for (auto& e : items) vals.push_back(e(f));
        return AppendValues(*f.th, base, st, vals.data(), static_cast<int64_t>(vals.size()));
      };
    }
    case Builtin::kMake: {
      Type* t = n->type;
      Type* u = Under(t);
      Eval a1 = args.size() > 1 ? Expr(args[1]) : Eval();
      Eval a2 = args.size() > 2 ? Expr(args[2]) : Eval();
      bool u1 = args.size() > 1 && IsUnsigned(args[1]->type);
      if (u->kind == Kind::kSlice) {
        Type* elem = u->elem;
        return [a1, a2, elem, u1](Frame& f) {
          int64_t len = a1(f).a.i;
          // Without a third argument the capacity equals the length, e.g. make([]T, 5) has cap 5.
          int64_t cap = a2 ? a2(f).a.i : len;
          // Lengths above 2^31 are rejected, the same bound AppendValues applies to its capacity.
          if (len < 0 || (u1 && len < 0) || len > (int64_t{1} << 31))
            f.th->RuntimeError("makeslice: len out of range");
          if (cap < len || cap > (int64_t{1} << 31))
            f.th->RuntimeError("makeslice: cap out of range");
          ArrObj* a = NewArr(static_cast<size_t>(cap));
          if (NeedsCopy(elem)) {
            for (auto& e : a->v) e = Zero(elem);
          }
          return MakeSliceValue(a, 0, len, cap);
        };
      }
      if (u->kind == Kind::kMap) {
        return [t, a1](Frame& f) {
          // The size argument is only checked for being negative; the map is always created empty.
          if (a1 && a1(f).a.i < 0) f.th->RuntimeError("makemap: size out of range");
          auto* m = new MapObj(t);
          return Value::Ref(m);
        };
      }
      return [t, a1](Frame& f) {
        int64_t cap = a1 ? a1(f).a.i : 0;
        if (cap < 0 || cap > (int64_t{1} << 31)) f.th->PlainError("makechan: size out of range");
        return MakeChan(t, cap);
      };
    }
    case Builtin::kNew: {
      Type* elem = Under(n->type)->elem;
      return [elem](Frame&) {
        // new allocates a one-element array and returns a pointer to its slot 0, holding the
        // element's zero value.
        ArrObj* cell = NewArr(1);
        Value p = MakePointer(cell, 0);
        cell->v[0] = Zero(elem);
        return p;
      };
    }
    case Builtin::kDelete: {
      Eval m = Expr(args[0]);
      Eval k = ExprTo(args[1], Under(args[0]->type)->key);
      return [m, k](Frame& f) {
        Value mv = m(f);
        Value key = k(f);
        // Deleting from a nil map does nothing.
        if (mv.o) static_cast<MapObj*>(mv.o)->Erase(key);
        return Value();
      };
    }
    case Builtin::kCopy: {
      Eval d = Expr(args[0]);
      Eval s = Expr(args[1]);
      bool from_string = IsString(args[1]->type);
      return [d, s, from_string](Frame& f) {
        Value dv = d(f);
        Value sv = s(f);
        // Copies the shorter of the two lengths: dst length 3 with src length 5 copies 3.
        int64_t n2 = std::min(SliceLen(dv), from_string ? StrLen(sv) : SliceLen(sv));
        Value* dst = SliceData(dv);
        if (from_string) {
          std::string_view str = StrView(sv);
          for (int64_t i = 0; i < n2; ++i)
            dst[i] = Value::Int(static_cast<unsigned char>(str[static_cast<size_t>(i)]));
        } else {
          Value* src = SliceData(sv);
          // When both share a backing array and dst starts after src, copying backward keeps
          // unread source elements from being overwritten, e.g. copy(s[1:], s).
          if (dv.o == sv.o && dst > src) {
            for (int64_t i = n2 - 1; i >= 0; --i) dst[i] = src[i];
          } else {
            for (int64_t i = 0; i < n2; ++i) dst[i] = src[i];
          }
        }
        return Value::Int(n2);
      };
    }
    case Builtin::kPanic: {
      Eval v = ExprTo(args[0], prog_->types().empty_interface);
      return [v](Frame& f) -> Value {
        Value x = v(f);
        // A nil interface, one with no dynamic type, panics with a runtime error value instead of
        // nil.
        if (!x.a.t) {
          f.th->Panic(MakeInterface(
              Rt().runtime_error,
              MakeString("panic called with nil argument (use runtime.PanicNilError)")));
        }
        f.th->Panic(std::move(x));
      };
    }
    case Builtin::kPrint:
    case Builtin::kPrintln: {
      std::vector<std::pair<Eval, Type*>> items;
      bool ln = id == Builtin::kPrintln;
      // A single tuple-typed argument, such as println(f()) where f has several results, is
      // expanded with Multi and each value is printed with its own field type.
      if (args.size() == 1 && args[0]->type && args[0]->type->kind == Kind::kTuple) {
        Type* tuple = args[0]->type;
        int count = static_cast<int>(tuple->fields.size());
        MultiEval m = Multi(args[0], count);
        return [m, tuple, count, ln](Frame& f) {
          std::vector<Value> vals(static_cast<size_t>(count));
          m(f, vals.data());
          std::string out;
          for (int i = 0; i < count; ++i) {
            if (ln && i) out += ' ';
            out += PrintString(tuple->fields[static_cast<size_t>(i)].type,
                               vals[static_cast<size_t>(i)]);
          }
          if (ln) out += '\n';
          // Output goes to the runtime's error writer, with println adding spaces between values
          // and a final newline.
          Rt().write_err(out);
          return Value();
        };
      }
      for (Node* a : args) {
        // Untyped constants are printed using their default type.
        Type* t = prog_->types().Default(a->type);
        items.emplace_back(Expr(a), t);
      }
      return [items, ln](Frame& f) {
        std::string out;
        for (size_t i = 0; i < items.size(); ++i) {
          if (ln && i) out += ' ';
          out += PrintString(items[i].second, items[i].first(f));
        }
        if (ln) out += '\n';
        Rt().write_err(out);
        return Value();
      };
    }
    case Builtin::kRecover:
      return [](Frame& f) {
        PanicRecord* r = f.recover_target;
        // Only the first recover for a panic gets its value; with no target, or after it is
        // already recovered, the zero Value is returned.
        if (!r || r->recovered) return Value();
        r->recovered = true;
        return r->value;
      };
    case Builtin::kClose: {
      Eval c = Expr(args[0]);
      return [c](Frame& f) {
        ChanClose(*f.th, c(f));
        return Value();
      };
    }
    case Builtin::kComplex: {
      Eval r = Expr(args[0]), i = Expr(args[1]);
      bool f32 = UKind(n->type) == Kind::kComplex64;
      return [r, i, f32](Frame& f) {
        double re = r(f).a.f, im = i(f).a.f;
        // For complex64 both parts are rounded through float before the value is built.
        if (f32) re = static_cast<float>(re), im = static_cast<float>(im);
        return Value::Complex(re, im);
      };
    }
    case Builtin::kReal: {
      Eval c = Expr(args[0]);
      // The real part is kept in a.f and the imaginary part in b.f, as Value::Complex stores them.
      return [c](Frame& f) { return Value::Float(c(f).a.f); };
    }
    case Builtin::kImag: {
      Eval c = Expr(args[0]);
      return [c](Frame& f) { return Value::Float(c(f).b.f); };
    }
    case Builtin::kAdd: {
      // The pointer operand is converted to unsafe.Pointer before the offset is added.
      Eval p = ExprTo(args[0], prog_->types().Basic(Kind::kUnsafePointer));
      Eval off = Expr(args[1]);
      return [p, off](Frame& f) {
        Value pv = p(f);
        return UnsafeAdd(*f.th, std::move(pv), off(f).a.i);
      };
    }
    case Builtin::kSlice: {
      Eval p = Expr(args[0]);
      Eval len = Expr(args[1]);
      Type* elem = Under(args[0]->type)->elem;
      return [p, len, elem](Frame& f) {
        Value pv = p(f);
        return UnsafeSlice(*f.th, pv, elem, len(f).a.i);
      };
    }
    default:
      break;
  }
  return [](Frame& f) -> Value { f.th->RuntimeError("unsupported built-in"); };
}

}  // namespace drovo::interp
