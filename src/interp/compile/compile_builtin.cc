// Built-in functions: one compiler per built-in, and for those a `go` or `defer` statement may
// call, how to run them later with arguments evaluated at the statement. A table indexed by
// Builtin holds both.
#include <array>
#include <cstring>

#include "compile/compiler.h"

namespace drovo::interp {

// When s has a backing array and room for n more, the items are written in place past len, so
// other slices over that array see them, as in Go; otherwise a new array is allocated and s's
// elements copied over. Returning s for n == 0 keeps a nil slice nil.
Value AppendValues(Thread& th, const Value& s, Type* slice_type, const Value* items, int64_t n) {
  (void)th;
  int64_t len = SliceLen(s), cap = SliceCap(s);
  Type* elem = Under(slice_type)->elem;
  if (n == 0) return s;
  if (s.o && len + n <= cap) {
    Value r = s;
    Value* data = SliceData(s);
    for (int64_t i = 0; i < n; ++i) data[len + i] = items[i];
    // Only the packed length/capacity word changes: length in the low 32 bits, capacity shifted up
    // by 32; everything else is taken from s unchanged.
    r.b.i = (len + n) | (cap << 32);
    return r;
  }
  int64_t need = len + n;
  // Growth doubles below 256 and then adds a quarter plus 192. For example, cap 4 needing 5 gives
  // 8, and cap 300 needing 301 gives 300 + 75 + 192 = 567. An empty slice gets exactly the length
  // it needs.
  int64_t ncap = cap == 0 ? need : cap;
  while (ncap < need) ncap = ncap < 256 ? ncap * 2 : ncap + ncap / 4 + 192;
  // Capacity is limited to 2^31 elements, the same bound make applies to slices.
  if (ncap > (int64_t{1} << 31)) th.RuntimeError("growslice: len out of range");
  ArrObj* a = NewArr(static_cast<size_t>(ncap));
  Value out = MakeSliceValue(a, 0, need, ncap);
  Value* src = SliceData(s);
  for (int64_t i = 0; i < len; ++i) a->v[static_cast<size_t>(i)] = src[i];
  for (int64_t i = 0; i < n; ++i) a->v[static_cast<size_t>(len + i)] = items[i];
  // Spare slots between the new length and the capacity get the element's zero value only for
  // element types that need it. Later reslicing up to cap then reads proper zero values.
  if (NeedsCopy(elem)) {
    for (int64_t i = need; i < ncap; ++i) a->v[static_cast<size_t>(i)] = Zero(elem);
  }
  return out;
}

// The operand's kind picks one closure at compile time, so the run-time path does no type
// dispatch.
Eval Compiler::BuiltinLenCap(Node* n) {
  auto& args = n->list;
  Type* t = Under(args[0]->type);
  Eval x = Expr(args[0]);
  bool len = n->builtin == Builtin::kLen;
  switch (t->kind) {
    case Kind::kString:
      return [x](Frame& f) { return Value::Int(StrLen(x(f))); };
    case Kind::kSlice:
      if (len) return [x](Frame& f) { return Value::Int(SliceLen(x(f))); };
      return [x](Frame& f) { return Value::Int(SliceCap(x(f))); };
    // An array's length is known statically, but x still runs for its side effects.
    case Kind::kArray: {
      int64_t l = t->len;
      return [x, l](Frame& f) {
        x(f);
        return Value::Int(l);
      };
    }
    // For a pointer to an array, the length comes from the pointee type. The pointer is evaluated
    // but never dereferenced, so a nil pointer still yields the length.
    case Kind::kPointer: {
      int64_t l = Under(t->elem)->len;
      return [x, l](Frame& f) {
        x(f);
        return Value::Int(l);
      };
    }
    case Kind::kMap:
      return [x](Frame& f) {
        Value m = x(f);
        // A nil map (no object) has length 0; otherwise the count is the map's live entries.
        return Value::Int(m.o ? static_cast<int64_t>(static_cast<MapObj*>(m.o)->live) : 0);
      };
    case Kind::kChan:
      if (len) return [x](Frame& f) { return Value::Int(ChanLen(x(f))); };
      return [x](Frame& f) { return Value::Int(ChanCap(x(f))); };
    default:
      break;
  }
  // Other operand kinds are reported as a run-time error when executed, not at compile time.
  return [](Frame& f) -> Value { f.th->RuntimeError("len/cap of an unsupported type"); };
}

Eval Compiler::BuiltinAppend(Node* n) {
  auto& args = n->list;
  Type* st = n->type;
  Eval s = Expr(args[0]);
  Type* elem = Under(st)->elem;
  // The flag marks the spread form append(s, other...). A string source adds its bytes one by one
  // as integers.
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
      // The source elements are copied out before appending. In append(s, s...) with spare
      // capacity, the in-place writes would otherwise land in the very array being read.
      std::vector<Value> items(SliceData(o), SliceData(o) + n2);
      return AppendValues(*f.th, base, st, items.data(), n2);
    };
  }
  std::vector<Eval> items;
  // Each listed item is converted to the element type, so values appended to an []interface{} are
  // boxed.
  for (size_t i = 1; i < args.size(); ++i) items.push_back(ExprTo(args[i], elem));
  // A single item skips the temporary vector.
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

