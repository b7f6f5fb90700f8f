/*
 * Gives the operators of the expression language their run-time meaning over Value, which holds
 * either a native value or an rt view of host data together with its owner. Numbers compare by
 * value across int, uint and float, while rt data compares structurally through DeepEqualRt,
 * bounded at a depth of 32. Seq presents native lists and rt slices or arrays in one indexable
 * form; In and Index iterate through it, as do the predicate nodes. Look-ups in rt maps build a
 * key of the map's own key type with MakeKey, then search through MapLookup. Every failure leaves
 * through Throw as an EvalError carrying the source position.
 */
#include "ops.h"

#include <cmath>
#include <optional>

#include "base/gofmt.h"

namespace drovo::expr {

namespace {

bool IsNumber(const Value& v) {
  auto k = v.kind();
  return k == Value::Kind::kInt || k == Value::Kind::kUint || k == Value::Kind::kFloat;
}

// Called only with numbers, so any non-integer kind is read as a float. 64-bit integers beyond
// 2^53 lose precision here: 2^53 + 1 becomes 2^53.
double ToDouble(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kInt:
      return static_cast<double>(v.AsInt());
    case Value::Kind::kUint:
      return static_cast<double>(v.AsUint());
    default:
      return v.AsFloat();
  }
}

// Three-way comparison of two numbers by value.
int CompareNumbers(const Value& a, const Value& b) {
  using K = Value::Kind;
  // If either side is a float, both are compared as doubles. The result 2 marks a NaN: Equal sees
  // it as unequal, and Order makes every operator false.
  if (a.kind() == K::kFloat || b.kind() == K::kFloat) {
    double x = ToDouble(a), y = ToDouble(b);
    if (std::isnan(x) || std::isnan(y)) return 2;  // unordered
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.kind() == K::kInt && b.kind() == K::kInt) {
    return a.AsInt() < b.AsInt() ? -1 : a.AsInt() > b.AsInt() ? 1 : 0;
  }
  if (a.kind() == K::kUint && b.kind() == K::kUint) {
    return a.AsUint() < b.AsUint() ? -1 : a.AsUint() > b.AsUint() ? 1 : 0;
  }
  // A negative Int is below every Uint; otherwise both fit in uint64 and compare exactly. Int -1
  // against Uint 0 gives -1, and Int 5 against Uint 5 gives 0.
  if (a.kind() == K::kInt) {  // int vs uint
    if (a.AsInt() < 0) return -1;
    uint64_t x = static_cast<uint64_t>(a.AsInt());
    return x < b.AsUint() ? -1 : x > b.AsUint() ? 1 : 0;
  }
  // The remaining case is Uint against Int, which reuses the branch above with the sides swapped
  // and the sign flipped.
  return -CompareNumbers(b, a);
}

bool DeepEqualRt(const rt::Value& a, const rt::Value& b, int depth);

// Only two rt views are compared structurally; every other pair goes through Equal.
bool DeepEqualValues(const Value& a, const Value& b, int depth) {
  if (a.kind() == Value::Kind::kRt && b.kind() == Value::Kind::kRt) {
    return DeepEqualRt(a.AsRt(), b.AsRt(), depth);
  }
  return Equal(a, b);
}

bool DeepEqualRt(const rt::Value& a, const rt::Value& b, int depth) {
  // Types must be the same rt::Type object, and the same data address is equal without further
  // inspection. Past a depth of 32 the values count as unequal, which also ends comparisons of
  // cyclic pointer data.
  if (a.type() != b.type()) return false;
  if (a.ptr() == b.ptr()) return true;
  if (depth > 32) return false;
  switch (a.kind()) {
    case rt::Kind::kPointer: {
      rt::Value x = a.Elem(), y = b.Elem();
      // Two nil pointers are equal; a nil pointer against a non-nil one is not.
      if (!x.valid() || !y.valid()) return x.valid() == y.valid();
      return DeepEqualValues(Value::FromRt(x), Value::FromRt(y), depth + 1);
    }
    case rt::Kind::kStruct:
      for (size_t i = 0; i < a.NumFields(); ++i) {
        if (!DeepEqualValues(Value::FromRt(a.Field(i)), Value::FromRt(b.Field(i)), depth + 1)) {
          return false;
        }
      }
      return true;
    case rt::Kind::kSlice:
    case rt::Kind::kArray:
      if (a.Len() != b.Len()) return false;
      for (size_t i = 0; i < a.Len(); ++i) {
        if (!DeepEqualValues(Value::FromRt(a.Index(i)), Value::FromRt(b.Index(i)), depth + 1)) {
          return false;
        }
      }
      return true;
    case rt::Kind::kMap: {
      if (a.Len() != b.Len()) return false;
      bool same = true;
      // Lengths already match, so checking each of `a`'s keys against `b` suffices. The callback
      // returns false at the first missing key or differing value, and `same` keeps that result.
      a.MapRange([&](const rt::Value& k, const rt::Value& v) {
        rt::Value other = b.MapIndex(k);
        same = other.valid() && DeepEqualValues(Value::FromRt(v), Value::FromRt(other), depth + 1);
        return same;
      });
      return same;
    }
    default:
      return false;  // funcs are equal only when nil, handled by the caller
  }
}

// Storage of `key_type` holding `key`, for map look-ups; nullopt when `key` does not fit.
std::optional<rt::Any> MakeKey(const rt::Type* key_type, const Value& key) {
  rt::Kind k = key_type->kind();
  // Builds fresh storage of the key type. Integer keys are range-checked against that type's
  // width, and a negative Int for an unsigned key type gives nullopt.
  rt::Any out = rt::Any::New(key_type);
  rt::Value v = out.value();
  if (k == rt::Kind::kString) {
    if (key.kind() != Value::Kind::kString) return std::nullopt;
    v.SetString(key.AsString());
    return out;
  }
  if (k == rt::Kind::kBool) {
    if (key.kind() != Value::Kind::kBool) return std::nullopt;
    v.SetBool(key.AsBool());
    return out;
  }
  if (rt::IsSignedInt(k) || rt::IsUnsignedInt(k)) {
    if (key.kind() == Value::Kind::kInt) {
      int64_t i = key.AsInt();
      if (rt::IsSignedInt(k)) {
        if (v.OverflowInt(i)) return std::nullopt;
        v.SetInt(i);
      } else {
        if (i < 0 || v.OverflowUint(static_cast<uint64_t>(i))) return std::nullopt;
        v.SetUint(static_cast<uint64_t>(i));
      }
      return out;
    }
    if (key.kind() == Value::Kind::kUint) {
      uint64_t u = key.AsUint();
      if (rt::IsSignedInt(k)) {
        // A Uint above INT64_MAX would wrap when cast to int64, so it is rejected before
        // OverflowInt sees it.
        if (u > static_cast<uint64_t>(INT64_MAX) || v.OverflowInt(static_cast<int64_t>(u))) {
          return std::nullopt;
        }
        v.SetInt(static_cast<int64_t>(u));
      } else {
        if (v.OverflowUint(u)) return std::nullopt;
        v.SetUint(u);
      }
      return out;
    }
    return std::nullopt;
  }
  // Float key types accept any number kind after conversion to double; key types not handled
  // above, such as structs, never match.
  if (rt::IsFloat(k) && IsNumber(key)) {
    v.SetFloat(ToDouble(key));
    return out;
  }
  return std::nullopt;
}

std::string NilText(const Value& v) { return v.is_nil() ? "<nil>" : v.TypeName(); }

// Value of `map` (a map view) under `key`: the entry, or the zero value of the element type;
// `found` tells which. Throws when the key cannot be a key of this map.
Value MapLookup(const rt::Value& map, const Value& owner_of, const Value& key, bool* found,
                size_t pos) {
  const rt::Type* t = map.type();
  auto k = MakeKey(t->key(), key);
  // With `found` requested, as `in` does, an unusable key means "absent". Member and Index pass
  // null and get the error instead.
  if (!k) {
    if (found) {
      *found = false;
      return Value();
    }
    Throw(Sprintf("cannot use %s as index to %s", key.TypeName(), t->String()), pos);
  }
  void* p = t->MapFind(map.ptr(), k->value().ptr());
  if (found) *found = p != nullptr;
  // A hit is a view into the map's storage that shares the map value's owner. A miss yields a
  // freshly allocated zero value of the element type, so `m.Missing` on an rt map of ints is 0.
  if (p) return Value::FromRt(rt::Value(t->elem(), p), owner_of.owner());
  return Value::FromAny(rt::Any::New(t->elem()));
}

}  // namespace

