// Method lookup for dynamic types: from the checker's method sets to compiled code. The
// runtime reaches it through Runtime::find_method, so it never consults the checker itself.
#include <map>
#include <mutex>

#include "compile/compiler.h"

namespace drovo::interp {

// Turns a dynamic type and a method name into a MethodImpl, memoized per (type, name) pair behind
// a function-local mutex so repeated lookups return the same pointer. It asks LookupFieldOrMethod
// for the selection, then records the embedded-field path as steps, each noting whether that field
// is a pointer, so a caller can walk from the receiver down to the embedded value. A method with
// compiled code is used directly. A method promoted from an embedded interface gets a generated
// forwarder that re-dispatches on the interface's dynamic type each time it is called.
const MethodImpl* CompiledMethod(Type* dyn, const std::string& name) {
  static std::mutex mu;
  static std::map<std::pair<Type*, std::string>, std::unique_ptr<MethodImpl>> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto key = std::make_pair(dyn, name);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second.get();
  Selection s = LookupFieldOrMethod(dyn, false, name, "");
  std::unique_ptr<MethodImpl> impl;
  if (s.kind == Selection::K::kMethod && s.method && s.method->func && s.method->func->code) {
    impl = std::make_unique<MethodImpl>();
    impl->code = static_cast<FuncCode*>(s.method->func->code);
    impl->start_is_pointer = UKind(dyn) == Kind::kPointer;
    Type* cur = dyn;
    for (int idx : s.path) {
      Type* st = Under(cur);
      // Embedded fields can be reached through a pointer, so one pointer level is stripped before
      // indexing the struct's fields.
      if (st->kind == Kind::kPointer) st = Under(st->elem);
      Type* ft = st->fields[static_cast<size_t>(idx)].type;
      impl->steps.push_back({idx, UKind(ft) == Kind::kPointer});
      cur = ft;
    }
    impl->want_pointer = s.pointer_recv;
    impl->recv_type = s.method->func->params.empty() ? nullptr : s.method->func->params[0]->type;
  }
  // This branch runs when the checker reports a method along a non-empty path but has no concrete
  // method for it; s.type then holds only the signature.
  if (!impl && s.kind == Selection::K::kMethod && !s.method && !s.path.empty() && s.type) {
    // Promoted from an embedded interface: walk to the interface field, then dispatch on it.
    static std::vector<std::unique_ptr<FuncCode>> forwarders;
    auto fwd = std::make_unique<FuncCode>();
    fwd->name = TypeString(dyn) + "." + name;
    // Slot 0 holds the interface value as receiver, then the parameters, then the results: a
    // method (int, string) bool gives nparams 3, nresults 1, nslots 4.
    fwd->nparams = 1 + static_cast<int>(s.type->params->fields.size());
    fwd->nresults = static_cast<int>(s.type->results->fields.size());
    for (auto& f : s.type->results->fields) fwd->result_types.push_back(f.type);
    fwd->nslots = fwd->nparams + fwd->nresults;
    int np = fwd->nparams;
    fwd->body = [name, np](Frame& f) {
      Value iv = f.slots[0];
      if (!iv.a.t) f.th->NilDereference();
      const MethodImpl* m = FindMethod(iv.a.t, name);
      if (!m) f.th->RuntimeError("method " + name + " not found");
      std::vector<Value> argv(static_cast<size_t>(np));
      argv[0] = ReceiverFor(*f.th, *m, Unbox(iv));
      for (int i = 1; i < np; ++i) argv[static_cast<size_t>(i)] = f.slots[i];
      // Results go straight into this frame's result slots, which begin at index np.
      CallCode(*f.th, m->code, nullptr, argv.data(), f.slots + np);
      return Ctl::kReturn;
    };
    impl = std::make_unique<MethodImpl>();
    impl->code = fwd.get();
    // Kept in a static list so the pointer stored in impl->code stays valid after this call
    // returns.
    forwarders.push_back(std::move(fwd));
    impl->start_is_pointer = UKind(dyn) == Kind::kPointer;
    Type* cur = dyn;
    for (int idx : s.path) {
      Type* st = Under(cur);
      if (st->kind == Kind::kPointer) st = Under(st->elem);
      Type* ft = st->fields[static_cast<size_t>(idx)].type;
      impl->steps.push_back({idx, UKind(ft) == Kind::kPointer});
      cur = ft;
    }
    // The receiver type is the interface field at the end of the path, not a declared parameter.
    impl->recv_type = cur;
  }
  const MethodImpl* raw = impl.get();
  // Null results are cached too, so a missing method is looked up only once per pair.
  cache.emplace(key, std::move(impl));
  return raw;
}

}  // namespace drovo::interp
