// Run-time values. A `Value` is three words: two payload words and one reference-counted heap
// object. Which words mean what is fixed by the static type, which the compiled code knows:
//
//   bool, integers     a.i (normalised to the type's width: sign- or zero-extended)
//   floats             a.f (float32 values are kept rounded to float)
//   complex            a.f real, b.f imaginary
//   string             o = StrObj (shared, immutable), a.i = byte offset, b.i = length
//   slice              o = ArrObj backing array, a.i = offset, b.i = length | capacity << 32
//   array, struct      o = ArrObj holding the elements/fields; copied on assignment
//   pointer            o = ArrObj container, a.i = index of the pointed-to slot (nil: o null)
//   map, chan, func    o = MapObj / ChanObj / FuncObj (nil: o null)
//   interface          a.t = dynamic type (nil interface: null), o = BoxObj holding the value
//
// Reference counts are not atomic: every Value is touched only by the thread holding the
// interpreter lock. Cycles of heap objects are never freed (see docs/architecture.md).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drovo::interp {

class Type;

// Heap objects made and freed so far (runtime.MemStats.Mallocs and Frees). Objects are made and
// freed under the interpreter lock, so a relaxed load and store (no locked increment) suffices.
inline std::atomic<uint64_t> g_objects_made{0};
inline std::atomic<uint64_t> g_objects_freed{0};

struct Obj {
  uint32_t rc = 0;
  uint32_t flags = 0;  // kHasFinalizer
  Obj() {
    g_objects_made.store(g_objects_made.load(std::memory_order_relaxed) + 1,
                         std::memory_order_relaxed);
  }
  virtual ~Obj() {
    g_objects_freed.store(g_objects_freed.load(std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed);
  }
};
constexpr uint32_t kHasFinalizer = 1;

void ReleaseSlow(Obj* o);
// Takes over an unreferenced object that has a finalizer (runtime/finalizer.cc).
void QueueFinalizer(Obj* o);
inline void Retain(Obj* o) {
  if (o) ++o->rc;
}
inline void Release(Obj* o) {
  if (o && --o->rc == 0) ReleaseSlow(o);
}

struct Value {
  union A {
    int64_t i;
    uint64_t u;
    double f;
    Type* t;
  } a{};
  union B {
    int64_t i;
    double f;
  } b{};
  Obj* o = nullptr;

  Value() = default;
  Value(const Value& v) : a(v.a), b(v.b), o(v.o) { Retain(o); }
  Value(Value&& v) noexcept : a(v.a), b(v.b), o(v.o) { v.o = nullptr; }
  Value& operator=(const Value& v) {
    Retain(v.o);
    Obj* old = o;
    a = v.a;
    b = v.b;
    o = v.o;
    Release(old);
    return *this;
  }
  Value& operator=(Value&& v) noexcept {
    if (this != &v) {
      Obj* old = o;
      a = v.a;
      b = v.b;
      o = v.o;
      v.o = nullptr;
      Release(old);
    }
    return *this;
  }
  ~Value() { Release(o); }

  static Value Int(int64_t v) {
    Value r;
    r.a.i = v;
    return r;
  }
  static Value Float(double v) {
    Value r;
    r.a.f = v;
    return r;
  }
  static Value Complex(double re, double im) {
    Value r;
    r.a.f = re;
    r.b.f = im;
    return r;
  }
  static Value Bool(bool v) { return Int(v ? 1 : 0); }
  // Takes a new reference to `obj`.
  static Value Ref(Obj* obj) {
    Value r;
    r.o = obj;
    Retain(obj);
    return r;
  }
};

struct StrObj : Obj {
  std::string s;
};
struct ArrObj : Obj {
  std::vector<Value> v;
};
struct BoxObj : Obj {
  Value v;
};

// --- strings ---
Value MakeString(std::string s);
inline std::string_view StrView(const Value& v) {
  if (!v.o) return {};
  return std::string_view(static_cast<StrObj*>(v.o)->s)
      .substr(static_cast<size_t>(v.a.i), static_cast<size_t>(v.b.i));
}
inline int64_t StrLen(const Value& v) { return v.b.i; }

// --- slices ---
inline int64_t SliceLen(const Value& v) { return v.b.i & 0xFFFFFFFF; }
inline int64_t SliceCap(const Value& v) {
  return static_cast<int64_t>(static_cast<uint64_t>(v.b.i) >> 32);
}
inline Value MakeSliceValue(ArrObj* arr, int64_t off, int64_t len, int64_t cap) {
  Value r = Value::Ref(arr);
  r.a.i = off;
  r.b.i = len | (cap << 32);
  return r;
}
inline Value* SliceData(const Value& v) {
  return v.o ? static_cast<ArrObj*>(v.o)->v.data() + v.a.i : nullptr;
}

// --- arrays and structs ---
inline ArrObj* Arr(const Value& v) { return static_cast<ArrObj*>(v.o); }
// A new array object of n zero values (the caller fills in zero values of composite elements).
ArrObj* NewArr(size_t n);

// --- pointers ---
// A pointer's b.i is kPointsIntoArray when its container is an array (or a slice's backing
// array) of the pointee type, so unsafe pointer arithmetic may step between elements.
// An unsafe.Pointer keeps the pointee Type* in b.i, or-ed with the same flag.
constexpr int64_t kPointsIntoArray = 1;
inline Value* Deref(const Value& p) {
  return &static_cast<ArrObj*>(p.o)->v[static_cast<size_t>(p.a.i)];
}
inline Value MakePointer(ArrObj* container, int64_t index) {
  Value r = Value::Ref(container);
  r.a.i = index;
  return r;
}

// --- interfaces ---
inline Type* DynType(const Value& v) { return v.a.t; }
inline const Value& Unbox(const Value& v) { return static_cast<BoxObj*>(v.o)->v; }
Value MakeInterface(Type* dyn, Value v);

}  // namespace drovo::interp
