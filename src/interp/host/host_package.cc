// Host packages: registration, binding of natives to their Go signatures, and the NativeCall
// accessors.
#include "interp/host_package.h"

#include <map>
#include <mutex>

#include "host/bridge.h"
#include "host/instance_state.h"

namespace drovo::interp {

namespace {

// The function object a native name denotes in the package: "F", "T.M" or "(*T).M".
FuncInfo* NativeFunc(Package* pkg, const std::string& name, std::string* err) {
  // Splits at the last dot, so "(*T).M" gives the type part "(*T)" and the method "M"; a name with
  // no dot at all is looked up as a package-level function.
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    Object* o = pkg->scope->LookupLocal(name);
    // Only a function object with its FuncInfo counts; a variable or type of that name falls
    // through to the "no function" error.
    if (o && o->kind == Object::K::kFunc && o->func) return o->func;
    *err = "no function " + name;
    return nullptr;
  }
  std::string type_name = name.substr(0, dot);
  std::string method = name.substr(dot + 1);
  // Strips the pointer marker: for "(*Counter)", of size 10, substr(2, 7) leaves "Counter".
  if (type_name.starts_with("(*") && type_name.ends_with(")"))
    type_name = type_name.substr(2, type_name.size() - 3);
  Object* o = pkg->scope->LookupLocal(type_name);
  if (o && o->kind == Object::K::kTypeName && o->type) {
    // The type's declared methods are searched by name alone, so "T.M" and "(*T).M" reach the same
    // method; the marker is not checked against the receiver's kind.
    for (const Method& m : o->type->methods) {
      if (m.name == method && m.func && m.func->func) return m.func->func;
    }
  }
  *err = "no method " + name;
  return nullptr;
}

// Never returns null: a failed lookup is kept in sig->error, with "package not loaded" when the
// program has not loaded `path`, so each call of the native reports it.
std::unique_ptr<NativeSig> ResolveSig(Runtime* rt, const std::string& path,
                                      const std::string& name) {
  auto sig = std::make_unique<NativeSig>();
  sig->name = path + "." + name;
  sig->rt = rt;
  Package* pkg = UsedPackage(*rt, path);
  std::string err = "package not loaded";
  FuncInfo* fi = pkg ? NativeFunc(pkg, name, &err) : nullptr;
  if (!fi) {
    sig->error = "interp: host native " + sig->name + ": " + err;
    return sig;
  }
  // NativeCall's argument and result indices follow these lists; in the test's natives a method's
  // receiver is argument 0 and a variadic parameter is one slice argument.
  for (Object* o : fi->params) sig->params.push_back(o->type);
  for (Object* o : fi->results) sig->results.push_back(o->type);
  return sig;
}

// The returned closure is shared by every program that loads the package; its signature is
// resolved lazily on the first call in each runtime and then cached under that Runtime's address.
NativeFn Bind(const std::string& path, const std::string& name, HostNative fn) {
  // One signature per program (the run times are never freed, so their addresses stay unique);
  // touched only under the interpreter lock.
  auto sigs = std::make_shared<std::map<Runtime*, std::unique_ptr<NativeSig>>>();
  return [path, name, sigs, fn = std::move(fn)](Thread& th, Value* args, Value* results) {
    Runtime* rt = &Rt();
    std::unique_ptr<NativeSig>& sig = (*sigs)[rt];
    if (!sig) sig = ResolveSig(rt, path, name);
    if (!sig->error.empty()) th.PlainError(sig->error);
    // Every result starts as its type's zero value, so results the native never sets come back as
    // zero, nil or "".
    for (size_t i = 0; i < sig->results.size(); ++i) results[i] = Zero(sig->results[i]);
    std::string panic;
    {
      // The NativeCall is scoped so that it is destroyed before th.Panic runs; the panic text is
      // copied out of it first.
      NativeCall call(th, args, results, *sig);
      fn(call);
      panic = call.panic_text();
    }
    // A native's Panic (or a misuse message) becomes a Go panic whose value is a plain string,
    // which Go code can recover with recover().(string).
    if (!panic.empty())
      th.Panic(MakeInterface(rt->types.Basic(Kind::kString), MakeString(std::move(panic))));
  };
}

// Takes the package by value, so the caller's copy (the stored one, in ReplaceHostNative) keeps
// its natives while the def gets the moved ones.
NativePackageDef ToDef(HostPackage pkg) {
  NativePackageDef def;
  def.path = pkg.import_path;
  def.files = std::move(pkg.files);
  // Each native is wrapped by Bind with the package path and its own name, which later find the
  // function declaration the native stands for.
  for (auto& [name, fn] : pkg.natives) def.funcs[name].fn = Bind(def.path, name, std::move(fn));
  return def;
}

// The registered host packages as given, so that one native can be replaced later.
std::mutex& HostMutex() {
  // Guards HostPackages; the map is never destroyed, so registrations still work during static
  // destruction.
  static std::mutex mu;
  return mu;
}
std::map<std::string, HostPackage>& HostPackages() {
  static auto* map = new std::map<std::string, HostPackage>;
  return *map;
}

}  // namespace

