/*
 * Builds and reads the evaluator's tagged Value. Each factory sets the kind tag and fills the
 * matching union member. For strings, lists, maps, functions, errors and runtime views it also
 * stores a shared owner that keeps the pointed-to data alive as long as any copy exists. FromRt
 * and FromAny turn runtime scalars into native kinds and wrap everything else as an opaque view
 * over a runtime type and pointer. The As accessors check the tag and abort on a mismatch, so
 * callers test kind() first, and ToFmtValue walks a Value recursively for printing.
 */
#include "expr/value.h"

#include <cstdio>
#include <cstdlib>

namespace drovo::expr {

namespace {

// Aborts the process after naming the offending type, so an accessor that calls it needs no
// fallback result.
[[noreturn]] void Misuse(const char* what, const Value& v) {
  std::fprintf(stderr, "expr: %s on a value of type %s\n", what, v.TypeName().c_str());
  std::abort();
}

}  // namespace

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.u_.b = b;
  return v;
}
Value Value::Int(int64_t i) {
  Value v;
  v.kind_ = Kind::kInt;
  v.u_.i = i;
  return v;
}
Value Value::Uint(uint64_t u) {
  Value v;
  v.kind_ = Kind::kUint;
  v.u_.u = u;
  return v;
}
Value Value::Float(double f) {
  Value v;
  v.kind_ = Kind::kFloat;
  v.u_.f = f;
  return v;
}
// The string is moved into a shared heap object before it is viewed, so the view's pointer stays
// valid while any copy of the Value holds that owner.
Value Value::String(std::string s) {
  auto owned = std::make_shared<const std::string>(std::move(s));
  std::string_view view = *owned;
  return StringView(view, std::move(owned));
}
// Nothing is copied: only pointer and length are kept, and `owner` is what keeps the bytes valid,
// so a null owner leaves their lifetime to the caller.
Value Value::StringView(std::string_view s, std::shared_ptr<const void> owner) {
  Value v;
  v.kind_ = Kind::kString;
  v.u_.str.data = s.data();
  v.u_.str.size = s.size();
  v.owner_ = std::move(owner);
  return v;
}
// Lists, maps, functions and errors share one pattern: u_.object holds the payload's raw address
// for the accessors, and owner_ holds the reference that keeps it alive.
Value Value::List(std::vector<Value> items) {
  auto owned = std::make_shared<const std::vector<Value>>(std::move(items));
  Value v;
  v.kind_ = Kind::kList;
  v.u_.object = owned.get();
  v.owner_ = std::move(owned);
  return v;
}
Value Value::Map(ValueMap entries) {
  auto owned = std::make_shared<const ValueMap>(std::move(entries));
  Value v;
  v.kind_ = Kind::kMap;
  v.u_.object = owned.get();
  v.owner_ = std::move(owned);
  return v;
}
Value Value::Func(Function fn) {
  auto owned = std::make_shared<const Function>(std::move(fn));
  Value v;
  v.kind_ = Kind::kFunc;
  v.u_.object = owned.get();
  v.owner_ = std::move(owned);
  return v;
}
// An empty Error yields nil, so no error-kind Value is built here around an empty Error.
Value Value::FromError(Error err) {
  if (!err) return Value();
  auto owned = std::make_shared<const Error>(std::move(err));
  Value v;
  v.kind_ = Kind::kError;
  v.u_.object = owned.get();
  v.owner_ = std::move(owned);
  return v;
}

// Booleans, floats and integers become native values, and strings stay views into the runtime data
// under `owner`. Interfaces are unwrapped and converted again, and aggregate, pointer, function,
// channel and complex kinds become a kRt view.
Value Value::FromRt(const rt::Value& rv, std::shared_ptr<const void> owner) {
  rt::Kind k = rv.kind();
  switch (k) {
    case rt::Kind::kInvalid:
      return Value();
    case rt::Kind::kBool:
      return Bool(rv.Bool());
    case rt::Kind::kString:
      return StringView(rv.String(), std::move(owner));
    case rt::Kind::kFloat32:
    case rt::Kind::kFloat64:
      return Float(rv.Float());
    case rt::Kind::kInterface:
      return FromRt(rv.Elem(), std::move(owner));
    case rt::Kind::kArray:
    case rt::Kind::kSlice:
    case rt::Kind::kMap:
    case rt::Kind::kPointer:
    case rt::Kind::kStruct:
    case rt::Kind::kFunc:
    case rt::Kind::kChan:
    case rt::Kind::kUnsafePointer:
    case rt::Kind::kComplex64:
    case rt::Kind::kComplex128: {  // opaque to expressions: compared and tested for nil only
      Value v;
      v.kind_ = Kind::kRt;
      v.u_.view.type = rv.type();
      v.u_.view.ptr = rv.ptr();
      v.owner_ = std::move(owner);
      return v;
    }
    // Signed widths go to Int and unsigned widths to Uint through the 64-bit readers.
    default:
      if (rt::IsSignedInt(k)) return Int(rv.Int());
      if (rt::IsUnsignedInt(k)) return Uint(rv.Uint());
      return Value();  // the checker's kinds: no value has one
  }
}

