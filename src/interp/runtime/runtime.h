// The run-time core: goroutine threads, the interpreter lock, compiled functions, calls,
// panics, and the operations on values that need type information (zero values, copies,
// equality, hashing, maps).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "check/types.h"
#include "runtime/fiber.h"
#include "runtime/finalizer.h"
#include "runtime/native.h"
#include "runtime/value.h"

namespace drovo::interp {

class Thread;
struct FuncCode;
struct Frame;
struct PanicRecord;
struct MethodImpl;
class Program;
struct Package;
class Parker;

// Control flow result of executing a statement.
enum class Ctl : uint8_t { kNormal, kBreak, kContinue, kReturn, kGoto, kFallthrough };

using Eval = std::function<Value(Frame&)>;
using Exec = std::function<Ctl(Frame&)>;

struct Frame {
  Value* slots = nullptr;
  struct FuncObj* closure = nullptr;
  Thread* th = nullptr;
  std::vector<struct Deferred>* defers = nullptr;
  PanicRecord* recover_target = nullptr;  // set when this call runs as a deferred call
  int label = 0;                          // target label of a pending break/continue/goto
};

// A compiled function body.
struct FuncCode {
  std::string name;
  Type* sig = nullptr;
  int nslots = 0;
  int nparams = 0;  // receiver included
  int nresults = 0;
  std::vector<Type*> result_types;
  std::vector<int> cell_params;  // parameter/result slots that live in heap cells
  bool results_in_cells = false;
  bool has_defer = false;
  Exec body;
  NativeFn native = nullptr;
  // Set for a function compiled on its first call: makes the fields above complete.
  std::function<void(Thread&)> prepare;
};

struct FuncObj : Obj {
  FuncCode* code = nullptr;
  std::vector<Value> captures;  // cells (pointer values) of captured variables
  bool bound = false;           // a method value: `recv` is passed as the first argument
  Value recv;
};

struct Deferred {
  Value fn;  // a func value (FuncObj)
  std::vector<Value> args;
  std::function<void(Thread&)> builtin;  // deferred built-in call
  // `defer recover()`: recovers the panic the deferring function was called for when it runs
  // at that function's return, not while a panic of its own unwinds it.
  bool recover = false;
};

// An interpreted frame: the function and the position of its running statement.
struct StackFrame {
  FuncCode* code = nullptr;
  Pos pos;
};
// The frame Thread::Frames shows for the run time's panic machinery between a deferred call
// and the frames of the panic that runs it.
FuncCode* GopanicCode();

// A Go panic in flight, carried through C++ frames as an exception.
struct GoPanic {
  Value value;  // interface{} value
  bool goexit = false;
  // The instance is being torn down (a fatal error elsewhere, or its context was cancelled):
  // no deferred call runs and recover sees nothing.
  bool abort = false;
  bool recovered = false;  // recovered, and then a deferred call panicked anew
  // The panic whose deferred calls raised this one (printed first, as Go does).
  std::shared_ptr<const GoPanic> previous;
  // The goroutine's frames where the panic was raised, innermost first.
  std::shared_ptr<const std::vector<StackFrame>> frames;
};

struct PanicRecord {
  Value value;
  bool recovered = false;
};

// A goroutine's wake-up slot. For a goroutine with an OS thread of its own (a host thread
// calling Go, a worker's loop) a binary semaphore: the thread waits on it for one thing at a
// time (the interpreter lock or a wake-up), and each wait is ended by exactly one Signal; waits
// go through InterpLock, which decides whether to spin before sleeping. A fiber's parker is
// woken by queueing the fiber instead.
class Parker {
 public:
  void Signal();
  // Under the interpreter lock: a wake-up is on its way to this parked goroutine.
  bool woken = false;
  Fiber* fiber = nullptr;  // the fiber it belongs to, or null for a thread's

