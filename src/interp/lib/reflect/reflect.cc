// Package reflect: the natives. A reflect.Value is {type handle, pointer to the slot holding
// the value, flags}; values that are not addressable get a fresh one-slot cell, so every
// accessor works on a slot. Nothing here turns a number into an address: the handles and
// pointers only ever come from the interpreter itself.
#include "lib/reflect/reflect.h"

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>

#include "check/checker.h"
#include "compile/compiler.h"
#include "lib/stdlib.h"

namespace drovo::interp {

namespace {

// Flag bit: the Value's slot belongs to a variable, so Set and Addr may use it. Elem of a pointer
// and Index of a slice always set it; Field and array Index inherit it.
constexpr uint64_t kFlagAddr = 1;
// Flag bit: the Value was reached through an unexported field. It carries over to every Value
// derived from it and blocks Set, Interface, Call and any use as an argument.
constexpr uint64_t kFlagRO = 2;

// Looks a declaration up in the scope of package reflect, giving null when the package or the name
// is absent.
Type* ReflectNamed(const char* name) {
  Package* p = Rt().prog->Find("reflect");
  Object* o = p ? p->scope->LookupLocal(name) : nullptr;
  return o ? o->type : nullptr;
}

// Panics with a plain string boxed in an interface, so that string is what recover returns.
[[noreturn]] void Fail(Thread& th, const std::string& msg) {
  th.Panic(MakeInterface(Rt().types.Basic(Kind::kString), MakeString(msg)));
}

// A zero handle becomes a null Type*, which callers turn into the nil-Type panic or a zero Value.
Type* HandleType(uint64_t h) { return reinterpret_cast<Type*>(static_cast<uintptr_t>(h)); }

// The Type* of an rtype receiver (a one-field struct).
Type* RecvType(Thread& th, const Value& rt) {
  Type* t = rt.o ? HandleType(Arr(rt)->v[0].a.u) : nullptr;
  if (!t) Fail(th, "reflect: use of a nil Type");
  return t;
}

// Type arguments arrive as raw handles in a.u, whereas receivers arrive boxed in the one-element
// rtype object that RecvType unpacks.
Type* ArgHandle(Thread& th, const Value& h) {
  Type* t = HandleType(h.a.u);
  if (!t) Fail(th, "reflect: use of a nil Type");
  return t;
}

// A reflect.Type interface value for `t` (nil for a null type).
Value TypeValue(Type* t) {
  if (!t) return Value();
  // Element 0 holds the handle, which is the layout RecvType reads back.
  ArrObj* a = NewArr(1);
  a->v[0].a.u = reinterpret_cast<uintptr_t>(t);
  return MakeInterface(ReflectNamed("rtype"), Value::Ref(a));
}

// Decoded reflect.Value: t is null for the zero Value, p points at the slot and f holds the kFlag
// bits.
struct RV {
  Type* t = nullptr;
  Value p;  // pointer to the slot
  uint64_t f = 0;
  Value& slot() const { return *Deref(p); }
  bool addr() const { return (f & kFlagAddr) != 0; }
  bool ro() const { return (f & kFlagRO) != 0; }
};

// Reads the three-element object that MakeRV builds. A nil object, or one whose slot pointer is
// nil, decodes as the zero Value, so callers need only test t.
RV GetRV(const Value& v) {
  RV r;
  if (!v.o) return r;
  ArrObj* a = Arr(v);
  r.t = HandleType(a->v[0].a.u);
  r.p = a->v[1];
  r.f = a->v[2].a.u;
  if (!r.p.o) r.t = nullptr;
  return r;
}

// Packs the handle, the slot pointer and the flags in the order GetRV expects.
Value MakeRV(Type* t, Value p, uint64_t f) {
  ArrObj* a = NewArr(3);
  a->v[0].a.u = reinterpret_cast<uintptr_t>(t);
  a->v[1] = std::move(p);
  a->v[2].a.u = f;
  return Value::Ref(a);
}

// A non-addressable Value holding `v` in a cell of its own.
Value RVOf(Type* t, Value v, uint64_t f = 0) {
  ArrObj* cell = NewArr(1);
  cell->v[0] = std::move(v);
  // Only kFlagRO survives, because a private cell is never addressable: setting it would change
  // nothing the caller can see.
  return MakeRV(t, MakePointer(cell, 0), f & kFlagRO);
}

// Still a real object, but its nil slot pointer makes GetRV report a null type.
Value ZeroRV() { return MakeRV(nullptr, Value(), 0); }

int ReflectKindOf(Kind k) {
  // Scalar kinds are cast straight through, which relies on their enum values equalling Go's
  // reflect.Kind numbers. The other kinds are mapped by hand, and any kind not listed becomes 0,
  // Invalid.
  if (k >= Kind::kBool && k <= Kind::kComplex128) return static_cast<int>(k);
  switch (k) {
    case Kind::kArray:
      return 17;
    case Kind::kChan:
      return 18;
    case Kind::kFunc:
      return 19;
    case Kind::kInterface:
      return 20;
    case Kind::kMap:
      return 21;
    case Kind::kPointer:
      return 22;
    case Kind::kSlice:
      return 23;
    case Kind::kString:
      return 24;
    case Kind::kStruct:
      return 25;
    case Kind::kUnsafePointer:
      return 26;
    default:
      return 0;
  }
}

int ReflectKind(Type* t) { return ReflectKindOf(UKind(t)); }

const char* KindNameOf(int k) {
  // Indexed by the reflect kind number from ReflectKindOf, so k must be in 0..26.
  static const char* kNames[] = {
      "invalid", "bool",      "int",        "int8",   "int16",  "int32",         "int64",
      "uint",    "uint8",     "uint16",     "uint32", "uint64", "uintptr",       "float32",
      "float64", "complex64", "complex128", "array",  "chan",   "func",          "interface",
      "map",     "ptr",       "slice",      "string", "struct", "unsafe.Pointer"};
  return kNames[k];
}

const char* KindName(Type* t) { return KindNameOf(ReflectKind(t)); }

// Panics unless `v` is valid and of one of `kinds`.
void Need(Thread& th, const RV& v, const char* method, std::initializer_list<Kind> kinds) {
  if (!v.t) Fail(th, std::string("reflect: call of reflect.Value.") + method + " on zero Value");
  // Underlying kinds are compared, so a named type such as type MyInt int passes a check for
  // Kind::kInt.
  Kind k = UKind(v.t);
  for (Kind want : kinds) {
    if (k == want) return;
  }
  Fail(th,
       std::string("reflect: call of reflect.Value.") + method + " on " + KindName(v.t) + " Value");
}

// The order of the checks decides the message: zero Value first, then read-only, then
// unaddressable. A Value taken from an unexported field of an addressable struct therefore reports
// the unexported case.
void NeedSettable(Thread& th, const RV& v, const char* method) {
  if (!v.t) Fail(th, std::string("reflect: call of reflect.Value.") + method + " on zero Value");
  if (v.ro())
    Fail(th, std::string("reflect: reflect.Value.") + method +
                 " using value obtained using unexported field");
  if (!v.addr())
    Fail(th, std::string("reflect: reflect.Value.") + method + " using unaddressable value");
}

// Only the first byte is tested, with std::isupper.
bool IsExportedName(const std::string& name) {
  return !name.empty() && std::isupper(static_cast<unsigned char>(name[0]));
}

// Go's assignability rules: identical types; any type implementing an interface target; identical
// underlying types when at least one side is unnamed; a bidirectional channel to a directional one
// with the same element. For example, []int is assignable to type Ints []int, but type A int is
// not assignable to type B int.
bool AssignableType(Type* from, Type* to) {
  if (from == to) return true;
  if (IsInterface(to)) {
    std::string missing;
    bool wrong = false;
    // Implements requires the missing and wrong out-parameters, but only its boolean result is
    // used here.
    return Implements(from, to, &missing, &wrong);
  }
  if (Under(from) == Under(to) && (!from->IsNamed() || !to->IsNamed())) return true;
  // A bidirectional channel is assignable to a directional one of the same element.
  Type* fu = Under(from);
  Type* tu = Under(to);
  return fu->kind == Kind::kChan && tu->kind == Kind::kChan && fu->dir == ChanDir::kBoth &&
         fu->elem == tu->elem && (!from->IsNamed() || !to->IsNamed());
}

// The value of `x` as a value of type `to` under Go's assignment rules.
Value AssignValue(Thread& th, const RV& x, Type* to, const char* context) {
  if (!x.t) Fail(th, std::string("reflect: ") + context + " using zero Value argument");
  if (x.ro())
    Fail(th, std::string("reflect: ") + context + " using value obtained using unexported field");
  if (!AssignableType(x.t, to)) {
    Fail(th, std::string("reflect: ") + context + ": value of type " + TypeString(x.t) +
                 " is not assignable to type " + TypeString(to));
  }
  // A concrete value going into an interface slot is boxed with its own dynamic type x.t, not with
  // the interface type to.
  if (IsInterface(to) && !IsInterface(x.t)) return MakeInterface(x.t, CopyValue(x.t, x.slot()));
  return CopyValue(to, x.slot());
}

// Exported method names of t's method set, sorted (the order reflect indexes methods in).
std::vector<std::string> MethodNames(Type* t) {
  std::set<std::string> names;
  if (IsInterface(t)) {
    for (const Method& m : Under(t)->methods) names.insert(m.name);
  } else {
    std::set<Type*> seen;
    std::vector<Type*> todo{t};
    // Worklist over the type and its embedded fields. seen stops embedding cycles and the 256-type
    // cap bounds the walk. Names collected here are only candidates; the lookup below decides
    // which ones are really promoted.
    while (!todo.empty() && seen.size() < 256) {
      Type* ty = todo.back();
      todo.pop_back();
      if (!ty || !seen.insert(ty).second) continue;
      // One level of pointer is stripped, so *T and an embedded *E contribute the methods declared
      // on T and on E.
      if (ty->kind == Kind::kPointer) ty = ty->elem;
      if (!ty) continue;
      if (ty->kind == Kind::kNamed) {
        for (const Method& m : ty->methods) names.insert(m.name);
      }
      Type* u = Under(ty);
      if (!u) continue;
      if (u->kind == Kind::kStruct) {
        for (const Field& f : u->fields) {
          if (f.embedded) todo.push_back(f.type);
        }
      } else if (u->kind == Kind::kInterface && ty != t) {
        for (const Method& m : u->methods) names.insert(m.name);
      }
    }
  }
  // Iterating the std::set yields the names sorted, so index i names the same method for
  // NumMethod, Method and MethodByName alike.
  std::vector<std::string> out;
  for (const std::string& n : names) {
    if (!IsExportedName(n)) continue;
    if (IsInterface(t)) {
      out.push_back(n);
      continue;
    }
    // Resolving each name drops candidates that are shadowed by a field or ambiguous at the same
    // depth.
    Selection s = LookupFieldOrMethod(t, false, n, "");
    if (s.kind != Selection::K::kMethod) continue;
    // A pointer-receiver method belongs to a non-pointer type's set only when it is reached
    // through an embedded pointer. For struct S with func (*S) M(), TypeOf(S{}) leaves M out and
    // TypeOf(&S{}) keeps it.
    if (s.pointer_recv && !s.indirect && UKind(t) != Kind::kPointer) continue;
    out.push_back(n);
  }
  return out;
}

// For an interface, the signature comes from its method list, or null if the name is absent.
// Otherwise it comes from the field-or-method lookup, and that signature has no receiver
// parameter.
Type* MethodSig(Type* t, const std::string& name) {
  if (IsInterface(t)) {
    for (const Method& m : Under(t)->methods) {
      if (m.name == name) return m.sig;
    }
    return nullptr;
  }
  return LookupFieldOrMethod(t, false, name, "").type;
}

// Guards MadeCodes, since NewCode may run on any interpreter thread.
std::mutex& CodeMutex() {
  static std::mutex mu;
  return mu;
}
// Function bodies made at run time (method expressions, MakeFunc); they live as long as the
// process, like the compiled code.
std::vector<std::unique_ptr<FuncCode>>& MadeCodes() {
  // Allocated and never destroyed, so the registry itself is not torn down at exit.
  static auto* codes = new std::vector<std::unique_ptr<FuncCode>>;
  return *codes;
}

// Frame layout for these bodies: parameters in slots 0..nparams-1, results immediately after them,
// and no other locals. For example, func(int, string) bool gives nparams 2, nresults 1 and nslots
// 3, with the result in slot 2.
FuncCode* NewCode(std::string name, Type* sig) {
  auto code = std::make_unique<FuncCode>();
  Type* u = Under(sig);
  code->name = std::move(name);
  code->sig = sig;
  code->nparams = static_cast<int>(u->params->fields.size());
  code->nresults = static_cast<int>(u->results->fields.size());
  for (auto& f : u->results->fields) code->result_types.push_back(f.type);
  code->nslots = code->nparams + code->nresults;
  // The raw pointer is taken before ownership moves into the registry.
  FuncCode* raw = code.get();
  std::lock_guard<std::mutex> lock(CodeMutex());
  MadeCodes().push_back(std::move(code));
  return raw;
}

// The method expression T.name as a func value whose first parameter is the receiver.
Value MethodExprValue(Type* t, const std::string& name, Type** sig_out) {
  // One FuncCode per (type, method name): repeated lookups of the same method reuse the body and
  // allocate only a fresh FuncObj.
  static std::map<std::pair<Type*, std::string>, std::pair<FuncCode*, Type*>> cache;
  auto key = std::make_pair(t, name);
  auto it = cache.find(key);
  if (it == cache.end()) {
    Type* msig = Under(MethodSig(t, name));
    // The receiver type is prepended to the method's own parameters. For func (T) M(x int) bool
    // the expression has type func(T, int) bool.
    std::vector<Type*> params{t};
    for (auto& f : msig->params->fields) params.push_back(f.type);
    Type* sig = Rt().types.Func(Rt().types.Tuple(params), msig->results, msig->variadic);
    FuncCode* code = NewCode(TypeString(t) + "." + name, sig);
    int np = code->nparams;
    code->body = [t, name, np](Frame& f) {
      // The implementation is looked up on every call, using the captured type and name.
      const MethodImpl* m = FindMethod(t, name);
      if (!m) f.th->RuntimeError("method " + name + " not found");
      std::vector<Value> argv(static_cast<size_t>(np));
      // ReceiverFor adapts the value in slot 0 to the receiver form that the implementation
      // expects.
      argv[0] = ReceiverFor(*f.th, *m, f.slots[0]);
      for (int i = 1; i < np; ++i) argv[static_cast<size_t>(i)] = f.slots[i];
      // A wrapper is transparent to recover, as in Go.
      CallCode(*f.th, m->code, nullptr, argv.data(), f.slots + np, f.recover_target);
      // The callee has already written its results into this frame's result slots at f.slots + np,
      // so nothing remains to copy.
      return Ctl::kReturn;
    };
    it = cache.emplace(key, std::make_pair(code, sig)).first;
  }
  *sig_out = it->second.second;
  auto* fo = new FuncObj;
  fo->code = it->second.first;
  return Value::Ref(fo);
}

// --- Type methods ---

void TAlign(Thread& th, Value* a, Value* r) { r[0] = Value::Int(GoAlignof(RecvType(th, a[0]))); }
// Counts the same sorted, exported method set that rtype.method and rtype.methodIndex index into.
void TNumMethod(Thread& th, Value* a, Value* r) {
  r[0] = Value::Int(static_cast<int64_t>(MethodNames(RecvType(th, a[0])).size()));
}
// Named types report their bare name, and basic types report their spelling, such as int or
// string. unsafe.Pointer reports Pointer, and unnamed composite types such as []int report an
// empty string.
void TName(Thread& th, Value* a, Value* r) {
  Type* t = RecvType(th, a[0]);
  if (t->IsNamed()) {
    r[0] = MakeString(t->name);
  } else if (t->kind >= Kind::kBool && t->kind <= Kind::kString) {
    r[0] = MakeString(TypeString(t));
  } else if (t->kind == Kind::kUnsafePointer) {
    r[0] = MakeString("Pointer");
  } else {
    r[0] = MakeString("");
  }
}
void TPkgPath(Thread& th, Value* a, Value* r) {
  Type* t = RecvType(th, a[0]);
  // Named types give their package and unsafe.Pointer gives unsafe; every other unnamed type gives
  // an empty string.
  r[0] = MakeString(t->IsNamed() ? t->pkg : t->kind == Kind::kUnsafePointer ? "unsafe" : "");
}
void TSize(Thread& th, Value* a, Value* r) { r[0] = Value::Int(GoSizeof(RecvType(th, a[0]))); }
void TString(Thread& th, Value* a, Value* r) { r[0] = MakeString(TypeString(RecvType(th, a[0]))); }
void TKind(Thread& th, Value* a, Value* r) { r[0] = Value::Int(ReflectKind(RecvType(th, a[0]))); }
void TComparable(Thread& th, Value* a, Value* r) {
  r[0] = Value::Bool(IsComparable(RecvType(th, a[0])));
}
void TBits(Thread& th, Value* a, Value* r) {
  Type* t = RecvType(th, a[0]);
  // Only numeric types have a bit size; any other type panics with Go's message.
  if (!IsNumeric(t)) Fail(th, "reflect: Bits of non-arithmetic Type " + TypeString(t));
  r[0] = Value::Int(SizeOfBits(t));
}
// Type-level counterpart of the Value check: panics unless t's underlying kind is k, then returns
// the underlying type so callers can read its parts. Len on a slice type, for instance, panics
// with "reflect: Len of non-array type ...".
Type* Need(Thread& th, Type* t, const char* method, Kind k) {
  if (UKind(t) != k)
    Fail(th, std::string("reflect: ") + method + " of non-" + KindNameOf(ReflectKindOf(k)) +
                 " type " + TypeString(t));
  return Under(t);
}
void TChanDir(Thread& th, Value* a, Value* r) {
  Type* u = Need(th, RecvType(th, a[0]), "ChanDir", Kind::kChan);
  // Go's reflect.ChanDir numbering: RecvDir 1, SendDir 2, BothDir 3.
  r[0] = Value::Int(u->dir == ChanDir::kRecv ? 1 : u->dir == ChanDir::kSend ? 2 : 3);
}
void TIsVariadic(Thread& th, Value* a, Value* r) {
  Type* u = Under(RecvType(th, a[0]));
  if (u->kind != Kind::kFunc) Fail(th, "reflect: IsVariadic of non-func type");
  r[0] = Value::Bool(u->variadic);
}
// Only kinds with an element type answer. For a map, Elem is the value type; the key type comes
// from Key.
void TElem(Thread& th, Value* a, Value* r) {
  Type* t = RecvType(th, a[0]);
  Type* u = Under(t);
  switch (u->kind) {
    case Kind::kArray:
    case Kind::kSlice:
    case Kind::kPointer:
    case Kind::kMap:
    case Kind::kChan:
      r[0] = TypeValue(u->elem);
      return;
    default:
      Fail(th, "reflect: Elem of invalid type " + TypeString(t));
  }
}
void TKey(Thread& th, Value* a, Value* r) {
  r[0] = TypeValue(Need(th, RecvType(th, a[0]), "Key", Kind::kMap)->key);
}
void TLen(Thread& th, Value* a, Value* r) {
  r[0] = Value::Int(Need(th, RecvType(th, a[0]), "Len", Kind::kArray)->len);
}
void TNumField(Thread& th, Value* a, Value* r) {
  r[0] = Value::Int(
      static_cast<int64_t>(Need(th, RecvType(th, a[0]), "NumField", Kind::kStruct)->fields.size()));
}
void TNumIn(Thread& th, Value* a, Value* r) {
  r[0] = Value::Int(static_cast<int64_t>(
      Need(th, RecvType(th, a[0]), "NumIn", Kind::kFunc)->params->fields.size()));
}
void TNumOut(Thread& th, Value* a, Value* r) {
  r[0] = Value::Int(static_cast<int64_t>(
      Need(th, RecvType(th, a[0]), "NumOut", Kind::kFunc)->results->fields.size()));
}
// A negative or too-large index panics instead of reading outside the parameter list.
void TIn(Thread& th, Value* a, Value* r) {
  Type* u = Need(th, RecvType(th, a[0]), "In", Kind::kFunc);
  if (a[1].a.i < 0 || static_cast<size_t>(a[1].a.i) >= u->params->fields.size())
    Fail(th, "reflect: Function index out of range");
  r[0] = TypeValue(u->params->fields[static_cast<size_t>(a[1].a.i)].type);
}
void TOut(Thread& th, Value* a, Value* r) {
  Type* u = Need(th, RecvType(th, a[0]), "Out", Kind::kFunc);
  if (a[1].a.i < 0 || static_cast<size_t>(a[1].a.i) >= u->results->fields.size())
    Fail(th, "reflect: Function index out of range");
  r[0] = TypeValue(u->results->fields[static_cast<size_t>(a[1].a.i)].type);
}
void TImplements(Thread& th, Value* a, Value* r) {
  std::string missing;
  bool wrong = false;
  r[0] = Value::Bool(Implements(RecvType(th, a[0]), ArgHandle(th, a[1]), &missing, &wrong));
}
void TAssignableTo(Thread& th, Value* a, Value* r) {
  r[0] = Value::Bool(AssignableType(RecvType(th, a[0]), ArgHandle(th, a[1])));
}
// Conversion rules beyond assignability: identical underlying types; pointer types whose base
// types share an underlying type; any numeric pair unless exactly one side is complex; integer to
// string; string to and from []byte or []rune; slice to pointer-to-array with the same element.
bool Convertible(Type* from, Type* to) {
  if (AssignableType(from, to)) return true;
  Type* fu = Under(from);
  Type* tu = Under(to);
  if (fu == tu) return true;
  if (fu->kind == Kind::kPointer && tu->kind == Kind::kPointer &&
      Under(fu->elem) == Under(tu->elem))
    return true;
  // Example: float64 to int8 is allowed, while complex128 to float64 is not, because only one side
  // is complex.
  if (IsNumeric(fu) && IsNumeric(tu)) return !IsComplex(fu) == !IsComplex(tu);
  if (IsString(tu)) {
    if (IsInteger(fu)) return true;
    // UKind of the element sees through names, so a slice whose element's underlying kind is uint8
    // also qualifies.
    if (fu->kind == Kind::kSlice &&
        (UKind(fu->elem) == Kind::kUint8 || UKind(fu->elem) == Kind::kInt32))
      return true;
  }
  if (IsString(fu) && tu->kind == Kind::kSlice &&
      (UKind(tu->elem) == Kind::kUint8 || UKind(tu->elem) == Kind::kInt32))
    return true;
  // Only the element types are compared; the array length plays no part in this check.
  if (fu->kind == Kind::kSlice && tu->kind == Kind::kPointer && UKind(tu->elem) == Kind::kArray &&
      Under(tu->elem)->elem == fu->elem)
    return true;
  return false;
}
void TConvertibleTo(Thread& th, Value* a, Value* r) {
  r[0] = Value::Bool(Convertible(RecvType(th, a[0]), ArgHandle(th, a[1])));
}
// Results in order: name, package path, type, tag, byte offset and the embedded flag. The package
// path is empty for exported fields; otherwise it is the field's package, defaulting to main.
void TField(Thread& th, Value* a, Value* r) {
  Type* t = RecvType(th, a[0]);
  Type* u = Need(th, t, "Field", Kind::kStruct);
  int64_t i = a[1].a.i;
  if (i < 0 || static_cast<size_t>(i) >= u->fields.size())
    Fail(th, "reflect: Field index out of bounds");
  const Field& f = u->fields[static_cast<size_t>(i)];
  r[0] = MakeString(f.name);
  r[1] = MakeString(f.exported || IsExportedName(f.name) ? "" : f.pkg.empty() ? "main" : f.pkg);
  r[2] = TypeValue(f.type);
  r[3] = MakeString(f.tag);
  r[4] = Value::Int(GoFieldOffset(u, static_cast<size_t>(i)));
  r[5] = Value::Bool(f.embedded);
}
Value IntSlice(const std::vector<int>& v) {
  ArrObj* arr = NewArr(v.size());
  for (size_t i = 0; i < v.size(); ++i) arr->v[i] = Value::Int(v[i]);
  return MakeSliceValue(arr, 0, static_cast<int64_t>(v.size()), static_cast<int64_t>(v.size()));
}
// The struct check runs first, so non-structs panic. A name that resolves to a method, to nothing,
// or to an ambiguous field gives (nil, false).
void TFieldByName(Thread& th, Value* a, Value* r) {
  Type* t = RecvType(th, a[0]);
  Need(th, t, "FieldByName", Kind::kStruct);
  Selection s = LookupFieldOrMethod(t, false, GoString(a[1]), "");
  if (s.kind != Selection::K::kField) {
    r[0] = Value();
    r[1] = Value::Bool(false);
    return;
  }
  // The index path runs from the outer struct: the embedded steps in s.path, then s.index within
  // the innermost struct.
  std::vector<int> index = s.path;
  index.push_back(s.index);
  r[0] = IntSlice(index);
  r[1] = Value::Bool(true);
}
// r[3] reports whether the index was in range; when it was not, the other results are left unset.
// For an interface, the Func is the zero Value and the signature has no receiver. For other types,
// the Func is the method expression, taking the receiver first.
void TMethod(Thread& th, Value* a, Value* r) {
  Type* t = RecvType(th, a[0]);
  std::vector<std::string> names = MethodNames(t);
  int64_t i = a[1].a.i;
  if (i < 0 || static_cast<size_t>(i) >= names.size()) {
    r[3] = Value::Bool(false);
    return;
  }
  const std::string& name = names[static_cast<size_t>(i)];
  r[0] = MakeString(name);
  if (IsInterface(t)) {
    r[1] = TypeValue(MethodSig(t, name));
    r[2] = ZeroRV();
  } else {
    Type* sig = nullptr;
    Value fn = MethodExprValue(t, name, &sig);
    r[1] = TypeValue(sig);
    r[2] = RVOf(sig, std::move(fn));
  }
  r[3] = Value::Bool(true);
}
// Linear search; -1 tells the Go side that the name is not in the method set.
int64_t IndexOf(const std::vector<std::string>& names, const std::string& name) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int64_t>(i);
  }
  return -1;
}
void TMethodIndex(Thread& th, Value* a, Value* r) {
  r[0] = Value::Int(IndexOf(MethodNames(RecvType(th, a[0])), GoString(a[1])));
}

