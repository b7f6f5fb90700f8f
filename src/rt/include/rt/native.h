// Descriptors of native C++ types.
//
// `TypeOf<T>()` returns the one descriptor of a native type (built on first use, then shared for
// the life of the process; thread-safe). The mapping of C++ types to Go types is fixed:
//
//   bool -> bool              std::string -> string         rt::Any -> interface {}
//   long (int64_t) -> int     long long -> int64            int -> int32
//   short -> int16            signed char -> int8
//   unsigned long (uint64_t) -> uint   unsigned long long -> uint64   unsigned -> uint32
//   unsigned short -> uint16  unsigned char (uint8_t) -> uint8
//   float -> float32          double -> float64
//   std::vector<E> -> []E     std::array<E, N> -> [N]E      std::map<K, V> -> map[K]V
//   std::shared_ptr<E> -> *E  std::function<S> -> func
//
// Go pointers are std::shared_ptr: copying a record shares what its pointers point to, as a Go
// struct copy does, and records stay copyable. An empty std::vector or std::map is read as nil
// (there is no separate nil state). std::vector<bool> is not supported (its elements have no
// address); use std::vector<char> or a record.
//
// A record describes itself once, beside its declaration, in its own namespace:
//
//   struct Node { std::string Name; std::vector<std::string> Roles; int64_t port = 0; };
//   DROVO_RT_RECORD(Node);
//   inline void DescribeRt(drovo::rt::RecordDescriber<Node>& d) {
//     d.Named("github.com/example/pkg/config", "Node");
//     d.Field("Name", &Node::Name, R"(yaml:"name")");
//     d.Field("Roles", &Node::Roles, R"(yaml:"roles")");
//     d.Field("port", &Node::port);  // lower-case first letter: not exported
//   }
//
// DROVO_RT_RECORD declares DescribeRt (found by argument-dependent lookup) and a ToFmtValue
// overload so that drovo::Sprintf("%+v", node) prints Go's form. The record must be default
// constructible and copyable.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/gofmt.h"
#include "rt/type.h"
#include "rt/value.h"

namespace drovo::rt {

template <typename T>
const Type* TypeOf();

// A view of a native object. The const overload is for reading only.
template <typename T>
Value ValueOf(T& v) {
  return Value(TypeOf<T>(), &v);
}
template <typename T>
Value ValueOf(const T& v) {
  return Value(TypeOf<T>(), const_cast<T*>(&v));
}
// A dynamic value holding a copy of `v`.
template <typename T>
Any MakeAny(T v) {
  return Any(TypeOf<T>(), std::make_shared<T>(std::move(v)));
}
// Go's %v form of a described native object.
template <typename T>
FmtValue FmtOf(const T& v) {
  return ToFmtValue(ValueOf(v));
}

template <typename T>
class RecordDescriber {
 public:
  // Names the record: import path of the declaring package and the declared name. Records
  // that are never named print as unnamed ("struct {...}").
  void Named(std::string pkg_path, std::string name) {
    pkg_path_ = std::move(pkg_path);
    name_ = std::move(name);
  }
  // Adds the next field in declaration order. `tag` is the raw struct tag.
  template <typename F>
  void Field(std::string name, F T::*member, std::string tag = "") {
    Add(std::move(name), member, std::move(tag), false);
  }
  // Adds an embedded (anonymous) field; `name` is the embedded type's name.
  template <typename F>
  void Embedded(std::string name, F T::*member, std::string tag = "") {
    Add(std::move(name), member, std::move(tag), true);
  }

  struct FieldSpec {
    std::string name;
    std::string tag;
    bool embedded;
    const Type* (*type)();
    std::function<void*(void*)> address;
  };
  std::string pkg_path_;
  std::string name_;
  std::vector<FieldSpec> specs_;

