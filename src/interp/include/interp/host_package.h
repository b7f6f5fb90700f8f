// Host packages: Go source of the embedding application whose body-less functions are bound to
// C++ functions. Plugin code imports them like any package; the C++ side reads arguments and
// sets results through a `NativeCall`, and reaches Go storage through the reflection layer's
// views (rt::Value), so records declared in Go are decoded, encoded and validated in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/error.h"
#include "interp/host.h"
#include "rt/value.h"

namespace drovo::interp {

class Thread;
class Type;
struct Value;
struct NativeSig;

// The call of a host native: arguments as the Go signature lays them out (a method's receiver
// is argument 0, a variadic parameter is one slice), results to set. Runs with the interpreter
// lock held. Misuse (an index out of range, a getter that does not fit the argument's type)
// makes the call panic in Go with a message naming the native, once it returns; the getter gives
// a zero value meanwhile (RtArg/RtResult an invalid view, which must not be used).
class NativeCall {
 public:
  size_t arg_count() const;
  size_t result_count() const;
  int64_t IntArg(size_t i) const;  // any integer kind
  uint64_t UintArg(size_t i) const;
  double FloatArg(size_t i) const;
  bool BoolArg(size_t i) const;
  std::string StringArg(size_t i) const;
  std::vector<std::string> StringsArg(size_t i) const;  // []string
  // A view of argument i's storage (valid during the call, with the lock held).
  rt::Value RtArg(size_t i);
  // A handle that outlives the call; e.g. a func value to call later.
  GoValue HandleArg(size_t i) const;
  // The C++ object held by an unsafe.Pointer argument made by SetHost / Instance::HostPointer
  // (nullptr for nil or an object of another type).
  template <typename T>
  std::shared_ptr<T> HostArg(size_t i) const {
    return std::static_pointer_cast<T>(HostObject(i, typeid(T)));
  }

  void SetInt(size_t r, int64_t v);
  void SetUint(size_t r, uint64_t v);
  void SetFloat(size_t r, double v);
  void SetBool(size_t r, bool v);
  void SetString(size_t r, std::string_view v);
  void SetStrings(size_t r, const std::vector<std::string>& v);
  // Any value assignable to the result's type (an interface result takes any implementation).
  void SetHandle(size_t r, const GoValue& v);
  // An unsafe.Pointer result holding `obj` (the Go value owns a reference to it).
  template <typename T>
  void SetHost(size_t r, std::shared_ptr<T> obj) {
    SetHostObject(r, std::static_pointer_cast<void>(std::move(obj)), typeid(T));
  }
  // A view of result r's storage (the zero value of its type) to fill.
  rt::Value RtResult(size_t r);
  // A result of type error: nil for a nil `e`, else an error whose Error() is e's text.
  void SetError(size_t r, const Error& e);
  // The call panics with this string value after the native returns.
  void Panic(std::string text);
  // Runs fn with the interpreter lock released: fn may block, wait for other threads, and let
  // other threads call into this or any instance (Instance::Call). It must not touch this
  // call's arguments or results.
  void Unlocked(const std::function<void()>& fn);
  // The calling instance (keeps it alive; do not drop the last reference inside the call).
  std::shared_ptr<Instance> instance() const;

  NativeCall(Thread& th, Value* args, Value* results, const NativeSig& sig);
  NativeCall(const NativeCall&) = delete;
  NativeCall& operator=(const NativeCall&) = delete;
  // The panic text the call asked for (or a misuse report); empty when none.
  const std::string& panic_text() const { return panic_; }

 private:
  std::shared_ptr<void> HostObject(size_t i, const std::type_info& type) const;
  void SetHostObject(size_t r, std::shared_ptr<void> obj, const std::type_info& type);
  // Checks an argument/result index and the kind it is read as; records misuse otherwise.
  bool CheckArg(size_t i, const char* what) const;
  bool CheckResult(size_t r, const char* what);
  void Misuse(const char* what, Type* type) const;

  Thread& th_;
  Value* args_;
  Value* results_;
  const NativeSig& sig_;
  mutable std::string panic_;
};

using HostNative = std::function<void(NativeCall&)>;

struct HostPackage {
  std::string import_path;                                 // e.g. "example.org/tool/pkg/plugin"
  std::vector<std::pair<std::string, std::string>> files;  // file name, Go source
  std::map<std::string, HostNative> natives;  // "Name", "Type.Method", "(*Type).Method"
};

// Process-wide; every instance created afterwards can import it. Registering a path again
// replaces it for programs that load it later (programs that loaded it keep theirs).
void RegisterHostPackage(HostPackage pkg);
// Replaces one native of a registered package (affects programs that load the package later).
Error ReplaceHostNative(const std::string& import_path, const std::string& name, HostNative fn);

}  // namespace drovo::interp
