// Value views and dynamic values of the reflection layer.
//
// `Value` is a view: a type plus a pointer to storage someone else owns (a native object, a
// field inside it, interpreter storage). It is cheap to copy and never owns anything; it is valid
// as long as the storage it points to. Writes through a view change that storage. A view made
// from a const object (ValueOf(const T&)) must only be read.
//
// `Any` is Go's interface value: nil, or a value of any described type (native or interpreted)
// in storage the Any owns. Copies of an Any share the held value, as Go copies of an interface
// holding a pointer share the target; treat a shared held value as read-only or copy it first.
//
// Misuse (an operation that does not fit the kind, an index out of range, an invalid view)
// aborts: these are programming errors, not input errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/gofmt.h"
#include "rt/type.h"

namespace drovo::rt {

class Value {
 public:
  // The invalid view (Go's zero reflect.Value): no type, no storage.
  Value() = default;
  Value(const Type* type, void* storage) : type_(type), ptr_(storage) {}

  bool valid() const { return type_ != nullptr; }
  const Type* type() const { return type_; }
  Kind kind() const { return type_ ? type_->kind() : Kind::kInvalid; }
  void* ptr() const { return ptr_; }

  // Scalars (the kind must fit: any integer width for Int/Uint, either float for Float).
  bool Bool() const;
  int64_t Int() const;
  uint64_t Uint() const;
  double Float() const;
  std::string_view String() const;
  void SetBool(bool v) const;
  void SetInt(int64_t v) const;
  void SetUint(uint64_t v) const;
  void SetFloat(double v) const;
  void SetString(std::string_view v) const;
  // True when `v` does not fit this integer or float kind (Go's OverflowInt/Uint/Float).
  bool OverflowInt(int64_t v) const;
  bool OverflowUint(uint64_t v) const;
  bool OverflowFloat(double v) const;

  // Records.
  size_t NumFields() const;
  const rt::Field& FieldInfo(size_t i) const;
  Value Field(size_t i) const;
  // The field with exactly this declared name; invalid when there is none.
  Value FieldByName(std::string_view name) const;

  // Lists, arrays, maps: number of elements or entries; 0 for a nil list or map.
  size_t Len() const;
  // Lists and arrays: element i (i < Len()).
  Value Index(size_t i) const;
  // Lists: new length; new elements are zero.
  void Resize(size_t n) const;
  // Lists: appends a zero element and returns its view (valid until the next resize).
  Value Append() const;

  // Maps: the value under `key` (a view of storage of the key type), or invalid when absent.
  Value MapIndex(const Value& key) const;
  // Maps: sets key -> value; `value` (of the element type) is moved from.
  void SetMapIndex(const Value& key, const Value& value) const;
  // Maps: calls fn(key, value) per entry until it returns false; the map must not change.
  template <typename Fn>
  void MapRange(Fn&& fn) const;

  // Pointers: the target (invalid when nil). Dynamic values: the held value (invalid when nil).
  Value Elem() const;
  // Pointers: points at a fresh zero value and returns it.
  Value AllocElem() const;
  // Dynamic values: hold `v` from now on.
  void SetDynamic(const Any& v) const;

  // Nil pointer, list, map, dynamic value or function (false for other kinds).
  bool IsNil() const;
  // Go's reflect.Value.IsZero: the zero value of its type (a record whose fields are all zero,
  // an empty list or map, a nil pointer, ...).
  bool IsZero() const;
  // The codecs' shared omitempty test: false, 0, "", a nil pointer or dynamic value, a list or map
  // without elements. Records, arrays and the rest are not empty here; each codec decides records
  // and arrays itself.
  bool IsEmpty() const;
  // Resets to the zero value.
  void SetZero() const;
  // *this = src; both views must have the same type.
  void Assign(const Value& src) const;

  // Go's %v text of the value.
  std::string Text() const;

 private:
  const Type* type_ = nullptr;
  void* ptr_ = nullptr;
};

class Any {
 public:
  // Nil.
  Any() = default;
  // A fresh zero value of `type` (nil Any when type is null).
  static Any New(const Type* type);
  // Holds a copy of what `v` views (nil Any for an invalid view).
  static Any CopyOf(const Value& v);
  // Holds `storage`, which must be storage of `type` (as made by type->New()).
  Any(const Type* type, std::shared_ptr<void> storage)
      : type_(type), storage_(type ? std::move(storage) : nullptr) {}

  bool IsNil() const { return type_ == nullptr; }
  const Type* type() const { return type_; }
  // View of the held value; invalid for nil.
  Value value() const { return Value(type_, storage_.get()); }

 private:
  const Type* type_ = nullptr;
  std::shared_ptr<void> storage_;
};

// An order on dynamic values, so that they can key native maps (std::map<Any, V> is Go's
// map[interface{}]V). Nil comes first, then values are grouped by type and ordered by value
// within one: numbers and text by value, arrays and records element by element, pointers by
// target. Two values are equivalent exactly when Go's == holds for them, except that NaN is
// equivalent to NaN; values Go cannot compare (lists, maps, functions) are only equivalent to
// themselves (and to copies of the same Any).
bool operator<(const Any& a, const Any& b);
// Three-way comparison of two views of the same type with the order above.
int Compare(const Value& a, const Value& b);

// A deep copy of `src` into `dst` by kind, for values of different descriptors of the same
// shape (a native record and its Go declaration): scalars of one class (integers of any width
// with a range check, floats, strings, bools), lists, arrays of one length, maps, pointers (each
// gets a fresh target), dynamic values (the held value is copied), and records field by field by
// name. A field of `src` that `dst` lacks, a kind mismatch, a cycle of pointers or a non-nil func
// is an error naming the path ("Spec.Ports[2]: ..."); `dst` may then be partly written.
Error CopyValue(Value dst, Value src);

// Go's %v / %+v conversion of views and dynamic values for drovo::Sprintf.
FmtValue ToFmtValue(const Value& v);
FmtValue ToFmtValue(const Any& v);

template <typename Fn>
void Value::MapRange(Fn&& fn) const {
  if (kind() != Kind::kMap) type_->MapRange(ptr_, {});  // aborts with the misuse message
  const Type* key_type = type_->key();
  const Type* elem_type = type_->elem();
  type_->MapRange(ptr_, [&](const void* k, void* v) {
    return fn(Value(key_type, const_cast<void*>(k)), Value(elem_type, v));
  });
}

}  // namespace drovo::rt