void Throw(std::string message, size_t pos) { throw EvalError{std::move(message), pos, Error()}; }

rt::Value Indirect(rt::Value v) {
  while (v.valid() && v.kind() == rt::Kind::kPointer) v = v.Elem();
  return v;
}

// Resetting `list_` and `size_` first keeps a reused Seq from serving the previous list. Seq keeps
// pointers to `v`'s list or owner, so `v` must outlive every later At call.
bool Seq::Bind(const Value& v) {
  list_ = nullptr;
  size_ = 0;
  if (v.is_nil()) return true;
  if (v.kind() == Value::Kind::kList) {
    list_ = &v.AsList();
    size_ = list_->size();
    return true;
  }
  if (v.kind() != Value::Kind::kRt) return false;
  rt::Value r = v.AsRt();
  if (r.kind() == rt::Kind::kPointer) {
    r = Indirect(r);
    // A nil pointer binds as an empty sequence, just like nil itself.
    if (!r.valid()) return true;
  }
  if (r.kind() != rt::Kind::kSlice && r.kind() != rt::Kind::kArray) return false;
  type_ = r.type();
  elem_ = type_->elem();
  ptr_ = r.ptr();
  owner_ = &v.owner();
  size_ = type_->Len(ptr_);
  return true;
}

bool Equal(const Value& a, const Value& b) {
  using K = Value::Kind;
  // Nil equals only something that IsNilLike accepts, and never a number, string or bool.
  if (a.is_nil() || b.is_nil()) return a.IsNilLike() && b.IsNilLike();
  // Numbers are checked before kinds, so Int 1, Uint 1 and Float 1.0 are all equal.
  if (IsNumber(a) && IsNumber(b)) return CompareNumbers(a, b) == 0;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::kBool:
      return a.AsBool() == b.AsBool();
    case K::kString:
      return a.AsString() == b.AsString();
    case K::kList: {
      const auto& x = a.AsList();
      const auto& y = b.AsList();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!Equal(x[i], y[i])) return false;
      }
      return true;
    }
    case K::kMap: {
      const auto& x = a.AsMap();
      const auto& y = b.AsMap();
      if (x.size() != y.size()) return false;
      for (const auto& [k, v] : x) {
        auto it = y.find(k);
        if (it == y.end() || !Equal(v, it->second)) return false;
      }
      return true;
    }
    case K::kFunc:
      // Functions are equal only when both refer to the same function object.
      return &a.AsFunc() == &b.AsFunc();
    case K::kError:
      return a.AsError() == b.AsError();
    case K::kRt:
      return DeepEqualRt(a.AsRt(), b.AsRt(), 0);
    default:
      return false;
  }
}