Eval Compiler::BuiltinMake(Node* n) {
  auto& args = n->list;
  Type* t = n->type;
  Type* u = Under(t);
  Eval a1 = args.size() > 1 ? Expr(args[1]) : Eval();
  Eval a2 = args.size() > 2 ? Expr(args[2]) : Eval();
  bool u1 = args.size() > 1 && IsUnsigned(args[1]->type);
  if (u->kind == Kind::kSlice) {
    Type* elem = u->elem;
    return [a1, a2, elem, u1](Frame& f) {
      int64_t len = a1(f).a.i;
      int64_t cap = a2 ? a2(f).a.i : len;
      // Length must be non-negative and at most 2^31 elements. Capacity defaults to the length and
      // must lie between the length and that bound.
      if (len < 0 || (u1 && len < 0) || len > (int64_t{1} << 31))
        f.th->RuntimeError("makeslice: len out of range");
      if (cap < len || cap > (int64_t{1} << 31)) f.th->RuntimeError("makeslice: cap out of range");
      ArrObj* a = NewArr(static_cast<size_t>(cap));
      // Every slot up to cap is zeroed, not just those below len, so later reslicing sees zero
      // values.
      if (NeedsCopy(elem)) {
        for (auto& e : a->v) e = Zero(elem);
      }
      return MakeSliceValue(a, 0, len, cap);
    };
  }
  if (u->kind == Kind::kMap) {
    return [t, a1](Frame& f) {
      // The size hint is only checked for being negative; it does not presize the map.
      if (a1 && a1(f).a.i < 0) f.th->RuntimeError("makemap: size out of range");
      auto* m = new MapObj(t);
      return Value::Ref(m);
    };
  }
  return [t, a1](Frame& f) {
    // Without a size argument the channel is unbuffered, capacity 0.
    int64_t cap = a1 ? a1(f).a.i : 0;
    if (cap < 0 || cap > (int64_t{1} << 31)) f.th->PlainError("makechan: size out of range");
    return MakeChan(t, cap);
  };
}

Eval Compiler::BuiltinNew(Node* n) {
  // n->type is the pointer type, so elem is the type pointed to.
  Type* elem = Under(n->type)->elem;
  return [elem](Frame&) {
    // The new variable lives in a one-element array, and the pointer addresses index 0 of it.
    ArrObj* cell = NewArr(1);
    Value p = MakePointer(cell, 0);
    cell->v[0] = Zero(elem);
    return p;
  };
}

Eval Compiler::BuiltinDelete(Node* n) {
  auto& args = n->list;
  Eval m = Expr(args[0]);
  // The key is converted to the map's key type, for instance boxed for interface keys, so it
  // matches stored keys.
  Eval k = ExprTo(args[1], Under(args[0]->type)->key);
  return [m, k](Frame& f) {
    Value mv = m(f);
    Value key = k(f);
    // Deleting from a nil map does nothing.
    if (mv.o) static_cast<MapObj*>(mv.o)->Erase(key);
    return Value();
  };
}

