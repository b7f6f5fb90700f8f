// Go's fmt verbs with Go's exact output.
//
// Messages of the tool are written with printf-style formats whose meaning is Go's: %v prints a
// value in its default form (lists as [a b], maps as map[k:v] with sorted keys, records as {a b}
// or, with %+v, {Name:a Other:b}), %q quotes with Go's escapes, and so on. Arguments are converted
// to `FmtValue` trees: scalars, texts, errors, sequences and maps convert automatically; a record
// type opts in by declaring, in its own namespace,
//     drovo::FmtValue ToFmtValue(const MyRecord&);
// which `Sprintf` finds by argument-dependent lookup.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"

namespace drovo {

class FmtValue {
 public:
  enum class Kind {
    kNil,
    kBool,
    kInt,
    kUint,
    kFloat,
    kString,
    kError,
    kList,
    kMap,
    kRecord,
    kPointer
  };
  FmtValue() = default;  // nil (Go's untyped nil: prints <nil>)

  static FmtValue Bool(bool b);
  static FmtValue Int(int64_t v, std::string type_name = "int");
  static FmtValue Uint(uint64_t v, std::string type_name = "uint");
  static FmtValue Float(double v, std::string type_name = "float64");
  // A float32: the shortest form (%v, %g without precision) has the digits that read back as
  // the same float32, as Go prints it.
  static FmtValue Float32(float v, std::string type_name = "float32");
  static FmtValue String(std::string s, std::string type_name = "string");
  static FmtValue FromError(const Error& err);  // nil error prints <nil>
  // A sequence (a nil slice and an empty one both print as []).
  static FmtValue List(std::vector<FmtValue> items, std::string type_name = "[]interface {}");
  // A map; entries are sorted by key when printed, as Go does.
  static FmtValue Map(std::vector<std::pair<FmtValue, FmtValue>> entries,
                      std::string type_name = "map[string]interface {}");
  // A record with named fields in declaration order.
  static FmtValue Record(std::vector<std::pair<std::string, FmtValue>> fields,
                         std::string type_name);
  // A pointer to `target` (nullopt: a nil pointer). At the top level a pointer to a record prints
  // as &{...}; deeper pointers print as an address in Go, here as 0x + `address`.
  static FmtValue Pointer(std::optional<FmtValue> target, std::string type_name,
                          uintptr_t address = 0);

  Kind kind() const { return kind_; }
  const std::string& type_name() const { return type_name_; }
  bool bool_value() const { return u_.b; }
  int64_t int_value() const { return u_.i; }
  uint64_t uint_value() const { return u_.u; }
  double float_value() const { return u_.f; }
  bool is_float32() const { return float32_; }
  const std::string& string_value() const { return text_; }
  const std::vector<FmtValue>& items() const {
    return items_;
  }  // list items; map keys/values
     // interleaved; record fields
  const std::vector<std::string>& field_names() const { return names_; }
  uintptr_t address() const { return u_.u; }
  bool is_nil_pointer() const { return kind_ == Kind::kPointer && items_.empty(); }

 private:
  Kind kind_ = Kind::kNil;
  bool float32_ = false;
  std::string type_name_;
  union {
    bool b;
    int64_t i;
    uint64_t u;
    double f;
  } u_{};
  std::string text_;
  std::vector<FmtValue> items_;
  std::vector<std::string> names_;
};

// Conversions of common C++ types. More are added by overloading ToFmtValue in the type's
// namespace.
inline FmtValue ToFmtValue(const FmtValue& v) { return v; }
inline FmtValue ToFmtValue(bool b) { return FmtValue::Bool(b); }
inline FmtValue ToFmtValue(const char* s) { return FmtValue::String(s ? s : ""); }
inline FmtValue ToFmtValue(std::string_view s) { return FmtValue::String(std::string(s)); }
inline FmtValue ToFmtValue(const std::string& s) { return FmtValue::String(s); }
inline FmtValue ToFmtValue(char c) { return FmtValue::Int(static_cast<unsigned char>(c), "uint8"); }
inline FmtValue ToFmtValue(const Error& e) { return FmtValue::FromError(e); }
inline FmtValue ToFmtValue(std::nullptr_t) { return FmtValue(); }
template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) FmtValue
    ToFmtValue(T v) {
  if constexpr (std::is_signed_v<T>) {
    return FmtValue::Int(static_cast<int64_t>(v));
  } else {
    return FmtValue::Uint(static_cast<uint64_t>(v));
  }
}
template <typename T>
requires std::is_floating_point_v<T> FmtValue ToFmtValue(T v) {
  if constexpr (std::is_same_v<T, float>) return FmtValue::Float32(v);
  return FmtValue::Float(static_cast<double>(v));
}

