// The binding mechanism: packages implemented (partly) in C++. A native package is Go source
// in which functions declared without a body are bound, by name, to C++ functions. The same
// mechanism serves the standard library here and the host application's packages later.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/value.h"

namespace drovo::interp {

class Thread;

// A native function receives its arguments laid out as the Go signature says (a variadic
// parameter arrives as one slice) and writes its results. It runs with the interpreter lock
// held; it may raise Go panics through the thread (Thread::Panic) and must release the lock
// around anything that blocks (Thread::Blocking). A plain function or a closure carrying its
// own data.
using NativeFn = std::function<void(Thread& th, Value* args, Value* results)>;

struct NativeFuncEntry {
  NativeFn fn = nullptr;
};

// A package's natives, bound by name: "Name", "Type.Method" or "(*Type).Method". The Go half of
// a library package is embedded from src/interp/lib; a host package brings its Go source here.
struct NativePackageDef {
  std::string path;
  std::unordered_map<std::string, NativeFuncEntry> funcs;
  std::string source;  // host packages: "package x" plus declarations
  // Host packages: further files (name, text), each its own file of the package.
  std::vector<std::pair<std::string, std::string>> files;
};

// A C++ object owned by a Go value: native packages keep host state (a compiled regular
// expression, a child process) in an unexported `unsafe.Pointer` field whose Value holds a
// HostObj. The reference count frees the object with the last Go value that refers to it.
template <typename T>
struct HostObj : Obj {
  explicit HostObj(T v) : value(std::move(v)) {}
  T value;
};

template <typename T>
Value MakeHostValue(T v) {
  return Value::Ref(new HostObj<T>(std::move(v)));  // owned by the Value's reference count
}

// The object a handle made by MakeHostValue<T> holds; nullptr for nil or any other object.
template <typename T>
T* HostValue(const Value& v) {
  auto* h = dynamic_cast<HostObj<T>*>(v.o);
  return h ? &h->value : nullptr;
}

// Registers a package for import by path. Thread-safe; later registrations of a path replace
// earlier ones (for programs that have not loaded it yet). Definitions are never freed: programs
// that loaded a replaced one keep referring to its natives.
void RegisterNativePackage(NativePackageDef def);
const NativePackageDef* FindNativePackage(const std::string& path);
const NativeFuncEntry* FindNative(const std::string& path, const std::string& name);

}  // namespace drovo::interp
