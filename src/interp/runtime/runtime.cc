#include "runtime/runtime.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

namespace drovo::interp {

namespace detail {
thread_local constinit Runtime* tl_runtime = nullptr;
}  // namespace detail

namespace {
using detail::tl_runtime;
thread_local bool tl_holds_lock = false;
}  // namespace

Runtime& Rt() { return *tl_runtime; }
Runtime* CurrentRuntime() { return tl_runtime; }
void SetRuntime(Runtime* rt) { tl_runtime = rt; }

InterpLock& TheLock() {
  static auto* lock = new InterpLock;  // goroutines may still use it while the process exits
  return *lock;
}

bool InterpLock::HeldByMe() { return tl_holds_lock; }

Runtime::Runtime(Program* p, TypeTable& tt, const std::vector<std::string>& names)
    : prog(p), types(tt), file_names(names) {
  write_out = [](std::string_view s) { (void)!::write(1, s.data(), s.size()); };
  write_err = [](std::string_view s) { (void)!::write(2, s.data(), s.size()); };
}

namespace {

// Spinning pays only while another core runs the thread that will signal: with every core busy,
// or the signaller on the spinner's own core, it only delays the signaller. So fewer spinners
// than cores, only a waiter next in line spins, and it stops as soon as the holder turns out to
// share its CPU or the lock is released.
std::atomic<int> g_spinners{0};
int MaxSpinners() {
  static const int n = [] {
    long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    return cpus > 1 ? static_cast<int>(cpus) - 1 : 0;
  }();
  return n;
}

// How long to spin, learnt from how spins end: it grows while they end in a signal and halves
// when one runs out. Once it has fallen to nothing, only one wait in kProbeEvery spins, for the
// probe's length, to notice when spinning starts paying again.
class SpinBudget {
 public:
  constexpr SpinBudget(int64_t probe_ns, int64_t max_ns) : probe_ns_(probe_ns), max_ns_(max_ns) {}
  // The budget for this wait; 0 when it is not to spin.
  int64_t Take() {
    int64_t ns = ns_.load(std::memory_order_relaxed);
    if (ns >= kMinNs) return ns;
    return waits_.fetch_add(1, std::memory_order_relaxed) % kProbeEvery == 0 ? probe_ns_ : 0;
  }
  void Hit(int64_t taken) {
    ns_.store(std::min(max_ns_, taken + taken / 4 + kMinNs), std::memory_order_relaxed);
  }
  void Miss(int64_t taken) { ns_.store(taken / 2, std::memory_order_relaxed); }

 private:
  static constexpr int64_t kMinNs = 1000;
  static constexpr uint32_t kProbeEvery = 64;
  const int64_t probe_ns_;
  const int64_t max_ns_;
  std::atomic<int64_t> ns_{probe_ns_};
  std::atomic<uint32_t> waits_{0};
};
// While the holder runs on another CPU: it signals once its goroutine blocks or yields.
SpinBudget g_running_budget{25000, 50000};
// While the holder is a thread woken from its sleep that has not run yet: its wake-up takes a few
// microseconds when the kernel puts it on an idle CPU, and no time at all as seen from here when
// it puts it on ours (it runs when we stop), which on a busy machine is the rule.
SpinBudget g_waking_budget{10000, 20000};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

long Futex(std::atomic<uint32_t>* addr, int op, uint32_t val) {
  return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(addr), op, val, nullptr, nullptr, 0);
}

}  // namespace

void Parker::Sleep() {
  uint32_t expected = kIdle;
  if (state_.compare_exchange_strong(expected, kSleeping, std::memory_order_acquire)) {
    while (state_.load(std::memory_order_acquire) != kSignaled)
      Futex(&state_, FUTEX_WAIT_PRIVATE, kSleeping);
  }
}

void Parker::Signal() {
  if (state_.exchange(kSignaled, std::memory_order_acq_rel) == kSleeping)
    Futex(&state_, FUTEX_WAKE_PRIVATE, 1);
}

Parker& CurrentParker() {
  if (Parker* p = CurrentFiberParker()) return *p;
  static thread_local Parker parker;
  return parker;
}