// The copy of the Any made here becomes the owner passed to every view FromRt takes from its
// payload.
Value Value::FromAny(const rt::Any& any) {
  if (any.IsNil()) return Value();
  auto keep = std::make_shared<const rt::Any>(any);
  return FromRt(any.value(), std::move(keep));
}

// Only nil itself, or a runtime view of a nil-capable kind whose value is nil; structs, arrays and
// all native kinds are never nil-like.
bool Value::IsNilLike() const {
  if (kind_ == Kind::kNil) return true;
  if (kind_ != Kind::kRt) return false;
  switch (u_.view.type->kind()) {
    case rt::Kind::kPointer:
    case rt::Kind::kFunc:
    case rt::Kind::kSlice:
    case rt::Kind::kMap:
    case rt::Kind::kChan:
    case rt::Kind::kUnsafePointer:
      return AsRt().IsNil();
    default:
      return false;
  }
}

// No conversion between kinds: an Int cannot be read through AsUint or AsFloat.
bool Value::AsBool() const {
  if (kind_ != Kind::kBool) Misuse("AsBool", *this);
  return u_.b;
}
int64_t Value::AsInt() const {
  if (kind_ != Kind::kInt) Misuse("AsInt", *this);
  return u_.i;
}
uint64_t Value::AsUint() const {
  if (kind_ != Kind::kUint) Misuse("AsUint", *this);
  return u_.u;
}
double Value::AsFloat() const {
  if (kind_ != Kind::kFloat) Misuse("AsFloat", *this);
  return u_.f;
}
std::string_view Value::AsString() const {
  if (kind_ != Kind::kString) Misuse("AsString", *this);
  return std::string_view(u_.str.data, u_.str.size);
}
const std::vector<Value>& Value::AsList() const {
  if (kind_ != Kind::kList) Misuse("AsList", *this);
  return *static_cast<const std::vector<Value>*>(u_.object);
}
const ValueMap& Value::AsMap() const {
  if (kind_ != Kind::kMap) Misuse("AsMap", *this);
  return *static_cast<const ValueMap*>(u_.object);
}
const Function& Value::AsFunc() const {
  if (kind_ != Kind::kFunc) Misuse("AsFunc", *this);
  return *static_cast<const Function*>(u_.object);
}
const Error& Value::AsError() const {
  if (kind_ != Kind::kError) Misuse("AsError", *this);
  return *static_cast<const Error*>(u_.object);
}
// The result borrows the data held by this Value's owner.
rt::Value Value::AsRt() const {
  if (kind_ != Kind::kRt) Misuse("AsRt", *this);
  return rt::Value(u_.view.type, u_.view.ptr);
}

std::string Value::TypeName() const {
  return kind_ == Kind::kRt ? u_.view.type->String() : std::string(KindTypeName(kind_));
}

std::string_view Value::KindTypeName(Kind kind) {
  switch (kind) {
    case Kind::kNil:
      return "nil";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int";
    case Kind::kUint:
      return "uint";
    case Kind::kFloat:
      return "float64";
    case Kind::kString:
      return "string";
    case Kind::kList:
      return "[]interface {}";
    case Kind::kMap:
      return "map[string]interface {}";
    case Kind::kFunc:
      return "func";
    case Kind::kError:
      return "error";
    case Kind::kRt:
      return "view";
  }
  return "nil";
}

// Map keys become strings, a function prints as a pointer tagged func with its payload's address,
// and views go to the runtime's converter.
FmtValue ToFmtValue(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNil:
      return FmtValue();
    case Value::Kind::kBool:
      return FmtValue::Bool(v.AsBool());
    case Value::Kind::kInt:
      return FmtValue::Int(v.AsInt());
    case Value::Kind::kUint:
      return FmtValue::Uint(v.AsUint());
    case Value::Kind::kFloat:
      return FmtValue::Float(v.AsFloat());
    case Value::Kind::kString:
      return FmtValue::String(std::string(v.AsString()));
    case Value::Kind::kList: {
      std::vector<FmtValue> items;
      for (const Value& item : v.AsList()) items.push_back(ToFmtValue(item));
      return FmtValue::List(std::move(items));
    }
    case Value::Kind::kMap: {
      std::vector<std::pair<FmtValue, FmtValue>> entries;
      for (const auto& [k, e] : v.AsMap()) entries.emplace_back(FmtValue::String(k), ToFmtValue(e));
      return FmtValue::Map(std::move(entries));
    }
    case Value::Kind::kFunc:
      return FmtValue::Pointer(FmtValue(), "func", reinterpret_cast<uintptr_t>(&v.AsFunc()));
    case Value::Kind::kError:
      return FmtValue::FromError(v.AsError());
    case Value::Kind::kRt:
      return rt::ToFmtValue(v.AsRt());
  }
  return FmtValue();
}

}  // namespace drovo::expr
