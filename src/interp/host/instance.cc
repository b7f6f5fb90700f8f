// The embedding API: instances, evaluation by import path, calls across the boundary and
// cancellation.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>
#include <unordered_map>

#include "host/bridge.h"
#include "host/instance_state.h"
#include "load/std_loader.h"

namespace drovo::interp {

namespace {

// Runs the calling thread in `rt` for its lifetime (host threads may serve several instances).
class RuntimeScope {
 public:
  explicit RuntimeScope(Runtime* rt) : saved_(CurrentOrNull()) { SetRuntime(rt); }
  ~RuntimeScope() { SetRuntime(saved_); }
  RuntimeScope(const RuntimeScope&) = delete;
  RuntimeScope& operator=(const RuntimeScope&) = delete;

 private:
  static Runtime* CurrentOrNull() { return CurrentRuntime(); }
  Runtime* saved_;
};

// How deep interpreted calls may nest on a host thread: the interpreter needs about 20 KiB of C++
// stack per call level at worst (goroutines get stacks sized for their limit).
int HostMaxDepth() {
  thread_local int depth = [] {
    pthread_attr_t attr;
    size_t size = 8 << 20;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &size);
      pthread_attr_destroy(&attr);
    }
    return std::clamp(static_cast<int>(size / (20 << 10)), 64, Thread::kMaxDepth);
  }();
  return depth;
}

// Keeps what an instance leaves behind reachable for the whole process (see InstanceState).
struct Remains {
  std::unique_ptr<Runtime> rt;
  std::vector<std::unique_ptr<FuncCode>> host_codes;
};
void KeepForever(Remains remains) {
  static std::mutex mu;
  static auto* kept = new std::vector<Remains>;
  std::lock_guard<std::mutex> lock(mu);
  kept->push_back(std::move(remains));
}

// The stack of an initialisation or main goroutine: room for Thread::kMaxDepth nested calls.
constexpr size_t kJobStack = size_t{1} << 30;

std::string TrimNewline(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The host counts as a goroutine blocked while any of its calls runs Go code (see Runtime).
void EnterCall(InstanceState& s) {
  if (s.active_calls++ == 0) ++s.rt->blocked_goroutines;
  ++s.rt->live_goroutines;
}
void LeaveCall(InstanceState& s) {
  --s.rt->live_goroutines;
  if (--s.active_calls == 0) --s.rt->blocked_goroutines;
}

GoValue MakeGoValue(Runtime* rt, Type* t, Value v);

}  // namespace

std::optional<Value> HostArgValue(Type* want, const GoValue& g, std::string* err) {
  if (!g.valid()) return Zero(want);
  const GoValue::Rep* rep = InstanceState::RepOf(g);
  Type* have = rep->type;
  if (Identical(have, want)) return NeedsCopy(want) ? CopyValue(want, rep->v) : rep->v;
  if (IsInterface(want) && !IsInterface(have)) {
    std::string missing;
    bool wrong_ptr = false;
    if (Implements(have, want, &missing, &wrong_ptr))
      return MakeInterface(have, NeedsCopy(have) ? CopyValue(have, rep->v) : rep->v);
  }
  // Host literals (int, float64, string, bool) fit the named and sized types of their kind.
  if (Under(have)->kind == Under(want)->kind && IsConstType(Under(have))) return rep->v;
  *err = "cannot use " + TypeString(have) + " as " + TypeString(want);
  return std::nullopt;
}