// --- type constructors ---

void FTypeOf(Thread&, Value* a, Value* r) { r[0] = TypeValue(a[0].a.t); }
void FPointerTo(Thread& th, Value* a, Value* r) {
  r[0] = TypeValue(Rt().types.Pointer(ArgHandle(th, a[0])));
}
void FSliceOf(Thread& th, Value* a, Value* r) {
  r[0] = TypeValue(Rt().types.Slice(ArgHandle(th, a[0])));
}
void FMapOf(Thread& th, Value* a, Value* r) {
  r[0] = TypeValue(Rt().types.Map(ArgHandle(th, a[0]), ArgHandle(th, a[1])));
}
void FArrayOf(Thread& th, Value* a, Value* r) {
  // Arguments come in Go's order: length first, then element type.
  r[0] = TypeValue(Rt().types.Array(ArgHandle(th, a[1]), a[0].a.i));
}
void FChanOf(Thread& th, Value* a, Value* r) {
  // Go's ChanDir numbers: 1 is receive-only, 2 is send-only, and any other value makes a
  // bidirectional channel.
  ChanDir dir = a[0].a.i == 1 ? ChanDir::kRecv : a[0].a.i == 2 ? ChanDir::kSend : ChanDir::kBoth;
  r[0] = TypeValue(Rt().types.Chan(ArgHandle(th, a[1]), dir));
}
// Turns a []Type into Type pointers; a nil element panics as a nil Type.
std::vector<Type*> Handles(Thread& th, const Value& slice) {
  std::vector<Type*> out;
  for (int64_t i = 0; i < SliceLen(slice); ++i) out.push_back(ArgHandle(th, SliceData(slice)[i]));
  return out;
}
void FFuncOf(Thread& th, Value* a, Value* r) {
  std::vector<Type*> in = Handles(th, a[0]);
  bool variadic = a[2].a.i != 0;
  // A variadic signature must end in a slice parameter, because that parameter carries the extra
  // arguments.
  if (variadic && (in.empty() || UKind(in.back()) != Kind::kSlice))
    Fail(th, "reflect.FuncOf: last arg of variadic func must be slice");
  r[0] = TypeValue(Rt().types.Func(Rt().types.Tuple(std::move(in)),
                                   Rt().types.Tuple(Handles(th, a[1])), variadic));
}
// a[0] to a[3] are parallel slices of names, types, tags and embedded flags, walked by the length
// of the types slice.
void FStructOf(Thread& th, Value* a, Value* r) {
  std::vector<Type*> types = Handles(th, a[1]);
  std::vector<Field> fields;
  std::set<std::string> seen;
  for (size_t i = 0; i < types.size(); ++i) {
    Field f;
    f.name = GoString(SliceData(a[0])[i]);
    f.type = types[i];
    f.tag = GoString(SliceData(a[2])[i]);
    f.embedded = SliceData(a[3])[i].a.i != 0;
    f.exported = IsExportedName(f.name);
    // Unexported fields are attributed to package main, the same default that TField reports.
    if (!f.exported) f.pkg = "main";
    // Blank fields may repeat; any other repeated name panics.
    if (f.name != "_" && !seen.insert(f.name).second)
      Fail(th, "reflect.StructOf: duplicate field " + f.name);
    fields.push_back(std::move(f));
  }
  r[0] = TypeValue(Rt().types.Struct(std::move(fields)));
}