 private:
  template <typename F>
  void Add(std::string name, F T::*member, std::string tag, bool embedded) {
    specs_.push_back(
        FieldSpec{std::move(name), std::move(tag), embedded, &TypeOf<F>,
                  [member](void* p) -> void* { return &(static_cast<T*>(p)->*member); }});
  }
};

#define DROVO_RT_RECORD(T)                             \
  void DescribeRt(::drovo::rt::RecordDescriber<T>& d); \
  inline ::drovo::FmtValue ToFmtValue(const T& v) { return ::drovo::rt::FmtOf(v); }

// A named type that is not a record (Go's `type PluginKind uint8`, `type Role string`), described
// once beside its declaration like a record:
//
//   enum class PluginKind : uint8_t { kBootstrap, kProvisioner };
//   DROVO_RT_NAMED(PluginKind);
//   inline void DescribeRt(drovo::rt::NamedDescriber<PluginKind>& d) {
//     d.Named("github.com/example/pkg/config", "PluginKind");  // a named uint8
//   }
//
//   struct Role { std::string value; };  // a strong typedef
//   DROVO_RT_NAMED(Role);
//   inline void DescribeRt(drovo::rt::NamedDescriber<Role>& d) {
//     d.Named("github.com/example/pkg/config", "Role");
//     d.Underlying(&Role::value);  // a named string: values are read and written in `value`
//   }
//
// A C++ enum is a named integer of its underlying type (which must not be plain `char`); any
// other class names the one member that holds its representation, of any described type.
template <typename T>
class NamedDescriber {
 public:
  void Named(std::string pkg_path, std::string name) {
    pkg_path_ = std::move(pkg_path);
    name_ = std::move(name);
  }
  template <typename M, typename C>
  requires std::is_same_v<C, T>
  void Underlying(M C::*member) {
    underlying_ = &TypeOf<M>;
    address_ = [member](void* p) -> void* { return &(static_cast<T*>(p)->*member); };
  }

  std::string pkg_path_;
  std::string name_;
  const Type* (*underlying_)() = nullptr;
  std::function<void*(void*)> address_;
};

#define DROVO_RT_NAMED(T)                             \
  void DescribeRt(::drovo::rt::NamedDescriber<T>& d); \
  inline ::drovo::FmtValue ToFmtValue(const T& v) { return ::drovo::rt::FmtOf(v); }

namespace native {

// Shared storage operations of every native type T.
template <typename T>
class Base : public Type {
 public:
  explicit Base(Init init) : Type(std::move(init)) {}
  std::shared_ptr<void> New() const override { return std::make_shared<T>(); }
  void Zero(void* p) const override { *static_cast<T*>(p) = T{}; }
  void Assign(void* dst, const void* src) const override {
    *static_cast<T*>(dst) = *static_cast<const T*>(src);
  }
};

template <typename T>
constexpr Kind ScalarKind() {
  if constexpr (std::is_same_v<T, bool>)
    return Kind::kBool;
  else if constexpr (std::is_same_v<T, signed char>)
    return Kind::kInt8;
  else if constexpr (std::is_same_v<T, short>)
    return Kind::kInt16;
  else if constexpr (std::is_same_v<T, int>)
    return Kind::kInt32;
  else if constexpr (std::is_same_v<T, long>)
    return Kind::kInt;
  else if constexpr (std::is_same_v<T, long long>)
    return Kind::kInt64;
  else if constexpr (std::is_same_v<T, unsigned char>)
    return Kind::kUint8;
  else if constexpr (std::is_same_v<T, unsigned short>)
    return Kind::kUint16;
  else if constexpr (std::is_same_v<T, unsigned>)
    return Kind::kUint32;
  else if constexpr (std::is_same_v<T, unsigned long>)
    return Kind::kUint;
  else if constexpr (std::is_same_v<T, unsigned long long>)
    return Kind::kUint64;
  else if constexpr (std::is_same_v<T, float>)
    return Kind::kFloat32;
  else if constexpr (std::is_same_v<T, double>)
    return Kind::kFloat64;
  else if constexpr (std::is_same_v<T, std::string>)
    return Kind::kString;
  else
    return Kind::kInvalid;
}

template <typename T>
class Scalar final : public Base<T> {
 public:
  Scalar()
      : Base<T>(
            Type::Init{.kind = ScalarKind<T>(), .name = std::string(KindName(ScalarKind<T>()))}) {}
  bool GetBool(const void* p) const override {
    if constexpr (std::is_same_v<T, bool>)
      return *static_cast<const T*>(p);
    else
      this->Unsupported("GetBool");
  }
  void SetBool(void* p, bool v) const override {
    if constexpr (std::is_same_v<T, bool>)
      *static_cast<T*>(p) = v;
    else
      this->Unsupported("SetBool");
  }
  int64_t GetInt(const void* p) const override {
    if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool>)
      return *static_cast<const T*>(p);
    else
      this->Unsupported("GetInt");
  }
  void SetInt(void* p, int64_t v) const override {
    if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool>)
      *static_cast<T*>(p) = static_cast<T>(v);
    else
      this->Unsupported("SetInt");
  }
  uint64_t GetUint(const void* p) const override {
    if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
      return *static_cast<const T*>(p);
    else
      this->Unsupported("GetUint");
  }
  void SetUint(void* p, uint64_t v) const override {
    if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
      *static_cast<T*>(p) = static_cast<T>(v);
    else
      this->Unsupported("SetUint");
  }
  double GetFloat(const void* p) const override {
    if constexpr (std::is_floating_point_v<T>)
      return *static_cast<const T*>(p);
    else
      this->Unsupported("GetFloat");
  }
  void SetFloat(void* p, double v) const override {
    if constexpr (std::is_floating_point_v<T>)
      *static_cast<T*>(p) = static_cast<T>(v);
    else
      this->Unsupported("SetFloat");
  }
  std::string_view GetString(const void* p) const override {
    if constexpr (std::is_same_v<T, std::string>)
      return *static_cast<const T*>(p);
    else
      this->Unsupported("GetString");
  }
  void SetString(void* p, std::string_view v) const override {
    if constexpr (std::is_same_v<T, std::string>)
      static_cast<T*>(p)->assign(v);
    else
      this->Unsupported("SetString");
  }
};