bool Order(std::string_view op, const Value& a, const Value& b, size_t pos) {
  int c;
  if (IsNumber(a) && IsNumber(b)) {
    c = CompareNumbers(a, b);
    // With a NaN on either side, `<`, `<=`, `>` and `>=` are all false.
    if (c == 2) return false;
  } else if (a.kind() == Value::Kind::kString && b.kind() == Value::Kind::kString) {
    int r = a.AsString().compare(b.AsString());
    c = r < 0 ? -1 : r > 0 ? 1 : 0;
  } else {
    Throw(Sprintf("invalid operation: %s (mismatched types %s and %s)", op, a.TypeName(),
                  b.TypeName()),
          pos);
  }
  if (op == "<") return c < 0;
  if (op == "<=") return c <= 0;
  if (op == ">") return c > 0;
  // Any `op` not matched above is treated as ">=".
  return c >= 0;
}

Value Arith(char op, const Value& a, const Value& b, size_t pos) {
  using K = Value::Kind;
  // `+` on two strings concatenates; any other operator on strings throws below.
  if (op == '+' && a.kind() == K::kString && b.kind() == K::kString) {
    std::string s(a.AsString());
    s += b.AsString();
    return Value::String(std::move(s));
  }
  if (!IsNumber(a) || !IsNumber(b)) {
    Throw(Sprintf("invalid operation: %c (mismatched types %s and %s)", op, a.TypeName(),
                  b.TypeName()),
          pos);
  }
  // `/` always divides as doubles: 7 / 2 gives 3.5, and 1 / 0 gives +Inf without an error. `%`
  // uses fmod only when a float is involved; on two integers it breaks out to the integer path.
  if (a.kind() == K::kFloat || b.kind() == K::kFloat || op == '/') {
    double x = ToDouble(a), y = ToDouble(b);
    switch (op) {
      case '+':
        return Value::Float(x + y);
      case '-':
        return Value::Float(x - y);
      case '*':
        return Value::Float(x * y);
      case '/':
        return Value::Float(x / y);
      default:
        if (a.kind() != K::kFloat && b.kind() != K::kFloat) break;
        return Value::Float(std::fmod(x, y));
    }
  }
  // Integers wrap around on overflow, as Go's do.
  auto bits = [](const Value& v) {
    // Ints are reinterpreted as two's-complement bits, so `+`, `-` and `*` work the same for every
    // signedness. Int -1 plus Uint 2 gives bits 1, returned as Int 1.
    return v.kind() == K::kInt ? static_cast<uint64_t>(v.AsInt()) : v.AsUint();
  };
  uint64_t x = bits(a), y = bits(b);
  bool is_unsigned = a.kind() == K::kUint && b.kind() == K::kUint;
  uint64_t r = 0;
  switch (op) {
    case '+':
      r = x + y;
      break;
    case '-':
      r = x - y;
      break;
    case '*':
      r = x * y;
      break;
    default: {  // '%'
      // Both unsigned and signed modulus reject a zero divisor.
      if (y == 0) Throw("integer divide by zero", pos);
      if (is_unsigned) {
        r = x % y;
      } else {
        int64_t sx = static_cast<int64_t>(x), sy = static_cast<int64_t>(y);
        // A divisor of -1 always leaves remainder 0, and short-circuiting it avoids computing
        // INT64_MIN % -1, which overflows. Other cases truncate toward zero: -7 % 3 is -1.
        r = sy == -1 ? 0 : static_cast<uint64_t>(sx % sy);
      }
    }
  }
  // The result is a Uint only when both operands were Uint; mixed operands give an Int.
  return is_unsigned ? Value::Uint(r) : Value::Int(static_cast<int64_t>(r));
}