// --- Values ---

void FValueOf(Thread&, Value* a, Value* r) {
  // A nil interface has no dynamic type and yields the zero Value.
  if (!a[0].a.t) {
    r[0] = ZeroRV();
    return;
  }
  // The unboxed value gets a cell of its own, so ValueOf(x) is never settable and changes made
  // through it never reach x.
  r[0] = RVOf(a[0].a.t, Unbox(a[0]));
}
// Returns a Value of type *t that points at a fresh zeroed cell; Elem of it is addressable and
// settable.
void FNew(Thread& th, Value* a, Value* r) {
  Type* t = ArgHandle(th, a[0]);
  ArrObj* cell = NewArr(1);
  cell->v[0] = Zero(t);
  r[0] = RVOf(Rt().types.Pointer(t), MakePointer(cell, 0));
}
void FZero(Thread& th, Value* a, Value* r) {
  Type* t = ArgHandle(th, a[0]);
  r[0] = RVOf(t, Zero(t));
}
void FMakeSlice(Thread& th, Value* a, Value* r) {
  Type* t = ArgHandle(th, a[0]);
  int64_t len = a[1].a.i, cap = a[2].a.i;
  // Capacities above 2^31 are refused before NewArr allocates.
  if (cap > (int64_t{1} << 31)) Fail(th, "reflect.MakeSlice: len out of range");
  ArrObj* arr = NewArr(static_cast<size_t>(cap));
  // Elements are zeroed explicitly only when NeedsCopy reports the element type; the others keep
  // the default Value from allocation.
  if (NeedsCopy(Under(t)->elem)) {
    for (auto& e : arr->v) e = Zero(Under(t)->elem);
  }
  // cap alone sized the array; len is stored as given.
  r[0] = RVOf(t, MakeSliceValue(arr, 0, len, cap));
}
void FMakeMap(Thread& th, Value* a, Value* r) {
  Type* t = ArgHandle(th, a[0]);
  r[0] = RVOf(t, Value::Ref(new MapObj(t)));
}
void FMakeChan(Thread& th, Value* a, Value* r) {
  Type* t = ArgHandle(th, a[0]);
  // A negative buffer size panics; zero gives an unbuffered channel.
  if (a[1].a.i < 0) Fail(th, "reflect.MakeChan: negative buffer size");
  r[0] = RVOf(t, MakeChan(t, a[1].a.i));
}