Eval Compiler::BuiltinCopy(Node* n) {
  auto& args = n->list;
  Eval d = Expr(args[0]);
  Eval s = Expr(args[1]);
  bool from_string = IsString(args[1]->type);
  return [d, s, from_string](Frame& f) {
    Value dv = d(f);
    Value sv = s(f);
    // The count copied is the shorter of the destination length and the source length; a string
    // source is measured in bytes.
    int64_t n2 = std::min(SliceLen(dv), from_string ? StrLen(sv) : SliceLen(sv));
    Value* dst = SliceData(dv);
    if (from_string) {
      std::string_view str = StrView(sv);
      for (int64_t i = 0; i < n2; ++i)
        dst[i] = Value::Int(static_cast<unsigned char>(str[static_cast<size_t>(i)]));
    } else {
      Value* src = SliceData(sv);
      // When both slices share an array and the destination starts later, copying runs backward.
      // Otherwise, for copy(s[1:], s), a forward copy would keep re-reading the element just
      // written: s[0] would spread into every slot.
      if (dv.o == sv.o && dst > src) {
        for (int64_t i = n2 - 1; i >= 0; --i) dst[i] = src[i];
      } else {
        for (int64_t i = 0; i < n2; ++i) dst[i] = src[i];
      }
    }
    return Value::Int(n2);
  };
}

Eval Compiler::BuiltinPanic(Node* n) {
  auto& args = n->list;
  // The argument is boxed as interface{}. A nil interface has no dynamic type in a.t and is
  // replaced by a runtime error value.
  Eval v = ExprTo(args[0], prog_->types().empty_interface);
  return [v](Frame& f) -> Value {
    Value x = v(f);
    if (!x.a.t) {
      f.th->Panic(
          MakeInterface(Rt().runtime_error,
                        MakeString("panic called with nil argument (use runtime.PanicNilError)")));
    }
    f.th->Panic(std::move(x));
  };
}

Eval Compiler::BuiltinPrint(Node* n) {
  auto& args = n->list;
  std::vector<std::pair<Eval, Type*>> items;
  bool ln = n->builtin == Builtin::kPrintln;
  // print(f()) with a multi-valued f: all results are fetched at once and printed with their own
  // types.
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
        out +=
            PrintString(tuple->fields[static_cast<size_t>(i)].type, vals[static_cast<size_t>(i)]);
      }
      if (ln) out += '\n';
      // print and println write to the runtime's error output; println separates items by spaces
      // and adds a newline.
      Rt().write_err(out);
      return Value();
    };
  }
  for (Node* a : args) {
    // Untyped constant arguments are printed with their default type, for example an untyped 1 as
    // int.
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

Eval Compiler::BuiltinRecover(Node*) {
  return [](Frame& f) {
    // recover_target is set only in frames allowed to recover. With none, or once the panic was
    // already recovered, recover yields a nil value. Otherwise it marks the panic as recovered and
    // returns the panic value.
    PanicRecord* r = f.recover_target;
    if (!r || r->recovered) return Value();
    r->recovered = true;
    return r->value;
  };
}

Eval Compiler::BuiltinClose(Node* n) {
  auto& args = n->list;
  Eval c = Expr(args[0]);
  return [c](Frame& f) {
    ChanClose(*f.th, c(f));
    return Value();
  };
}

Eval Compiler::BuiltinComplex(Node* n) {
  auto& args = n->list;
  Eval r = Expr(args[0]), i = Expr(args[1]);
  // For complex64 both parts are rounded through float so they keep single precision. Real and
  // imaginary parts sit in a.f and b.f, which real and imag read back.
  bool f32 = UKind(n->type) == Kind::kComplex64;
  return [r, i, f32](Frame& f) {
    double re = r(f).a.f, im = i(f).a.f;
    if (f32) re = static_cast<float>(re), im = static_cast<float>(im);
    return Value::Complex(re, im);
  };
}

Eval Compiler::BuiltinReal(Node* n) {
  auto& args = n->list;
  Eval c = Expr(args[0]);
  return [c](Frame& f) { return Value::Float(c(f).a.f); };
}

Eval Compiler::BuiltinImag(Node* n) {
  auto& args = n->list;
  Eval c = Expr(args[0]);
  return [c](Frame& f) { return Value::Float(c(f).b.f); };
}

Eval Compiler::BuiltinAdd(Node* n) {
  auto& args = n->list;
  // The pointer operand is converted to unsafe.Pointer before the offset is applied.
  Eval p = ExprTo(args[0], prog_->types().Basic(Kind::kUnsafePointer));
  Eval off = Expr(args[1]);
  return [p, off](Frame& f) {
    Value pv = p(f);
    return UnsafeAdd(*f.th, std::move(pv), off(f).a.i);
  };
}

Eval Compiler::BuiltinSlice(Node* n) {
  auto& args = n->list;
  Eval p = Expr(args[0]);
  Eval len = Expr(args[1]);
  // The slice's element type is taken from the pointer argument's type.
  Type* elem = Under(args[0]->type)->elem;
  return [p, len, elem](Frame& f) {
    Value pv = p(f);
    return UnsafeSlice(*f.th, pv, elem, len(f).a.i);
  };
}

namespace {

using Later = void (*)(Thread& th, const std::vector<Value>& args, const std::vector<Type*>& types);

// Each deferred-call function gets arguments already evaluated, and converted by BuiltinArgType,
// when the go/defer statement ran.
void CloseLater(Thread& th, const std::vector<Value>& args, const std::vector<Type*>&) {
  ChanClose(th, args[0]);
}

void PanicLater(Thread& th, const std::vector<Value>& args, const std::vector<Type*>&) {
  // The argument was converted to interface{} when the statement ran.
  if (!args[0].a.t) {
    th.Panic(
        MakeInterface(Rt().runtime_error,
                      MakeString("panic called with nil argument (use runtime.PanicNilError)")));
  }
  th.Panic(args[0]);
}

// types holds the default types BuiltinArgType chose, so untyped arguments print as they would in
// a direct call.
void PrintLater(bool ln, const std::vector<Value>& args, const std::vector<Type*>& types) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (ln && i) out += ' ';
    out += PrintString(types[i], args[i]);
  }
  if (ln) out += '\n';
  Rt().write_err(out);
}