 private:
  friend class InterpLock;
  bool Signaled() const { return state_.load(std::memory_order_acquire) == kSignaled; }
  // Sleeps in the kernel until signalled, then makes the slot ready for the next wait.
  void Sleep();
  void Reset() { state_.store(kIdle, std::memory_order_relaxed); }
  enum : uint32_t { kIdle, kSignaled, kSleeping };
  std::atomic<uint32_t> state_{kIdle};
  // The CPU the thread ran on when it began its wait (a waker hands the lock over to it there).
  std::atomic<int> cpu_{-2};
  Parker* next_ = nullptr;  // in the lock queue (guarded by the runtime's queue mutex)
  bool queued_ = false;
};

// The running goroutine's parker (its fiber's, or the calling thread's).
Parker& CurrentParker();

// The interpreter lock, one per process: the goroutines of every instance take turns under it.
// A FIFO queue with hand-off: Unlock passes the lock to the longest waiting thread and wakes only
// that one, so a thousand waiters cost no more per hand-off than one. A waiter next in line spins
// for a short, adaptive while when the holder runs on another CPU, so a hand-off between two
// busy goroutines on two cores costs no system call.
class InterpLock {
 public:
  void Lock();
  void Unlock();
  // Lets another goroutine run if one is waiting (the caller goes to the back of the queue).
  void Yield();
  // Releases the lock and sleeps until another thread calls MakeRunnable(the caller's parker)
  // and the lock comes round to it; returns holding the lock. A parked thread is woken exactly
  // once, when it owns the lock: it never wakes only to wait for the lock again. On a fiber the
  // worker keeps the lock and runs other fibers meanwhile.
  void ParkUnlocked();
  // Queues a thread sleeping in ParkUnlocked for the lock (it runs when the lock reaches it).
  // Callable with or without the lock held; for a fiber's parker only with it held.
  void MakeRunnable(Parker* p);
  // By the holder now and then: records the CPU it runs on (it may have moved since it took the
  // lock), which waiters compare with their own before spinning.
  void NoteHolderCpu();
  // Threads waiting for the lock (read without the lock by loops deciding whether to yield).
  std::atomic<int> waiting{0};
  // Whether the calling thread holds the lock.
  static bool HeldByMe();

 private:
  // Where the holder is, for waiters: its CPU number, or one of these.
  static constexpr int kFree = -1;       // nobody holds the lock
  static constexpr int kHandedOff = -2;  // passed to a thread whose CPU is not known
  static constexpr int kWaking = -3;     // passed to a thread asleep in the kernel
  static int HandOffTo(const Parker& p);

  // The next thread to own the lock, or null (then the lock is released). Under mu_.
  Parker* PopNext();
  void Push(Parker* p);
  // Waits on the caller's parker until signalled (spinning first when it may pay), and marks
  // the lock as held by the caller.
  void AwaitLock(Parker& me);
  bool Spin(Parker& me);
  int SpinTarget(const Parker& me) const;
  void Acquired();

  std::mutex mu_;  // guards the fields below; held only for a few instructions
  bool held_ = false;
  Parker* head_ = nullptr;
  Parker* tail_ = nullptr;
  int queued_ = 0;
  // Read by spinning waiters without mu_.
  std::atomic<const Parker*> first_{nullptr};  // head_
  std::atomic<int> holder_cpu_{kFree};
};
InterpLock& TheLock();

// The interpreter state of one program (one embedding instance): its types, globals, streams
// and goroutines. Several live in one process; Rt() is the one the calling thread runs in.
class Runtime {
 public:
  Runtime(Program* prog, TypeTable& types, const std::vector<std::string>& file_names);
  Program* prog;  // for the library packages that inspect the program (reflect, runtime)
  TypeTable& types;
  const std::vector<std::string>& file_names;  // Pos::file indexes this
  std::string work_dir;                        // the directory relative file names are relative to
  // Installed by the compiler: see FindMethod.
  const MethodImpl* (*find_method)(Type* dyn, const std::string& name) = nullptr;
  Type* runtime_error = nullptr;  // "runtime error: " + text (a named string type)
  Type* plain_error = nullptr;    // run-time errors printed as is (interface conversion)
  // One cell per package-level variable of the program, indexed by the variable's slot; null
  // for the variables of packages this run time does not use (the program may be shared with
  // other run times). Leaked with the run time.
  std::vector<ArrObj*> globals;
  // The packages this run time uses, in initialisation order, and how many of them have
  // started their initialisation (Compiler::Attach, Compiler::RunInit).
  std::vector<Package*> packages;
  size_t initialised = 0;

  void Lock() { TheLock().Lock(); }
  void Unlock() { TheLock().Unlock(); }
  void Yield() { YieldGoroutine(); }
  void ParkUnlocked() { TheLock().ParkUnlocked(); }
  void MakeRunnable(Parker* p) { TheLock().MakeRunnable(p); }

  // Goroutine accounting for deadlock detection (under the lock). An embedding host counts as
  // one more goroutine, blocked only while one of its calls runs: an idle instance whose
  // goroutines all wait is not deadlocked, since the host may still call in.
  int live_goroutines = 1;
  int blocked_goroutines = 0;
  int sleeping_goroutines = 0;
  int pending_wakeups = 0;  // parked goroutines already woken but not yet running again
  void CheckDeadlock();