Type* ValueSliceType() { return Rt().types.Slice(ReflectNamed("Value")); }

// One stub body per func type, cached. Each call returns a new FuncObj whose only capture is the
// user's function, so stubs of one type share code but not behaviour.
void FMakeFunc(Thread& th, Value* a, Value* r) {
  Type* t = ArgHandle(th, a[0]);
  if (!a[1].o) Fail(th, "reflect: call of MakeFunc with nil function");
  static std::map<Type*, FuncCode*> codes;
  FuncCode*& code = codes[t];
  if (!code) {
    code = NewCode("reflect.makeFuncStub", t);
    Type* u = Under(t);
    int np = code->nparams, nr = code->nresults;
    // The stub wraps each parameter in a non-addressable Value and calls fn with them as a single
    // []Value argument. It then checks each returned Value against the declared result type before
    // storing it.
    code->body = [u, np, nr](Frame& f) {
      Type* vs = ValueSliceType();
      ArrObj* in = NewArr(static_cast<size_t>(np));
      for (int i = 0; i < np; ++i)
        in->v[static_cast<size_t>(i)] =
            RVOf(u->params->fields[static_cast<size_t>(i)].type, f.slots[i]);
      (void)vs;
      Value args[1] = {MakeSliceValue(in, 0, np, np)};
      Value res[1];
      // The stub is transparent to recover: the user's function is the deferred call.
      CallFunc(*f.th, static_cast<FuncObj*>(f.closure->captures[0].o), args, 1, res,
               f.recover_target);
      // The returned slice must hold exactly one Value per declared result.
      if (SliceLen(res[0]) != nr)
        Fail(*f.th, "reflect: wrong return count from function created by MakeFunc");
      for (int i = 0; i < nr; ++i) {
        RV out = GetRV(SliceData(res[0])[i]);
        Type* want = u->results->fields[static_cast<size_t>(i)].type;
        if (!out.t)
          Fail(*f.th, "reflect: function created by MakeFunc using closure returned zero Value");
        if (!AssignableType(out.t, want))
          Fail(*f.th,
               "reflect: function created by MakeFunc using closure returned wrong type: have " +
                   TypeString(out.t) + " for " + TypeString(want));
        // AssignValue boxes a concrete result into an interface-typed result slot and rejects
        // read-only Values.
        f.slots[np + i] = AssignValue(*f.th, out, want, "MakeFunc");
      }
      return Ctl::kReturn;
    };
  }
  auto* fo = new FuncObj;
  Value fv = Value::Ref(fo);
  fo->code = code;
  fo->captures.push_back(a[1]);
  r[0] = RVOf(t, std::move(fv));
}