void InterpLock::Push(Parker* p) {
  if (p->queued_) {
    (void)!::write(2, "fatal error: goroutine woken twice\n", 35);
    std::fflush(nullptr);
    ::_exit(2);
  }
  p->queued_ = true;
  p->next_ = nullptr;
  (tail_ ? tail_->next_ : head_) = p;
  tail_ = p;
  first_.store(head_, std::memory_order_relaxed);
  waiting.store(++queued_, std::memory_order_relaxed);
}

Parker* InterpLock::PopNext() {
  Parker* p = head_;
  if (!p) {
    held_ = false;
    holder_cpu_.store(kFree, std::memory_order_relaxed);
    return nullptr;
  }
  head_ = p->next_;
  if (!head_) tail_ = nullptr;
  p->queued_ = false;
  first_.store(head_, std::memory_order_relaxed);
  waiting.store(--queued_, std::memory_order_relaxed);
  holder_cpu_.store(HandOffTo(*p), std::memory_order_relaxed);
  return p;
}

void InterpLock::NoteHolderCpu() { holder_cpu_.store(::sched_getcpu(), std::memory_order_relaxed); }

void InterpLock::Acquired() {
  tl_holds_lock = true;
  NoteHolderCpu();
}

// Where the lock's new holder will run: the CPU it waits on, unless it sleeps in the kernel
// (which picks a CPU when it wakes it).
int InterpLock::HandOffTo(const Parker& p) {
  if (p.state_.load(std::memory_order_relaxed) == Parker::kSleeping) return kWaking;
  return p.cpu_.load(std::memory_order_relaxed);
}

// Whether the signal `me` waits for can come soon from a thread running elsewhere: nobody is
// ahead of it in the queue (parked and not yet woken, it would join behind them), and the
// lock's holder runs (or is about to) on another CPU. Returns kHandedOff for a holder that runs
// elsewhere, kWaking for one the kernel is waking, kFree when spinning cannot pay.
int InterpLock::SpinTarget(const Parker& me) const {
  if (first_.load(std::memory_order_relaxed) != &me && waiting.load(std::memory_order_relaxed) > 0)
    return kFree;
  int holder = holder_cpu_.load(std::memory_order_relaxed);
  // Released (what ends this wait then comes from outside the lock: a timer, the host), or
  // passed to a thread the kernel is waking.
  if (holder == kFree || holder == kWaking) return holder;
  if (holder == kHandedOff) return kHandedOff;
  return holder == ::sched_getcpu() ? kFree : kHandedOff;
}

// Spins while it may pay; returns whether the signal came. Two phases with their own budgets:
// while the holder is still waking up, and while it runs on another CPU.
bool InterpLock::Spin(Parker& me) {
  if (MaxSpinners() == 0) return false;
  int target = SpinTarget(me);
  if (target == kFree) return false;
  if (g_spinners.fetch_add(1, std::memory_order_relaxed) >= MaxSpinners()) {
    g_spinners.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  SpinBudget* phase = nullptr;
  int64_t budget = 0;
  int64_t phase_start = 0;
  bool signaled = false;
  for (int i = 0;; ++i) {
    if (me.Signaled()) {
      signaled = true;
      break;
    }
    if ((i & 15) == 0) {
      if (i > 0) target = SpinTarget(me);
      // Cut short because the holder turned out to share our CPU, or left: that says nothing
      // about how long hand-offs take, so no budget moves.
      if (target == kFree) break;
      SpinBudget* now_in = target == kWaking ? &g_waking_budget : &g_running_budget;
      int64_t now = NowNs();
      if (now_in != phase) {
        if (phase) phase->Hit(budget);  // the woken holder runs elsewhere now
        phase = now_in;
        budget = phase->Take();
        phase_start = now;
        if (budget == 0) break;
      } else if (now - phase_start > budget) {
        phase->Miss(budget);
        break;
      }
    }
    CpuRelax();
  }
  g_spinners.fetch_sub(1, std::memory_order_relaxed);
  if (signaled && phase) phase->Hit(budget);
  return signaled;
}

void InterpLock::AwaitLock(Parker& me) {
  me.cpu_.store(::sched_getcpu(), std::memory_order_relaxed);
  if (!Spin(me)) me.Sleep();
  me.Reset();
  Acquired();
}

void InterpLock::Lock() {
  Parker& me = CurrentParker();
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!held_) {
      held_ = true;
      Acquired();
      return;
    }
    Push(&me);
  }
  AwaitLock(me);  // the lock is ours when signalled
}

