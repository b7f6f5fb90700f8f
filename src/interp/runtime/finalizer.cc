// runtime.SetFinalizer over reference counts: the object a pointer points into is marked; when
// its count drops to zero, ReleaseSlow hands it here instead of freeing it. The object is
// resurrected as the finalizer's argument and queued; the queue runs on a goroutine of its own
// (started by runtime.GC, a sleep, a deadlock check or every 1024th loop tick), one finalizer
// after the other, as Go's finalizer goroutine does. Everything here runs under the interpreter
// lock.
#include "runtime/finalizer.h"

#include <map>

#include "runtime/chan.h"
#include "runtime/runtime.h"

namespace drovo::interp {

size_t g_queued_finalizers = 0;

namespace {

struct Registration {
  Runtime* rt = nullptr;
  Value fn;      // the finalizer (a FuncObj)
  Value::A a{};  // the pointer's payload words, without its reference
  Value::B b{};
  Type* dyn = nullptr;  // the pointer's type
  bool boxed = false;   // the finalizer takes an interface: pass the pointer boxed
};

struct Queued {
  Runtime* rt = nullptr;
  Value fn;
  Value arg;
};

std::map<Obj*, Registration>& Registrations() {
  static auto* m = new std::map<Obj*, Registration>;
  return *m;
}
std::vector<Queued>& Queue() {
  static auto* q = new std::vector<Queued>;
  return *q;
}

}  // namespace

void QueueFinalizer(Obj* o) {
  o->flags &= ~kHasFinalizer;
  auto it = Registrations().find(o);
  if (it == Registrations().end()) {
    ReleaseSlow(o);
    return;
  }
  Registration reg = std::move(it->second);
  Registrations().erase(it);
  Value ptr;
  ptr.a = reg.a;
  ptr.b = reg.b;
  ptr.o = o;
  o->rc = 1;  // adopted by ptr
  Value arg = reg.boxed ? MakeInterface(reg.dyn, std::move(ptr)) : std::move(ptr);
  Queue().push_back({reg.rt, std::move(reg.fn), std::move(arg)});
  ++g_queued_finalizers;
}

void SetFinalizer(Thread& th, Value* a, Value*) {
  const Value& obj = a[0];
  const Value& fin = a[1];
  if (!obj.a.t) th.Fatal("fatal error: runtime.SetFinalizer: first argument is nil\n");
  Type* dyn = obj.a.t;
  if (UKind(dyn) != Kind::kPointer && UKind(dyn) != Kind::kUnsafePointer) {
    th.Fatal("fatal error: runtime.SetFinalizer: first argument is " + TypeString(dyn) +
             ", not pointer\n");
  }
  const Value& ptr = static_cast<BoxObj*>(obj.o)->v;
  Obj* target = ptr.o;
  if (!target) th.Fatal("fatal error: runtime.SetFinalizer: pointer not in allocated block\n");
  if (!fin.a.t) {
    Registrations().erase(target);
    target->flags &= ~kHasFinalizer;
    return;
  }
  Type* ft = Under(fin.a.t);
  if (ft->kind != Kind::kFunc) {
    th.Fatal("fatal error: runtime.SetFinalizer: second argument is " + TypeString(fin.a.t) +
             ", not a function\n");
  }
  if (ft->params->fields.size() != 1 || ft->variadic) {
    th.Fatal("fatal error: runtime.SetFinalizer: cannot pass " + TypeString(dyn) +
             " to finalizer " + TypeString(fin.a.t) + "\n");
  }
  Type* param = ft->params->fields[0].type;
  bool boxed = UKind(param) == Kind::kInterface;
  if (!boxed && param != dyn && UKind(param) != UKind(dyn)) {
    th.Fatal("fatal error: runtime.SetFinalizer: cannot pass " + TypeString(dyn) +
             " to finalizer " + TypeString(fin.a.t) + "\n");
  }
  if (Registrations().count(target)) {
    th.Fatal("fatal error: runtime.SetFinalizer: finalizer already set\n");
  }
  Registration reg;
  reg.rt = &Rt();
  reg.fn = static_cast<BoxObj*>(fin.o)->v;
  reg.a = ptr.a;
  reg.b = ptr.b;
  reg.dyn = dyn;
  reg.boxed = boxed;
  Registrations().emplace(target, std::move(reg));
  target->flags |= kHasFinalizer;
}

void StartFinalizers() {
  if (g_queued_finalizers == 0) return;
  Runtime* rt = &Rt();
  std::vector<Queued> mine;
  auto& q = Queue();
  for (auto it = q.begin(); it != q.end();) {
    if (it->rt == rt) {
      mine.push_back(std::move(*it));
      it = q.erase(it);
    } else {
      ++it;
    }
  }
  g_queued_finalizers = q.size();
  if (mine.empty()) return;
  auto batch = std::make_shared<std::vector<Queued>>(std::move(mine));
  Spawn(Value(), {}, [batch](Thread& th) {
    for (auto& f : *batch) {
      auto* fo = static_cast<FuncObj*>(f.fn.o);
      std::vector<Value> results(static_cast<size_t>(std::max(fo->code->nresults, 1)));
      CallFunc(th, fo, &f.arg, 1, results.data());
      f.arg = Value();
      f.fn = Value();
    }
  });
}

}  // namespace drovo::interp