// Recursive comparison of two values that share static type t. seen holds (object, offset, object,
// offset, type) tuples for slices, pointers and maps already under comparison; meeting one again
// counts as equal, which ends cycles. A depth above 10000 panics.
bool DeepEq(Thread& th, Type* t, const Value& x, const Value& y,
            std::set<std::tuple<Obj*, int64_t, Obj*, int64_t, Type*>>& seen, int depth) {
  if (depth > 10000) Fail(th, "reflect.DeepEqual: values nested too deeply");
  Type* u = Under(t);
  switch (u->kind) {
    case Kind::kArray: {
      for (int64_t i = 0; i < u->len; ++i) {
        if (!DeepEq(th, u->elem, Arr(x)->v[static_cast<size_t>(i)],
                    Arr(y)->v[static_cast<size_t>(i)], seen, depth + 1))
          return false;
      }
      return true;
    }
    case Kind::kStruct: {
      for (size_t i = 0; i < u->fields.size(); ++i) {
        if (!DeepEq(th, u->fields[i].type, Arr(x)->v[i], Arr(y)->v[i], seen, depth + 1))
          return false;
      }
      return true;
    }
    case Kind::kSlice: {
      // A nil slice never equals a non-nil empty one. Two slices with the same backing object and
      // start offset are equal without looking at their elements.
      if (!x.o != !y.o) return false;
      if (SliceLen(x) != SliceLen(y)) return false;
      if (x.o == y.o && x.a.i == y.a.i) return true;
      if (!seen.insert({x.o, x.a.i, y.o, y.a.i, t}).second) return true;
      for (int64_t i = 0; i < SliceLen(x); ++i) {
        if (!DeepEq(th, u->elem, SliceData(x)[i], SliceData(y)[i], seen, depth + 1)) return false;
      }
      return true;
    }
    case Kind::kPointer: {
      // Identical pointers, meaning the same object and offset or both nil, are equal at once.
      // Otherwise both must be non-nil with deeply equal pointees.
      if (x.o == y.o && (!x.o || x.a.i == y.a.i)) return true;
      if (!x.o || !y.o) return false;
      if (!seen.insert({x.o, x.a.i, y.o, y.a.i, t}).second) return true;
      return DeepEq(th, u->elem, *Deref(x), *Deref(y), seen, depth + 1);
    }
    case Kind::kInterface: {
      // A nil interface equals only another nil one. Non-nil interfaces need the same dynamic type
      // before their contents are compared.
      if (!x.a.t || !y.a.t) return x.a.t == y.a.t;
      if (x.a.t != y.a.t) return false;
      return DeepEq(th, x.a.t, Unbox(x), Unbox(y), seen, depth + 1);
    }
    case Kind::kMap: {
      if (!x.o != !y.o) return false;
      if (x.o == y.o) return true;
      auto* mx = static_cast<MapObj*>(x.o);
      auto* my = static_cast<MapObj*>(y.o);
      // Different live counts mean unequal maps. Otherwise every live key of x must be found in y
      // with a deeply equal value, and the equal counts mean y has no extra keys.
      if (mx->live != my->live) return false;
      if (!seen.insert({x.o, 0, y.o, 0, t}).second) return true;
      for (auto& e : mx->entries) {
        if (!e.live) continue;
        Value* other = my->Find(e.key);
        if (!other || !DeepEq(th, u->elem, e.val, *other, seen, depth + 1)) return false;
      }
      return true;
    }
    case Kind::kFunc:
      // Functions compare equal only when both are nil.
      return !x.o && !y.o;
    default:
      // The remaining kinds use ordinary Go equality.
      return ValuesEqual(th, t, x, y);
  }
}

void FDeepEqual(Thread& th, Value* a, Value* r) {
  // Both arguments are interfaces: both nil gives true, one nil gives false, and different dynamic
  // types give false before any recursion.
  if (!a[0].a.t || !a[1].a.t) {
    r[0] = Value::Bool(a[0].a.t == a[1].a.t);
    return;
  }
  if (a[0].a.t != a[1].a.t) {
    r[0] = Value::Bool(false);
    return;
  }
  std::set<std::tuple<Obj*, int64_t, Obj*, int64_t, Type*>> seen;
  r[0] = Value::Bool(DeepEq(th, a[0].a.t, Unbox(a[0]), Unbox(a[1]), seen, 0));
}

