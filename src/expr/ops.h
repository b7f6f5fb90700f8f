// Run-time semantics of the operators on values. Failures throw EvalError, which the program's
// run boundary turns into an error value with the position; nothing escapes the module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "expr/value.h"

namespace drovo::expr {

struct EvalError {
  std::string message;
  size_t pos;
  Error cause;  // set when a called function failed: its error is reported as is
};

[[noreturn]] void Throw(std::string message, size_t pos);

// A list-like value (expression list, rt list or array, through pointers): its elements.
class Seq {
 public:
  // False when `v` is not list-like (nil counts as an empty sequence).
  bool Bind(const Value& v);
  size_t size() const { return size_; }
  Value At(size_t i) const {
    if (list_) return (*list_)[i];
    return Value::FromRt(rt::Value(elem_, type_->Index(ptr_, i)), *owner_);
  }

 private:
  const std::vector<Value>* list_ = nullptr;
  const rt::Type* type_ = nullptr;
  const rt::Type* elem_ = nullptr;
  void* ptr_ = nullptr;
  const std::shared_ptr<const void>* owner_ = nullptr;
  size_t size_ = 0;
};

// Follows pointers of a view; a nil pointer gives an invalid view.
rt::Value Indirect(rt::Value v);

bool Equal(const Value& a, const Value& b);
// <, <=, >, >= on numbers (by value across widths) and texts; `op` for messages.
bool Order(std::string_view op, const Value& a, const Value& b, size_t pos);
Value Arith(char op, const Value& a, const Value& b, size_t pos);
Value Negate(const Value& a, size_t pos);
bool In(const Value& x, const Value& c, size_t pos);
Value Len(const Value& v, size_t pos);

// a.name; `hint_type`/`hint_index` (may be null/-1) name the field when `a` views that record
// type, saving the look-up by name.
Value Member(const Value& a, std::string_view name, const rt::Type* hint_type, int hint_index,
             size_t pos);
Value Index(const Value& a, const Value& key, size_t pos);

}  // namespace drovo::expr