void InterpLock::Unlock() {
  if (this == &TheLock()) BeforeUnlock();
  tl_holds_lock = false;
  Parker* next;
  {
    std::lock_guard<std::mutex> l(mu_);
    next = PopNext();
  }
  if (next) next->Signal();
}

void InterpLock::Yield() {
  Parker& me = CurrentParker();
  Parker* next;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!head_) return;
    next = PopNext();
    Push(&me);
  }
  tl_holds_lock = false;
  next->Signal();
  AwaitLock(me);
}

void InterpLock::ParkUnlocked() {
  if (this == &TheLock() && OnFiber()) {
    ParkFiber();
    return;
  }
  Unlock();
  AwaitLock(CurrentParker());
}

void InterpLock::MakeRunnable(Parker* p) {
  if (p->fiber) {
    MakeFiberRunnable(p->fiber);
    return;
  }
  {
    std::lock_guard<std::mutex> l(mu_);
    if (held_) {
      Push(p);
      return;
    }
    held_ = true;
    holder_cpu_.store(HandOffTo(*p), std::memory_order_relaxed);
  }
  p->Signal();
}

void Runtime::CheckDeadlock() {
  if (blocked_goroutines - pending_wakeups >= live_goroutines && sleeping_goroutines == 0) {
    // A queued finalizer may be what the others wait for.
    if (g_queued_finalizers) {
      StartFinalizers();
      if (live_goroutines > blocked_goroutines - pending_wakeups) return;
    }
    Kill(
        "fatal error: all goroutines are asleep - deadlock!\n\ngoroutine 1 [chan "
        "receive]:\nmain.main()\n");
    GoPanic p;
    p.abort = true;
    throw p;
  }
}

void Runtime::Kill(std::string text) {
  if (killed()) return;
  if (on_fatal) on_fatal(text);
  fatal_text_ = std::move(text);
  killed_.store(true, std::memory_order_relaxed);
  for (Thread* th : threads_)
    if (th->interrupt) (*th->interrupt)();
}

void Runtime::AddThread(Thread* th) {
  threads_.push_back(th);
  std::lock_guard<std::mutex> l(gone_mu_);
  ++thread_count_;
}

void Runtime::RemoveThread(Thread* th) {
  std::erase(threads_, th);
  std::lock_guard<std::mutex> l(gone_mu_);
  if (--thread_count_ == 0) gone_cv_.notify_all();
}

void Runtime::WaitThreadsGone() {
  std::unique_lock<std::mutex> l(gone_mu_);
  gone_cv_.wait(l, [&] { return thread_count_ == 0; });
}

Value* ValueStack::Push(int n) {
  size_t need = static_cast<size_t>(n);
  while (true) {
    if (current_ < chunks_.size()) {
      Chunk& c = chunks_[current_];
      if (c.size - c.used >= need) {
        Value* p = c.data.get() + c.used;
        c.used += need;
        return p;
      }
      if (c.used == 0) {
        // Too small even when empty: replace it with a larger one.
        size_t size = std::max<size_t>(need, c.size * 2);
        c.data = std::make_unique<Value[]>(size);
        c.size = size;
        continue;
      }
      ++current_;
      continue;
    }
    // Most goroutines are shallow: start small (a fresh chunk is zeroed and faulted in, which
    // dominated the cost of starting a goroutine at 16K slots) and grow geometrically.
    Chunk c;
    size_t grown = chunks_.empty() ? 256 : std::min<size_t>(chunks_.back().size * 2, 65536);
    c.size = std::max(need, grown);
    c.data = std::make_unique<Value[]>(c.size);
    chunks_.push_back(std::move(c));
  }
}

