// Fibers and the workers that run them. A worker is an OS thread whose own stack only runs the
// scheduling loop: holding the interpreter lock, it switches to a runnable fiber; the fiber runs
// until it parks, and then switches directly to the next runnable fiber, or back to the loop
// when there is none. The loop then releases the lock and sleeps until a fiber becomes runnable
// while no worker is about to run it. A fiber in a system call (Thread::Blocking) keeps its
// worker and releases the lock; another worker takes over the runnable fibers meanwhile.
//
// A fiber may resume on another OS thread: whatever thread-local state belongs to the goroutine
// (its instance, the C++ exception state, the host bridge's nesting) is switched with it.
#include "runtime/fiber.h"

#include <cxxabi.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>

#include "runtime/runtime.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define DROVO_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define DROVO_TSAN 1
#endif

#if !defined(__x86_64__)
#error "goroutine fibers need a context switch for this architecture (drovo_fiber_switch)"
#endif

namespace drovo::interp {
class Fiber;
}

extern "C" {
// Saves the callee-saved registers, MXCSR and the x87 control word on the current stack, stores
// the stack pointer in *save and resumes the context whose stack pointer is `to`.
void drovo_fiber_switch(void** save, void* to);
// Where a new fiber's first switch lands: calls drovo_fiber_main(r12).
void drovo_fiber_start();
[[noreturn]] void drovo_fiber_main(drovo::interp::Fiber* f);
}

asm(R"(
  .text
  .globl drovo_fiber_switch
  .type drovo_fiber_switch, @function
  .p2align 4
drovo_fiber_switch:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size drovo_fiber_switch, .-drovo_fiber_switch

  .globl drovo_fiber_start
  .type drovo_fiber_start, @function
  .p2align 4
drovo_fiber_start:
  .cfi_startproc
  .cfi_undefined rip
  movq %r12, %rdi
  call drovo_fiber_main
  ud2
  .cfi_endproc
  .size drovo_fiber_start, .-drovo_fiber_start
)");