void DeleteLater(Thread&, const std::vector<Value>& args, const std::vector<Type*>&) {
  // args[1] was already converted to the map's key type when the statement ran.
  if (args[0].o) static_cast<MapObj*>(args[0].o)->Erase(args[1]);
}

void CopyLater(Thread&, const std::vector<Value>& args, const std::vector<Type*>& types) {
  const Value& dv = args[0];
  const Value& sv = args[1];
  // Whether the source is a string can be read only from the recorded type, since the values carry
  // no static type.
  bool from_string = IsString(types[1]);
  int64_t n = std::min(SliceLen(dv), from_string ? StrLen(sv) : SliceLen(sv));
  Value* dst = SliceData(dv);
  if (from_string) {
    std::string_view str = StrView(sv);
    for (int64_t i = 0; i < n; ++i)
      dst[i] = Value::Int(static_cast<unsigned char>(str[static_cast<size_t>(i)]));
    return;
  }
  Value* src = SliceData(sv);
  if (dv.o == sv.o && dst > src) {
    for (int64_t i = n - 1; i >= 0; --i) dst[i] = src[i];
  } else {
    for (int64_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}

// recover() run as the deferred call itself is not called by a deferred function: it returns
// nil and stops nothing.
void RecoverLater(Thread&, const std::vector<Value>&, const std::vector<Type*>&) {}

struct BuiltinImpl {
  Eval (Compiler::*compile)(Node* call) = nullptr;  // null: folded to a constant by the checker
  Later later = nullptr;  // null: not allowed as a go/defer statement (the checker says so)
};

}  // namespace

// The table is a function-local static, built on first use; C++ makes that initialization happen
// once, even across threads.
struct BuiltinTable {
  static const BuiltinImpl& Of(Builtin b);
};

const BuiltinImpl& BuiltinTable::Of(Builtin b) {
  static const auto table = [] {
    // Built-ins not listed below keep both entries null.
    std::array<BuiltinImpl, kBuiltinCount> t{};
    auto set = [&t](Builtin b, Eval (Compiler::*compile)(Node*), Later later = nullptr) {
      t[static_cast<size_t>(b)] = {compile, later};
    };
    set(Builtin::kAppend, &Compiler::BuiltinAppend);
    set(Builtin::kCap, &Compiler::BuiltinLenCap);
    set(Builtin::kClose, &Compiler::BuiltinClose, CloseLater);
    set(Builtin::kComplex, &Compiler::BuiltinComplex);
    set(Builtin::kCopy, &Compiler::BuiltinCopy, CopyLater);
    set(Builtin::kDelete, &Compiler::BuiltinDelete, DeleteLater);
    set(Builtin::kImag, &Compiler::BuiltinImag);
    set(Builtin::kLen, &Compiler::BuiltinLenCap);
    set(Builtin::kMake, &Compiler::BuiltinMake);
    set(Builtin::kNew, &Compiler::BuiltinNew);
    set(Builtin::kPanic, &Compiler::BuiltinPanic, PanicLater);
    set(Builtin::kPrint, &Compiler::BuiltinPrint,
        [](Thread&, const std::vector<Value>& a, const std::vector<Type*>& ts) {
          PrintLater(false, a, ts);
        });
    set(Builtin::kPrintln, &Compiler::BuiltinPrint,
        [](Thread&, const std::vector<Value>& a, const std::vector<Type*>& ts) {
          PrintLater(true, a, ts);
        });
    set(Builtin::kReal, &Compiler::BuiltinReal);
    set(Builtin::kRecover, &Compiler::BuiltinRecover, RecoverLater);
    set(Builtin::kAdd, &Compiler::BuiltinAdd);
    set(Builtin::kSlice, &Compiler::BuiltinSlice);
    return t;
  }();
  // b must be below kBuiltinCount.
  return table[static_cast<size_t>(b)];
}

Eval Compiler::Builtin(Node* n) {
  const BuiltinImpl& impl = BuiltinTable::Of(n->builtin);
  // A null compiler marks a built-in the checker folds to a constant; reaching it here reports an
  // error at run time.
  if (!impl.compile) return [](Frame& f) -> Value { f.th->RuntimeError("unsupported built-in"); };
  Eval run = (this->*impl.compile)(n);
  Exec spread = SpreadResults(n);
  // When arguments come from a multi-valued call, that call runs first and fills the hidden locals
  // that the built-in's argument nodes read.
  if (!spread) return run;
  return [spread, run](Frame& f) {
    spread(f);
    return run(f);
  };
}

// copy(f()) and the like: stores the call's results in the hidden locals the arguments name
// (empty when the built-in has arguments of its own).
Exec Compiler::SpreadResults(Node* n) {
  if (n->list2.empty()) return nullptr;
  std::vector<int> slots;
  // Each argument node names one hidden local; its slot receives the matching call result.
  for (Node* a : n->list) slots.push_back(a->obj->slot);
  Node* call = n->list2[0];
  // A single hidden local takes a plain single-valued evaluation instead of a result buffer.
  if (slots.size() == 1) {
    Eval one = Expr(call);
    int slot = slots[0];
    return [one, slot](Frame& f) {
      f.slots[slot] = one(f);
      return Ctl::kNormal;
    };
  }
  MultiEval multi = Multi(call, static_cast<int>(slots.size()));
  return [multi, slots](Frame& f) {
    std::vector<Value> tmp(slots.size());
    multi(f, tmp.data());
    for (size_t i = 0; i < slots.size(); ++i) f.slots[slots[i]] = std::move(tmp[i]);
    return Ctl::kNormal;
  };
}

std::function<void(Thread&)> Compiler::BuiltinLater(Node* call, Frame& f,
                                                    const std::vector<Eval>& args,
                                                    const std::vector<Type*>& types) {
  // The arguments are evaluated now, in the frame of the go/defer statement, and only the
  // built-in's effect is postponed to the returned closure. A null entry makes the closure do
  // nothing.
  Later later = BuiltinTable::Of(call->builtin).later;
  std::vector<Value> vals;
  vals.reserve(args.size());
  for (auto& a : args) vals.push_back(a(f));
  return [later, vals = std::move(vals), types](Thread& th) {
    if (later) later(th, vals, types);
  };
}

// The type a go/defer statement evaluates built-in argument i to: what the built-in takes.
Type* Compiler::BuiltinArgType(Node* call, size_t i) {
  Node* a = call->list[i];
  switch (call->builtin) {
    case Builtin::kPanic:
      return prog_->types().empty_interface;
    case Builtin::kDelete:
      // delete's key is converted to the map's key type, as in a direct call.
      return i == 1 ? Under(call->list[0]->type)->key : a->type;
    case Builtin::kPrint:
    case Builtin::kPrintln:
      return prog_->types().Default(a->type);
    default:
      return a->type;
  }
}

}  // namespace drovo::interp
