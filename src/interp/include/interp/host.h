// Embedding the interpreter: one Instance per plugin, each with its own program, types, globals
// and goroutines; all instances of the process take turns under one interpreter lock.
//
// Errors never end the process on a plugin's behalf: a compile error, a deadlock, an unrecovered
// panic in any goroutine or a stack overflow comes back as an Error carrying Go's text (and, for
// panics, the goroutine's interpreted frames as "file:line"). Only os.Exit called by plugin code
// ends the process, as in Go.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "interp/source_fs.h"
#include "rt/value.h"

namespace drovo::interp {

struct InstanceState;

// A Go value held by C++. Handles may be copied, moved and dropped on any thread: the handle's
// own count is atomic, and the interpreter value it holds (whose counts are not) is only touched
// with the interpreter lock held, which the handle takes when it drops the value.
class GoValue {
 public:
  GoValue() = default;
  bool valid() const { return rep_ != nullptr; }
  // The Go spelling of the value's type ("int", "main.Config", "func(int) int").
  std::string TypeName() const;
  // Conversions of basic kinds (any integer width, floats, strings, bools); an error for other
  // kinds.
  Result<int64_t> Int() const;
  Result<double> Float() const;
  Result<std::string> String() const;
  Result<bool> Bool() const;

  // Runs `fn` with the interpreter lock held on a view of the value's storage (writes through
  // the view change this handle's value, and what its pointers point to); fn's error is
  // returned.
  Error View(const std::function<Error(rt::Value)>& fn) const;
  // A dynamic value referring to the Go storage and keeping it alive; its views may be used
  // from any thread (each storage operation takes the interpreter lock unless the calling
  // thread holds it). A nil handle gives a nil Any.
  Result<rt::Any> ToAny() const;
  // The C++ object held by an unsafe.Pointer value made by Instance::HostPointer or
  // NativeCall::SetHost (nullptr for nil or an object of another type).
  template <typename T>
  std::shared_ptr<T> Host() const {
    return std::static_pointer_cast<T>(HostObject(typeid(T)));
  }

  struct Rep;

 private:
  friend struct InstanceState;
  friend class Instance;
  explicit GoValue(std::shared_ptr<Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<void> HostObject(const std::type_info& type) const;
  std::shared_ptr<Rep> rep_;
};

// A C++ function called from Go. It runs with the interpreter lock released (so it may block, and
// other threads may call into the instance meanwhile); its results must match the Go signature.
// An error it returns is raised in Go as a panic with the error's text.
using HostFunc = std::function<Result<std::vector<GoValue>>(const std::vector<GoValue>& args)>;

struct InstanceOptions {
  std::shared_ptr<const SourceFS> fs;  // where non-standard packages come from
  // A GOPATH-style tree inside `fs` ("" is its root): packages under <gopath>/src with vendor
  // directories, Eval's import path looked for from <gopath>/src/main. Without it, `module_root`
  // is a module (go.mod) whose module path maps import paths to its subdirectories.
  std::optional<std::string> gopath;
  std::string module_root;
  std::set<std::string> build_tags;  // extra build tags for the constraints of non-standard files
  std::function<void(std::string_view)> write_out;  // os.Stdout (default: file descriptor 1)
  std::function<void(std::string_view)> write_err;  // os.Stderr, print (default: 2)
  std::vector<std::string> args;                    // os.Args
  std::string work_dir;  // what relative file names in stack traces are relative to
};

class Instance {
 public:
  // Reads go.mod (in module mode); its errors are returned.
  static Result<std::shared_ptr<Instance>> New(InstanceOptions options);
  // Kills what still runs of the instance and waits for its goroutines to end.
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Loads the package `import_path` and what it imports (packages already loaded are reused),
  // type-checks them, and runs the initialisation of the new ones. Compile errors come back as
  // "file:line:col: message" lines before anything runs. Cancelling `ctx` kills the instance:
  // every goroutine unwinds (recover cannot stop it) and Eval returns ctx's error.
  Error Eval(const Context& ctx, const std::string& import_path);
  // Loads directory `dir` of the tree as package main, runs its initialisation and main().
  Error RunMain(const Context& ctx, const std::string& dir);

  // A package-level variable's current value or a function of a loaded package.
  Result<GoValue> Global(const std::string& import_path, const std::string& name);
  // Calls a func value on the calling thread, which counts as a goroutine while it runs Go code.
  // A Go panic comes back as this call's Error ("panic: ..." with the frames). Thread-safe.
  Result<std::vector<GoValue>> Call(const Context& ctx, const GoValue& fn,
                                    const std::vector<GoValue>& args);
  Result<std::vector<GoValue>> CallMethod(const Context& ctx, const GoValue& recv,
                                          const std::string& method,
                                          const std::vector<GoValue>& args);
  // A Go func value of the named func type `type_name` of a loaded package that calls `fn`.
  Result<GoValue> MakeFunc(const std::string& import_path, const std::string& type_name,
                           HostFunc fn);

  // A pointer *T to a fresh zero value of the named type `type_name` of a loaded package. A host
  // call: not from a thread holding the interpreter lock (natives fill RtResult instead).
  Result<GoValue> New(const std::string& import_path, const std::string& type_name);
  // An unsafe.Pointer value holding `obj` (the Go value owns a reference to it); host package
  // natives read it back with NativeCall::HostArg<T>, the host with GoValue::Host<T>.
  template <typename T>
  GoValue HostPointer(std::shared_ptr<T> obj) {
    return HostPointerOf(std::static_pointer_cast<void>(std::move(obj)), typeid(T));
  }

  GoValue Int(int64_t v);
  GoValue Float(double v);
  GoValue String(std::string_view v);
  GoValue Bool(bool v);

  // Why the instance is dead (nil while it is usable).
  Error Dead() const;

 private:
  friend InstanceState* HostState(Instance& inst);
  explicit Instance(std::shared_ptr<InstanceState> state) : state_(std::move(state)) {}
  GoValue HostPointerOf(std::shared_ptr<void> obj, const std::type_info& type);
  std::shared_ptr<InstanceState> state_;
};

}  // namespace drovo::interp