namespace {

// Converts `args` to the parameter types of `sig` (receiver excluded) into `out`.
Error Arguments(Type* sig, const std::vector<GoValue>& args, Runtime* rt, std::vector<Value>* out,
                const std::function<const GoValue::Rep*(const GoValue&)>& rep_of) {
  const auto& params = Under(sig)->params->fields;
  if (args.size() != params.size()) {
    return Error::New("interp: " + std::to_string(args.size()) + " arguments for " +
                      TypeString(sig) + " (want " + std::to_string(params.size()) + ")");
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const GoValue::Rep* rep = rep_of(args[i]);
    if (rep && rep->rt != rt) return Error::New("interp: argument from another instance");
    std::string err;
    std::optional<Value> v = HostArgValue(params[i].type, args[i], &err);
    if (!v) return Error::New("interp: argument " + std::to_string(i + 1) + ": " + err);
    out->push_back(std::move(*v));
  }
  return {};
}

}  // namespace

// --- GoValue ---

std::string GoValue::TypeName() const { return rep_ ? TypeString(rep_->type) : "<invalid>"; }

Result<int64_t> GoValue::Int() const {
  if (!rep_ || !IsInteger(rep_->type)) return Error::New("interp: not an integer: " + TypeName());
  return rep_->v.a.i;
}
Result<double> GoValue::Float() const {
  if (!rep_ || !IsFloat(rep_->type)) return Error::New("interp: not a float: " + TypeName());
  return rep_->v.a.f;
}
Result<std::string> GoValue::String() const {
  if (!rep_ || !IsString(rep_->type)) return Error::New("interp: not a string: " + TypeName());
  return std::string(StrView(rep_->v));
}
Result<bool> GoValue::Bool() const {
  if (!rep_ || !IsBoolean(rep_->type)) return Error::New("interp: not a bool: " + TypeName());
  return rep_->v.a.i != 0;
}

namespace {
GoValue MakeGoValue(Runtime* rt, Type* t, Value v) {
  return InstanceState::MakeValue(rt, t, std::move(v));
}
}  // namespace

GoValue InstanceState::MakeValue(Runtime* rt, Type* t, Value v) {
  return GoValue(std::make_shared<GoValue::Rep>(rt, t, std::move(v)));
}

// --- InstanceState ---

void InstanceState::Cancel(const Context& ctx) {
  bool held = InterpLock::HeldByMe();
  if (!held) TheLock().Lock();
  if (!rt->killed()) {
    cancel_error = ctx.Err();
    rt->Kill(cancel_error.message());
  }
  if (!held) TheLock().Unlock();
}

Error InstanceState::DeadError() const {
  if (!rt->killed()) return {};
  if (cancel_error) return cancel_error;
  return Error::New(TrimNewline(rt->fatal_text()));
}

Error InstanceState::Load(const std::string& path, const ResolvedImport& r, Package** out) {
  if (Package* p = prog->Find(path)) {
    *out = p;
    if (!p->checked)
      return Error::New("package " + p->import_path + " has errors (reported when loaded)");
    // A library package another instance loaded (maybe in a load that failed later on).
    compiler->CompileAll();
    compiler->Attach(*rt, p);
    return {};
  }
  std::vector<CheckError> errors;
  Package* p = prog->Load(path, *r.src, loader->Resolver(), &errors);
  if (!p || !errors.empty()) {
    std::string text;
    for (const CheckError& e : errors) {
      if (!text.empty()) text += "\n";
      text += prog->PosString(e.pos) + ": " + e.message;
    }
    if (text.empty()) text = "package " + r.src->import_path + ": errors in imported packages";
    return Error::New(text);
  }
  *out = p;
  compiler->CompileAll();
  compiler->Attach(*rt, p);
  return {};
}

Package* UsedPackage(const Runtime& rt, const std::string& path) {
  for (Package* p : rt.packages)
    if (p->path == path) return p;
  return nullptr;
}

Package* InstanceState::Find(const std::string& path) const { return UsedPackage(*rt, path); }

