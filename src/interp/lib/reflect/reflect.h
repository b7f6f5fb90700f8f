// Package reflect: the Go declarations (stdlib_reflect_go.cc) and the C++ natives
// (stdlib_reflect.cc) that look at the interpreter's type descriptors and values.
#pragma once

#include "runtime/runtime.h"

namespace drovo::interp {

extern const char* kReflectSource;

// Whether `t` is reflect.Value; fmt prints such values as the value they hold.
bool IsReflectValue(Type* t);
// The type and value held by a reflect.Value (`t` is null for the zero Value).
void ReflectValueContents(const Value& rv, Type** t, Value* v);

}  // namespace drovo::interp