// A copy is stored before the package is moved into ToDef, so ReplaceHostNative can rebuild the
// whole package; registering a path again overwrites the stored copy.
void RegisterHostPackage(HostPackage pkg) {
  std::lock_guard<std::mutex> lock(HostMutex());
  HostPackages()[pkg.import_path] = pkg;
  RegisterNativePackage(ToDef(std::move(pkg)));
}

Error ReplaceHostNative(const std::string& import_path, const std::string& name, HostNative fn) {
  std::lock_guard<std::mutex> lock(HostMutex());
  auto it = HostPackages().find(import_path);
  if (it == HostPackages().end())
    return Error::New("interp: no host package " + import_path + " is registered");
  // The name need not exist yet; the package is registered anew from the stored copy, and programs
  // that already loaded it keep their natives, as the test shows.
  it->second.natives[name] = std::move(fn);
  RegisterNativePackage(ToDef(it->second));
  return {};
}

// --- NativeCall ---

NativeCall::NativeCall(Thread& th, Value* args, Value* results, const NativeSig& sig)
    : th_(th), args_(args), results_(results), sig_(sig) {}

// Counts come from the Go declaration, not from what the caller passed; a variadic parameter
// counts once.
size_t NativeCall::arg_count() const { return sig_.params.size(); }
size_t NativeCall::result_count() const { return sig_.results.size(); }

// const but writes panic_; only the first misuse is kept, e.g. "IntArg(3) with 0 arguments" when a
// native reads past a function with no parameters.
bool NativeCall::CheckArg(size_t i, const char* what) const {
  if (i < sig_.params.size()) return true;
  if (panic_.empty())
    panic_ = "interp: host native " + sig_.name + ": " + what + "(" + std::to_string(i) +
             ") with " + std::to_string(sig_.params.size()) + " arguments";
  return false;
}

bool NativeCall::CheckResult(size_t r, const char* what) {
  if (r < sig_.results.size()) return true;
  if (panic_.empty())
    panic_ = "interp: host native " + sig_.name + ": " + what + "(" + std::to_string(r) +
             ") with " + std::to_string(sig_.results.size()) + " results";
  return false;
}

namespace {
// A null type (from a failed lookup) fits nothing.
bool Fits(Type* t, bool (*test)(Type*)) { return t && test(t); }
bool IsStringSlice(Type* t) { return UKind(t) == Kind::kSlice && IsString(Under(t)->elem); }
}  // namespace

// Records the misuse only when no earlier message is pending; callers still return a zero value.
void NativeCall::Misuse(const char* what, Type* type) const {
  if (panic_.empty())
    panic_ = "interp: host native " + sig_.name + ": " + what + " of " + TypeString(type);
}

// Any integer kind is accepted and its word read as signed; the returned value is that word, not
// clipped to the parameter's width.
int64_t NativeCall::IntArg(size_t i) const {
  if (!CheckArg(i, "IntArg")) return 0;
  if (!Fits(sig_.params[i], IsInteger)) {
    Misuse("IntArg", sig_.params[i]);
    return 0;
  }
  return args_[i].a.i;
}

// Integers of either sign pass the same test; the word is read as unsigned.
uint64_t NativeCall::UintArg(size_t i) const {
  if (!CheckArg(i, "UintArg")) return 0;
  if (!Fits(sig_.params[i], IsInteger)) {
    Misuse("UintArg", sig_.params[i]);
    return 0;
  }
  return args_[i].a.u;
}

double NativeCall::FloatArg(size_t i) const {
  if (!CheckArg(i, "FloatArg")) return 0;
  if (!Fits(sig_.params[i], IsFloat)) {
    Misuse("FloatArg", sig_.params[i]);
    return 0;
  }
  return args_[i].a.f;
}