template <typename V>
class List final : public Base<V> {
  using E = typename V::value_type;
  static_assert(!std::is_same_v<E, bool>, "std::vector<bool> has no addressable elements");

 public:
  List() : Base<V>(Type::Init{.kind = Kind::kSlice, .elem = TypeOf<E>()}) {}
  size_t Len(const void* p) const override { return static_cast<const V*>(p)->size(); }
  void* Index(void* p, size_t i) const override { return &(*static_cast<V*>(p))[i]; }
  void Resize(void* p, size_t n) const override { static_cast<V*>(p)->resize(n); }
  bool IsNil(const void* p) const override { return static_cast<const V*>(p)->empty(); }
};

template <typename A>
class Array final : public Base<A> {
  using E = typename A::value_type;

 public:
  Array()
      : Base<A>(Type::Init{
            .kind = Kind::kArray, .elem = TypeOf<E>(), .array_len = std::tuple_size_v<A>}) {}
  size_t Len(const void*) const override { return std::tuple_size_v<A>; }
  void* Index(void* p, size_t i) const override { return &(*static_cast<A*>(p))[i]; }
};

template <typename M>
class Map final : public Base<M> {
  using K = typename M::key_type;
  using V = typename M::mapped_type;

 public:
  Map() : Base<M>(Type::Init{.kind = Kind::kMap, .elem = TypeOf<V>(), .key = TypeOf<K>()}) {}
  size_t Len(const void* p) const override { return static_cast<const M*>(p)->size(); }
  bool IsNil(const void* p) const override { return static_cast<const M*>(p)->empty(); }
  void* MapFind(void* p, const void* key) const override {
    auto& m = *static_cast<M*>(p);
    auto it = m.find(*static_cast<const K*>(key));
    return it == m.end() ? nullptr : &it->second;
  }
  void MapSet(void* p, const void* key, void* value) const override {
    (*static_cast<M*>(p))[*static_cast<const K*>(key)] = std::move(*static_cast<V*>(value));
  }
  void MapRange(void* p, const std::function<bool(const void*, void*)>& fn) const override {
    for (auto& [k, v] : *static_cast<M*>(p)) {
      if (!fn(&k, &v)) return;
    }
  }
};

template <typename P>
class Pointer final : public Base<P> {
  using E = typename P::element_type;