namespace {

struct GoroutineJob {
  InstanceState* state;
  FuncCode* main;
  Error err;
};

// Runs the job as the instance's goroutine 1, holding the lock (taken here unless `locked`).
// Returns whether the lock is to stay held for good (the process exits next).
bool RunJob(GoroutineJob* job, bool locked) {
  InstanceState& s = *job->state;
  Runtime& rt = *s.rt;
  RuntimeScope scope(&rt);
  if (!locked) rt.Lock();
  {
    Thread th;
    th.id = 1;
    rt.AddThread(&th);
    try {
      if (rt.killed()) th.Abort();
      s.compiler->RunInit(th);
      if (job->main) CallCode(th, job->main, nullptr, nullptr, nullptr);
    } catch (GoPanic& gp) {
      if (gp.goexit) {
        // The other goroutines run on (one may end the program); the report comes once they
        // have all finished or block for good.
        ++rt.blocked_goroutines;
        while (!rt.killed() && (rt.blocked_goroutines - rt.pending_wakeups < rt.live_goroutines ||
                                rt.sleeping_goroutines > 0)) {
          th.Blocking([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        }
        --rt.blocked_goroutines;
        job->err =
            Error::New("fatal error: no goroutines (main called runtime.Goexit) - deadlock!");
      } else if (!gp.abort) {
        job->err = Error::New(TrimNewline(PanicReport(th, gp)));
      }
    }
    if (!job->err && rt.killed()) job->err = s.DeadError();
    rt.RemoveThread(&th);
  }
  LeaveCall(s);
  if (job->main && s.hold_lock_after_main) {
    // The process exits next: report here, with the lock kept, so nothing runs on meanwhile.
    if (job->err) rt.write_err(job->err.message() + "\n");
    return true;
  }
  return false;
}

void* RunJobThreadMain(void* p) {
  if (!RunJob(static_cast<GoroutineJob*>(p), false)) Rt().Unlock();
  return nullptr;
}

// A thread of a large stack, for when no fiber stack can be had.
void RunJobOnThread(GoroutineJob& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kJobStack);
  pthread_t tid;
  if (pthread_create(&tid, &attr, RunJobThreadMain, &job) != 0) {
    RunJobThreadMain(&job);
  } else {
    pthread_join(tid, nullptr);
  }
  pthread_attr_destroy(&attr);
}

}  // namespace

Error InstanceState::RunOnGoroutine(FuncCode* main) {
  GoroutineJob job{this, main, {}};
  EnterCall(*this);
  // The job runs as a fiber like every goroutine, so that the main goroutine's channel
  // hand-offs with the others are switches in user space; this thread waits for it.
  auto done = std::make_shared<std::binary_semaphore>(0);
  bool started = StartFiber(
      rt,
      [&job, done] {
        bool keep_lock = RunJob(&job, true);
        done->release();
        // The process exits next: its worker keeps the lock until then.
        while (keep_lock) ::pause();
      },
      kJobStack);
  rt->Unlock();
  if (started) {
    done->acquire();
  } else {
    RunJobOnThread(job);
  }
  if (main && hold_lock_after_main) return job.err;  // the lock stays with main's worker
  rt->Lock();
  return job.err;
}

// --- Instance ---

InstanceState* HostState(Instance& inst) { return inst.state_.get(); }

namespace {
// Which instance a run time belongs to, for natives asking for their instance.
std::mutex& InstancesMutex() {
  static std::mutex mu;
  return mu;
}
std::unordered_map<Runtime*, std::weak_ptr<Instance>>& Instances() {
  static auto* map = new std::unordered_map<Runtime*, std::weak_ptr<Instance>>;
  return *map;
}
}  // namespace

std::shared_ptr<Instance> InstanceOf(Runtime* rt) {
  std::lock_guard<std::mutex> lock(InstancesMutex());
  auto it = Instances().find(rt);
  return it == Instances().end() ? nullptr : it->second.lock();
}

namespace {

// The program and compiler every instance of the process shares (never freed; under the
// interpreter lock): the embedded library is parsed, checked and compiled once for all.
struct SharedProgram {
  Program* prog = new Program;
  Compiler* compiler = new Compiler(prog);
  int instances = 0;
};
SharedProgram& TheSharedProgram() {
  static auto* shared = new SharedProgram;
  return *shared;
}

}  // namespace

Result<std::shared_ptr<Instance>> Instance::New(InstanceOptions options) {
  auto s = std::make_shared<InstanceState>();
  PackageLoader::Options lo;
  lo.fs = options.fs;
  lo.gopath = options.gopath;
  lo.module_root = options.module_root;
  lo.tags = options.build_tags;
  Result<std::unique_ptr<PackageLoader>> loader = PackageLoader::New(std::move(lo));
  if (!loader) return loader.error();
  s->loader = std::move(*loader);
  s->options = std::move(options);
  std::vector<CheckError> errors;
  const PackageSource* rt_src = SharedStdLoader().Resolve("runtime");
  TheLock().Lock();
  SharedProgram& shared = TheSharedProgram();
  s->prog = shared.prog;
  s->compiler = shared.compiler;
  // A byte no import path has keeps the instances' own packages apart from any path.
  s->ns = "\x01" + std::to_string(++shared.instances) + "/";
  s->prog->set_namespace(s->ns);
  Package* rpkg =
      rt_src ? s->prog->Load("runtime", *rt_src, s->loader->Resolver(), &errors) : nullptr;
  if (!rpkg) {
    TheLock().Unlock();
    std::string text = "interp: the runtime package does not load";
    for (const CheckError& e : errors) text += "\n" + s->prog->PosString(e.pos) + ": " + e.message;
    return Error::New(text);
  }
  s->rt = new Runtime(s->prog, s->prog->types(), s->prog->file_names());
  Runtime& rt = *s->rt;
  RuntimeScope scope(&rt);
  rt.args = s->options.args;
  rt.work_dir = s->options.work_dir;
  if (s->options.write_out) rt.write_out = s->options.write_out;
  if (s->options.write_err) rt.write_err = s->options.write_err;
  rt.runtime_error = rpkg->scope->LookupLocal("errorString")->type;
  rt.plain_error = rpkg->scope->LookupLocal("plainError")->type;
  rt.find_method = CompiledMethod;
  s->compiler->CompileAll();
  s->compiler->Attach(rt, rpkg);
  TheLock().Unlock();
  std::shared_ptr<Instance> inst(new Instance(s));
  s->self = inst;
  std::lock_guard<std::mutex> lock(InstancesMutex());
  Instances()[s->rt] = inst;
  return inst;
}

Instance::~Instance() {
  InstanceState& s = *state_;
  {
    std::lock_guard<std::mutex> lock(InstancesMutex());
    Instances().erase(s.rt);
  }
  if (s.hold_lock_after_main) return;  // the process exits with main's thread holding the lock
  TheLock().Lock();
  if (!s.rt->killed()) s.rt->Kill("interp: instance closed");
  TheLock().Unlock();
  s.rt->WaitThreadsGone();
  TheLock().Lock();
  KeepForever({std::unique_ptr<Runtime>(s.rt), std::move(s.host_codes)});
  TheLock().Unlock();
}

Error Instance::Dead() const {
  TheLock().Lock();
  Error e = state_->DeadError();
  TheLock().Unlock();
  return e;
}

namespace {

// Holds the interpreter lock for a host call and makes it cancellable by `ctx`.
class HostCall {
 public:
  HostCall(const std::shared_ptr<InstanceState>& s, const Context& ctx)
      : reg_(ctx.OnCancel([s, ctx] { s->Cancel(ctx); })), scope_(s->rt) {
    TheLock().Lock();
    s->prog->set_namespace(s->ns);
  }
  ~HostCall() { TheLock().Unlock(); }
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;

