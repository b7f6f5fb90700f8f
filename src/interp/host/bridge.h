// The interpreter's types seen by the reflection layer: one rt::Type per interpreter type (made
// on first use, living as long as the type, i.e. for the process), whose storage is an
// interpreter `Value`. The codecs and the assertion engine then read and write Go storage in
// place.
#pragma once

#include "rt/type.h"
#include "rt/value.h"
#include "runtime/runtime.h"

namespace drovo::interp {

// The reflection descriptor of `t`, a type of the program `rt` runs, with t's own kind. Channels,
// funcs, complex numbers and unsafe pointers are opaque to rt (rt::IsOpaque: the codecs report
// them as unsupported); nothing about them aborts.
const rt::Type* RtTypeOf(Runtime* rt, Type* t);

// Registers with the JSON and YAML codecs the Go methods by which the named type `t` gives its
// values their own form (MarshalJSON, UnmarshalJSON, MarshalYAML, UnmarshalYAML with an
// unmarshal func, MarshalText, UnmarshalText), as hooks of `described`, t's descriptor.
void AddCodecHooks(Runtime* rt, Type* t, const rt::Type* described);

// The interpreter type of an rt descriptor: the same type for a descriptor of this program,
// else the unnamed Go type of its shape (basic kinds, slices, arrays, maps, pointers,
// interface{}, structs with their fields and tags). Null for kinds Go storage cannot take
// from outside (funcs). Under the interpreter lock.
Type* GoTypeFor(Runtime* rt, const rt::Type* type);

// The interpreter type behind a descriptor made by RtTypeOf (null for other descriptors).
Type* InterpTypeOf(const rt::Type* type, Runtime** rt = nullptr);

// Holds the interpreter lock (unless the calling thread holds it already) with `rt` as the
// thread's current run time.
class StorageLock {
 public:
  explicit StorageLock(Runtime* rt);
  ~StorageLock();
  StorageLock(const StorageLock&) = delete;
  StorageLock& operator=(const StorageLock&) = delete;

 private:
  bool took_;
  Runtime* saved_ = nullptr;
};

// Fresh Go storage (a Value holding `v`) owned by the returned pointer; dropping it releases
// the value under the interpreter lock.
std::shared_ptr<void> OwnedStorage(Runtime* rt, Value v);

}  // namespace drovo::interp