 public:
  Pointer() : Base<P>(Type::Init{.kind = Kind::kPointer, .elem = TypeOf<E>()}) {}
  void* Target(void* p) const override { return static_cast<P*>(p)->get(); }
  void* Alloc(void* p) const override {
    *static_cast<P*>(p) = std::make_shared<E>();
    return static_cast<P*>(p)->get();
  }
  bool IsNil(const void* p) const override { return *static_cast<const P*>(p) == nullptr; }
};

template <typename F>
class Func final : public Base<F> {
 public:
  Func() : Base<F>(Type::Init{.kind = Kind::kFunc}) {}
  bool IsNil(const void* p) const override { return !*static_cast<const F*>(p); }
};

class Dynamic final : public Base<Any> {
 public:
  Dynamic() : Base<Any>(Type::Init{.kind = Kind::kInterface}) {}
  Value Unwrap(void* p) const override;
  void Store(void* p, const Any& v) const override;
  bool IsNil(const void* p) const override;
};

template <typename T>
class Record final : public Base<T> {
 public:
  Record() : Record(Describe()) {}

 private:
  explicit Record(RecordDescriber<T> d)
      : Base<T>(Type::Init{.kind = Kind::kStruct, .name = d.name_, .pkg_path = d.pkg_path_}),
        specs_(std::move(d.specs_)) {}
  static RecordDescriber<T> Describe() {
    RecordDescriber<T> d;
    DescribeRt(d);  // declared beside T (DROVO_RT_RECORD), found by argument-dependent lookup
    return d;
  }
  std::vector<rt::Field> DescribeFields() const override {
    std::vector<rt::Field> fields;
    for (const auto& s : specs_) {
      bool exported = !s.name.empty() && s.name[0] >= 'A' && s.name[0] <= 'Z';
      fields.push_back(rt::Field{s.name, exported, s.embedded, Tag(s.tag), s.type()});
    }
    return fields;
  }
  void* FieldPtr(void* p, size_t i) const override { return specs_.at(i).address(p); }

  std::vector<typename RecordDescriber<T>::FieldSpec> specs_;
};

template <typename T>
NamedDescriber<T> DescribeNamed() {
  NamedDescriber<T> d;
  DescribeRt(d);  // declared beside T (DROVO_RT_NAMED), found by argument-dependent lookup
  return d;
}

// A C++ enum as a named integer. The storage is read and written as the enum itself.
template <typename T>
class Enum final : public Base<T> {
  using U = std::underlying_type_t<T>;
  static_assert(ScalarKind<U>() != Kind::kInvalid && !std::is_same_v<U, bool>,
                "the enum's underlying type has no Go integer kind (use int8_t or uint8_t)");

 public:
  Enum() : Enum(DescribeNamed<T>()) {}
  int64_t GetInt(const void* p) const override {
    if constexpr (std::is_signed_v<U>)
      return static_cast<U>(*static_cast<const T*>(p));
    else
      this->Unsupported("GetInt");
  }
  void SetInt(void* p, int64_t v) const override {
    if constexpr (std::is_signed_v<U>)
      *static_cast<T*>(p) = static_cast<T>(static_cast<U>(v));
    else
      this->Unsupported("SetInt");
  }
  uint64_t GetUint(const void* p) const override {
    if constexpr (std::is_unsigned_v<U>)
      return static_cast<U>(*static_cast<const T*>(p));
    else
      this->Unsupported("GetUint");
  }
  void SetUint(void* p, uint64_t v) const override {
    if constexpr (std::is_unsigned_v<U>)
      *static_cast<T*>(p) = static_cast<T>(static_cast<U>(v));
    else
      this->Unsupported("SetUint");
  }

 private:
  explicit Enum(const NamedDescriber<T>& d)
      : Base<T>(Type::Init{.kind = ScalarKind<U>(), .name = d.name_, .pkg_path = d.pkg_path_}) {}
};

// A class standing for a named type of one member's type: every operation but the whole-value
// ones (new, zero, assign) works on that member.
template <typename T>
class Named final : public Base<T> {
 public:
  Named() : Named(DescribeNamed<T>()) {}

