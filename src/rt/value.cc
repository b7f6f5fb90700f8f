/*
 * Value pairs a Type with a pointer to its storage and gives reflect-style access to it. Each
 * accessor checks the kind, and for containers the index or key type as well. On misuse it aborts
 * with a message naming the operation; otherwise it hands off to the Type's virtual accessor.
 * Around these sit zero and empty tests, a total order (Compare, which Any's operator< uses),
 * construction and copying of Any, and conversion to FmtValue for %v printing, in which only the
 * top-level pointer expands.
 */
#include "rt/value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "rt/native.h"

namespace drovo::rt {

namespace {

// An invalid Value has no type to print, so the message says "invalid value" instead.
[[noreturn]] void Misuse(const char* what, const Value& v) {
  std::fprintf(stderr, "rt: %s on %s\n", what,
               v.valid() ? v.type()->String().c_str() : "invalid value");
  std::abort();
}

void Expect(bool ok, const char* what, const Value& v) {
  if (!ok) Misuse(what, v);
}

}  // namespace

// The kind is checked here so that a mismatch names the Value operation, for example Int on a
// uint8, even when the Type does override some other accessor.
bool Value::Bool() const {
  Expect(kind() == Kind::kBool, "Bool", *this);
  return type_->GetBool(ptr_);
}
int64_t Value::Int() const {
  Expect(IsSignedInt(kind()), "Int", *this);
  return type_->GetInt(ptr_);
}
uint64_t Value::Uint() const {
  Expect(IsUnsignedInt(kind()), "Uint", *this);
  return type_->GetUint(ptr_);
}
double Value::Float() const {
  Expect(IsFloat(kind()), "Float", *this);
  return type_->GetFloat(ptr_);
}
std::string_view Value::String() const {
  Expect(kind() == Kind::kString, "String", *this);
  return type_->GetString(ptr_);
}
void Value::SetBool(bool v) const {
  Expect(kind() == Kind::kBool, "SetBool", *this);
  type_->SetBool(ptr_, v);
}
void Value::SetInt(int64_t v) const {
  Expect(IsSignedInt(kind()), "SetInt", *this);
  type_->SetInt(ptr_, v);
}
void Value::SetUint(uint64_t v) const {
  Expect(IsUnsignedInt(kind()), "SetUint", *this);
  type_->SetUint(ptr_, v);
}
void Value::SetFloat(double v) const {
  Expect(IsFloat(kind()), "SetFloat", *this);
  type_->SetFloat(ptr_, v);
}
void Value::SetString(std::string_view v) const {
  Expect(kind() == Kind::kString, "SetString", *this);
  type_->SetString(ptr_, v);
}

// For a width of b bits, the accepted range is -2^(b-1) <= v < 2^(b-1). For int8, 127 passes,
// while 128 and -129 overflow. 64-bit kinds never overflow.
bool Value::OverflowInt(int64_t v) const {
  int bits = BitSize(kind());
  if (bits >= 64) return false;
  int64_t limit = int64_t{1} << (bits - 1);
  return v < -limit || v >= limit;
}
// For uint8, 255 fits and 256 overflows. Widths of 64 bits never overflow.
bool Value::OverflowUint(uint64_t v) const {
  int bits = BitSize(kind());
  return bits < 64 && v >= (uint64_t{1} << bits);
}
// Only float32 can overflow. Magnitudes above FLT_MAX, such as 1e39, overflow; infinities and NaN
// do not count as overflow.
bool Value::OverflowFloat(double v) const {
  if (kind() != Kind::kFloat32) return false;
  if (v < 0) v = -v;
  return std::isfinite(v) && v > std::numeric_limits<float>::max();
}

size_t Value::NumFields() const {
  Expect(kind() == Kind::kStruct, "NumFields", *this);
  return type_->fields().size();
}
// The index is checked against the field count, so an out-of-range i aborts and never indexes past
// the end of the vector.
const rt::Field& Value::FieldInfo(size_t i) const {
  Expect(kind() == Kind::kStruct && i < type_->fields().size(), "FieldInfo", *this);
  return type_->fields()[i];
}
Value Value::Field(size_t i) const {
  const rt::Field& f = FieldInfo(i);
  return Value(f.type, type_->FieldPtr(ptr_, i));
}
// An unknown name gives an invalid Value rather than aborting.
Value Value::FieldByName(std::string_view name) const {
  Expect(kind() == Kind::kStruct, "FieldByName", *this);
  int i = type_->FieldIndex(name);
  return i < 0 ? Value() : Field(static_cast<size_t>(i));
}

// For strings the length is the byte size of GetString; for the other kinds it comes from
// Type::Len.
size_t Value::Len() const {
  Kind k = kind();
  Expect(k == Kind::kSlice || k == Kind::kArray || k == Kind::kMap || k == Kind::kString, "Len",
         *this);
  if (k == Kind::kString) return type_->GetString(ptr_).size();
  return type_->Len(ptr_);
}
Value Value::Index(size_t i) const {
  Expect((kind() == Kind::kSlice || kind() == Kind::kArray) && i < type_->Len(ptr_), "Index",
         *this);
  return Value(type_->elem(), type_->Index(ptr_, i));
}
void Value::Resize(size_t n) const {
  Expect(kind() == Kind::kSlice, "Resize", *this);
  type_->Resize(ptr_, n);
}
// Len accepts more kinds than Resize does, so a non-slice aborts in Resize. For a length of 3,
// this resizes to 4 and returns Index(3).
Value Value::Append() const {
  size_t n = Len();
  Resize(n + 1);
  return Index(n);
}

// The key must have the very same Type pointer as the map's key type. A missing key gives an
// invalid Value.
Value Value::MapIndex(const Value& key) const {
  Expect(kind() == Kind::kMap && key.type() == type_->key(), "MapIndex", *this);
  void* p = type_->MapFind(ptr_, key.ptr());
  return p ? Value(type_->elem(), p) : Value();
}
void Value::SetMapIndex(const Value& key, const Value& value) const {
  Expect(kind() == Kind::kMap && key.type() == type_->key() && value.type() == type_->elem(),
         "SetMapIndex", *this);
  type_->MapSet(ptr_, key.ptr(), value.ptr());
}

// A nil pointer gives an invalid Value. An interface is unwrapped by its Type's Unwrap.
Value Value::Elem() const {
  if (kind() == Kind::kPointer) {
    void* target = type_->Target(ptr_);
    return target ? Value(type_->elem(), target) : Value();
  }
  Expect(kind() == Kind::kInterface, "Elem", *this);
  return type_->Unwrap(ptr_);
}
Value Value::AllocElem() const {
  Expect(kind() == Kind::kPointer, "AllocElem", *this);
  return Value(type_->elem(), type_->Alloc(ptr_));
}
void Value::SetDynamic(const Any& v) const {
  Expect(kind() == Kind::kInterface, "SetDynamic", *this);
  type_->Store(ptr_, v);
}

bool Value::IsNil() const {
  Expect(valid(), "IsNil", *this);
  return type_->IsNil(ptr_);
}

// Misuse aborts, so kInvalid never falls through to kBool. For floats, only +0 counts as zero, so
// -0.0 is not zero. Reference-like kinds are zero only when nil, so an empty slice that is not nil
// is not zero.
bool Value::IsZero() const {
  switch (kind()) {
    case Kind::kInvalid:
      Misuse("IsZero", *this);
    case Kind::kBool:
      return !Bool();
    case Kind::kString:
      return String().empty();
    case Kind::kFloat32:
    case Kind::kFloat64: {
      double f = Float();
      return f == 0 && !std::signbit(f);
    }
    case Kind::kArray:
      for (size_t i = 0; i < Len(); ++i) {
        if (!Index(i).IsZero()) return false;
      }
      return true;
    case Kind::kStruct:
      for (size_t i = 0; i < NumFields(); ++i) {
        if (!Field(i).IsZero()) return false;
      }
      return true;
    case Kind::kSlice:
    case Kind::kMap:
    case Kind::kPointer:
    case Kind::kInterface:
    case Kind::kFunc:
    case Kind::kChan:
    case Kind::kUnsafePointer:
      return IsNil();
    default:
      if (IsSignedInt(kind())) return Int() == 0;
      if (IsUnsignedInt(kind())) return Uint() == 0;
      return false;  // complex numbers: not readable here, so never taken for empty
  }
}

// This differs from IsZero. Strings, slices and maps count as empty at length 0 even when they are
// not nil. -0.0 is empty. Arrays, structs and funcs fall to the default case and are never empty.
bool Value::IsEmpty() const {
  switch (kind()) {
    case Kind::kString:
    case Kind::kSlice:
    case Kind::kMap:
      return Len() == 0;
    case Kind::kBool:
      return !Bool();
    case Kind::kFloat32:
    case Kind::kFloat64:
      return Float() == 0;
    case Kind::kInterface:
    case Kind::kPointer:
    case Kind::kChan:
    case Kind::kUnsafePointer:
      return IsNil();
    default:
      if (IsSignedInt(kind())) return Int() == 0;
      if (IsUnsignedInt(kind())) return Uint() == 0;
      return false;
  }
}

void Value::SetZero() const {
  Expect(valid(), "SetZero", *this);
  type_->Zero(ptr_);
}
// The types must be the same Type pointer. Copying a value onto itself is skipped.
void Value::Assign(const Value& src) const {
  Expect(valid() && src.type() == type_, "Assign", *this);
  if (src.ptr() != ptr_) type_->Assign(ptr_, src.ptr());
}

std::string Value::Text() const { return Sprintf("%v", ToFmtValue(*this)); }

// A null type gives an empty Any rather than aborting.
Any Any::New(const Type* type) {
  if (type == nullptr) return Any();
  return Any(type, type->New());
}
// The copy goes into fresh storage from New, made through the type's Assign.
Any Any::CopyOf(const Value& v) {
  if (!v.valid()) return Any();
  Any out = New(v.type());
  out.value().Assign(v);
  return out;
}

namespace {

// Uses only operator<, so any type with that operator can be ordered.
template <typename N>
int Order(N a, N b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// NaN sorts after every number and equals another NaN, which keeps the order total.
int CompareFloat(double a, double b) {
  bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
  return Order(a, b);
}

// An invalid value sorts before a valid one. Values of different types are ordered by the address
// of their Type, so only values of the same type reach Compare.
int CompareHeld(const Value& a, const Value& b) {
  if (!a.valid() || !b.valid()) return a.valid() == b.valid() ? 0 : (a.valid() ? 1 : -1);
  if (a.type() != b.type()) return Order(a.type(), b.type());
  return Compare(a, b);
}

}  // namespace

// Returns -1, 0 or 1, and aborts unless both values share one Type. Arrays and structs compare
// element by element, and the first difference decides the result.
int Compare(const Value& a, const Value& b) {
  Expect(a.valid() && a.type() == b.type(), "Compare", a);
  Kind k = a.kind();
  switch (k) {
    case Kind::kBool:
      return Order(a.Bool(), b.Bool());
    case Kind::kString:
      return a.String().compare(b.String()) < 0 ? -1 : (a.String() == b.String() ? 0 : 1);
    case Kind::kFloat32:
    case Kind::kFloat64:
      return CompareFloat(a.Float(), b.Float());
    case Kind::kArray:
      for (size_t i = 0; i < a.Len(); ++i) {
        if (int c = Compare(a.Index(i), b.Index(i))) return c;
      }
      return 0;
    case Kind::kStruct:
      for (size_t i = 0; i < a.NumFields(); ++i) {
        if (int c = Compare(a.Field(i), b.Field(i))) return c;
      }
      return 0;
    case Kind::kPointer:
      // Pointers compare by the address of their target, not by the target's contents.
      return Order(a.Elem().ptr(), b.Elem().ptr());
    case Kind::kInterface:
      return CompareHeld(a.Elem(), b.Elem());
    case Kind::kSlice:
    case Kind::kMap:
    case Kind::kFunc:
    case Kind::kChan:
    case Kind::kUnsafePointer:
    case Kind::kComplex64:
    case Kind::kComplex128:
      return Order(a.ptr(), b.ptr());  // no order of their own: storage order is consistent
    default:
      if (IsSignedInt(k)) return Order(a.Int(), b.Int());
      if (IsUnsignedInt(k)) return Order(a.Uint(), b.Uint());
      Misuse("Compare", a);
  }
}

// This gives Any a strict ordering, so it can serve as a key in ordered containers.
bool operator<(const Any& a, const Any& b) { return CompareHeld(a.value(), b.value()) < 0; }

namespace native {
// Storage of interface kind holds an Any, and these overrides read it, write it and test it
// through that Any.
Value Dynamic::Unwrap(void* p) const { return static_cast<Any*>(p)->value(); }
void Dynamic::Store(void* p, const Any& v) const { *static_cast<Any*>(p) = v; }
bool Dynamic::IsNil(const void* p) const { return static_cast<const Any*>(p)->IsNil(); }
}  // namespace native

namespace {

// Go's printValue: pointers below the top level print as addresses, so only depth 0 expands
// a pointer (this also keeps cyclic structures finite).
FmtValue Convert(const Value& v, int depth) {
  const std::string type_name = v.valid() ? v.type()->String() : "";
  switch (v.kind()) {
    case Kind::kInvalid:
      return FmtValue();
    case Kind::kBool:
      return FmtValue::Bool(v.Bool());
    case Kind::kString:
      return FmtValue::String(std::string(v.String()), type_name);
    case Kind::kFloat32:
    case Kind::kFloat64:
      return FmtValue::Float(v.Float(), type_name);
    case Kind::kArray:
    case Kind::kSlice: {
      std::vector<FmtValue> items;
      // Elements are converted at depth + 1, so pointers inside them print as addresses only.
      for (size_t i = 0; i < v.Len(); ++i) items.push_back(Convert(v.Index(i), depth + 1));
      return FmtValue::List(std::move(items), type_name);
    }
    case Kind::kMap: {
      std::vector<std::pair<FmtValue, FmtValue>> entries;
      v.MapRange([&](const Value& k, const Value& e) {
        entries.emplace_back(Convert(k, depth + 1), Convert(e, depth + 1));
        return true;
      });
      return FmtValue::Map(std::move(entries), type_name);
    }
    case Kind::kStruct: {
      std::vector<std::pair<std::string, FmtValue>> fields;
      for (size_t i = 0; i < v.NumFields(); ++i) {
        fields.emplace_back(v.FieldInfo(i).name, Convert(v.Field(i), depth + 1));
      }
      return FmtValue::Record(std::move(fields), type_name);
    }
    case Kind::kPointer: {
      Value target = v.Elem();
      // A nil pointer produces a Pointer with no target and no address.
      if (!target.valid()) return FmtValue::Pointer(std::nullopt, type_name);
      auto address = reinterpret_cast<uintptr_t>(target.ptr());
      if (depth > 0) return FmtValue::Pointer(FmtValue(), type_name, address);
      return FmtValue::Pointer(Convert(target, depth + 1), type_name, address);
    }
    case Kind::kInterface: {
      Value held = v.Elem();
      // Interfaces add no output of their own, but they still raise the depth, so a pointer held
      // in a nested interface does not expand.
      return held.valid() ? Convert(held, depth + 1) : FmtValue();
    }
    case Kind::kFunc:
    case Kind::kChan:
    case Kind::kUnsafePointer:
      if (v.IsNil()) return FmtValue::Pointer(std::nullopt, type_name);
      return FmtValue::Pointer(FmtValue(), type_name, reinterpret_cast<uintptr_t>(v.ptr()));
    default:
      if (IsSignedInt(v.kind())) return FmtValue::Int(v.Int(), type_name);
      if (IsUnsignedInt(v.kind())) return FmtValue::Uint(v.Uint(), type_name);
      // Complex numbers cannot be read here: named, not printed.
      return FmtValue::String("(" + type_name + ")", type_name);
  }
}

}  // namespace

// A top-level interface is unwrapped before Convert, so its held value starts at depth 0 and a
// pointer it holds still expands.
FmtValue ToFmtValue(const Value& v) {
  if (v.kind() == Kind::kInterface) {
    Value held = v.Elem();
    return held.valid() ? Convert(held, 0) : FmtValue();
  }
  return Convert(v, 0);
}
FmtValue ToFmtValue(const Any& v) { return v.IsNil() ? FmtValue() : Convert(v.value(), 0); }

}  // namespace drovo::rt
