// Type-directed operations on values: zero values, copies, equality, hashing, maps, printing.
#include <sys/mman.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "runtime/runtime.h"

namespace drovo::interp {

// Runs once Release has brought an object's count to zero; it either hands the object to the
// finalizer queue or deletes it.
void ReleaseSlow(Obj* o) {
  // An object with a finalizer is not freed: it lives on until its finalizer has run.
  if (o->flags & kHasFinalizer) [[unlikely]] {
    QueueFinalizer(o);
    return;
  }
  // Freeing a long chain (a linked list) must not recurse once per element.
  static thread_local std::vector<Obj*> pending;
  static thread_local bool draining = false;
  // Deleting an object destroys the Values it holds, and each that drops its last reference
  // re-enters here; while an outer call is draining, such objects are only queued, so the stack
  // never grows deeper than one delete.
  if (draining) {
    pending.push_back(o);
    return;
  }
  draining = true;
  delete o;
  // Each delete here can push more objects, so the loop runs until nothing queued remains, popping
  // the most recent first.
  while (!pending.empty()) {
    Obj* next = pending.back();
    pending.pop_back();
    delete next;
  }
  draining = false;
}

Value MakeString(std::string s) {
  // An empty string is the all-zero Value with no StrObj; StrView returns an empty view for a null
  // object, so both read alike.
  if (s.empty()) return Value();
  auto* obj = new StrObj;
  obj->s = std::move(s);
  Value v = Value::Ref(obj);
  // A fresh string views its whole buffer: for "abc", offset 0 and length 3.
  v.a.i = 0;
  v.b.i = static_cast<int64_t>(obj->s.size());
  return v;
}

namespace {

// Large arrays are backed by huge pages where the system allows it: faulting a 48 MB slice in
// 4 KiB pages cost more than filling it.
void AdviseHugePages(void* p, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  // The advised range is the whole 2 MiB blocks inside the buffer: for p at 3 MiB and 6 MiB of
  // bytes, begin rounds up to 4 MiB and end down to 8 MiB, so 4 MiB are advised.
  uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  // A buffer that holds no whole aligned block gets no advice.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

ArrObj* NewArr(size_t n) {
  auto* a = new ArrObj;
  // Only arrays of at least 8 MiB of Values take this path (with a 24-byte Value, 349,525 elements
  // or more); reserving first gives the final buffer address before resize writes the zero Values,
  // so those first writes already fault in huge pages.
  if (n >= (size_t{8} << 20) / sizeof(Value)) {
    a->v.reserve(n);
    AdviseHugePages(a->v.data(), n * sizeof(Value));
  }
  a->v.resize(n);
  return a;
}

Value MakeInterface(Type* dyn, Value v) {
  // A null dynamic type gives the nil interface, the all-zero Value, and v is dropped.
  if (!dyn) return Value();
  auto* box = new BoxObj;
  box->v = std::move(v);
  Value r = Value::Ref(box);
  // The dynamic type lives in a.t of the interface Value itself rather than in the box, so type
  // checks need no dereference.
  r.a.t = dyn;
  return r;
}

// Arrays and structs are the kinds whose ArrObj is copied on assignment; every other kind may
// share its object, since strings are immutable and the rest have reference meaning.
bool NeedsCopy(Type* t) {
  Kind k = UKind(t);
  return k == Kind::kArray || k == Kind::kStruct;
}

Value Zero(Type* t) {
  Type* u = Under(t);
  if (!u) return Value();
  switch (u->kind) {
    case Kind::kArray: {
      ArrObj* a = NewArr(static_cast<size_t>(u->len));
      // NewArr fills with all-zero Values, which already are the zero of scalars, strings and nil
      // references; only composite elements need an ArrObj of their own, or they would all share
      // one.
      if (NeedsCopy(u->elem) || u->elem == nullptr) {
        for (auto& e : a->v) e = Zero(u->elem);
      }
      return Value::Ref(a);
    }
    case Kind::kStruct: {
      ArrObj* a = NewArr(u->fields.size());
      for (size_t i = 0; i < u->fields.size(); ++i) {
        if (NeedsCopy(u->fields[i].type)) a->v[i] = Zero(u->fields[i].type);
      }
      return Value::Ref(a);
    }
    default:
      // Every other kind's zero is the all-zero Value: 0, false, the empty string or nil.
      return Value();
  }
}

Value CopyValue(Type* t, const Value& v) {
  Type* u = Under(t);
  // A Value with no object, such as a nil pointer, is returned unchanged.
  if (!u || !v.o) return v;
  if (u->kind == Kind::kArray) {
    ArrObj* src = Arr(v);
    ArrObj* a = NewArr(src->v.size());
    // Shareable elements are copied as Values, which only bumps reference counts; composite
    // elements are copied recursively so the result shares no ArrObj with v.
    bool deep = NeedsCopy(u->elem);
    for (size_t i = 0; i < src->v.size(); ++i)
      a->v[i] = deep ? CopyValue(u->elem, src->v[i]) : src->v[i];
    return Value::Ref(a);
  }
  if (u->kind == Kind::kStruct) {
    ArrObj* src = Arr(v);
    ArrObj* a = NewArr(src->v.size());
    for (size_t i = 0; i < src->v.size(); ++i) {
      Type* ft = u->fields[i].type;
      a->v[i] = NeedsCopy(ft) ? CopyValue(ft, src->v[i]) : src->v[i];
    }
    return Value::Ref(a);
  }
  return v;
}

bool ValuesEqual(Thread& th, Type* t, const Value& a, const Value& b) {
  Type* u = Under(t);
  // Dispatch is on the static type, which a and b share, so arrays have equal lengths and structs
  // the same fields.
  switch (u->kind) {
    case Kind::kFloat32:
    case Kind::kFloat64:
      // IEEE comparison: NaN is unequal to itself and +0 equals -0, which HashValue mirrors.
      return a.a.f == b.a.f;
    case Kind::kComplex64:
    case Kind::kComplex128:
      return a.a.f == b.a.f && a.b.f == b.b.f;
    case Kind::kString:
      return StrView(a) == StrView(b);
    case Kind::kPointer:
    case Kind::kUnsafePointer:
      // Pointers are equal when they name the same slot, the same container and index; two nil
      // pointers are equal whatever their a.i.
      return a.o == b.o && (a.o == nullptr || a.a.i == b.a.i);
    case Kind::kChan:
    case Kind::kMap:
    case Kind::kFunc:
    case Kind::kSlice:  // only ever compared with nil
      return a.o == b.o;
    case Kind::kInterface: {
      // Dynamic types are compared as Type* pointers; two nil interfaces are equal, and an
      // uncomparable dynamic type reaches RuntimeError only when both sides hold that type.
      if (a.a.t != b.a.t) return false;
      if (!a.a.t) return true;
      if (!IsComparable(a.a.t)) th.RuntimeError("comparing uncomparable type " + TypeString(a.a.t));
      return ValuesEqual(th, a.a.t, Unbox(a), Unbox(b));
    }
    case Kind::kArray: {
      ArrObj* x = Arr(a);
      ArrObj* y = Arr(b);
      for (size_t i = 0; i < x->v.size(); ++i)
        if (!ValuesEqual(th, u->elem, x->v[i], y->v[i])) return false;
      return true;
    }
    case Kind::kStruct: {
      ArrObj* x = Arr(a);
      ArrObj* y = Arr(b);
      for (size_t i = 0; i < u->fields.size(); ++i) {
        // Blank fields take no part in struct equality.
        if (u->fields[i].name == "_") continue;
        if (!ValuesEqual(th, u->fields[i].type, x->v[i], y->v[i])) return false;
      }
      return true;
    }
    default:
      // Integers, bools and other one-word kinds compare their a.i payload, which is normalised to
      // the type's width.
      return a.a.i == b.a.i;
  }
}

namespace {
// Each call returns a new value from a per-thread counter scaled by a fixed multiplier, so
// successive NaN keys spread over buckets instead of piling into one.
size_t NanHash() {
  thread_local size_t n = 0;
  return ++n * 0x9E3779B97F4A7C15ull;
}
}  // namespace

size_t HashValue(Thread& th, Type* t, const Value& v) {
  Type* u = Under(t);
  switch (u->kind) {
    case Kind::kFloat32:
    case Kind::kFloat64: {
      // NaN equals nothing, itself included: each gets a hash of its own, as in Go, so that
      // inserting many is not quadratic.
      if (std::isnan(v.a.f)) return NanHash();
      // -0.0 == 0 is true, so both zeros become +0.0 and hash alike, as they compare equal.
      double d = v.a.f == 0 ? 0.0 : v.a.f;
      return std::hash<double>()(d);
    }
    case Kind::kComplex64:
    case Kind::kComplex128:
      if (std::isnan(v.a.f) || std::isnan(v.b.f)) return NanHash();
      // The real and imaginary hashes are mixed with factor 31, so swapping the parts usually
      // changes the hash.
      return std::hash<double>()(v.a.f == 0 ? 0.0 : v.a.f) * 31 +
             std::hash<double>()(v.b.f == 0 ? 0.0 : v.b.f);
    case Kind::kString:
      return std::hash<std::string_view>()(StrView(v));
    case Kind::kPointer:
    case Kind::kUnsafePointer:
      // Mixing in the slot index keeps pointers to different elements of one container apart.
      return std::hash<const void*>()(v.o) ^ static_cast<size_t>(v.a.i);
    case Kind::kChan:
      return std::hash<const void*>()(v.o);
    case Kind::kInterface: {
      if (!v.a.t) return 0;
      if (!IsComparable(v.a.t)) th.RuntimeError("hash of unhashable type " + TypeString(v.a.t));
      // A nil interface hashes to 0; an unhashable dynamic type goes to RuntimeError before any
      // hashing, and the type id is mixed in so equal payloads of different dynamic types tend to
      // land apart.
      return HashValue(th, v.a.t, Unbox(v)) * 7 + static_cast<size_t>(v.a.t->id);
    }
    case Kind::kArray: {
      size_t h = 17;
      // Polynomial hash seeded with 17: for two elements hashing to h0 and h1 the result is (17*31
      // + h0)*31 + h1.
      for (auto& e : Arr(v)->v) h = h * 31 + HashValue(th, u->elem, e);
      return h;
    }
    case Kind::kStruct: {
      size_t h = 17;
      ArrObj* x = Arr(v);
      for (size_t i = 0; i < u->fields.size(); ++i)
        h = h * 31 + HashValue(th, u->fields[i].type, x->v[i]);
      return h;
    }
    default:
      // Integers, bools and other one-word kinds hash their a.i payload.
      return std::hash<int64_t>()(v.a.i);
  }
}

namespace {
// The hash and equality functors of a map's table get no Thread from their callers, so they raise
// errors through this per-thread one.
Thread& HashThread() {
  static thread_local Thread t;  // only used for raising panics from hashing
  return t;
}
}  // namespace

size_t MapObj::Hasher::operator()(const Value& v) const { return HashValue(HashThread(), key, v); }
bool MapObj::Eq::operator()(const Value& a, const Value& b) const {
  return ValuesEqual(HashThread(), key, a, b);
}

// The table starts with 8 buckets, with hashing and equality bound once to the key type; it maps
// each key to the position of its entry in entries.
MapObj::MapObj(Type* map_type)
    : type(map_type), index(8, Hasher{Under(map_type)->key}, Eq{Under(map_type)->key}) {}

// Go panics on a key whose dynamic type is not hashable even when no hashing is needed (the
// hash table may compare small maps' keys without hashing them).
void MapObj::CheckKey(const Value& key) const {
  // Only interface keys can carry an unhashable dynamic type; hashing such a key reaches
  // RuntimeError in HashValue, and the hash itself is discarded.
  if (IsInterface(Under(type)->key)) (void)index.hash_function()(key);
}

Value* MapObj::Find(const Value& key) {
  CheckKey(key);
  auto it = index.find(key);
  if (it == index.end()) return nullptr;
  // The pointer points into the entries vector, so it is valid only until the next Insert, which
  // may grow or compact it.
  return &entries[it->second].val;
}

Value* MapObj::Insert(const Value& key) {
  CheckKey(key);
  auto it = index.find(key);
  if (it != index.end()) return &entries[it->second].val;
  // Compaction needs no iteration under way, over 32 entries and fewer than half of them live: 40
  // entries with 19 live gives 38 < 40 and compacts; a key already present never gets here.
  if (iterating == 0 && entries.size() > 32 && live * 2 < entries.size()) Compact();
  Entry e;
  // Array and struct keys are copied so later writes through the caller's Value cannot change a
  // stored key and strand it under a stale hash.
  e.key = NeedsCopy(Under(type)->key) ? CopyValue(Under(type)->key, key) : key;
  e.val = Zero(Under(type)->elem);
  entries.push_back(std::move(e));
  // The new entry's position is size() - 1 after push_back.
  index.emplace(entries.back().key, entries.size() - 1);
  ++live;
  return &entries.back().val;
}

void MapObj::Erase(const Value& key) {
  CheckKey(key);
  auto it = index.find(key);
  if (it == index.end()) return;
  Entry& e = entries[it->second];
  index.erase(it);
  // The entry stays in place as a dead slot so the positions the index holds for other keys stay
  // correct; its value is cleared to drop the references it held, while the key waits for
  // compaction.
  e.live = false;
  e.val = Value();
  --live;
}

void MapObj::Compact() {
  std::vector<Entry> kept;
  kept.reserve(live);
  for (auto& e : entries)
    if (e.live) kept.push_back(std::move(e));
  entries = std::move(kept);
  head = 0;
  // Live entries keep their order but are renumbered from 0, so every index position is rebuilt,
  // and head restarts at 0 with the new numbering.
  index.clear();
  for (size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].key, i);
}

std::string FormatFloatForPrint(double f) {
  // print/println format floats as %e with 6 digits and a sign: +1.500000e+000.
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%+.6e", f);
  std::string s = buf;
  // C prints at least two exponent digits; Go's print uses three.
  size_t e = s.find('e');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    char sign = s[e + 1];
    std::string digits = s.substr(e + 2);
    while (digits.size() < 3) digits = "0" + digits;
    s = mant + "e" + sign + digits;
  }
  return s;
}

std::string PrintString(Type* t, const Value& v) {
  Type* u = Under(t);
  if (!u) return "?";
  char buf[64];
  switch (u->kind) {
    case Kind::kBool:
      return v.a.i ? "true" : "false";
    case Kind::kInt:
    case Kind::kInt8:
    case Kind::kInt16:
    case Kind::kInt32:
    case Kind::kInt64:
      // Signed kinds print a.i and unsigned ones a.u, relying on the payload's width
      // normalisation.
      return std::to_string(v.a.i);
    case Kind::kUint:
    case Kind::kUint8:
    case Kind::kUint16:
    case Kind::kUint32:
    case Kind::kUint64:
    case Kind::kUintptr:
      return std::to_string(v.a.u);
    case Kind::kFloat32:
    case Kind::kFloat64:
      return FormatFloatForPrint(v.a.f);
    case Kind::kComplex64:
    case Kind::kComplex128:
      // Each part carries its own sign, so 1+2i prints as (+1.000000e+000+2.000000e+000i).
      return "(" + FormatFloatForPrint(v.a.f) + FormatFloatForPrint(v.b.f) + "i)";
    case Kind::kString:
      return std::string(StrView(v));
    case Kind::kInterface: {
      if (!v.a.t) return "(0x0,0x0)";
      // An interface prints as the pair of its dynamic type and box addresses.
      std::snprintf(buf, sizeof buf, "(%p,%p)", static_cast<void*>(v.a.t), static_cast<void*>(v.o));
      return buf;
    }
    case Kind::kSlice:
      // A slice prints as [len/cap] followed by its backing array's address, for example [2/4] and
      // then the address.
      std::snprintf(buf, sizeof buf, "[%lld/%lld]", static_cast<long long>(SliceLen(v)),
                    static_cast<long long>(SliceCap(v)));
      if (!v.o) return std::string(buf) + "0x0";  // %p would print "(nil)"
      std::snprintf(buf + std::strlen(buf), sizeof buf - std::strlen(buf), "%p",
                    static_cast<void*>(v.o));
      return buf;
    case Kind::kPointer:
    case Kind::kMap:
    case Kind::kChan:
    case Kind::kFunc:
    case Kind::kUnsafePointer:
      if (!v.o) return "0x0";
      // A pointer's address is offset by 8 per slot index so pointers to different slots print
      // differently; the other reference kinds print the object address alone.
      std::snprintf(buf, sizeof buf, "%p",
                    static_cast<void*>(reinterpret_cast<char*>(v.o) +
                                       v.a.i * (u->kind == Kind::kPointer ? 8 : 0)));
      return buf;
    default:
      return "?";
  }
}

// Walks impl.steps, the embedded fields from v down to the method's receiver, then turns the
// result into the pointer or value form the method wants; is_ptr tracks whether cur currently
// holds a pointer.
Value ReceiverFor(Thread& th, const MethodImpl& impl, const Value& v) {
  Value cur = v;
  bool is_ptr = impl.start_is_pointer;
  for (const auto& step : impl.steps) {
    if (is_ptr) {
      if (!cur.o) th.NilDereference();
      // Through a pointer, a non-pointer field is addressed in place rather than loaded, so a
      // pointer-receiver method reached this way changes the original struct.
      ArrObj* holder = Arr(*Deref(cur));
      if (step.field_is_pointer) {
        cur = holder->v[static_cast<size_t>(step.field)];
      } else {
        cur = MakePointer(holder, step.field);
      }
      is_ptr = true;
    } else {
      // Without a pointer the field is read out of the struct value, and the path stays a pointer
      // only if this field is one.
      Value next = Arr(cur)->v[static_cast<size_t>(step.field)];
      cur = std::move(next);
      is_ptr = step.field_is_pointer;
    }
  }
  if (impl.want_pointer) {
    if (is_ptr) return cur;
    // A value with no address is moved into a fresh one-slot array so the method gets a pointer to
    // it.
    ArrObj* cell = NewArr(1);
    cell->v[0] = std::move(cur);
    return MakePointer(cell, 0);
  }
  if (is_ptr) {
    if (!cur.o) {
      // Go's text for a value method called through a nil pointer (its wrapper's panic).
      if (impl.steps.empty() && impl.recv_type && impl.recv_type->kind == Kind::kNamed &&
          impl.code) {
        const std::string& full = impl.code->name;
        // The method name is the code name after its last dot: main.T.Get gives Get; with no dot,
        // npos + 1 wraps to 0 and the whole name is used.
        std::string method = full.substr(full.rfind('.') + 1);
        th.PlainError("value method " + TypeString(impl.recv_type) + "." + method +
                      " called using nil *" + impl.recv_type->name + " pointer");
      }
      th.NilDereference();
    }
    // Value receivers always get a copy, so a method's changes to an array or struct receiver do
    // not reach the caller.
    return CopyValue(impl.recv_type, *Deref(cur));
  }
  return CopyValue(impl.recv_type, cur);
}

// Calls the string-returning method named by the caller on the interface's dynamic value,
// returning false instead of failing when no such method fits.
bool CallStringMethod(Thread& th, const Value& iface, const char* name, std::string* out) {
  if (!iface.a.t) return false;
  const MethodImpl* m = FindMethod(iface.a.t, name);
  // The receiver is the only parameter, so only a method taking no other arguments and returning
  // one string qualifies; otherwise false is returned and out is left untouched.
  if (!m || m->code->nparams != 1 || m->code->nresults != 1 ||
      UKind(m->code->result_types[0]) != Kind::kString) {
    return false;
  }
  Value args[1] = {ReceiverFor(th, *m, Unbox(iface))};
  Value res[1];
  CallCode(th, m->code, nullptr, args, res);
  *out = std::string(StrView(res[0]));
  return true;
}

}  // namespace drovo::interp