bool NativeCall::BoolArg(size_t i) const {
  if (!CheckArg(i, "BoolArg")) return false;
  if (!Fits(sig_.params[i], IsBoolean)) {
    Misuse("BoolArg", sig_.params[i]);
    return false;
  }
  // Booleans are stored as an integer word; any nonzero word reads as true.
  return args_[i].a.i != 0;
}

std::string NativeCall::StringArg(size_t i) const {
  if (!CheckArg(i, "StringArg")) return {};
  if (!Fits(sig_.params[i], IsString)) {
    Misuse("StringArg", sig_.params[i]);
    return {};
  }
  // The string is copied out, so the result stays valid after the call returns.
  return std::string(StrView(args_[i]));
}

std::vector<std::string> NativeCall::StringsArg(size_t i) const {
  if (!CheckArg(i, "StringsArg")) return {};
  if (!IsStringSlice(sig_.params[i])) {
    Misuse("StringsArg", sig_.params[i]);
    return {};
  }
  std::vector<std::string> out;
  const Value* data = SliceData(args_[i]);
  // The element count comes from the slice's length, not its capacity.
  for (int64_t k = 0; k < SliceLen(args_[i]); ++k) out.emplace_back(StrView(data[k]));
  return out;
}

// No kind check: the rt::Value points at the argument slot itself, typed by the parameter's
// declared type.
rt::Value NativeCall::RtArg(size_t i) {
  if (!CheckArg(i, "RtArg")) return {};
  return rt::Value(RtTypeOf(sig_.rt, sig_.params[i]), &args_[i]);
}

GoValue NativeCall::HandleArg(size_t i) const {
  if (!CheckArg(i, "HandleArg")) return {};
  Type* t = sig_.params[i];
  // Types for which NeedsCopy holds are copied first, so the handle does not share the argument
  // slot's storage.
  return InstanceState::MakeValue(sig_.rt, t, NeedsCopy(t) ? CopyValue(t, args_[i]) : args_[i]);
}

std::shared_ptr<void> NativeCall::HostObject(size_t i, const std::type_info& type) const {
  if (!CheckArg(i, "HostArg")) return nullptr;
  // Host objects travel only in unsafe.Pointer parameters; any other kind is a misuse.
  if (UKind(sig_.params[i]) != Kind::kUnsafePointer) {
    Misuse("HostArg", sig_.params[i]);
    return nullptr;
  }
  // HostRefObject is given the requested C++ type; in the test a pointer holding another C++ type
  // comes back null.
  return HostRefObject(args_[i], type);
}

void NativeCall::SetInt(size_t r, int64_t v) {
  if (!CheckResult(r, "SetInt")) return;
  Type* t = sig_.results[r];
  if (!Fits(t, IsInteger)) return Misuse("SetInt", t);
  // Storing through the rt type writes the value at the result's width; the test's Flags stores
  // 250 + 10 into a uint8 and reads 4.
  RtTypeOf(sig_.rt, t)->SetInt(&results_[r], v);
}

void NativeCall::SetUint(size_t r, uint64_t v) {
  if (!CheckResult(r, "SetUint")) return;
  Type* t = sig_.results[r];
  if (!Fits(t, IsInteger)) return Misuse("SetUint", t);
  RtTypeOf(sig_.rt, t)->SetUint(&results_[r], v);
}

void NativeCall::SetFloat(size_t r, double v) {
  if (!CheckResult(r, "SetFloat")) return;
  Type* t = sig_.results[r];
  if (!Fits(t, IsFloat)) return Misuse("SetFloat", t);
  RtTypeOf(sig_.rt, t)->SetFloat(&results_[r], v);
}

void NativeCall::SetBool(size_t r, bool v) {
  if (!CheckResult(r, "SetBool")) return;
  Type* t = sig_.results[r];
  if (!Fits(t, IsBoolean)) return Misuse("SetBool", t);
  // Written as 1 or 0, the form BoolArg reads back.
  results_[r].a.i = v ? 1 : 0;
}

void NativeCall::SetString(size_t r, std::string_view v) {
  if (!CheckResult(r, "SetString")) return;
  Type* t = sig_.results[r];
  if (!Fits(t, IsString)) return Misuse("SetString", t);
  results_[r] = MakeString(std::string(v));
}

void NativeCall::SetStrings(size_t r, const std::vector<std::string>& v) {
  if (!CheckResult(r, "SetStrings")) return;
  Type* t = sig_.results[r];
  if (!IsStringSlice(t)) return Misuse("SetStrings", t);
  // An empty vector gives a nil slice, which the test's Strings checks with empty == nil.
  if (v.empty()) {
    results_[r] = Value();  // nil, as Go code returning an empty result usually does
    return;
  }
  ArrObj* arr = NewArr(v.size());
  auto n = static_cast<int64_t>(v.size());
  results_[r] = MakeSliceValue(arr, 0, n, n);
  for (size_t k = 0; k < v.size(); ++k) arr->v[k] = MakeString(v[k]);
}