 private:
  CancelRegistration reg_;
  RuntimeScope scope_;
};

Error NotOnLockedThread() {
  if (InterpLock::HeldByMe())
    return Error::New("interp: a host call from a thread that holds the interpreter lock");
  return {};
}

}  // namespace

Error Instance::Eval(const Context& ctx, const std::string& import_path) {
  if (Error e = NotOnLockedThread()) return e;
  if (ctx.Done()) return ctx.Err();
  InstanceState& s = *state_;
  HostCall call(state_, ctx);
  if (Error e = s.DeadError()) return e;
  ResolvedImport r = s.loader->Root(import_path);
  if (!r.src) return Error::New(r.error);
  Package* pkg = nullptr;
  if (Error e = s.Load(r.path, r, &pkg)) return e;
  return s.RunOnGoroutine(nullptr);
}

Error Instance::RunMain(const Context& ctx, const std::string& dir) {
  if (Error e = NotOnLockedThread()) return e;
  if (ctx.Done()) return ctx.Err();
  InstanceState& s = *state_;
  auto call = std::make_unique<HostCall>(state_, ctx);
  if (Error e = s.DeadError()) return e;
  // The import path messages name the package by, as the go command does.
  std::string shown = "main";
  const std::string& mod = s.loader->module_path();
  const std::string& root = s.options.module_root;
  if (!mod.empty()) {
    if (dir == root) {
      shown = mod;
    } else if (root.empty() || dir.starts_with(root + "/")) {
      shown = mod + "/" + dir.substr(root.empty() ? 0 : root.size() + 1);
    }
  } else if (s.options.gopath) {
    std::string src = s.options.gopath->empty() ? "src" : *s.options.gopath + "/src";
    if (dir.starts_with(src + "/")) shown = dir.substr(src.size() + 1);
  }
  ResolvedImport r = s.loader->Dir(dir, shown);
  s.exit_status = 1;
  if (!r.src) return Error::New(r.error);
  Package* pkg = nullptr;
  if (Error e = s.Load("main", r, &pkg)) return e;
  if (pkg->name != "main") return Error::New("package " + shown + " is not a main package");
  s.exit_status = 2;
  Error e = s.RunOnGoroutine(s.compiler->MainCode());
  if (!e) s.exit_status = 0;
  if (s.hold_lock_after_main) (void)call.release();  // main's thread keeps the lock
  return e;
}

Result<GoValue> Instance::Global(const std::string& import_path, const std::string& name) {
  if (Error e = NotOnLockedThread()) return e;
  InstanceState& s = *state_;
  HostCall call(state_, Context::Background());
  Package* pkg = s.Find(import_path);
  if (!pkg) {
    // Packages are known by the path their importer resolved; a root package by its own.
    ResolvedImport r = s.loader->Root(import_path);
    pkg = r.src ? s.Find(r.path) : nullptr;
  }
  if (!pkg || !pkg->checked) return Error::New("interp: package " + import_path + " is not loaded");
  Object* o = pkg->scope->LookupLocal(name);
  // A library function may not have been resolved yet: nothing had used it.
  if (o) {
    std::vector<CheckError> errors;
    if (!s.prog->ResolveDeclared(o, &errors))
      return Error::New("interp: " + import_path + "." + name + " does not compile");
  }
  if (o && o->kind == Object::K::kVar && o->global) {
    const Value& v = s.rt->globals[static_cast<size_t>(o->slot)]->v[0];
    return MakeGoValue(s.rt, o->type, NeedsCopy(o->type) ? CopyValue(o->type, v) : v);
  }
  if (o && o->kind == Object::K::kFunc && o->func && !o->generic) {
    auto* fo = new FuncObj;
    Value fv = Value::Ref(fo);
    fo->code = s.compiler->CodeFor(o->func);
    return MakeGoValue(s.rt, o->type, std::move(fv));
  }
  return Error::New("interp: " + import_path + "." + name +
                    " is not a package-level variable or function");
}

namespace {

// The error a host call returns for a Go panic that left its body.
Error HostCallError(const InstanceState& s, Thread& th, const GoPanic& gp) {
  if (gp.abort) return s.DeadError();
  if (gp.goexit) return Error::New("interp: runtime.Goexit called in a host call");
  return Error::New(TrimNewline(PanicReport(th, gp)));
}

Result<std::vector<GoValue>> RunCall(InstanceState& s, FuncCode* code, FuncObj* closure,
                                     std::vector<Value> argv, const std::vector<Type*>& results,
                                     const std::function<Value(Thread&)>& receiver) {
  if (Error e = s.DeadError()) return e;
  EnterCall(s);
  // Host calls on one OS thread reuse its value stack: allocating and zeroing a fresh one was
  // a third of a short call's cost.
  thread_local ValueStack spare_stack;
  Thread th;
  th.stack = std::exchange(spare_stack, ValueStack());
  th.id = 1;
  th.max_depth = HostMaxDepth();
  s.rt->AddThread(&th);
  std::vector<Value> out(std::max<size_t>(results.size(), 1));
  Error err;
  try {
    if (receiver) argv.insert(argv.begin(), receiver(th));
    if (closure) {
      CallFunc(th, closure, argv.data(), static_cast<int>(argv.size()), out.data());
    } else {
      CallCode(th, code, nullptr, argv.data(), out.data());
    }
  } catch (GoPanic& gp) {
    err = HostCallError(s, th, gp);
  }
  if (!err && s.rt->killed()) err = s.DeadError();
  s.rt->RemoveThread(&th);
  LeaveCall(s);
  if (err) return err;
  spare_stack = std::move(th.stack);  // every frame popped: only a panic leaves slots in use
  std::vector<GoValue> values;
  for (size_t i = 0; i < results.size(); ++i)
    values.push_back(MakeGoValue(s.rt, results[i], std::move(out[i])));
  return values;
}

std::vector<Type*> ResultTypes(Type* sig) {
  std::vector<Type*> out;
  for (const auto& f : Under(sig)->results->fields) out.push_back(f.type);
  return out;
}

}  // namespace

Error RunGoForHost(Runtime* rt, const std::function<void(Thread&)>& body) {
  std::shared_ptr<Instance> inst = InstanceOf(rt);  // dropped after the lock is released
  if (!inst) return Error::New("interp: the instance is closed");
  InstanceState& s = *HostState(*inst);
  bool nested = InterpLock::HeldByMe();
  Runtime* saved = CurrentRuntime();
  if (!nested) TheLock().Lock();
  SetRuntime(rt);
  Error err = s.DeadError();
  if (!err) {
    // A goroutine already counts as running; a host thread counts as one while it calls in.
    if (!nested) EnterCall(s);
    Thread th;
    th.id = 1;
    th.max_depth = HostMaxDepth();
    rt->AddThread(&th);
    try {
      body(th);
    } catch (GoPanic& gp) {
      err = HostCallError(s, th, gp);
    }
    if (!err && rt->killed()) err = s.DeadError();
    rt->RemoveThread(&th);
    if (!nested) LeaveCall(s);
  }
  SetRuntime(saved);
  if (!nested) TheLock().Unlock();
  return err;
}

Result<std::vector<GoValue>> Instance::Call(const Context& ctx, const GoValue& fn,
                                            const std::vector<GoValue>& args) {
  if (Error e = NotOnLockedThread()) return e;
  if (ctx.Done()) return ctx.Err();
  InstanceState& s = *state_;
  if (!fn.valid() || fn.rep_->rt != s.rt || UKind(fn.rep_->type) != Kind::kFunc)
    return Error::New("interp: Call of " + fn.TypeName() + ", not a func of this instance");
  HostCall call(state_, ctx);
  std::vector<Value> argv;
  auto rep_of = [](const GoValue& g) { return InstanceState::RepOf(g); };
  if (Error e = Arguments(fn.rep_->type, args, s.rt, &argv, rep_of)) return e;
  auto* closure = static_cast<FuncObj*>(fn.rep_->v.o);
  if (!closure) return Error::New("interp: Call of a nil func");
  return RunCall(s, nullptr, closure, std::move(argv), ResultTypes(fn.rep_->type), nullptr);
}

Result<std::vector<GoValue>> Instance::CallMethod(const Context& ctx, const GoValue& recv,
                                                  const std::string& method,
                                                  const std::vector<GoValue>& args) {
  if (Error e = NotOnLockedThread()) return e;
  if (ctx.Done()) return ctx.Err();
  InstanceState& s = *state_;
  if (!recv.valid() || recv.rep_->rt != s.rt)
    return Error::New("interp: CallMethod on a value not of this instance");
  HostCall call(state_, ctx);
  Type* dyn = recv.rep_->type;
  Value v = recv.rep_->v;
  if (IsInterface(dyn)) {
    if (!v.a.t) return Error::New("interp: CallMethod " + method + " on a nil interface");
    dyn = v.a.t;
    v = Unbox(v);
  }
  const MethodImpl* impl = FindMethod(dyn, method);
  if (!impl || !impl->code->sig)
    return Error::New("interp: type " + TypeString(dyn) + " has no method " + method);
  std::vector<Value> argv;
  auto rep_of = [](const GoValue& g) { return InstanceState::RepOf(g); };
  if (Error e = Arguments(impl->code->sig, args, s.rt, &argv, rep_of)) return e;
  auto receiver = [impl, v](Thread& th) { return ReceiverFor(th, *impl, v); };
  return RunCall(s, impl->code, nullptr, std::move(argv), ResultTypes(impl->code->sig), receiver);
}

Result<GoValue> Instance::MakeFunc(const std::string& import_path, const std::string& type_name,
                                   HostFunc fn) {
  if (Error e = NotOnLockedThread()) return e;
  InstanceState& s = *state_;
  HostCall call(state_, Context::Background());
  Package* pkg = s.Find(import_path);
  Object* o = pkg && pkg->checked ? pkg->scope->LookupLocal(type_name) : nullptr;
  if (!o || o->kind != Object::K::kTypeName || UKind(o->type) != Kind::kFunc)
    return Error::New("interp: " + import_path + "." + type_name + " is not a func type");
  Type* t = o->type;
  Type* u = Under(t);
  auto code = std::make_unique<FuncCode>();
  code->name = import_path + "." + type_name + "(host)";
  code->sig = t;
  code->nparams = static_cast<int>(u->params->fields.size());
  code->nresults = static_cast<int>(u->results->fields.size());
  code->result_types = ResultTypes(t);
  code->nslots = code->nparams + code->nresults;
  Runtime* rt = s.rt;
  code->native = [rt, u, fn = std::move(fn)](Thread& th, Value* a, Value* r) {
    std::vector<GoValue> args;
    for (size_t i = 0; i < u->params->fields.size(); ++i)
      args.push_back(MakeGoValue(rt, u->params->fields[i].type, a[i]));
    std::optional<Result<std::vector<GoValue>>> out;
    // It waits by itself (or for other host threads): sleeping, not blocked, for deadlock
    // detection.
    ++rt->sleeping_goroutines;
    th.Blocking([&] { out.emplace(fn(args)); });
    --rt->sleeping_goroutines;
    if (!out->ok()) th.PlainError(out->error().message());
    const std::vector<GoValue>& values = out->value();
    if (values.size() != u->results->fields.size())
      th.PlainError("interp: host function returned " + std::to_string(values.size()) +
                    " results, want " + std::to_string(u->results->fields.size()));
    for (size_t i = 0; i < values.size(); ++i) {
      std::string err;
      std::optional<Value> v = HostArgValue(u->results->fields[i].type, values[i], &err);
      if (!v) th.PlainError("interp: host function result " + std::to_string(i + 1) + ": " + err);
      r[i] = std::move(*v);
    }
  };
  FuncCode* raw = code.get();
  s.host_codes.push_back(std::move(code));
  auto* fo = new FuncObj;
  Value fv = Value::Ref(fo);
  fo->code = raw;
  return MakeGoValue(s.rt, t, std::move(fv));
}

GoValue Instance::Int(int64_t v) {
  return MakeGoValue(state_->rt, state_->prog->types().Basic(Kind::kInt), Value::Int(v));
}
GoValue Instance::Float(double v) {
  return MakeGoValue(state_->rt, state_->prog->types().Basic(Kind::kFloat64), Value::Float(v));
}
GoValue Instance::String(std::string_view v) {
  return MakeGoValue(state_->rt, state_->prog->types().Basic(Kind::kString),
                     MakeString(std::string(v)));
}
GoValue Instance::Bool(bool v) {
  return MakeGoValue(state_->rt, state_->prog->types().Basic(Kind::kBool), Value::Bool(v));
}

// --- host objects and views ---

Value MakeHostRef(std::shared_ptr<void> obj, const std::type_info& type) {
  if (!obj) return Value();
  return MakeHostValue(HostRef{std::move(obj), &type});
}

std::shared_ptr<void> HostRefObject(const Value& v, const std::type_info& type) {
  const HostRef* ref = HostValue<HostRef>(v);
  if (!ref || *ref->type != type) return nullptr;
  return ref->obj;
}

std::shared_ptr<void> GoValue::HostObject(const std::type_info& type) const {
  if (!rep_ || UKind(rep_->type) != Kind::kUnsafePointer) return nullptr;
  StorageLock lock(rep_->rt);
  return HostRefObject(rep_->v, type);
}

Error GoValue::View(const std::function<Error(rt::Value)>& fn) const {
  if (!rep_) return Error::New("interp: View of an invalid value");
  StorageLock lock(rep_->rt);
  return fn(rt::Value(RtTypeOf(rep_->rt, rep_->type), &rep_->v));
}

Result<rt::Any> GoValue::ToAny() const {
  if (!rep_) return rt::Any();
  StorageLock lock(rep_->rt);
  Type* t = rep_->type;
  Value v = rep_->v;
  if (IsInterface(t)) {  // an Any holds the dynamic value itself
    t = DynType(v);
    if (!t) return rt::Any();
    v = Unbox(v);
  }
  return rt::Any(RtTypeOf(rep_->rt, t), OwnedStorage(rep_->rt, std::move(v)));
}

Result<GoValue> Instance::New(const std::string& import_path, const std::string& type_name) {
  if (Error e = NotOnLockedThread()) return e;
  InstanceState& s = *state_;
  HostCall call(state_, Context::Background());
  Package* pkg = s.Find(import_path);
  if (!pkg) {  // a root package is known by the path its loader resolved
    ResolvedImport r = s.loader->Root(import_path);
    pkg = r.src ? s.Find(r.path) : nullptr;
  }
  Object* o = pkg && pkg->checked ? pkg->scope->LookupLocal(type_name) : nullptr;
  if (!o || o->kind != Object::K::kTypeName || !o->type || o->generic)
    return Error::New("interp: " + import_path + "." + type_name +
                      " is not a type of a loaded package");
  ArrObj* cell = NewArr(1);
  Value ptr = MakePointer(cell, 0);
  cell->v[0] = Zero(o->type);
  return MakeGoValue(s.rt, s.prog->types().Pointer(o->type), std::move(ptr));
}

GoValue Instance::HostPointerOf(std::shared_ptr<void> obj, const std::type_info& type) {
  StorageLock lock(state_->rt);
  return MakeGoValue(state_->rt, state_->prog->types().Basic(Kind::kUnsafePointer),
                     MakeHostRef(std::move(obj), type));
}

}  // namespace drovo::interp