  // Ends the instance (under the lock): records Go's report `text` (the first one wins), and
  // wakes every goroutine waiting at an interruptible point; each unwinds as soon as it holds
  // the lock again (GoPanic::abort), so no Go code of this instance runs any more.
  void Kill(std::string text);
  bool killed() const { return killed_.load(std::memory_order_relaxed); }
  const std::string& fatal_text() const { return fatal_text_; }

  // Goroutines of this instance (each registers while its thread runs Go code), so that Kill
  // can interrupt their waits and the instance's owner can wait for them to end.
  void AddThread(Thread* th);
  void RemoveThread(Thread* th);
  // Blocks (lock not held) until no thread of this instance is left.
  void WaitThreadsGone();

  std::function<void(std::string_view)> write_out;
  std::function<void(std::string_view)> write_err;
  std::vector<std::string> args;
  // Called by Kill with the report, under the lock (a program that is the whole process reports
  // and exits there, as Go does).
  std::function<void(const std::string&)> on_fatal;

 private:
  std::atomic<bool> killed_{false};
  std::string fatal_text_;
  std::vector<Thread*> threads_;  // under the interpreter lock
  std::mutex gone_mu_;
  std::condition_variable gone_cv_;
  int thread_count_ = 0;  // under gone_mu_
};

namespace detail {
extern thread_local constinit Runtime* tl_runtime;
}  // namespace detail

// The instance the calling thread runs in.
Runtime& Rt();
// The cell of package-level variable `slot` in the instance the calling thread runs in
// (compiled code is shared by the instances of a program, their variables are not).
inline ArrObj* GlobalCell(size_t slot) { return detail::tl_runtime->globals[slot]; }
Runtime* CurrentRuntime();  // null on a thread outside every instance
void SetRuntime(Runtime* rt);

// A stack of value slots per goroutine. Chunks never move, so slot pointers stay valid.
class ValueStack {
 public:
  Value* Push(int n);
  void Pop(int n);