void NativeCall::SetHandle(size_t r, const GoValue& v) {
  if (!CheckResult(r, "SetHandle")) return;
  const GoValue::Rep* rep = InstanceState::RepOf(v);
  // A handle made by another instance cannot be a result here; a handle with no rep skips this
  // check.
  if (rep && rep->rt != sig_.rt) {
    panic_ = "interp: host native " + sig_.name + ": result from another instance";
    return;
  }
  std::string err;
  // HostArgValue converts the handle to a value of the result's declared type or explains why not.
  std::optional<Value> value = HostArgValue(sig_.results[r], v, &err);
  if (!value) {
    if (panic_.empty()) panic_ = "interp: host native " + sig_.name + ": result: " + err;
    return;
  }
  results_[r] = std::move(*value);
}

void NativeCall::SetHostObject(size_t r, std::shared_ptr<void> obj, const std::type_info& type) {
  if (!CheckResult(r, "SetHost")) return;
  Type* t = sig_.results[r];
  if (UKind(t) != Kind::kUnsafePointer) return Misuse("SetHost", t);
  results_[r] = MakeHostRef(std::move(obj), type);
}

// Lets a native fill a result in place through reflection, as the test's Parse decodes YAML
// straight into its Settings result.
rt::Value NativeCall::RtResult(size_t r) {
  if (!CheckResult(r, "RtResult")) return {};
  return rt::Value(RtTypeOf(sig_.rt, sig_.results[r]), &results_[r]);
}

// A null Error stores a nil interface; the result must be some interface type, not just error.
void NativeCall::SetError(size_t r, const Error& e) {
  if (!CheckResult(r, "SetError")) return;
  Type* t = sig_.results[r];
  if (!IsInterface(t)) return Misuse("SetError", t);
  if (!e) {
    results_[r] = Value();
    return;
  }
  results_[r] = GoErrorValue(*sig_.rt, e.message());
}

// Without a usable errors package the error is the string boxed in rt.plain_error.
Value GoErrorValue(Runtime& rt, const std::string& text) {
  // errors.New's own type when the program has it, so the error looks like any other.
  Package* errors = UsedPackage(rt, "errors");
  // The errors package counts only once it is checked, and errorString only while it is a struct
  // with exactly one string field.
  Object* o = errors && errors->checked ? errors->scope->LookupLocal("errorString") : nullptr;
  if (o && o->type && UKind(o->type) == Kind::kStruct && Under(o->type)->fields.size() == 1 &&
      IsString(Under(o->type)->fields[0].type)) {
    // Builds an errorString whose single field is the text, then a pointer to it in a fresh
    // one-element cell, boxed with the *errorString type.
    Value s = Zero(o->type);
    Arr(s)->v[0] = MakeString(text);
    ArrObj* cell = NewArr(1);
    Value ptr = MakePointer(cell, 0);
    cell->v[0] = std::move(s);
    return MakeInterface(rt.types.Pointer(o->type), std::move(ptr));
  }
  return MakeInterface(rt.plain_error, MakeString(text));
}

// The first text wins, whether it came from Panic or from a misuse check.
void NativeCall::Panic(std::string text) {
  if (panic_.empty()) panic_ = std::move(text);
}

// Runs fn through th_.Blocking; meanwhile the runtime counts this goroutine as sleeping, so a wait
// for other host threads, as in the test's Each, is not taken for a deadlock.
void NativeCall::Unlocked(const std::function<void()>& fn) {
  Runtime& rt = *sig_.rt;
  // It waits by itself (or for other host threads): sleeping, not blocked, for deadlock
  // detection.
  struct Sleeping {
    Runtime& rt;
    explicit Sleeping(Runtime& r) : rt(r) { ++rt.sleeping_goroutines; }
    ~Sleeping() { --rt.sleeping_goroutines; }  // the lock is held again on every way out
  } sleeping(rt);
  th_.Blocking([&] { fn(); });
}

// The instance that owns the runtime this native was resolved in; the test's Each uses it to call
// back into Go.
std::shared_ptr<Instance> NativeCall::instance() const { return InstanceOf(sig_.rt); }

}  // namespace drovo::interp