void ValueStack::Pop(int n) {
  Chunk& c = chunks_[current_];
  size_t count = static_cast<size_t>(n);
  for (size_t i = c.used - count; i < c.used; ++i) c.data[i] = Value();
  c.used -= count;
  if (c.used == 0 && current_ > 0) --current_;
}

FuncCode* GopanicCode() {
  static auto* code = [] {
    auto* c = new FuncCode;
    c->name = "runtime.gopanic";
    c->nparams = 1;
    return c;
  }();
  return code;
}

std::vector<StackFrame> Thread::Frames() const {
  std::vector<StackFrame> frames;
  Pos p = pos;
  for (CallRec* c = calls; c && frames.size() < 100000; c = c->up) {
    if (c == panic_base && panic_frames) {
      frames.push_back({GopanicCode(), Pos{}});
      frames.insert(frames.end(), panic_frames->begin(), panic_frames->end());
      break;
    }
    frames.push_back({c->code, p});
    p = c->call_pos;
  }
  return frames;
}

void Thread::Panic(Value iface) {
  GoPanic p;
  p.value = std::move(iface);
  p.frames = std::make_shared<const std::vector<StackFrame>>(Frames());
  throw p;
}

void Thread::RuntimeError(const std::string& msg) {
  Panic(MakeInterface(Rt().runtime_error, MakeString(msg)));
}

void Thread::PlainError(const std::string& msg) {
  Panic(MakeInterface(Rt().plain_error, MakeString(msg)));
}

void Thread::Preempt() {
  TheLock().NoteHolderCpu();
  YieldGoroutine();
}

void Thread::Abort() {
  GoPanic p;
  p.abort = true;
  throw p;
}

void Thread::Fatal(std::string text) {
  Rt().Kill(std::move(text));
  Abort();
}

void Thread::IndexError(int64_t k, int64_t n, bool is_unsigned) {
  if (is_unsigned && k < 0) {
    RuntimeError("index out of range [" + std::to_string(static_cast<uint64_t>(k)) +
                 "] with length " + std::to_string(n));
  }
  // Go leaves the length out for a negative index.
  if (k < 0) RuntimeError("index out of range [" + std::to_string(k) + "]");
  RuntimeError("index out of range [" + std::to_string(k) + "] with length " + std::to_string(n));
}

namespace {

struct StackGuard {
  Thread& th;
  int n;
  CallRec rec;
  ~StackGuard() {
    th.stack.Pop(n);
    --th.depth;
    th.calls = rec.up;
    th.pos = rec.call_pos;
  }
};

void RunWithDefers(Thread& th, FuncCode* code, Frame& f) {
  std::vector<Deferred> defers;
  f.defers = &defers;
  std::optional<GoPanic> panic;
  try {
    code->body(f);
  } catch (GoPanic& p) {
    if (p.abort) throw;
    panic = std::move(p);
  }
  while (!defers.empty()) {
    Deferred d = std::move(defers.back());
    defers.pop_back();
    PanicRecord rec;
    bool active = panic.has_value() && !panic->goexit;
    if (active) rec.value = panic->value;
    struct PanicFramesScope {
      Thread& th;
      CallRec* base;
      const std::vector<StackFrame>* frames;
      ~PanicFramesScope() {
        th.panic_base = base;
        th.panic_frames = frames;
      }
    } scope{th, th.panic_base, th.panic_frames};
    if (active && panic->frames) {
      th.panic_base = th.calls;
      th.panic_frames = panic->frames.get();
    }
    try {
      if (d.recover) {
        if (!panic && f.recover_target) f.recover_target->recovered = true;
      } else if (d.builtin) {
        d.builtin(th);
      } else {
        FuncObj* fn = static_cast<FuncObj*>(d.fn.o);
        if (!fn) th.NilDereference();
        Value results[8];
        std::vector<Value> many;
        Value* out = results;
        if (fn->code->nresults > 8) {
          many.resize(static_cast<size_t>(fn->code->nresults));
          out = many.data();
        }
        CallFunc(th, fn, d.args.data(), static_cast<int>(d.args.size()), out,
                 active ? &rec : nullptr);
      }
    } catch (GoPanic& p) {
      if (p.abort) throw;
      // A panic raised while this one ran its deferred calls: Go reports both.
      if (active && !p.previous) {
        auto interrupted = std::make_shared<GoPanic>(std::move(*panic));
        interrupted->recovered = rec.recovered;
        p.previous = std::move(interrupted);
      }
      panic = std::move(p);
      continue;
    }
    if (active && rec.recovered) panic.reset();
  }
  if (panic) throw std::move(*panic);
}

}  // namespace