Value Negate(const Value& a, size_t pos) {
  switch (a.kind()) {
    case Value::Kind::kInt:
      // Negating through uint64 keeps the most negative Int from overflowing; it maps to itself.
      return Value::Int(static_cast<int64_t>(0 - static_cast<uint64_t>(a.AsInt())));
    case Value::Kind::kUint:
      return Value::Uint(0 - a.AsUint());
    case Value::Kind::kFloat:
      return Value::Float(-a.AsFloat());
    default:
      Throw(Sprintf("invalid operation: - (mismatched type %s)", a.TypeName()), pos);
  }
}

bool In(const Value& x, const Value& c, size_t pos) {
  // Membership in nil is false. For a native map, a non-string `x` is simply absent rather than an
  // error.
  if (c.is_nil()) return false;
  if (c.kind() == Value::Kind::kMap) {
    return x.kind() == Value::Kind::kString && c.AsMap().count(x.AsString()) > 0;
  }
  Seq seq;
  if (seq.Bind(c)) {
    for (size_t i = 0; i < seq.size(); ++i) {
      if (Equal(x, seq.At(i))) return true;
    }
    return false;
  }
  if (c.kind() == Value::Kind::kRt) {
    rt::Value r = Indirect(c.AsRt());
    if (!r.valid()) return false;
    if (r.kind() == rt::Kind::kMap) {
      bool found = false;
      MapLookup(r, c, x, &found, pos);
      return found;
    }
    // For an rt struct, `x in s` asks whether `s` has an exported field named `x`.
    if (r.kind() == rt::Kind::kStruct && x.kind() == Value::Kind::kString) {
      int i = r.type()->FieldIndex(x.AsString());
      return i >= 0 && r.type()->fields()[static_cast<size_t>(i)].exported;
    }
  }
  Throw(Sprintf("invalid operation: in (mismatched types %s and %s)", x.TypeName(), c.TypeName()),
        pos);
}

