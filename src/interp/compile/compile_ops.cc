// Arithmetic kernels and conversions, chosen once per static type.
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "base/utf8.h"
#include "compile/compiler.h"

namespace drovo::interp {

// Truncates a 64-bit result to the width of t's kind, then re-extends it: signed kinds with their
// sign, unsigned kinds with zeros. Every stored integer therefore already holds its type's value.
// Example: for int8, 200 becomes -56; for uint8, -1 becomes 255. The 64-bit kinds, and any kind
// not listed, keep v unchanged.
Value WrapInt(Type* t, int64_t v) {
  switch (UKind(t)) {
    case Kind::kInt8:
      return Value::Int(static_cast<int8_t>(v));
    case Kind::kInt16:
      return Value::Int(static_cast<int16_t>(v));
    case Kind::kInt32:
      return Value::Int(static_cast<int32_t>(v));
    case Kind::kUint8:
      return Value::Int(static_cast<uint8_t>(v));
    case Kind::kUint16:
      return Value::Int(static_cast<uint16_t>(v));
    case Kind::kUint32:
      return Value::Int(static_cast<uint32_t>(v));
    default:
      return Value::Int(v);
  }
}

namespace {

using Kernel = std::function<Value(Thread&, const Value&, const Value&)>;

// Builds a kernel around an operation on raw 64-bit patterns. Working on uint64 gives
// two's-complement wrap-around without signed overflow, and only the narrower kinds pay for the
// WrapInt truncation afterwards.
template <typename Op>
Kernel IntKernel(Type* t, Op op) {
  switch (UKind(t)) {
    case Kind::kInt:
    case Kind::kInt64:
    case Kind::kUint:
    case Kind::kUint64:
    case Kind::kUintptr:
      return [op](Thread&, const Value& a, const Value& b) {
        return Value::Int(static_cast<int64_t>(op(a.a.u, b.a.u)));
      };
    default:
      return [op, t](Thread&, const Value& a, const Value& b) {
        return WrapInt(t, static_cast<int64_t>(op(a.a.u, b.a.u)));
      };
  }
}

// Rounds a result to float32 precision when t's kind is float32 or complex64, where it is applied
// to each part, so repeated arithmetic matches 32-bit floating point; other kinds pass through.
double RoundFloat(Type* t, double v) {
  return UKind(t) == Kind::kFloat32 || UKind(t) == Kind::kComplex64
             ? static_cast<double>(static_cast<float>(v))
             : v;
}

// Go's complex division (runtime.complex128div).
void ComplexDiv(double a, double b, double c, double d, double* re, double* im) {
  // Divides (a+bi) by (c+di) by scaling with the ratio of the divisor's smaller part to its larger
  // one. This avoids forming c*c+d*d, so intermediate values overflow far less often.
  if (std::fabs(c) >= std::fabs(d)) {
    double ratio = d / c;
    double denom = c + ratio * d;
    *re = (a + b * ratio) / denom;
    *im = (b - a * ratio) / denom;
  } else {
    double ratio = c / d;
    double denom = d + ratio * c;
    *re = (a * ratio + b) / denom;
    *im = (b * ratio - a) / denom;
  }
  // When both parts came out NaN from a zero divisor and a dividend that is not all NaN, the
  // result becomes infinities signed like c. Example: (1+0i)/(0+0i) gives ratio 0/0 = NaN, then re
  // = +Inf*1 = +Inf and im = +Inf*0 = NaN.
  if (std::isnan(*re) && std::isnan(*im)) {
    if (c == 0 && d == 0 && (!std::isnan(a) || !std::isnan(b))) {
      *re = std::copysign(INFINITY, c) * a;
      *im = std::copysign(INFINITY, c) * b;
    }
  }
}

}  // namespace

// Chooses a kernel for op on operands of static type t once, when the code is compiled. Integer,
// float, complex and string types each get their own closures, so evaluation never switches on the
// type again.
Kernel BinaryKernel(Tok op, Type* t) {
  Kind k = UKind(t);
  bool is_unsigned = IsUnsigned(t);
  int bits = SizeOfBits(t);
  if (IsInteger(t)) {
    switch (op) {
      case Tok::kAdd:
        return IntKernel(t, [](uint64_t a, uint64_t b) { return a + b; });
      case Tok::kSub:
        return IntKernel(t, [](uint64_t a, uint64_t b) { return a - b; });
      case Tok::kMul:
        return IntKernel(t, [](uint64_t a, uint64_t b) { return a * b; });
      case Tok::kAnd:
        return IntKernel(t, [](uint64_t a, uint64_t b) { return a & b; });
      case Tok::kOr:
        return IntKernel(t, [](uint64_t a, uint64_t b) { return a | b; });
      case Tok::kXor:
        return IntKernel(t, [](uint64_t a, uint64_t b) { return a ^ b; });
      case Tok::kAndNot:
        return IntKernel(t, [](uint64_t a, uint64_t b) { return a & ~b; });
      case Tok::kQuo:
      case Tok::kRem: {
        bool quo = op == Tok::kQuo;
        // Division and remainder share one closure, and a zero divisor is reported before any
        // division takes place.
        return [t, quo, is_unsigned](Thread& th, const Value& a, const Value& b) {
          if (b.a.i == 0) th.RuntimeError("integer divide by zero");
          if (is_unsigned) {
            uint64_t r = quo ? a.a.u / b.a.u : a.a.u % b.a.u;
            return WrapInt(t, static_cast<int64_t>(r));
          }
          // A divisor of -1 is handled apart: the quotient is negation done on unsigned bits and
          // the remainder is 0. The minimum value divided by -1 therefore wraps back to itself
          // instead of trapping. Example: int8 -128 / -1 gives 0 - (-128) = 128, wrapped to -128.
          if (b.a.i == -1) return WrapInt(t, quo ? static_cast<int64_t>(0 - a.a.u) : 0);
          return WrapInt(t, quo ? a.a.i / b.a.i : a.a.i % b.a.i);
        };
      }
      case Tok::kShl:
        return [t, bits](Thread& th, const Value& a, const Value& b) {
          (void)th;
          uint64_t n = b.a.u;
          // A count of at least the type's width shifts every bit out. Smaller counts shift in 64
          // bits and WrapInt drops what passed the width, so for int8, 1<<7 gives 128, wrapped to
          // -128.
          if (n >= static_cast<uint64_t>(bits)) return Value::Int(0);
          return WrapInt(t, static_cast<int64_t>(a.a.u << n));
        };
      case Tok::kShr:
        return [t, bits, is_unsigned](Thread&, const Value& a, const Value& b) {
          uint64_t n = b.a.u;
          if (is_unsigned) {
            if (n >= static_cast<uint64_t>(bits)) return Value::Int(0);
            return WrapInt(t, static_cast<int64_t>(a.a.u >> n));
          }
          // Signed values are kept sign-extended to 64 bits, so an arithmetic shift by less than
          // 64 is right for every width. Only counts of 64 or more need the fill of all sign bits.
          // Example: int8 -128 >> 10 gives -1.
          if (n >= 64) return Value::Int(a.a.i < 0 ? -1 : 0);
          return WrapInt(t, a.a.i >> n);
        };
      default:
        break;
    }
  }
  if (IsFloat(t)) {
    switch (op) {
      case Tok::kAdd:
        return [t](Thread&, const Value& a, const Value& b) {
          return Value::Float(RoundFloat(t, a.a.f + b.a.f));
        };
      case Tok::kSub:
        return [t](Thread&, const Value& a, const Value& b) {
          return Value::Float(RoundFloat(t, a.a.f - b.a.f));
        };
      case Tok::kMul:
        return [t](Thread&, const Value& a, const Value& b) {
          return Value::Float(RoundFloat(t, a.a.f * b.a.f));
        };
      case Tok::kQuo:
        return [t](Thread&, const Value& a, const Value& b) {
          return Value::Float(RoundFloat(t, a.a.f / b.a.f));
        };
      default:
        break;
    }
  }
  if (IsComplex(t)) {
    switch (op) {
      case Tok::kAdd:
        return [t](Thread&, const Value& a, const Value& b) {
          return Value::Complex(RoundFloat(t, a.a.f + b.a.f), RoundFloat(t, a.b.f + b.b.f));
        };
      case Tok::kSub:
        return [t](Thread&, const Value& a, const Value& b) {
          return Value::Complex(RoundFloat(t, a.a.f - b.a.f), RoundFloat(t, a.b.f - b.b.f));
        };
      case Tok::kMul:
        return [t](Thread&, const Value& a, const Value& b) {
          return Value::Complex(RoundFloat(t, a.a.f * b.a.f - a.b.f * b.b.f),
                                RoundFloat(t, a.a.f * b.b.f + a.b.f * b.a.f));
        };
      case Tok::kQuo:
        return [t](Thread&, const Value& a, const Value& b) {
          double re, im;
          ComplexDiv(a.a.f, a.b.f, b.a.f, b.b.f, &re, &im);
          return Value::Complex(RoundFloat(t, re), RoundFloat(t, im));
        };
      default:
        break;
    }
  }
  // Concatenation returns the other operand itself when one side is empty, and otherwise allocates
  // once at the combined length.
  if (k == Kind::kString && op == Tok::kAdd) {
    return [](Thread&, const Value& a, const Value& b) {
      if (StrLen(a) == 0) return b;
      if (StrLen(b) == 0) return a;
      std::string s;
      s.reserve(static_cast<size_t>(StrLen(a) + StrLen(b)));
      s.append(StrView(a));
      s.append(StrView(b));
      return MakeString(std::move(s));
    };
  }
  // Any other operator and type pair compiles to a kernel that reports the error only when it
  // runs.
  return [](Thread& th, const Value&, const Value&) -> Value {
    th.RuntimeError("unsupported operation");
  };
}

namespace {
// Converts a float to integer bits for the target type without an undefined cast. NaN and values
// outside the range get fixed results, and the caller's WrapInt then narrows the result to the
// target's width.
int64_t FloatToInt(double f, Type* to) {
  if (std::isnan(f)) return std::numeric_limits<int64_t>::min();
  if (IsUnsigned(to)) {
    // For an unsigned target, negative values go through a clamped signed conversion, so they keep
    // their two's-complement pattern. For example, -3.0 becomes the bits of -3, which WrapInt
    // turns into 253 for uint8.
    if (f <= -1)
      return static_cast<int64_t>(
          static_cast<uint64_t>(static_cast<int64_t>(std::max(f, -9.2e18))));
    if (f >= 18446744073709551615.0) return static_cast<int64_t>(0x8000000000000000ULL);
    return static_cast<int64_t>(static_cast<uint64_t>(f));
  }
  if (f >= 9223372036854775807.0 || f < -9223372036854775808.0)
    return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}
}  // namespace

// Gives a numeric address. A pointer made from a number carries that number in a.u; a pointer into
// an object is the object's address plus 8 bytes per element index, so index 3 adds 24.
uintptr_t UnsafeAddress(const Value& p) {
  if (!p.o) return static_cast<uintptr_t>(p.a.u);
  return reinterpret_cast<uintptr_t>(p.o) + static_cast<uintptr_t>(p.a.i) * 8;
}

// Whether memory holding a `from` may be used as a `to`: the interpreter stores values by
// type, so only views with the same shape (or between plain scalars) are allowed.
bool SameLayout(Type* from, Type* to, int depth) {
  if (from == to) return true;
  Type* fu = Under(from);
  Type* tu = Under(to);
  if (fu == tu) return true;
  auto scalar = [](Type* t) { return IsNumeric(t) || IsBoolean(t); };
  // Plain numbers and booleans may view each other, for example int32 as float64. Complex values
  // hold two parts and never match a scalar.
  if (scalar(fu) && scalar(tu)) return !IsComplex(fu) && !IsComplex(tu);
  // The depth limit ends the walk through recursive types, such as a struct holding a pointer to
  // itself; past the limit the layouts count as different.
  if (depth > 8 || fu->kind != tu->kind) return false;
  switch (fu->kind) {
    case Kind::kArray:
      return fu->len == tu->len && SameLayout(fu->elem, tu->elem, depth + 1);
    case Kind::kSlice:
    case Kind::kPointer:
      return SameLayout(fu->elem, tu->elem, depth + 1);
    case Kind::kStruct:
      if (fu->fields.size() != tu->fields.size()) return false;
      for (size_t i = 0; i < fu->fields.size(); ++i) {
        if (!SameLayout(fu->fields[i].type, tu->fields[i].type, depth + 1)) return false;
      }
      return true;
    default:
      return false;
  }
}

// Converts v from static type from to static type to, deciding by the underlying types. Each
// branch builds the new representation, and a pair that no branch matches returns v unchanged.
Value ConvertValue(Thread& th, const Value& v, Type* from, Type* to) {
  Type* fu = Under(from);
  Type* tu = Under(to);
  if (tu->kind == Kind::kInterface) {
    if (fu->kind == Kind::kInterface) return v;
    // A concrete value is boxed together with a copy of itself, so later changes to the source do
    // not reach the interface.
    return MakeInterface(from, CopyValue(from, v));
  }
  if (IsInteger(tu)) {
    if (IsInteger(fu)) return WrapInt(to, v.a.i);
    if (IsFloat(fu)) return WrapInt(to, FloatToInt(v.a.f, to));
    return WrapInt(to, static_cast<int64_t>(UnsafeAddress(v)));  // unsafe.Pointer
  }
  if (tu->kind == Kind::kUnsafePointer) {
    Value r;
    if (fu->kind == Kind::kPointer && v.o) {
      // The pointer remembers what it points to, so that converting it back can be checked.
      r = v;
      // b.i keeps the pointee type's address, and the points-into-array flag bit is carried over
      // from the original pointer. Any source that is neither a non-nil pointer nor an integer
      // gives the zero Value.
      r.b.i =
          static_cast<int64_t>(reinterpret_cast<uintptr_t>(fu->elem)) | (v.b.i & kPointsIntoArray);
    } else if (IsInteger(fu)) {
      r.a.i = v.a.i;  // an address made from a number never refers to anything
    }
    return r;
  }
  // Converting back requires a recorded pointee whose layout matches the target's element type,
  // and an index still inside the object. The type bits are then cleared, and only the flag is
  // kept.
  if (fu->kind == Kind::kUnsafePointer && tu->kind == Kind::kPointer) {
    if (!v.o) return Value();
    Type* pointee = UnsafePointee(v);
    if (!pointee || !SameLayout(pointee, tu->elem, 0)) {
      th.RuntimeError("unsafe.Pointer conversion from *" +
                      (pointee ? TypeString(pointee) : std::string("?")) + " to " + TypeString(to) +
                      " is not supported (the interpreter keeps typed memory)");
    }
    // Pointer arithmetic may have left the object; such a pointer is never dereferenced.
    if (v.a.i < 0 || static_cast<size_t>(v.a.i) >= Arr(v)->v.size())
      th.RuntimeError("unsafe.Pointer conversion of a pointer outside its object to " +
                      TypeString(to));
    Value r = v;
    r.b.i = v.b.i & kPointsIntoArray;
    return r;
  }
  if (IsFloat(tu)) {
    double d;
    // Unsigned sources are read as unsigned, so large values stay positive; float32 targets round
    // the result to float precision.
    if (IsUnsigned(fu))
      d = static_cast<double>(v.a.u);
    else if (IsInteger(fu))
      d = static_cast<double>(v.a.i);
    else
      d = v.a.f;
    if (tu->kind == Kind::kFloat32) d = static_cast<float>(d);
    return Value::Float(d);
  }
  if (IsComplex(tu)) {
    if (tu->kind == Kind::kComplex64)
      return Value::Complex(static_cast<float>(v.a.f), static_cast<float>(v.b.f));
    return Value::Complex(v.a.f, v.b.f);
  }
  if (tu->kind == Kind::kString) {
    if (IsInteger(fu)) {
      // An integer becomes the UTF-8 encoding of that code point. Negative values, values past
      // 0x10FFFF and surrogates yield U+FFFD. Example: 65 gives "A", and 0xD800 gives U+FFFD.
      int64_t r = IsUnsigned(fu) && v.a.u > 0x10FFFF ? -1 : v.a.i;
      std::string s;
      utf8::Append(s, (r < 0 || r > 0x10FFFF || (r >= 0xD800 && r < 0xE000))
                          ? 0xFFFD
                          : static_cast<char32_t>(r));
      return MakeString(std::move(s));
    }
    if (fu->kind == Kind::kSlice) {
      Value* data = SliceData(v);
      int64_t n = SliceLen(v);
      std::string s;
      // A byte slice copies the low byte of each element. Any other element type is read as runes,
      // each encoded with the same replacement rule.
      if (UKind(fu->elem) == Kind::kUint8) {
        s.resize(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<char>(data[i].a.i);
      } else {
        for (int64_t i = 0; i < n; ++i) {
          int64_t r = data[i].a.i;
          utf8::Append(s, (r < 0 || r > 0x10FFFF || (r >= 0xD800 && r < 0xE000))
                              ? 0xFFFD
                              : static_cast<char32_t>(r));
        }
      }
      return MakeString(std::move(s));
    }
    return v;
  }
  if (tu->kind == Kind::kSlice && fu->kind == Kind::kString) {
    std::string_view s = StrView(v);
    if (UKind(tu->elem) == Kind::kUint8) {
      ArrObj* a = NewArr(s.size());
      for (size_t i = 0; i < s.size(); ++i) a->v[i].a.i = static_cast<unsigned char>(s[i]);
      return MakeSliceValue(a, 0, static_cast<int64_t>(s.size()), static_cast<int64_t>(s.size()));
    }
    // Decoding advances at least one byte, so an invalid byte cannot stall the loop; each such
    // byte yields whatever rune Decode reports for it.
    std::vector<char32_t> runes;
    for (size_t i = 0; i < s.size();) {
      auto [r, n] = utf8::Decode(s.substr(i));
      runes.push_back(r);
      i += n ? n : 1;
    }
    ArrObj* a = NewArr(runes.size());
    for (size_t i = 0; i < runes.size(); ++i) a->v[i].a.i = runes[i];
    return MakeSliceValue(a, 0, static_cast<int64_t>(runes.size()),
                          static_cast<int64_t>(runes.size()));
  }
  if (tu->kind == Kind::kPointer && fu->kind == Kind::kSlice) {
    int64_t want = Under(tu->elem)->len;
    // The length check comes first, so a nil slice converted to a pointer to a zero-length array
    // passes and gives a nil pointer.
    if (SliceLen(v) < want) {
      th.RuntimeError("cannot convert slice with length " + std::to_string(SliceLen(v)) +
                      " to pointer to array with length " + std::to_string(want));
    }
    if (!v.o) return Value();
    // Shares the backing store only when the slice starts at element 0 and covers the array.
    ArrObj* backing = Arr(v);
    // A pointer is returned only when the slice starts at element 0 and its backing store has
    // exactly the array's length. It is a one-element cell referring to that backing array, and
    // any other slice is rejected.
    if (v.a.i == 0 && static_cast<int64_t>(backing->v.size()) == want) {
      ArrObj* cell = NewArr(1);
      cell->v[0] = Value::Ref(backing);
      return MakePointer(cell, 0);
    }
    th.RuntimeError("conversion of a sub-slice to an array pointer is not supported");
  }
  return v;
}

// Reports whether dynamic type dyn satisfies the target of an assertion or type switch. A concrete
// target needs the identical type. For an interface target, Implements runs once per pair and the
// answer is cached in a static table guarded by a mutex, which grows by one entry for each
// distinct pair.
bool TypeMatches(Type* dyn, Type* target) {
  if (!dyn) return false;
  if (!IsInterface(target)) return dyn == target;
  static std::mutex mu;
  static std::map<std::pair<Type*, Type*>, bool> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto key = std::make_pair(dyn, target);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  std::string missing;
  bool wrong = false;
  bool ok = Implements(dyn, target, &missing, &wrong);
  cache[key] = ok;
  return ok;
}

// Builds the panic text for a failed assertion: a nil interface, a missing method named through
// Implements, or a wrong concrete type. When both types print the same, a note says whether their
// packages or their scopes differ.
std::string AssertMessage(Type* iface, Type* dyn, Type* target) {
  if (!dyn)
    return "interface conversion: " + TypeString(iface) + " is nil, not " + TypeString(target);
  if (IsInterface(target)) {
    std::string missing;
    bool wrong = false;
    Implements(dyn, target, &missing, &wrong);
    return "interface conversion: " + TypeString(dyn) + " is not " + TypeString(target) +
           ": missing method " + missing;
  }
  std::string have = TypeString(dyn), want = TypeString(target);
  std::string msg = "interface conversion: " + TypeString(iface) + " is " + have + ", not " + want;
  if (have == want) {
    msg += dyn->pkg != target->pkg ? " (types from different packages)"
                                   : " (types from different scopes)";
  }
  return msg;
}

}  // namespace drovo::interp