void VKind(Thread&, Value* a, Value* r) { r[0] = Value::Int(ReflectKind(GetRV(a[0]).t)); }
void VType(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  if (!v.t) Fail(th, "reflect: call of reflect.Value.Type on zero Value");
  r[0] = TypeValue(v.t);
}
void VInterface(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  if (!v.t) Fail(th, "reflect: call of reflect.Value.Interface on zero Value");
  if (v.ro())
    Fail(th,
         "reflect.Value.Interface: cannot return value obtained from unexported field or method");
  // An interface-typed Value already holds an interface, so it is returned as stored rather than
  // boxed a second time.
  if (IsInterface(v.t)) {
    r[0] = v.slot();
    return;
  }
  r[0] = MakeInterface(v.t, CopyValue(v.t, v.slot()));
}
void VElem(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  Need(th, v, "Elem", {Kind::kPointer, Kind::kInterface});
  const Value& s = v.slot();
  // Elem of a pointer addresses the pointee through the pointer itself, so the result is
  // addressable and Set writes through. A nil pointer gives the zero Value.
  if (UKind(v.t) == Kind::kPointer) {
    r[0] = s.o ? MakeRV(Under(v.t)->elem, s, kFlagAddr | (v.f & kFlagRO)) : ZeroRV();
    return;
  }
  // Elem of an interface puts the dynamic value in a new cell; it is not addressable, but stays
  // read-only if v was.
  r[0] = s.a.t ? RVOf(s.a.t, Unbox(s), v.f) : ZeroRV();
}
void VField(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  Need(th, v, "Field", {Kind::kStruct});
  Type* u = Under(v.t);
  int64_t i = a[1].a.i;
  if (i < 0 || static_cast<size_t>(i) >= u->fields.size())
    Fail(th, "reflect: Field index out of range");
  const Field& f = u->fields[static_cast<size_t>(i)];
  // Addressability comes from the struct Value, and an unexported field adds kFlagRO.
  uint64_t flags = v.f & (kFlagAddr | kFlagRO);
  if (!f.exported && !IsExportedName(f.name)) flags |= kFlagRO;
  // The pointer is (struct object, field index), so Set on the result writes the field in place.
  // Field(1) of an addressable struct Value, for instance, points at element 1 of the struct's
  // object.
  r[0] = MakeRV(f.type, MakePointer(Arr(v.slot()), i), flags);
}
void VIndex(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  Need(th, v, "Index", {Kind::kSlice, Kind::kArray, Kind::kString});
  Type* u = Under(v.t);
  const Value& s = v.slot();
  int64_t i = a[1].a.i;
  switch (u->kind) {
    case Kind::kSlice:
      if (i < 0 || i >= SliceLen(s)) Fail(th, "reflect: slice index out of range");
      // Slice elements live in the shared backing array, so they are always addressable; element i
      // sits at the slice's start offset s.a.i plus i. For a slice starting at offset 2, Index(3)
      // points at element 5.
      r[0] = MakeRV(u->elem, MakePointer(Arr(s), s.a.i + i), kFlagAddr | (v.f & kFlagRO));
      return;
    case Kind::kArray:
      if (i < 0 || i >= u->len) Fail(th, "reflect: array index out of range");
      // Array elements are addressable only when the array Value is.
      r[0] = MakeRV(u->elem, MakePointer(Arr(s), i), v.f & (kFlagAddr | kFlagRO));
      return;
    default:
      if (i < 0 || i >= StrLen(s)) Fail(th, "reflect: string index out of range");
      // A string byte is copied out as a byte value in its own cell, so it can never be set.
      r[0] = RVOf(Rt().types.byte_type,
                  Value::Int(static_cast<unsigned char>(StrView(s)[static_cast<size_t>(i)])), v.f);
  }
}
void VLen(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  Need(th, v, "Len", {Kind::kSlice, Kind::kArray, Kind::kString, Kind::kMap, Kind::kChan});
  const Value& s = v.slot();
  switch (UKind(v.t)) {
    case Kind::kSlice:
      r[0] = Value::Int(SliceLen(s));
      return;
    case Kind::kArray:
      r[0] = Value::Int(Under(v.t)->len);
      return;
    case Kind::kString:
      r[0] = Value::Int(StrLen(s));
      return;
    case Kind::kMap:
      // A nil map has length 0.
      r[0] = Value::Int(s.o ? static_cast<int64_t>(static_cast<MapObj*>(s.o)->live) : 0);
      return;
    default:
      r[0] = Value::Int(ChanLen(s));
  }
}
void VCap(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  Need(th, v, "Cap", {Kind::kSlice, Kind::kArray, Kind::kChan});
  Kind k = UKind(v.t);
  r[0] = Value::Int(k == Kind::kSlice   ? SliceCap(v.slot())
                    : k == Kind::kArray ? Under(v.t)->len
                                        : ChanCap(v.slot()));
}
void VIsNil(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  Need(th, v, "IsNil",
       {Kind::kPointer, Kind::kMap, Kind::kChan, Kind::kFunc, Kind::kSlice, Kind::kInterface,
        Kind::kUnsafePointer});
  // An interface is nil when it has no dynamic type; every other accepted kind is nil when its
  // object is null.
  r[0] = Value::Bool(UKind(v.t) == Kind::kInterface ? !v.slot().a.t : !v.slot().o);
}
// Aggregates recurse into every element or field. Strings must be empty and interfaces must have
// no dynamic type. Floats and complex numbers are tested through the a.u (and b.i) fields, other
// numbers and bools through a.i, and reference kinds by a null object.
bool IsZeroValue(Type* t, const Value& v) {
  Type* u = Under(t);
  switch (u->kind) {
    case Kind::kArray:
      for (int64_t i = 0; i < u->len; ++i) {
        if (!IsZeroValue(u->elem, Arr(v)->v[static_cast<size_t>(i)])) return false;
      }
      return true;
    case Kind::kStruct:
      for (size_t i = 0; i < u->fields.size(); ++i) {
        if (!IsZeroValue(u->fields[i].type, Arr(v)->v[i])) return false;
      }
      return true;
    case Kind::kString:
      return StrLen(v) == 0;
    case Kind::kInterface:
      return !v.a.t;
    case Kind::kFloat32:
    case Kind::kFloat64:
      return v.a.u == 0;
    case Kind::kComplex64:
    case Kind::kComplex128:
      return v.a.u == 0 && v.b.i == 0;
    default:
      if (IsNumeric(u) || u->kind == Kind::kBool) return v.a.i == 0;
      return !v.o;
  }
}
void VIsZero(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  if (!v.t) Fail(th, "reflect: call of reflect.Value.IsZero on zero Value");
  r[0] = Value::Bool(IsZeroValue(v.t, v.slot()));
}
void VBool(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  Need(th, v, "Bool", {Kind::kBool});
  r[0] = Value::Bool(v.slot().a.i != 0);
}
void VInt(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  Need(th, v, "Int", {Kind::kInt, Kind::kInt8, Kind::kInt16, Kind::kInt32, Kind::kInt64});
  r[0] = Value::Int(v.slot().a.i);
}
void VUint(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  Need(th, v, "Uint",
       {Kind::kUint, Kind::kUint8, Kind::kUint16, Kind::kUint32, Kind::kUint64, Kind::kUintptr});
  r[0] = Value::Int(v.slot().a.i);
}
void VFloat(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  Need(th, v, "Float", {Kind::kFloat32, Kind::kFloat64});
  r[0] = Value::Float(v.slot().a.f);
}
void VComplex(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  Need(th, v, "Complex", {Kind::kComplex64, Kind::kComplex128});
  r[0] = Value::Complex(v.slot().a.f, v.slot().b.f);
}
// Unlike the other getters, String never panics: a non-string Value gives a description of the
// form <T Value>.
void VString(Thread&, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  if (!v.t) {
    r[0] = MakeString("<invalid Value>");
  } else if (UKind(v.t) == Kind::kString) {
    r[0] = v.slot();
  } else {
    r[0] = MakeString("<" + TypeString(v.t) + " Value>");
  }
}
void VBytes(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  Need(th, v, "Bytes", {Kind::kSlice});
  // Only slices whose element's underlying kind is uint8 pass; the slice Value is returned as
  // stored, with the same backing object.
  if (UKind(Under(v.t)->elem) != Kind::kUint8) Fail(th, "reflect.Value.Bytes of non-byte slice");
  r[0] = v.slot();
}
// An address-like number identifying what a pointer-shaped value refers to. It is only ever
// compared or printed; nothing converts it back into a pointer.
uintptr_t Identity(const Value& s, bool indexed) {
  if (!s.o) return 0;
  return indexed ? UnsafeAddress(s) : reinterpret_cast<uintptr_t>(s.o);
}
void VPointer(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  Need(th, v, "Pointer",
       {Kind::kPointer, Kind::kChan, Kind::kMap, Kind::kUnsafePointer, Kind::kFunc, Kind::kSlice});
  const Value& s = v.slot();
  Kind k = UKind(v.t);
  if (k == Kind::kFunc) {
    // A func is identified by FuncPC of its code, so closures that share one body report the same
    // number.
    r[0].a.u = s.o ? FuncPC(static_cast<FuncObj*>(s.o)->code) : 0;
    return;
  }
  // Pointers, slices and unsafe pointers include their element offset; maps and channels use the
  // object alone.
  r[0].a.u = Identity(s, k == Kind::kPointer || k == Kind::kSlice || k == Kind::kUnsafePointer);
}
void VUnsafePointer(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  Need(th, v, "UnsafePointer", {Kind::kPointer, Kind::kUnsafePointer});
  // A typed pointer goes through the ordinary conversion to unsafe.Pointer; an unsafe.Pointer is
  // returned as stored.
  r[0] = UKind(v.t) == Kind::kPointer
             ? ConvertValue(th, v.slot(), v.t, Rt().types.Basic(Kind::kUnsafePointer))
             : v.slot();
}
void VUnsafeAddr(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  if (!v.t) Fail(th, "reflect: call of reflect.Value.UnsafeAddr on zero Value");
  if (!v.addr()) Fail(th, "reflect.Value.UnsafeAddr of unaddressable value");
  // Identifies the slot pointer itself, offset included, not the value stored in the slot.
  r[0].a.u = Identity(v.p, true);
}
void VAddr(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  if (!v.t) Fail(th, "reflect: call of reflect.Value.Addr on zero Value");
  if (!v.addr()) Fail(th, "reflect.Value.Addr of unaddressable value");
  // The result holds v.p, so its Elem reaches the same slot again. RVOf keeps only kFlagRO, so the
  // pointer Value itself is not addressable.
  r[0] = RVOf(Rt().types.Pointer(v.t), v.p, v.f);
}
void VSet(Thread& th, Value* a, Value* r) {
  (void)r;
  RV v = GetRV(a[0]);
  // Settability is checked before the argument, so an unsettable target panics even when the
  // argument is also bad.
  NeedSettable(th, v, "Set");
  v.slot() = AssignValue(th, GetRV(a[1]), v.t, "reflect.Set");
}
void VSetBool(Thread& th, Value* a, Value*) {
  RV v = GetRV(a[0]);
  NeedSettable(th, v, "SetBool");
  // Each setter checks settability first and the kind second.
  Need(th, v, "SetBool", {Kind::kBool});
  v.slot() = Value::Bool(a[1].a.i != 0);
}
void VSetInt(Thread& th, Value* a, Value*) {
  RV v = GetRV(a[0]);
  NeedSettable(th, v, "SetInt");
  Need(th, v, "SetInt", {Kind::kInt, Kind::kInt8, Kind::kInt16, Kind::kInt32, Kind::kInt64});
  // WrapInt fits the int64 argument to v.t before it is stored.
  v.slot() = WrapInt(v.t, a[1].a.i);
}
void VSetUint(Thread& th, Value* a, Value*) {
  RV v = GetRV(a[0]);
  NeedSettable(th, v, "SetUint");
  Need(th, v, "SetUint",
       {Kind::kUint, Kind::kUint8, Kind::kUint16, Kind::kUint32, Kind::kUint64, Kind::kUintptr});
  v.slot() = WrapInt(v.t, a[1].a.i);
}
void VSetFloat(Thread& th, Value* a, Value*) {
  RV v = GetRV(a[0]);
  NeedSettable(th, v, "SetFloat");
  Need(th, v, "SetFloat", {Kind::kFloat32, Kind::kFloat64});
  double d = a[1].a.f;
  // The round trip through float stores only what a float32 can hold.
  if (UKind(v.t) == Kind::kFloat32) d = static_cast<float>(d);
  v.slot() = Value::Float(d);
}
void VSetComplex(Thread& th, Value* a, Value*) {
  RV v = GetRV(a[0]);
  NeedSettable(th, v, "SetComplex");
  Need(th, v, "SetComplex", {Kind::kComplex64, Kind::kComplex128});
  double re = a[1].a.f, im = a[1].b.f;
  if (UKind(v.t) == Kind::kComplex64) {
    re = static_cast<float>(re);
    im = static_cast<float>(im);
  }
  v.slot() = Value::Complex(re, im);
}
void VSetString(Thread& th, Value* a, Value*) {
  RV v = GetRV(a[0]);
  NeedSettable(th, v, "SetString");
  Need(th, v, "SetString", {Kind::kString});
  v.slot() = a[1];
}
void VSetBytes(Thread& th, Value* a, Value*) {
  RV v = GetRV(a[0]);
  NeedSettable(th, v, "SetBytes");
  Need(th, v, "SetBytes", {Kind::kSlice});
  v.slot() = a[1];
}
void VSetLen(Thread& th, Value* a, Value*) {
  RV v = GetRV(a[0]);
  NeedSettable(th, v, "SetLen");
  Need(th, v, "SetLen", {Kind::kSlice});
  Value& s = v.slot();
  int64_t n = a[1].a.i;
  if (n < 0 || n > SliceCap(s)) Fail(th, "reflect: slice length out of range in SetLen");
  // b.i keeps the length in its low 32 bits and the capacity above them, and only the length
  // changes. With cap 8, SetLen(3) stores 3 | 8<<32.
  s.b.i = n | (SliceCap(s) << 32);
}
// Returns the map object, which is null for a nil map; each caller decides what a nil map means.
MapObj* MapOf(Thread& th, const RV& v, const char* method) {
  Need(th, v, method, {Kind::kMap});
  return static_cast<MapObj*>(v.slot().o);
}
void VMapIndex(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  MapObj* m = MapOf(th, v, "MapIndex");
  Type* u = Under(v.t);
  // The key is converted to the map's key type under assignment rules before lookup, so a concrete
  // key can find an entry in an interface-keyed map.
  Value key = AssignValue(th, GetRV(a[1]), u->key, "reflect.Value.MapIndex");
  Value* found = m ? m->Find(key) : nullptr;
  // A missing key or a nil map gives the zero Value. A hit is copied into its own cell and is not
  // addressable.
  r[0] = found ? RVOf(u->elem, CopyValue(u->elem, *found), v.f) : ZeroRV();
}
void VMapKeys(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  MapObj* m = MapOf(th, v, "MapKeys");
  Type* u = Under(v.t);
  std::vector<Value> keys;
  if (m) {
    for (auto& e : m->entries) {
      // Keys come out in the map's entry order, skipping entries that are not live; each key is a
      // copy that carries v's flags, of which RVOf keeps only read-only.
      if (e.live) keys.push_back(RVOf(u->key, CopyValue(u->key, e.key), v.f));
    }
  }
  ArrObj* arr = NewArr(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) arr->v[i] = std::move(keys[i]);
  r[0] =
      MakeSliceValue(arr, 0, static_cast<int64_t>(keys.size()), static_cast<int64_t>(keys.size()));
}
void VSetMapIndex(Thread& th, Value* a, Value*) {
  RV v = GetRV(a[0]);
  MapObj* m = MapOf(th, v, "SetMapIndex");
  // Only the read-only flag blocks the write; the map Value need not be addressable.
  if (v.ro())
    Fail(th, "reflect: reflect.Value.SetMapIndex using value obtained using unexported field");
  Type* u = Under(v.t);
  Value key = AssignValue(th, GetRV(a[1]), u->key, "reflect.Value.SetMapIndex");
  RV elem = GetRV(a[2]);
  // A zero Value as the element deletes the key, and deleting from a nil map does nothing.
  // Inserting into a nil map panics, as in Go.
  if (!elem.t) {
    if (m) m->Erase(key);
    return;
  }
  if (!m) th.Panic(MakeInterface(Rt().plain_error, MakeString("assignment to entry in nil map")));
  Value val = AssignValue(th, elem, u->elem, "reflect.Value.SetMapIndex");
  *m->Insert(key) = std::move(val);
}

