// Calls, method values, conversions and multi-valued expressions.
#include "compile/compiler.h"

namespace drovo::interp {

namespace {
// Parentheses are dropped so the kind checks below see the real expression.
Node* Strip(Node* n) {
  while (n && n->kind == NodeKind::kParen) n = n->a;
  return n;
}
// Calls with up to this many arguments or results use a buffer inside the object and avoid a heap
// allocation.
constexpr int kInline = 8;

// Argument/result buffers: inline for small counts.
struct Buf {
  explicit Buf(int n) : n_(n) {
    if (n > kInline) heap_.resize(static_cast<size_t>(n));
  }
  // The inline array is used exactly when n is at most kInline; heap_ is sized only for larger
  // counts.
  Value* data() { return n_ > kInline ? heap_.data() : inline_; }
  int n_;
  Value inline_[kInline];
  std::vector<Value> heap_;
};
}  // namespace

using Filler = std::function<void(Frame&, Value*)>;

// The returned filler writes one value per parameter into out. Each is converted to its parameter
// type, and a variadic tail is packed into a new slice.
static Filler MakeArgs(Node* call, Type* sig, std::function<Eval(Node*, Type*)> expr_to,
                       std::function<std::function<void(Frame&, Value*)>(Node*)> call_into) {
  std::vector<Type*> params;
  for (auto& f : sig->params->fields) params.push_back(f.type);
  size_t np = params.size();
  bool variadic = sig->variadic;
  if (call->spread && call->list.size() == 1) {
    // f(g()) with multi-valued g.
    Node* inner = call->list[0];
    auto into = call_into(inner);
    std::vector<Type*> rtypes;
    // Result types come from the inner call's function type so each result can be converted to its
    // parameter.
    for (auto& f : Under(Strip(inner)->a->type)->results->fields) rtypes.push_back(f.type);
    size_t nr = rtypes.size();
    return [into, rtypes, params, nr, np, variadic](Frame& f, Value* out) {
      Buf tmp(static_cast<int>(nr));
      into(f, tmp.data());
      size_t fixed = variadic ? np - 1 : np;
      for (size_t i = 0; i < fixed; ++i)
        out[i] = ConvertValue(*f.th, tmp.data()[i], rtypes[i], params[i]);
      if (variadic) {
        // For example, f(a int, b ...int) called with a g returning three values: one is fixed,
        // and the other two become a slice of length and capacity 2. With no extra values the
        // parameter is a nil slice.
        size_t extra = nr - fixed;
        if (extra == 0) {
          out[np - 1] = Value();
          return;
        }
        ArrObj* a = NewArr(extra);
        Type* elem = Under(params[np - 1])->elem;
        for (size_t i = 0; i < extra; ++i)
          a->v[i] = ConvertValue(*f.th, tmp.data()[fixed + i], rtypes[fixed + i], elem);
        out[np - 1] =
            MakeSliceValue(a, 0, static_cast<int64_t>(extra), static_cast<int64_t>(extra));
      }
    };
  }
  std::vector<Eval> fixed_args;
  size_t fixed = variadic ? np - 1 : np;
  // The bound on the list size covers a variadic call that passes fewer arguments than fixed
  // parameters plus one.
  for (size_t i = 0; i < fixed && i < call->list.size(); ++i)
    fixed_args.push_back(expr_to(call->list[i], params[i]));
  // When the call spreads a slice with ..., that slice is passed unchanged as the last parameter,
  // converted to its slice type.
  if (!variadic || call->flag) {
    if (variadic) fixed_args.push_back(expr_to(call->list[np - 1], params[np - 1]));
    return [fixed_args](Frame& f, Value* out) {
      for (size_t i = 0; i < fixed_args.size(); ++i) out[i] = fixed_args[i](f);
    };
  }
  Type* elem = Under(params[np - 1])->elem;
  std::vector<Eval> extra;
  for (size_t i = fixed; i < call->list.size(); ++i) extra.push_back(expr_to(call->list[i], elem));
  return [fixed_args, extra, np](Frame& f, Value* out) {
    for (size_t i = 0; i < fixed_args.size(); ++i) out[i] = fixed_args[i](f);
    if (extra.empty()) {
      out[np - 1] = Value();
      return;
    }
    ArrObj* a = NewArr(extra.size());
    // The slice is created before its elements are evaluated; it is stored in out only after all
    // of them are written.
    Value sv = MakeSliceValue(a, 0, static_cast<int64_t>(extra.size()),
                              static_cast<int64_t>(extra.size()));
    for (size_t i = 0; i < extra.size(); ++i) a->v[i] = extra[i](f);
    out[np - 1] = std::move(sv);
  };
}

// The receiver argument of a statically resolved method call `x.m`.
static Eval ReceiverEval(Compiler* c, Node* sel, Object* method, std::function<Eval(Node*)> expr,
                         std::function<Eval(Node*)> ptr_of) {
  (void)c;
  // The MethodImpl records the path through embedded fields, with one step per index in sel->path
  // and whether that field is a pointer. It is shared so that copies of the closure use one
  // description.
  auto impl = std::make_shared<MethodImpl>();
  Type* bt = sel->a->type;
  impl->start_is_pointer = UKind(bt) == Kind::kPointer;
  Type* cur = bt;
  for (int idx : sel->path) {
    Type* st = Under(cur);
    if (st->kind == Kind::kPointer) st = Under(st->elem);
    Type* ft = st->fields[static_cast<size_t>(idx)].type;
    impl->steps.push_back({idx, UKind(ft) == Kind::kPointer});
    cur = ft;
  }
  impl->want_pointer = method->pointer_recv;
  impl->recv_type =
      method->func && !method->func->params.empty() ? method->func->params[0]->type : nullptr;
  Eval base;
  // A pointer-receiver method on a non-pointer operand takes the operand's address, so the method
  // changes the original variable rather than a copy.
  if (impl->want_pointer && !impl->start_is_pointer) {
    base = ptr_of(sel->a);
    impl->start_is_pointer = true;
  } else {
    base = expr(sel->a);
  }
  // With no embedded path, a value receiver, a value operand and a type needing no copy, the
  // operand itself is the receiver.
  if (impl->steps.empty() && !impl->want_pointer && !impl->start_is_pointer &&
      !NeedsCopy(impl->recv_type))
    return base;
  // No path and a pointer wanted: the base is already the required pointer.
  if (impl->steps.empty() && impl->want_pointer) return base;
  // Otherwise ReceiverFor walks the embedded-field steps and dereferences or copies as the method
  // needs.
  return [base, impl](Frame& f) { return ReceiverFor(*f.th, *impl, base(f)); };
}

std::function<void(Frame&, Value* out)> Compiler::CallInto(Node* n) {
  n = Strip(n);
  Node* fun = Strip(n->a);
  Type* sig = Under(fun->type);
  auto expr_to = [this](Node* e, Type* t) { return ExprTo(e, t); };
  auto call_into = [this](Node* e) { return CallInto(e); };
  Filler args = MakeArgs(n, sig, expr_to, call_into);
  int np = static_cast<int>(sig->params->fields.size());
  Object* fobj = nullptr;
  // Named functions and package-qualified functions are called directly through their code,
  // without building a function value.
  if (fun->kind == NodeKind::kIdent && fun->obj && fun->obj->kind == Object::K::kFunc)
    fobj = fun->obj;
  if (fun->selector == SelectorKind::kQualified && fun->obj && fun->obj->kind == Object::K::kFunc)
    fobj = fun->obj;
  if (fobj) {
    FuncCode* code = CodeForObject(fobj);
    return [code, args, np](Frame& f, Value* out) {
      Buf argv(np);
      args(f, argv.data());
      CallCode(*f.th, code, nullptr, argv.data(), out);
    };
  }
  if (fun->selector == SelectorKind::kMethod) {
    if (fun->obj) {
      FuncCode* code = CodeForObject(fun->obj);
      Eval recv = ReceiverEval(
          this, fun, fun->obj, [this](Node* e) { return Expr(e); },
          [this](Node* e) { return PtrOf(e); });
      return [code, recv, args, np](Frame& f, Value* out) {
        // The receiver takes slot 0 and the declared parameters follow it, hence np + 1.
        Buf argv(np + 1);
        argv.data()[0] = recv(f);
        args(f, argv.data() + 1);
        CallCode(*f.th, code, nullptr, argv.data(), out);
      };
    }
    // Interface method: dynamic dispatch with a per-site cache.
    bool ptr = false;
    // The interface may be reached through embedded fields; FieldPath follows sel->path to it.
    Eval base = FieldPath(Expr(fun->a), fun->a->type, fun->path, &ptr);
    std::string name = fun->b->name;
    struct Cache {
      Type* type = nullptr;
      const MethodImpl* impl = nullptr;
    };
    // The cache keeps one entry per call site, keyed by the last dynamic type seen. A failed
    // lookup is remembered as null too, and a different dynamic type replaces the entry.
    auto cache = std::make_shared<Cache>();
    return [base, name, cache, args, np](Frame& f, Value* out) {
      Value iv = base(f);
      // A nil interface has no dynamic type, so calling a method on it is a nil dereference.
      if (!iv.a.t) f.th->NilDereference();
      if (cache->type != iv.a.t) {
        cache->impl = FindMethod(iv.a.t, name);
        cache->type = iv.a.t;
      }
      const MethodImpl* m = cache->impl;
      if (!m) f.th->RuntimeError("method " + name + " not found");
      Buf argv(np + 1);
      argv.data()[0] = ReceiverFor(*f.th, *m, Unbox(iv));
      args(f, argv.data() + 1);
      CallCode(*f.th, m->code, nullptr, argv.data(), out);
    };
  }
  // The function value and its arguments are evaluated before the nil check, so argument side
  // effects happen before the panic.
  Eval fv = Expr(fun);
  return [fv, args, np](Frame& f, Value* out) {
    Value fn = fv(f);
    Buf argv(np);
    args(f, argv.data());
    if (!fn.o) f.th->NilDereference();
    CallFunc(*f.th, static_cast<FuncObj*>(fn.o), argv.data(), np, out);
  };
}

Eval Compiler::Call(Node* n) {
  if (n->call == CallKind::kConversion) return Conversion(n);
  if (n->call == CallKind::kBuiltin) return Builtin(n);
  auto into = CallInto(n);
  Type* sig = Under(Strip(n->a)->type);
  int nr = static_cast<int>(sig->results->fields.size());
  // For zero or one result a one-slot array is enough; with no results, its untouched slot is what
  // is returned.
  if (nr <= 1) {
    return [into](Frame& f) {
      Value out[1];
      into(f, out);
      return std::move(out[0]);
    };
  }
  // Only the first result is returned as the expression's value; the others are dropped.
  return [into, nr](Frame& f) {
    Buf out(nr);
    into(f, out.data());
    return std::move(out.data()[0]);
  };
}

MultiEval Compiler::Multi(Node* n, int count) {
  n = Strip(n);
  (void)count;
  if (n->kind == NodeKind::kCall) return CallInto(n);
  if (n->kind == NodeKind::kIndex) {
    Type* mt = Under(n->a->type);
    Eval m = Expr(n->a);
    Eval k = ExprTo(n->list[0], mt->key);
    Type* elem = mt->elem;
    // This is the comma-ok map lookup. A nil map or a missing key yields the element's zero value
    // and false.
    return [m, k, elem](Frame& f, Value* out) {
      Value mv = m(f);
      Value key = k(f);
      Value* v = mv.o ? static_cast<MapObj*>(mv.o)->Find(key) : nullptr;
      out[0] = v ? *v : Zero(elem);
      out[1] = Value::Bool(v != nullptr);
    };
  }
  if (n->kind == NodeKind::kTypeAssert) {
    Eval x = Expr(n->a);
    Type* target = n->type;
    bool to_iface = IsInterface(target);
    return [x, target, to_iface](Frame& f, Value* out) {
      Value v = x(f);
      bool ok = TypeMatches(v.a.t, target);
      if (!ok) {
        out[0] = Zero(target);
      } else {
        // An assertion to an interface keeps the interface value as is. An assertion to a concrete
        // type unboxes it and copies it so the result does not share storage with the boxed value.
        // On failure the result is the target's zero value.
        out[0] = to_iface ? v : CopyValue(target, Unbox(v));
      }
      out[1] = Value::Bool(ok);
    };
  }
  // receive
  Eval c = Expr(n->a);
  return [c](Frame& f, Value* out) {
    bool ok = false;
    // The second value is the ok flag ChanRecv reports.
    out[0] = ChanRecv(*f.th, c(f), &ok);
    out[1] = Value::Bool(ok);
  };
}

Eval Compiler::Conversion(Node* n) {
  Node* arg = n->list[0];
  Type* from = arg->type;
  Type* to = n->type;
  // Untyped nil converted to any type gives the empty value.
  if (from && from->kind == Kind::kUntypedNil) return [](Frame&) { return Value(); };
  // Conversions to an interface box the value the same way as an assignment.
  if (IsInterface(to)) return ExprTo(arg, to);
  Eval v = Expr(arg);
  Type* fu = Under(from);
  Type* tu = Under(to);
  // When both sides share an underlying type, or both are structs, the representation is
  // unchanged. Only types that need copying are copied, so the result does not alias the operand.
  if (fu == tu || (fu && tu && fu->kind == tu->kind && fu->kind == Kind::kStruct)) {
    if (NeedsCopy(to)) return [v, to](Frame& f) { return CopyValue(to, v(f)); };
    if (fu->kind != Kind::kPointer || tu->kind != Kind::kPointer) return v;
  }
  // Pointer-to-pointer conversions keep the same pointer value.
  if (fu->kind == Kind::kPointer && tu->kind == Kind::kPointer) return v;
  // All other conversions, such as numeric or string ones, go through ConvertValue at run time,
  // which knows both types.
  return [v, from, to](Frame& f) { return ConvertValue(*f.th, v(f), from, to); };
}

Eval Compiler::MethodValue(Node* n) {
  if (n->obj) {
    FuncCode* code = CodeForObject(n->obj);
    Eval recv = ReceiverEval(
        this, n, n->obj, [this](Node* e) { return Expr(e); }, [this](Node* e) { return PtrOf(e); });
    // The receiver is evaluated and bound when the method value is created, not when it is called,
    // as Go requires.
    return [code, recv](Frame& f) {
      auto* fo = new FuncObj;
      Value fv = Value::Ref(fo);
      fo->code = code;
      fo->bound = true;
      fo->recv = recv(f);
      return fv;
    };
  }
  bool ptr = false;
  Eval base = FieldPath(Expr(n->a), n->a->type, n->path, &ptr);
  std::string name = n->b->name;
  // An interface method value looks up the method anew each time, with no cache. A nil interface
  // panics when the method value is taken.
  return [base, name](Frame& f) {
    Value iv = base(f);
    if (!iv.a.t) f.th->NilDereference();
    const MethodImpl* m = FindMethod(iv.a.t, name);
    auto* fo = new FuncObj;
    Value fv = Value::Ref(fo);
    fo->code = m->code;
    fo->bound = true;
    fo->recv = ReceiverFor(*f.th, *m, Unbox(iv));
    return fv;
  };
}

Eval Compiler::MethodExpr(Node* n) {
  Type* t = n->a->type;
  std::string name = n->b->name;
  Type* sig = Under(n->type);
  // A method expression becomes a wrapper function. The receiver is in slot 0, the other
  // parameters follow, and the results go to the slots after the parameters.
  auto code = std::make_unique<FuncCode>();
  code->name = TypeString(t) + "." + name;
  code->nparams = static_cast<int>(sig->params->fields.size());
  code->nresults = static_cast<int>(sig->results->fields.size());
  for (auto& f : sig->results->fields) code->result_types.push_back(f.type);
  code->nslots = code->nparams + code->nresults;
  int np = code->nparams, nr = code->nresults;
  bool iface = IsInterface(t);
  code->body = [t, name, np, nr, iface](Frame& f) {
    Value recv_src = f.slots[0];
    // For an interface type, each call dispatches on the receiver's dynamic type; for a concrete
    // type, the method is found on t itself.
    Type* dyn = iface ? recv_src.a.t : t;
    if (iface && !dyn) f.th->NilDereference();
    const MethodImpl* m = FindMethod(dyn, name);
    Buf argv(np);
    argv.data()[0] = ReceiverFor(*f.th, *m, iface ? Unbox(recv_src) : recv_src);
    for (int i = 1; i < np; ++i) argv.data()[i] = f.slots[i];
    // A wrapper is transparent to recover, as in Go.
    CallCode(*f.th, m->code, nullptr, argv.data(), f.slots + np, f.recover_target);
    (void)nr;
    // The callee wrote the results into the wrapper's result slots, so the wrapper just returns.
    return Ctl::kReturn;
  };
  FuncCode* raw = code.get();
  // The compiler owns the wrapper code for its lifetime. A single function value is built at
  // compile time and returned on every evaluation.
  codes_.push_back(std::move(code));
  auto* fo = new FuncObj;
  fo->code = raw;
  Value fv = Value::Ref(fo);
  return [fv](Frame&) { return fv; };
}

}  // namespace drovo::interp