void CallCode(Thread& th, FuncCode* code, FuncObj* closure, Value* args, Value* results,
              PanicRecord* recover_target) {
  if (code->prepare) [[unlikely]] {
    std::function<void(Thread&)> prepare = std::move(code->prepare);
    code->prepare = nullptr;
    prepare(th);
  }
  if (code->native) {
    code->native(th, args, results);
    return;
  }
  if (++th.depth > th.max_depth) [[unlikely]] {
    --th.depth;
    std::string text =
        "runtime: goroutine stack exceeds 1000000000-byte limit\nfatal error: stack overflow\n\n"
        "goroutine " +
        std::to_string(th.id) + " [running]:\n";
    for (const StackFrame& sf : th.Frames()) {
      if (text.size() > 4000) break;
      text +=
          sf.code->name + "(...)\n\t" + PosFile(sf.pos) + ":" + std::to_string(sf.pos.line) + "\n";
    }
    th.Fatal(std::move(text));
  }
  // A preemption point like a loop back-edge (Thread::MaybeYield), on the same counter: every
  // 1024th tick lets a queued goroutine run, whichever site it lands on. Checking only for a
  // kill here let a loop whose body makes one call hit 1024 only at calls and never yield
  // (a spinning goroutine starved a sleeper woken by its timer); recursion that never reaches
  // a back-edge yields too.
  if ((++th.ticks & 0x3FF) == 0) [[unlikely]] {
    th.Preempt();
    if (Rt().killed()) {
      --th.depth;
      th.Abort();
    }
  }
  Value* slots = th.stack.Push(code->nslots);
  StackGuard guard{th, code->nslots, CallRec{code, th.pos, th.calls}};
  th.calls = &guard.rec;
  for (int i = 0; i < code->nparams; ++i) slots[i] = std::move(args[i]);
  for (int i = 0; i < code->nresults; ++i) slots[code->nparams + i] = Zero(code->result_types[i]);
  for (int s : code->cell_params) {
    ArrObj* cell = NewArr(1);
    cell->v[0] = std::move(slots[s]);
    slots[s] = MakePointer(cell, 0);
  }
  Frame f;
  f.slots = slots;
  f.closure = closure;
  f.th = &th;
  f.recover_target = recover_target;
  if (code->has_defer) {
    RunWithDefers(th, code, f);
  } else {
    code->body(f);
  }
  for (int i = 0; i < code->nresults; ++i) {
    Value& r = slots[code->nparams + i];
    if (code->results_in_cells) {
      bool cell = false;
      for (int s : code->cell_params) cell |= s == code->nparams + i;
      results[i] = cell ? *Deref(r) : std::move(r);
    } else {
      results[i] = std::move(r);
    }
  }
}

void CallFunc(Thread& th, FuncObj* fn, Value* args, int nargs, Value* results,
              PanicRecord* recover_target) {
  if (!fn) th.NilDereference();
  if (fn->bound) {
    std::vector<Value> all;
    all.reserve(static_cast<size_t>(nargs) + 1);
    all.push_back(fn->recv);
    for (int i = 0; i < nargs; ++i) all.push_back(std::move(args[i]));
    CallCode(th, fn->code, fn, all.data(), results, recover_target);
    return;
  }
  CallCode(th, fn->code, fn, args, results, recover_target);
}

}  // namespace drovo::interp