// The method set of the value's own type (for an interface value: of its dynamic type, with
// the interface's methods).
void VNumMethod(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  if (!v.t) Fail(th, "reflect: call of reflect.Value.NumMethod on zero Value");
  r[0] = Value::Int(static_cast<int64_t>(MethodNames(v.t).size()));
}
void VMethodIndex(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  if (!v.t) Fail(th, "reflect: call of reflect.Value.MethodByName on zero Value");
  r[0] = Value::Int(IndexOf(MethodNames(v.t), GoString(a[1])));
}
void VMethod(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  if (!v.t) Fail(th, "reflect: call of reflect.Value.Method on zero Value");
  std::vector<std::string> names = MethodNames(v.t);
  int64_t i = a[1].a.i;
  if (i < 0 || static_cast<size_t>(i) >= names.size())
    Fail(th, "reflect: Method index out of range");
  const std::string& name = names[static_cast<size_t>(i)];
  Type* dyn = v.t;
  Value recv = v.slot();
  // For an interface, the method is found on the dynamic type, while the reported signature still
  // comes from the interface type v.t.
  if (IsInterface(v.t)) {
    if (!recv.a.t) Fail(th, "reflect: Method on nil interface value");
    dyn = recv.a.t;
    Value inner = Unbox(recv);
    recv = std::move(inner);
  }
  const MethodImpl* m = FindMethod(dyn, name);
  if (!m) Fail(th, "reflect: method " + name + " not found");
  // The result is a bound func: the receiver is stored in recv, so callers pass only the method's
  // own arguments.
  auto* fo = new FuncObj;
  Value fv = Value::Ref(fo);
  fo->code = m->code;
  fo->bound = true;
  fo->recv = ReceiverFor(th, *m, recv);
  r[0] = RVOf(MethodSig(v.t, name), std::move(fv), v.f);
}
// Shared by Call and CallSlice. Under Call on a variadic func, arguments past the fixed ones are
// packed into a new slice of the variadic element type; CallSlice passes the last argument as the
// slice itself. For func(int, ...string), Call(1, a, b) gives fixed 1, extra 2 and args {1,
// []string{a, b}}.
void CallWith(Thread& th, Value* a, Value* r, bool slice_form) {
  RV v = GetRV(a[0]);
  const char* method = slice_form ? "CallSlice" : "Call";
  Need(th, v, method, {Kind::kFunc});
  if (v.ro()) Fail(th, "reflect: reflect.Value.Call using value obtained using unexported field");
  auto* fo = static_cast<FuncObj*>(v.slot().o);
  if (!fo) Fail(th, "reflect: call of nil function");
  Type* u = Under(v.t);
  size_t np = u->params->fields.size();
  size_t nin = static_cast<size_t>(SliceLen(a[1]));
  const Value* in = SliceData(a[1]);
  std::vector<Value> args(np);
  // fixed counts the arguments taken one by one: every parameter, except the trailing variadic one
  // under Call.
  size_t fixed = u->variadic && !slice_form ? np - 1 : np;
  if (nin < fixed) Fail(th, std::string("reflect: ") + method + " with too few input arguments");
  if (nin > fixed && !(u->variadic && !slice_form))
    Fail(th, std::string("reflect: ") + method + " with too many input arguments");
  for (size_t i = 0; i < fixed; ++i)
    args[i] = AssignValue(th, GetRV(in[i]), u->params->fields[i].type, method);
  if (u->variadic && !slice_form) {
    Type* st = u->params->fields[np - 1].type;
    Type* elem = Under(st)->elem;
    size_t extra = nin - fixed;
    // With no extra arguments, the variadic slot keeps its default Value, so the callee sees a nil
    // slice.
    if (extra > 0) {
      ArrObj* arr = NewArr(extra);
      for (size_t i = 0; i < extra; ++i)
        arr->v[i] = AssignValue(th, GetRV(in[fixed + i]), elem, method);
      args[np - 1] =
          MakeSliceValue(arr, 0, static_cast<int64_t>(extra), static_cast<int64_t>(extra));
    }
  }
  size_t nr = u->results->fields.size();
  std::vector<Value> res(nr);
  CallFunc(th, fo, args.data(), static_cast<int>(np), res.data());
  ArrObj* out = NewArr(nr);
  // Each result is wrapped in its own non-addressable Value.
  for (size_t i = 0; i < nr; ++i) out->v[i] = RVOf(u->results->fields[i].type, std::move(res[i]));
  r[0] = MakeSliceValue(out, 0, static_cast<int64_t>(nr), static_cast<int64_t>(nr));
}
void VCall(Thread& th, Value* a, Value* r) { CallWith(th, a, r, false); }
void VCallSlice(Thread& th, Value* a, Value* r) { CallWith(th, a, r, true); }
void VConvert(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  if (!v.t) Fail(th, "reflect: call of reflect.Value.Convert on zero Value");
  Type* to = ArgHandle(th, a[1]);
  if (!Convertible(v.t, to))
    Fail(th, "reflect.Value.Convert: value of type " + TypeString(v.t) +
                 " cannot be converted to type " + TypeString(to));
  // ConvertValue works on a copy of the slot, and the read-only flag carries over to the result.
  r[0] = RVOf(to, ConvertValue(th, CopyValue(v.t, v.slot()), v.t, to), v.f);
}
// Shared by Slice and Slice3. A string is resliced by moving its start offset and length. An array
// must be addressable and is sliced as a []elem view of its own storage. For the two-index form, k
// defaults to the capacity.
void SliceWith(Thread& th, Value* a, Value* r, bool three) {
  RV v = GetRV(a[0]);
  Need(th, v, three ? "Slice3" : "Slice", {Kind::kSlice, Kind::kArray, Kind::kString});
  int64_t i = a[1].a.i, j = a[2].a.i;
  Type* u = Under(v.t);
  const Value& s = v.slot();
  if (u->kind == Kind::kString) {
    if (three) Fail(th, "reflect.Value.Slice3: string");
    if (i < 0 || j < i || j > StrLen(s))
      Fail(th, "reflect.Value.Slice: string slice index out of bounds");
    Value out = s;
    // Example: "hello" sliced [1:4] adds 1 to the start offset and sets length 3, giving "ell" on
    // the same storage object.
    out.a.i += i;
    out.b.i = j - i;
    r[0] = RVOf(v.t, std::move(out), v.f);
    return;
  }
  Value base;
  Type* st = v.t;
  int64_t cap;
  if (u->kind == Kind::kArray) {
    if (!v.addr()) Fail(th, "reflect.Value.Slice: slice of unaddressable array");
    // The slice covers the array's own storage, so writes through it change the array.
    base = MakeSliceValue(Arr(s), 0, u->len, u->len);
    st = Rt().types.Slice(u->elem);
    cap = u->len;
  } else {
    base = s;
    cap = SliceCap(s);
  }
  int64_t k = three ? a[3].a.i : cap;
  if (i < 0 || j < i || k < j || k > cap)
    Fail(th, "reflect.Value.Slice: slice index out of bounds");
  // Slicing a nil slice with in-range indices, which must all be 0, gives a nil slice of the
  // result type.
  if (!base.o) {
    r[0] = RVOf(st, Value(), v.f);
    return;
  }
  // Offsets are relative to the base slice's start. With a base at offset 2 and cap 10, Slice3(1,
  // 3, 5) starts at offset 3 with len 2 and cap 4.
  r[0] = RVOf(st, MakeSliceValue(Arr(base), base.a.i + i, j - i, k - i), v.f);
}
void VSlice(Thread& th, Value* a, Value* r) { SliceWith(th, a, r, false); }
void VSlice3(Thread& th, Value* a, Value* r) { SliceWith(th, a, r, true); }
void VAppend1(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  Need(th, v, "Append", {Kind::kSlice});
  // The item is checked and converted to the element type first; the result is a new Value and v
  // itself is unchanged.
  Value item = AssignValue(th, GetRV(a[1]), Under(v.t)->elem, "reflect.Append");
  r[0] = RVOf(v.t, AppendValues(th, v.slot(), v.t, &item, 1), v.f);
}
void VSend(Thread& th, Value* a, Value*) {
  RV v = GetRV(a[0]);
  Need(th, v, "Send", {Kind::kChan});
  ChanSend(th, v.slot(), AssignValue(th, GetRV(a[1]), Under(v.t)->elem, "reflect.Value.Send"));
}
void VRecv(Thread& th, Value* a, Value* r) {
  RV v = GetRV(a[0]);
  Need(th, v, "Recv", {Kind::kChan});
  bool ok = false;
  Value got = ChanRecv(th, v.slot(), &ok);
  // ok is ChanRecv's report for this receive, and the element goes into a cell of its own.
  r[0] = RVOf(Under(v.t)->elem, std::move(got));
  r[1] = Value::Bool(ok);
}
void VClose(Thread& th, Value* a, Value*) {
  RV v = GetRV(a[0]);
  Need(th, v, "Close", {Kind::kChan});
  ChanClose(th, v.slot());
}

}  // namespace