Value Len(const Value& v, size_t pos) {
  switch (v.kind()) {
    case Value::Kind::kString:
      // Counts bytes, not characters.
      return Value::Int(static_cast<int64_t>(v.AsString().size()));
    case Value::Kind::kList:
      return Value::Int(static_cast<int64_t>(v.AsList().size()));
    case Value::Kind::kMap:
      return Value::Int(static_cast<int64_t>(v.AsMap().size()));
    case Value::Kind::kRt: {
      rt::Value r = v.AsRt();
      rt::Kind k = r.kind();
      // An rt pointer is not followed here, so `len` of a pointer to a slice throws.
      if (k == rt::Kind::kSlice || k == rt::Kind::kArray || k == rt::Kind::kMap) {
        return Value::Int(static_cast<int64_t>(r.Len()));
      }
      break;
    }
    default:
      break;
  }
  Throw(Sprintf("invalid argument for len (type %s)", v.TypeName()), pos);
}

Value Member(const Value& a, std::string_view name, const rt::Type* hint_type, int hint_index,
             size_t pos) {
  if (a.kind() == Value::Kind::kRt) {
    rt::Value r = a.AsRt();
    if (r.kind() == rt::Kind::kPointer) r = Indirect(r);
    const rt::Type* t = r.type();
    // The hint skips the name look-up and the exported check; it applies only when the viewed type
    // is exactly the hinted one.
    if (t != nullptr && t == hint_type) {
      const auto& f = t->fields()[static_cast<size_t>(hint_index)];
      return Value::FromRt(rt::Value(f.type, t->FieldPtr(r.ptr(), static_cast<size_t>(hint_index))),
                           a.owner());
    }
    if (r.kind() == rt::Kind::kStruct) {
      int i = t->FieldIndex(name);
      // Missing or unexported fields fall through to the "cannot fetch" error.
      if (i >= 0 && t->fields()[static_cast<size_t>(i)].exported) {
        const auto& f = t->fields()[static_cast<size_t>(i)];
        return Value::FromRt(rt::Value(f.type, t->FieldPtr(r.ptr(), static_cast<size_t>(i))),
                             a.owner());
      }
    } else if (r.kind() == rt::Kind::kMap) {
      // On an rt map, the member name serves as a string key, and a missing key gives the element
      // type's zero value.
      return MapLookup(r, a, Value::StringView(name), nullptr, pos);
    }
  } else if (a.kind() == Value::Kind::kMap) {
    auto it = a.AsMap().find(name);
    // On a native map, a missing key gives nil rather than an error.
    return it == a.AsMap().end() ? Value() : it->second;
  }
  Throw(Sprintf("cannot fetch %s from %s", name, NilText(a)), pos);
}

Value Index(const Value& a, const Value& key, size_t pos) {
  Seq seq;
  if (!a.is_nil() && seq.Bind(a)) {
    int64_t i;
    if (key.kind() == Value::Kind::kInt) {
      i = key.AsInt();
    } else if (key.kind() == Value::Kind::kUint && key.AsUint() <= INT64_MAX) {
      i = static_cast<int64_t>(key.AsUint());
    } else {
      Throw(Sprintf("cannot use %s as index to %s", key.TypeName(), a.TypeName()), pos);
    }
    int64_t n = static_cast<int64_t>(seq.size());
    // Negative indexes count from the end. For a list of length 3, index -1 reads element 2, and
    // index -4 is out of range.
    int64_t j = i < 0 ? i + n : i;
    if (j < 0 || j >= n) Throw(Sprintf("index out of range: %d (array length is %d)", i, n), pos);
    return seq.At(static_cast<size_t>(j));
  }
  // A native map needs a string key, and a missing key gives nil.
  if (a.kind() == Value::Kind::kMap) {
    if (key.kind() != Value::Kind::kString) {
      Throw(Sprintf("cannot use %s as index to %s", key.TypeName(), a.TypeName()), pos);
    }
    auto it = a.AsMap().find(key.AsString());
    return it == a.AsMap().end() ? Value() : it->second;
  }
  if (a.kind() == Value::Kind::kRt) {
    rt::Value r = Indirect(a.AsRt());
    if (r.valid() && r.kind() == rt::Kind::kMap) return MapLookup(r, a, key, nullptr, pos);
    // An rt struct indexed by a string behaves like member access on that field name.
    if (r.valid() && r.kind() == rt::Kind::kStruct && key.kind() == Value::Kind::kString) {
      return Member(a, key.AsString(), nullptr, -1, pos);
    }
  }
  Throw(Sprintf("cannot fetch %v from %s", ToFmtValue(key), NilText(a)), pos);
}

}  // namespace drovo::expr