namespace drovo::interp {

namespace {

// The C++ run time's exception state of a thread (libstdc++ / libsupc++ layout): which
// exceptions are being handled. Each goroutine has its own, since a goroutine may park inside a
// catch block and resume on another thread.
struct EhState {
  void* caught = nullptr;
  unsigned int uncaught = 0;
};
EhState* ThreadEhState() { return reinterpret_cast<EhState*>(abi::__cxa_get_globals()); }

// One side of a switch: a fiber, or a worker's own stack.
struct Context {
  void* sp = nullptr;
  Runtime* rt = nullptr;
  GoroutineLocals* locals = nullptr;  // null: the OS thread's
  EhState eh;
  const void* stack_lo = nullptr;  // for the sanitizers
  size_t stack_size = 0;
#if DROVO_ASAN
  void* fake_stack = nullptr;
#endif
#if DROVO_TSAN
  void* tsan = nullptr;
#endif
};

// A fiber stack: mapped without reserving memory, with a guard page at its low end.
class FiberStack {
 public:
  FiberStack() = default;
  explicit FiberStack(size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return;
    if (::mprotect(p, static_cast<size_t>(::getpagesize()), PROT_NONE) != 0) {
      ::munmap(p, size);
      return;
    }
    base_ = static_cast<char*>(p);
    size_ = size;
  }
  FiberStack(FiberStack&& o) noexcept
      : base_(std::exchange(o.base_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  FiberStack& operator=(FiberStack&& o) noexcept {
    if (this != &o) {
      Release();
      base_ = std::exchange(o.base_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  ~FiberStack() { Release(); }
  bool valid() const { return base_ != nullptr; }
  char* base() const { return base_; }
  size_t size() const { return size_; }

 private:
  void Release() {
    if (base_) ::munmap(base_, size_);
    base_ = nullptr;
  }
  char* base_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

class Fiber {
 public:
  Context ctx;
  FiberStack stack;
  Parker parker;
  GoroutineLocals locals;
  std::function<void()> body;
  bool queued = false;  // in the run queue
};

namespace {

struct Worker {
  Context sched;
  Parker* parker = nullptr;  // the worker thread's own, for its idle waits
  // A fiber that ended on this worker; whoever runs next on it frees it (never its own stack).
  Fiber* dead = nullptr;
};

// The scheduler's state, under the interpreter lock.
struct Scheduler {
  std::deque<Fiber*> runq;
  std::vector<Worker*> idle;  // asleep in their loop (parked on the lock)
  // Workers queued for the lock to run the run queue (woken or started for it, or a worker
  // whose fiber yields the lock and comes back to it).
  int on_duty = 0;
  std::unordered_map<Fiber*, std::unique_ptr<Fiber>> fibers;
  std::vector<FiberStack> spare_stacks;  // of kGoroutineStack bytes, for reuse
};
Scheduler& Sched() {
  static auto* s = new Scheduler;  // fibers may still run while the process exits
  return *s;
}

// The thread-local variables of this file are read through these functions: a fiber may resume
// on another thread, and the compiler must not reuse a thread-local address it computed before
// a switch.
thread_local Worker* tl_worker = nullptr;
thread_local Fiber* tl_fiber = nullptr;
thread_local GoroutineLocals* tl_locals = nullptr;

[[gnu::noinline]] Worker* CurrentWorker() {
  asm volatile("" ::: "memory");
  return tl_worker;
}
[[gnu::noinline]] Fiber* CurrentFiber() {
  asm volatile("" ::: "memory");
  return tl_fiber;
}
[[gnu::noinline]] void EnterContext(Context& to, Fiber* f) {
  asm volatile("" ::: "memory");
  tl_fiber = f;
  tl_locals = to.locals;
  SetRuntime(to.rt);
  *ThreadEhState() = to.eh;
}
[[gnu::noinline]] void LeaveContext(Context& from) {
  asm volatile("" ::: "memory");
  from.rt = CurrentRuntime();
  from.eh = *ThreadEhState();
}

constexpr size_t kSpareStacks = 32;
constexpr size_t kTopGap = 0x3c0;

// AddressSanitizer: a fiber ends with the frames it never returned from still poisoned, at the
// top of its stack, and the shadow of unmapped memory stays as it was; clear it for the next
// stack there.
void UnpoisonTop([[maybe_unused]] const FiberStack& stack) {
#if DROVO_ASAN
  size_t top = std::min<size_t>(stack.size(), 256 << 10);
  ASAN_UNPOISON_MEMORY_REGION(stack.base() + stack.size() - top, top);
#endif
}

void FreeFiber(Fiber* f) {
  Scheduler& s = Sched();
#if DROVO_TSAN
  __tsan_destroy_fiber(f->ctx.tsan);
#endif
  auto it = s.fibers.find(f);
  if (it == s.fibers.end()) return;
  std::unique_ptr<Fiber> owned = std::move(it->second);
  s.fibers.erase(it);
  UnpoisonTop(owned->stack);
  if (owned->stack.size() == kGoroutineStack && s.spare_stacks.size() < kSpareStacks)
    s.spare_stacks.push_back(std::move(owned->stack));
}

// After every switch, on the context that resumed: frees the fiber that ended to get here.
void AfterSwitch() {
  Worker* w = CurrentWorker();
  if (Fiber* dead = std::exchange(w->dead, nullptr)) FreeFiber(dead);
}

// Switches from `from` to `to` on the calling worker. `f_to` is the fiber `to` belongs to (null
// for the worker's loop). A `dying` context is never resumed.
void Switch(Context& from, Context& to, Fiber* f_to, bool dying = false) {
  LeaveContext(from);
  EnterContext(to, f_to);
#if DROVO_ASAN
  __sanitizer_start_switch_fiber(dying ? nullptr : &from.fake_stack, to.stack_lo, to.stack_size);
#endif
#if DROVO_TSAN
  __tsan_switch_to_fiber(to.tsan, 0);
#endif
  (void)dying;
  drovo_fiber_switch(&from.sp, to.sp);
#if DROVO_ASAN
  __sanitizer_finish_switch_fiber(from.fake_stack, nullptr, nullptr);
#endif
  AfterSwitch();
}

Fiber* PopRunnable() {
  Scheduler& s = Sched();
  if (s.runq.empty()) return nullptr;
  Fiber* f = s.runq.front();
  s.runq.pop_front();
  f->queued = false;
  return f;
}

// Leaves the running fiber `self` for the next runnable one, or for the worker's loop.
void SwitchAway(Fiber* self, bool dying) {
  Worker* w = CurrentWorker();
  if (Fiber* next = PopRunnable()) {
    if (next == self) return;  // woken before it got away
    Switch(self->ctx, next->ctx, next, dying);
  } else {
    Switch(self->ctx, w->sched, nullptr, dying);
  }
}

void* WorkerMain(void*);

// Makes sure a worker will run the run queue: wakes an idle one or starts one.
void EnsureWorker() {
  Scheduler& s = Sched();
  if (s.runq.empty() || s.on_duty > 0) return;
  ++s.on_duty;
  if (!s.idle.empty()) {
    Worker* w = s.idle.back();
    s.idle.pop_back();
    TheLock().MakeRunnable(w->parker);
    return;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{8} << 20);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  if (pthread_create(&tid, &attr, WorkerMain, nullptr) != 0) {
    (void)!::write(2, "fatal error: cannot create a goroutine worker thread\n", 53);
    ::_exit(2);
  }
  pthread_attr_destroy(&attr);
}

// A worker's loop: holding the lock, runs fibers until none is runnable, then sleeps until
// EnsureWorker needs it. Workers live as long as the process.
void* WorkerMain(void*) {
  Worker w;
  tl_worker = &w;
  w.parker = &CurrentParker();
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* lo = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &lo, &size);
    w.sched.stack_lo = lo;
    w.sched.stack_size = size;
    pthread_attr_destroy(&attr);
  }
#if DROVO_TSAN
  w.sched.tsan = __tsan_get_current_fiber();
#endif
  Scheduler& s = Sched();
  TheLock().Lock();
  for (;;) {
    --s.on_duty;
    while (Fiber* f = PopRunnable()) Switch(w.sched, f->ctx, f);
    s.idle.push_back(&w);
    TheLock().ParkUnlocked();  // until EnsureWorker hands the lock over
  }
}

}  // namespace

extern "C" [[noreturn]] void drovo_fiber_main(Fiber* f) {
#if DROVO_ASAN
  __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
  AfterSwitch();
  // Nothing may unwind past here: the goroutine's body catches what it can handle.
  [&]() noexcept { f->body(); }();
  f->body = nullptr;  // its captures may hold values: released under the lock
  CurrentWorker()->dead = f;
  SwitchAway(f, true);
  __builtin_unreachable();
}

bool StartFiber(Runtime* rt, std::function<void()> body, size_t stack_size) {
  Scheduler& s = Sched();
  auto f = std::make_unique<Fiber>();
  if (stack_size == kGoroutineStack && !s.spare_stacks.empty()) {
    f->stack = std::move(s.spare_stacks.back());
    s.spare_stacks.pop_back();
  } else {
    f->stack = FiberStack(stack_size);
    if (!f->stack.valid()) return false;
    UnpoisonTop(f->stack);
  }
  f->body = std::move(body);
  f->parker.fiber = f.get();
  Context& c = f->ctx;
  c.rt = rt;
  c.locals = &f->locals;
  c.stack_lo = f->stack.base();
  c.stack_size = f->stack.size();
#if DROVO_TSAN
  c.tsan = __tsan_create_fiber(0);
#endif
  // The first switch pops this frame: the control words, six registers (r12 = the fiber) and
  // the return address, which leaves the stack 16-byte aligned for drovo_fiber_start's call.
  // It starts a little below the page-aligned end: with the first frames at the same offsets
  // in their page as the interpreter's page-aligned value stacks, recursive calls (bench fib)
  // ran 3% slower (loads falsely waiting on stores 4 KiB apart).
  auto top =
      reinterpret_cast<uintptr_t>(f->stack.base() + f->stack.size() - kTopGap) & ~uintptr_t{15};
  auto* frame = reinterpret_cast<uint64_t*>(top - 80);
  std::memset(frame, 0, 80);
  uint32_t mxcsr = 0x1F80;  // all exceptions masked, round to nearest
  uint16_t fpucw = 0x037F;  // the same for the x87
  std::memcpy(&frame[0], &mxcsr, sizeof mxcsr);
  std::memcpy(reinterpret_cast<char*>(&frame[0]) + 4, &fpucw, sizeof fpucw);
  frame[1 + 3] = reinterpret_cast<uint64_t>(f.get());  // r12 (pushed after r13..r15)
  frame[7] = reinterpret_cast<uint64_t>(&drovo_fiber_start);
  c.sp = frame;
  Fiber* raw = f.get();
  s.fibers.emplace(raw, std::move(f));
  MakeFiberRunnable(raw);
  return true;
}

bool OnFiber() { return CurrentFiber() != nullptr; }

Parker* CurrentFiberParker() {
  Fiber* f = CurrentFiber();
  return f ? &f->parker : nullptr;
}

void ParkFiber() { SwitchAway(CurrentFiber(), false); }

void MakeFiberRunnable(Fiber* f) {
  if (f->queued) {
    (void)!::write(2, "fatal error: goroutine woken twice\n", 35);
    ::_exit(2);
  }
  f->queued = true;
  Sched().runq.push_back(f);
  // A fiber running on this thread reaches the run queue by itself when it parks, yields or
  // releases the lock.
  if (!CurrentFiber()) EnsureWorker();
}

void YieldGoroutine() {
  Scheduler& s = Sched();
  Fiber* self = CurrentFiber();
  if (TheLock().waiting.load(std::memory_order_relaxed) > 0) {
    // This worker comes back for the run queue: no other needs waking for it meanwhile.
    if (self) ++s.on_duty;
    TheLock().Yield();
    if (self) --s.on_duty;
  }
  if (!self || s.runq.empty()) return;
  MakeFiberRunnable(self);
  ParkFiber();
}

void BeforeUnlock() { EnsureWorker(); }

GoroutineLocals& CurrentLocals() {
  static thread_local GoroutineLocals mine;
  asm volatile("" ::: "memory");
  GoroutineLocals* l = tl_locals;
  return l ? *l : mine;
}

}  // namespace drovo::interp