 private:
  struct Chunk {
    std::unique_ptr<Value[]> data;
    size_t size = 0;
    size_t used = 0;
  };
  std::vector<Chunk> chunks_;
  size_t current_ = 0;
};

// One active interpreted call, linked from the innermost outwards (runtime.Caller and
// friends walk it). Records live on the C++ stack of CallCode.
struct CallRec {
  FuncCode* code = nullptr;
  Pos call_pos;  // the caller's statement that made this call
  CallRec* up = nullptr;
};

class Thread {
 public:
  Thread() = default;
  ValueStack stack;
  int id = 1;
  int depth = 0;
  int max_depth = kMaxDepth;  // interpreted calls before "stack overflow" (fits the stack)
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer cannot clean up after an exception unwinds more than 64 MiB of stack.
  static constexpr int kMaxDepth = 12000;
#elif defined(__SANITIZE_THREAD__)
  // ThreadSanitizer needs far more stack per call, and cannot record deeper call chains.
  static constexpr int kMaxDepth = 8000;
#else
  static constexpr int kMaxDepth = 50000;
#endif
  // While the goroutine waits at an interruptible point: wakes it (Runtime::Kill calls it,
  // under the lock).
  const std::function<void()>* interrupt = nullptr;
  Pos pos;                   // the statement running in the innermost call
  CallRec* calls = nullptr;  // innermost interpreted call
  // While a panicking function runs its deferred calls: its call record and the frames where
  // the panic was raised. Go runs deferred calls on top of those frames, so runtime.Caller
  // and tracebacks show them below the deferred call (and runtime.gopanic between).
  CallRec* panic_base = nullptr;
  const std::vector<StackFrame>* panic_frames = nullptr;
  uint32_t ticks = 0;
  // The interpreted frames, innermost first.
  std::vector<StackFrame> Frames() const;
  // Raises a Go panic with the given interface value.
  [[noreturn]] void Panic(Value iface);
  // Raises a run-time error panic: "runtime error: <msg>".
  [[noreturn]] void RuntimeError(const std::string& msg);
  // A run-time error whose text has no "runtime error: " prefix (Go's plainError).
  [[noreturn]] void PlainError(const std::string& msg);
  // "index out of range [k] with length n" unless 0 <= k < n. An index of a 64-bit unsigned
  // type (`is_unsigned`) that is negative as int64 is shown as the large number it is.
  void CheckIndex(int64_t k, int64_t n, bool is_unsigned = false) {
    if (k < 0 || k >= n) [[unlikely]]
      IndexError(k, n, is_unsigned);
  }
  [[noreturn]] void IndexError(int64_t k, int64_t n, bool is_unsigned = false);
  [[noreturn]] void NilDereference() {
    RuntimeError("invalid memory address or nil pointer dereference");
  }
  // Runs `fn` with the interpreter lock released. A wait that `interrupt` can end early is
  // interruptible: when the instance is killed meanwhile, the goroutine unwinds on return.
  template <typename F>
  void Blocking(F&& fn, const std::function<void()>* interrupt = nullptr) {
    Runtime& rt = Rt();
    if (interrupt) {
      if (rt.killed()) Abort();
      this->interrupt = interrupt;
    }
    rt.Unlock();
    try {
      fn();
    } catch (...) {
      rt.Lock();
      this->interrupt = nullptr;
      throw;
    }
    rt.Lock();
    this->interrupt = nullptr;
    if (rt.killed()) Abort();
  }
  void MaybeYield() {
    if ((++ticks & 0x3FF) == 0) [[unlikely]] {
      if (g_queued_finalizers) StartFinalizers();
      Preempt();
      if (Rt().killed()) Abort();
    }
  }
  // A preemption point: lets queued goroutines (fibers and threads waiting for the lock) run.
  void Preempt();
  // Unwinds the goroutine because its instance was killed.
  [[noreturn]] void Abort();
  // A fatal error ("fatal error: ..." and what Go prints with it): kills the instance and
  // unwinds.
  [[noreturn]] void Fatal(std::string text);
};

// Go's text for a panic value: Error() or String() when it has one, else the value as the
// run time prints it ("main.T(5)", "(main.S) ...").
std::string PanicText(Thread& th, const Value& v);
// Go's report of an unrecovered panic: "panic: ..." for the panic and those it interrupted,
// a blank line, then "goroutine N [running]:" and the frames where it was raised.
std::string PanicReport(Thread& th, const GoPanic& p);
// The file name of a position.
std::string PosFile(Pos pos);
// The file name of a position as Go's tracebacks and runtime.Caller show it: absolute.
std::string AbsoluteFile(Pos pos);

// Calls a function value with arguments; writes code->nresults results.
void CallFunc(Thread& th, FuncObj* fn, Value* args, int nargs, Value* results,
              PanicRecord* recover_target = nullptr);
void CallCode(Thread& th, FuncCode* code, FuncObj* closure, Value* args, Value* results,
              PanicRecord* recover_target = nullptr);

// --- type-directed value operations ---
Value Zero(Type* t);
Value CopyValue(Type* t, const Value& v);  // deep copy of arrays/structs; others shared
bool NeedsCopy(Type* t);                   // arrays and structs
bool ValuesEqual(Thread& th, Type* t, const Value& a, const Value& b);
size_t HashValue(Thread& th, Type* t, const Value& v);

// Maps with Go semantics: insertion keeps an entry vector; deletion marks entries dead.
struct MapObj : Obj {
  struct Hasher {
    Type* key;
    size_t operator()(const Value& v) const;
  };
  struct Eq {
    Type* key;
    bool operator()(const Value& a, const Value& b) const;
  };
  struct Entry {
    Value key;
    Value val;
    bool live = true;
  };
  MapObj(Type* map_type);
  Type* type;
  std::unordered_map<Value, size_t, Hasher, Eq> index;
  std::vector<Entry> entries;
  size_t head = 0;  // entries before it are all deleted: a range starts here
  size_t live = 0;
  int iterating = 0;
  Value* Find(const Value& key);
  Value* Insert(const Value& key);  // existing or new zero-valued entry
  void Erase(const Value& key);
  void Compact();
  void CheckKey(const Value& key) const;
};

// The Go spelling of a value for print/println.
std::string PrintString(Type* t, const Value& v);
std::string FormatFloatForPrint(double f);

// How to call a method on a dynamic type (for interface calls).
struct MethodImpl {
  FuncCode* code = nullptr;
  struct Step {
    int field;
    bool field_is_pointer;
  };
  bool start_is_pointer = false;
  std::vector<Step> steps;
  bool want_pointer = false;
  Type* recv_type = nullptr;  // value receivers get a copy of this type
};
// The method `name` of dynamic type `dyn`; nullptr when it has none. Method sets are the type
// checker's knowledge: the compiler installs the lookup (Runtime::find_method).
inline const MethodImpl* FindMethod(Type* dyn, const std::string& name) {
  return Rt().find_method(dyn, name);
}
// Computes the receiver argument for `impl` from the concrete value `v`.
Value ReceiverFor(Thread& th, const MethodImpl& impl, const Value& v);

// Calls `v.name()` on an interface value when its dynamic type has that method with a
// func() string signature; returns false otherwise.
bool CallStringMethod(Thread& th, const Value& iface, const char* name, std::string* out);

}  // namespace drovo::interp