template <typename T>
FmtValue ToFmtValue(const std::vector<T>& list);
template <typename K, typename V, typename C, typename A>
FmtValue ToFmtValue(const std::map<K, V, C, A>& map);
template <typename K, typename V, typename H, typename E, typename A>
FmtValue ToFmtValue(const std::unordered_map<K, V, H, E, A>& map);

namespace fmt_detail {
template <typename T>
FmtValue Convert(const T& v) {
  return ToFmtValue(v);  // ADL finds overloads declared beside user types
}
template <typename T>
std::string GoTypeNameOf() {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return "int";
  } else if constexpr (std::is_integral_v<T>) {
    return "uint";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "float64";
  } else {
    return "interface {}";
  }
}
}  // namespace fmt_detail

template <typename T>
FmtValue ToFmtValue(const std::vector<T>& list) {
  std::vector<FmtValue> items;
  items.reserve(list.size());
  for (const auto& item : list) items.push_back(fmt_detail::Convert(item));
  return FmtValue::List(std::move(items), "[]" + fmt_detail::GoTypeNameOf<T>());
}
template <typename K, typename V, typename C, typename A>
FmtValue ToFmtValue(const std::map<K, V, C, A>& map) {
  std::vector<std::pair<FmtValue, FmtValue>> entries;
  for (const auto& [k, v] : map)
    entries.emplace_back(fmt_detail::Convert(k), fmt_detail::Convert(v));
  return FmtValue::Map(std::move(entries), "map[" + fmt_detail::GoTypeNameOf<K>() + "]" +
                                               fmt_detail::GoTypeNameOf<V>());
}
template <typename K, typename V, typename H, typename E, typename A>
FmtValue ToFmtValue(const std::unordered_map<K, V, H, E, A>& map) {
  std::vector<std::pair<FmtValue, FmtValue>> entries;
  for (const auto& [k, v] : map)
    entries.emplace_back(fmt_detail::Convert(k), fmt_detail::Convert(v));
  return FmtValue::Map(std::move(entries), "map[" + fmt_detail::GoTypeNameOf<K>() + "]" +
                                               fmt_detail::GoTypeNameOf<V>());
}

// Formats `args` by `format` exactly as Go's fmt.Sprintf does (including the %!verb(type=value),
// %!verb(MISSING) and %!(EXTRA ...) markers). %w formats like %v.
std::string SprintfValues(std::string_view format, std::span<const FmtValue> args);

template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  const FmtValue values[] = {fmt_detail::Convert(args)..., FmtValue()};
  return SprintfValues(format, std::span<const FmtValue>(values, sizeof...(Args)));
}

// fmt.Errorf: the formatted text; when the format has a %w whose argument is a non-nil error, the
// result wraps that error (so Error::Is sees through it).
template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  const FmtValue values[] = {fmt_detail::Convert(args)..., FmtValue()};
  std::string text = SprintfValues(format, std::span<const FmtValue>(values, sizeof...(Args)));
  Error wrapped;
  size_t pos = format.find("%w");
  if (pos != std::string_view::npos) {
    // The %w operand is found by counting the verbs before it.
    size_t index = 0;
    for (size_t i = 0; i < pos; ++i) {
      if (format[i] != '%') continue;
      if (i + 1 < format.size() && format[i + 1] == '%') {
        ++i;
        continue;
      }
      ++index;
    }
    size_t n = 0;
    ((n++ == index ? (void)([&] {
       if constexpr (std::is_same_v<std::decay_t<Args>, Error>) wrapped = args;
     }())
                   : (void)0),
     ...);
  }
  return wrapped ? Error::Wrap(std::move(text), wrapped) : Error::New(std::move(text));
}

// Go's strconv.Quote: double-quoted with Go escapes; printable Unicode kept as is.
std::string Quote(std::string_view s);

}  // namespace drovo
