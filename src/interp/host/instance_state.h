// What an embedding Instance is made of (shared with the development driver, interp.cc).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "check/checker.h"
#include "compile/compiler.h"
#include "interp/host.h"
#include "load/package_loader.h"
#include "runtime/runtime.h"

namespace drovo::interp {

struct GoValue::Rep {
  Rep(Runtime* r, Type* t, Value val) : rt(r), type(t), v(std::move(val)) {}
  // Interpreter values are only touched under the lock.
  ~Rep() {
    if (InterpLock::HeldByMe()) {
      v = Value();
      return;
    }
    TheLock().Lock();
    v = Value();
    TheLock().Unlock();
  }
  Runtime* rt;  // the instance the value belongs to
  Type* type;
  Value v;
};

// Every instance of the process loads into one program and one compiler (its own packages
// under its namespace, the embedded library shared; see docs/interp.md) and has its own run
// time: package variables, initialisation, streams, goroutines. Nothing of it is ever freed
// (the run time is kept reachable when the instance closes): the run time's caches (method
// tables, reflect's function bodies) are keyed by type identity for the whole process, and Go
// values the host still holds refer to them.
struct InstanceState {
  InstanceOptions options;
  std::weak_ptr<Instance> self;
  std::unique_ptr<PackageLoader> loader;
  Program* prog = nullptr;       // shared by every instance
  Compiler* compiler = nullptr;  // shared by every instance
  Runtime* rt = nullptr;
  std::string ns;  // this instance's namespace in `prog`
  // Under the interpreter lock:
  int active_calls = 0;  // host calls running Go code (Eval, RunMain, Call)
  Error cancel_error;    // the context error that killed the instance
  int next_host_goroutine = 1;
  // RunMain: 1 for compile errors, 2 for a failure while running (Go's exit statuses).
  int exit_status = 0;
  // RunMain for a process that exits next: the main goroutine keeps the lock once main returns,
  // so no other goroutine runs on while the process exits.
  bool hold_lock_after_main = false;

  // Kills the instance because `ctx` was cancelled (from any thread).
  void Cancel(const Context& ctx);
  // The error of a killed instance (under the lock).
  Error DeadError() const;
  // Loads `src` as package `path` (under the lock); compile errors as "file:line:col: msg".
  Error Load(const std::string& path, const ResolvedImport& r, Package** out);
  // A package this instance uses, by its path (under the lock).
  Package* Find(const std::string& path) const;
  // Runs the pending initialisation and then `main` (when not null) on a fresh thread with a
  // large stack, waiting for it (lock held on entry and exit).
  Error RunOnGoroutine(FuncCode* main);
  static GoValue MakeValue(Runtime* rt, Type* t, Value v);
  static const GoValue::Rep* RepOf(const GoValue& g) { return g.rep_.get(); }
  std::vector<std::unique_ptr<FuncCode>> host_codes;  // MakeFunc's bodies
};

// A package `rt` uses, by its path (under the lock).
Package* UsedPackage(const Runtime& rt, const std::string& path);

// The state behind an instance (for the development driver).
InstanceState* HostState(Instance& inst);

// The instance whose program `rt` runs (null once it is gone).
std::shared_ptr<Instance> InstanceOf(Runtime* rt);

// A value handed in from C++ as a value of type `want` (nullopt and `err` when it does not fit).
// Under the lock.
std::optional<Value> HostArgValue(Type* want, const GoValue& g, std::string* err);

// Runs `body` (calls of Go code on the thread it is given) for the host on the calling thread,
// under the interpreter lock: taken for the call, unless the thread holds it already (a native
// handling Go storage, e.g. decoding into it); then the body runs nested in that goroutine's
// turn. A panic, or the instance's death, comes back as an error with Go's text.
Error RunGoForHost(Runtime* rt, const std::function<void(Thread&)>& body);

// A Go error value (errors.New's type when the program has it) with the text `text`.
Value GoErrorValue(Runtime& rt, const std::string& text);

// The signature of a bound host native in one program.
struct NativeSig {
  std::string name;  // "pkg.F", "pkg.T.M" (for messages)
  Runtime* rt = nullptr;
  std::vector<Type*> params;  // the receiver first for methods
  std::vector<Type*> results;
  std::string error;  // why the native cannot be bound (then it panics with this)
};

// The C++ object a host pointer value holds.
struct HostRef {
  std::shared_ptr<void> obj;
  const std::type_info* type = nullptr;
};
Value MakeHostRef(std::shared_ptr<void> obj, const std::type_info& type);
std::shared_ptr<void> HostRefObject(const Value& v, const std::type_info& type);

}  // namespace drovo::interp