// errors.As: stores err in *target when err's dynamic type is assignable to the pointee type.
void ErrorsAssignTo(Thread& th, Value* a, Value* r) {
  // a[1] is the target, passed as an interface; it must hold a non-nil pointer.
  Type* pt = DynType(a[1]);
  if (!pt || Under(pt)->kind != Kind::kPointer || !Unbox(a[1]).o)
    Fail(th, "errors: target must be a non-nil pointer");
  Type* want = Under(pt)->elem;
  Type* have = DynType(a[0]);
  // When err is nil or not assignable, r[0] is not written and nothing is stored.
  if (!have || !AssignableType(have, want)) return;
  *Deref(Unbox(a[1])) = IsInterface(want) ? a[0] : CopyValue(want, Unbox(a[0]));
  r[0] = Value::Bool(true);
}

// Matches only the named type Value declared in package reflect.
bool IsReflectValue(Type* t) {
  return t && t->IsNamed() && t->pkg == "reflect" && t->name == "Value";
}

// Splits a reflect.Value into its type and current contents; for the zero Value, *t is null and *v
// is left untouched.
void ReflectValueContents(const Value& rv, Type** t, Value* v) {
  RV r = GetRV(rv);
  *t = r.t;
  if (r.t) *v = r.slot();
}

// Binds each name in package reflect to its native: Type methods on rtype, Value methods on Value,
// and plain names as package functions.
void RegisterReflect() {
  RegisterNativePackage({"reflect",
                         {
                             {"rtype.Align", {TAlign}},
                             {"rtype.NumMethod", {TNumMethod}},
                             {"rtype.Name", {TName}},
                             {"rtype.PkgPath", {TPkgPath}},
                             {"rtype.Size", {TSize}},
                             {"rtype.String", {TString}},
                             {"rtype.Kind", {TKind}},
                             {"rtype.Comparable", {TComparable}},
                             {"rtype.Bits", {TBits}},
                             {"rtype.ChanDir", {TChanDir}},
                             {"rtype.IsVariadic", {TIsVariadic}},
                             {"rtype.Elem", {TElem}},
                             {"rtype.Key", {TKey}},
                             {"rtype.Len", {TLen}},
                             {"rtype.NumField", {TNumField}},
                             {"rtype.NumIn", {TNumIn}},
                             {"rtype.NumOut", {TNumOut}},
                             {"rtype.In", {TIn}},
                             {"rtype.Out", {TOut}},
                             {"rtype.implements", {TImplements}},
                             {"rtype.assignableTo", {TAssignableTo}},
                             {"rtype.convertibleTo", {TConvertibleTo}},
                             {"rtype.field", {TField}},
                             {"rtype.fieldByName", {TFieldByName}},
                             {"rtype.method", {TMethod}},
                             {"rtype.methodIndex", {TMethodIndex}},
                             {"TypeOf", {FTypeOf}},
                             {"pointerTo", {FPointerTo}},
                             {"sliceOf", {FSliceOf}},
                             {"mapOf", {FMapOf}},
                             {"arrayOf", {FArrayOf}},
                             {"chanOf", {FChanOf}},
                             {"funcOf", {FFuncOf}},
                             {"structOf", {FStructOf}},
                             {"ValueOf", {FValueOf}},
                             {"newValue", {FNew}},
                             {"zeroValue", {FZero}},
                             {"makeSlice", {FMakeSlice}},
                             {"makeMap", {FMakeMap}},
                             {"makeChan", {FMakeChan}},
                             {"makeFunc", {FMakeFunc}},
                             {"DeepEqual", {FDeepEqual}},
                             {"Value.Kind", {VKind}},
                             {"Value.Type", {VType}},
                             {"Value.Interface", {VInterface}},
                             {"Value.Elem", {VElem}},
                             {"Value.Field", {VField}},
                             {"Value.Index", {VIndex}},
                             {"Value.Len", {VLen}},
                             {"Value.Cap", {VCap}},
                             {"Value.IsNil", {VIsNil}},
                             {"Value.IsZero", {VIsZero}},
                             {"Value.Bool", {VBool}},
                             {"Value.Int", {VInt}},
                             {"Value.Uint", {VUint}},
                             {"Value.Float", {VFloat}},
                             {"Value.Complex", {VComplex}},
                             {"Value.String", {VString}},
                             {"Value.Bytes", {VBytes}},
                             {"Value.Pointer", {VPointer}},
                             {"Value.UnsafePointer", {VUnsafePointer}},
                             {"Value.UnsafeAddr", {VUnsafeAddr}},
                             {"Value.Addr", {VAddr}},
                             {"Value.Set", {VSet}},
                             {"Value.SetBool", {VSetBool}},
                             {"Value.SetInt", {VSetInt}},
                             {"Value.SetUint", {VSetUint}},
                             {"Value.SetFloat", {VSetFloat}},
                             {"Value.SetComplex", {VSetComplex}},
                             {"Value.SetString", {VSetString}},
                             {"Value.SetBytes", {VSetBytes}},
                             {"Value.SetLen", {VSetLen}},
                             {"Value.SetMapIndex", {VSetMapIndex}},
                             {"Value.MapIndex", {VMapIndex}},
                             {"Value.MapKeys", {VMapKeys}},
                             {"Value.NumMethod", {VNumMethod}},
                             {"Value.Method", {VMethod}},
                             {"Value.methodIndex", {VMethodIndex}},
                             {"Value.Call", {VCall}},
                             {"Value.CallSlice", {VCallSlice}},
                             {"Value.convert", {VConvert}},
                             {"Value.Slice", {VSlice}},
                             {"Value.Slice3", {VSlice3}},
                             {"Value.append1", {VAppend1}},
                             {"Value.Send", {VSend}},
                             {"Value.Recv", {VRecv}},
                             {"Value.Close", {VClose}},
                         }});
}

}  // namespace drovo::interp
