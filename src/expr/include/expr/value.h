// Values of the assertion expression language.
//
// A `Value` is nil, a bool, a signed or unsigned integer, a float, a text, a list, a map from
// text, a function, an error, or a view of reflection-layer storage (records, pointers, lists,
// arrays, maps read in place, native or declared by plugin code). Scalars read from rt storage
// become plain scalars at once; dynamic values are unwrapped. Copies are cheap: texts, lists,
// maps and functions are shared, views refer to storage someone else keeps alive (or that the
// value keeps alive through its owner).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/gofmt.h"
#include "rt/value.h"

namespace drovo::expr {

class Value;

// A function callable from expressions. An error result fails the evaluation with that error.
using Function = std::function<Result<Value>(std::span<const Value> args)>;
using ValueMap = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  enum class Kind : uint8_t {
    kNil,
    kBool,
    kInt,
    kUint,
    kFloat,
    kString,
    kList,
    kMap,
    kFunc,
    kError,
    kRt,  // a view of a record, pointer, list, array, map or func of the reflection layer
  };

  Value() = default;  // nil

  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value Uint(uint64_t u);
  static Value Float(double f);
  // A text owned by the value.
  static Value String(std::string s);
  // A text in storage kept alive by `owner` or by the caller for as long as the value is used.
  static Value StringView(std::string_view s, std::shared_ptr<const void> owner = nullptr);
  static Value List(std::vector<Value> items);
  static Value Map(ValueMap entries);
  static Value Func(Function fn);
  // An error as a value (what a rule may hand to `assert`); a nil error gives nil.
  static Value FromError(Error err);
  // A view of `v`: scalars are copied into scalar kinds, a dynamic value is unwrapped (nil gives
  // nil), an invalid view gives nil, everything else stays a view into the storage. `owner`
  // (may be null) keeps the storage alive.
  static Value FromRt(const rt::Value& v, std::shared_ptr<const void> owner = nullptr);
  // The held value of `any`, kept alive by the returned value.
  static Value FromAny(const rt::Any& any);

  Kind kind() const { return kind_; }
  bool is_nil() const { return kind_ == Kind::kNil; }
  // Nil, or a view of a nil pointer, list, map or func (an empty native list or map is nil).
  bool IsNilLike() const;

  // Accessors; the kind must fit (checked, a misuse aborts).
  bool AsBool() const;
  int64_t AsInt() const;
  uint64_t AsUint() const;
  double AsFloat() const;
  std::string_view AsString() const;
  const std::vector<Value>& AsList() const;
  const ValueMap& AsMap() const;
  const Function& AsFunc() const;
  const Error& AsError() const;
  rt::Value AsRt() const;
  const std::shared_ptr<const void>& owner() const { return owner_; }

  // Go's name of the value's type, for messages ("string", "int", "[]interface {}", "*config.Node",
  // "nil").
  std::string TypeName() const;
  // The same for a kind alone; a view's kind has no name of its own ("view").
  static std::string_view KindTypeName(Kind kind);

 private:
  Kind kind_ = Kind::kNil;
  union {
    bool b;
    int64_t i;
    uint64_t u;
    double f;
    struct {
      const char* data;
      size_t size;
    } str;
    struct {
      const rt::Type* type;
      void* ptr;
    } view;
    const void* object;  // list, map, func or error, owned by owner_
  } u_{};
  std::shared_ptr<const void> owner_;
};

// Go's %v form (for drovo::Sprintf).
FmtValue ToFmtValue(const Value& v);

}  // namespace drovo::expr