  bool GetBool(const void* p) const override { return u_->GetBool(At(p)); }
  void SetBool(void* p, bool v) const override { u_->SetBool(At(p), v); }
  int64_t GetInt(const void* p) const override { return u_->GetInt(At(p)); }
  void SetInt(void* p, int64_t v) const override { u_->SetInt(At(p), v); }
  uint64_t GetUint(const void* p) const override { return u_->GetUint(At(p)); }
  void SetUint(void* p, uint64_t v) const override { u_->SetUint(At(p), v); }
  double GetFloat(const void* p) const override { return u_->GetFloat(At(p)); }
  void SetFloat(void* p, double v) const override { u_->SetFloat(At(p), v); }
  std::string_view GetString(const void* p) const override { return u_->GetString(At(p)); }
  void SetString(void* p, std::string_view v) const override { u_->SetString(At(p), v); }
  void* FieldPtr(void* p, size_t i) const override { return u_->FieldPtr(At(p), i); }
  size_t Len(const void* p) const override { return u_->Len(At(p)); }
  void* Index(void* p, size_t i) const override { return u_->Index(At(p), i); }
  void Resize(void* p, size_t n) const override { u_->Resize(At(p), n); }
  void* MapFind(void* p, const void* key) const override { return u_->MapFind(At(p), key); }
  void MapSet(void* p, const void* key, void* value) const override {
    u_->MapSet(At(p), key, value);
  }
  void MapRange(void* p, const std::function<bool(const void*, void*)>& fn) const override {
    u_->MapRange(At(p), fn);
  }
  void* Target(void* p) const override { return u_->Target(At(p)); }
  void* Alloc(void* p) const override { return u_->Alloc(At(p)); }
  Value Unwrap(void* p) const override { return u_->Unwrap(At(p)); }
  void Store(void* p, const Any& v) const override { u_->Store(At(p), v); }
  bool IsNil(const void* p) const override { return u_->IsNil(At(p)); }

 private:
  explicit Named(NamedDescriber<T> d) : Named(d, Underlying(d)) {}
  Named(NamedDescriber<T>& d, const Type* u)
      : Base<T>(Type::Init{.kind = u->kind(),
                           .name = d.name_,
                           .pkg_path = d.pkg_path_,
                           .elem = u->elem(),
                           .key = u->key(),
                           .array_len = u->array_len()}),
        u_(u),
        address_(std::move(d.address_)) {}
  static const Type* Underlying(const NamedDescriber<T>& d) {
    if (d.underlying_ == nullptr) {
      std::fprintf(stderr, "rt: named type %s has no Underlying member\n", d.name_.c_str());
      std::abort();
    }
    return d.underlying_();
  }
  std::vector<rt::Field> DescribeFields() const override { return u_->fields(); }
  void* At(const void* p) const { return address_(const_cast<void*>(p)); }

  const Type* u_;
  std::function<void*(void*)> address_;
};

template <typename T>
concept DescribedAsNamed = requires(NamedDescriber<T>& d) {
  DescribeRt(d);
};

template <typename T>
struct Select {
  using type = Record<T>;
};
template <typename T>
requires std::is_enum_v<T>
struct Select<T> {
  using type = Enum<T>;
};
template <typename T>
requires(!std::is_enum_v<T> && DescribedAsNamed<T>) struct Select<T> {
  using type = Named<T>;
};
template <typename T>
requires(ScalarKind<T>() != Kind::kInvalid) struct Select<T> {
  using type = Scalar<T>;
};
template <typename E, typename A>
struct Select<std::vector<E, A>> {
  using type = List<std::vector<E, A>>;
};
template <typename E, size_t N>
struct Select<std::array<E, N>> {
  using type = Array<std::array<E, N>>;
};
template <typename K, typename V, typename C, typename A>
struct Select<std::map<K, V, C, A>> {
  using type = Map<std::map<K, V, C, A>>;
};
template <typename E>
struct Select<std::shared_ptr<E>> {
  using type = Pointer<std::shared_ptr<E>>;
};
template <typename S>
struct Select<std::function<S>> {
  using type = Func<std::function<S>>;
};
template <>
struct Select<Any> {
  using type = Dynamic;
};

}  // namespace native

template <typename T>
const Type* TypeOf() {
  static_assert(!std::is_const_v<T> && !std::is_reference_v<T>);
  static const typename native::Select<T>::type type;
  return &type;
}

}  // namespace drovo::rt
